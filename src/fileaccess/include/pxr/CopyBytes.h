// A copy for the picture-sized transfers of the file library and the host.
// glibc's memcpy moves large blocks with rep movsb, which on processors
// without fast short rep moves (AMD EPYC, for one) runs at a fifth of its
// speed whenever source and destination are not equally aligned, as band
// rows, file buffers and pictures seldom are. Plain 16-byte loads and stores
// keep their speed at any alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pxr {

// Copies count bytes; the two ranges must not overlap.
inline void CopyBytes(void* destination, const void* source, size_t count) {
#if defined(__SSE2__)
    if (count >= 64) {
        auto* to = static_cast<uint8_t*>(destination);
        const auto* from = static_cast<const uint8_t*>(source);
        size_t i = 0;
        for (; i + 64 <= count; i += 64) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 32));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 48));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), a);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 16), b);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 32), c);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 48), d);
        }
        for (; i + 16 <= count; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
        // The last bytes as one 16-byte piece ending at the end, overlapping
        // what is already copied.
        if (i < count)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + count - 16),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + count - 16)));
        return;
    }
#endif
    std::memcpy(destination, source, count);
}

}  // namespace pxr
