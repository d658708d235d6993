#include "TileDecoder.h"

#include "../interface/FileAccess.h"
#include "../interface/PixarFormat.h"
#include "BoundedIo.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// What one call decodes into: the row's unwritten tail, out .. out + left.
struct RowCursor {
    uint8_t* out;
    int32_t left;
};

// The row's reads: bounded reads in the packets' units, each asking the
// position anew, with the document's file size taken once per row (nothing
// calls the host while a row decodes, so it cannot change). A failed read
// records its code in result and gives 0, or leaves the destination alone.
struct Reader {
    InstanceState* state;
    int64_t fileSize;
};

uint32_t ReadU8(const Reader& in) {
    uint8_t byte = 0;
    if (!BoundedReadWithin(in.state, in.fileSize, &byte, 1)) return 0;
    return byte;
}

uint32_t ReadU16(const Reader& in) {
    uint8_t bytes[2] = {0, 0};
    if (!BoundedReadWithin(in.state, in.fileSize, bytes, 2)) return 0;
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8);
}

void ReadInto(const Reader& in, uint8_t* destination, int32_t count) {
    BoundedReadWithin(in.state, in.fileSize, destination, static_cast<uint32_t>(count));
}

// A repeat count: a byte in 8-bit files, a 16-bit word in 12-bit files.
// A failed read counts as 0; the failure stays in result.
int32_t ReadRepeat(const Reader& in, int32_t sampleWidth) {
    return static_cast<int32_t>(sampleWidth == 1 ? ReadU8(in) : ReadU16(in));
}

// The shared last sample, as its stored bytes; zeros when the read failed.
void ReadShared(const Reader& in, int32_t sampleWidth, uint8_t shared[2]) {
    shared[0] = 0;
    shared[1] = 0;
    ReadInto(in, shared, sampleWidth);
}

// Repeats the pixel at out[0 .. bpp - 1] until total bytes are filled, with
// the bytes that out[i] = out[i - bpp] for every i from bpp on would give.
// Those bytes repeat with a period of bpp, so the pixel spread over sixteen
// bytes is the same sixteen bytes at every multiple of bpp: a long run is
// laid with 16-byte stores at such offsets (no load waits on a store that
// way), and only its last few bytes one at a time. Nothing is written at or
// past out[total].
[[gnu::noinline]] void RepeatPixelWide(uint8_t* out, int32_t bpp, int32_t total) {
    uint8_t pattern[16];
    for (int32_t j = 0, k = 0; j < 16; ++j) {
        pattern[j] = out[k];
        if (++k == bpp) k = 0;
    }
    const int32_t stride = 16 / bpp * bpp;
    int32_t at = 0;
    for (; at + 16 <= total; at += stride) __builtin_memcpy(out + at, pattern, 16);
    for (int32_t i = at - stride + 16; i < total; ++i) out[i] = out[i - bpp];
}

// Short runs, the most common ones, byte by byte in place.
inline void RepeatPixel(uint8_t* out, int32_t bpp, int32_t total) {
    if (total >= 16) {
        RepeatPixelWide(out, bpp, total);
        return;
    }
    for (int32_t i = bpp; i < total; ++i) out[i] = out[i - bpp];
}

void DecodePixels(const Reader& in, RowCursor* row, int32_t count, int32_t bpp) {
    const int32_t bytes = count * bpp;
    if (bytes > row->left) {
        RecordFailure(in.state, errBadFile);
        return;
    }
    ReadInto(in, row->out, bytes);
    row->out += bytes;
    row->left -= bytes;
}

// Writes one pixel whose samples but the last come from the file.
void DecodeSharedPixel(const Reader& in, uint8_t* out, int32_t bpp, int32_t sampleWidth,
                       const uint8_t shared[2]) {
    const int32_t head = bpp - sampleWidth;
    if (head > 0) ReadInto(in, out, head);
    for (int32_t i = 0; i < sampleWidth; ++i) out[head + i] = shared[i];
}

void DecodePixelsSharedLast(const Reader& in, RowCursor* row, int32_t count, int32_t bpp,
                            int32_t sampleWidth) {
    uint8_t shared[2];
    ReadShared(in, sampleWidth, shared);
    if (count * bpp > row->left) {
        RecordFailure(in.state, errBadFile);
        return;
    }
    // The whole packet is written even after a failed read; the failure
    // stands and ends the row after it.
    for (int32_t i = 0; i < count; ++i) {
        DecodeSharedPixel(in, row->out, bpp, sampleWidth, shared);
        row->out += bpp;
        row->left -= bpp;
    }
}

// Runs of one pixel each: a repeat count, then the pixel, all of it from the
// file, or with shared set all but its last sample, which is shared.
void DecodeRunList(const Reader& in, RowCursor* row, int32_t count, int32_t bpp, int32_t sampleWidth,
                   const uint8_t* shared) {
    for (int32_t run = 0; run < count; ++run) {
        if (in.state->result != noError) return;
        const int32_t repeat = ReadRepeat(in, sampleWidth);
        const int32_t bytes = (repeat + 1) * bpp;
        if (bytes > row->left) {
            RecordFailure(in.state, errBadFile);
            return;
        }
        row->left -= bytes;
        if (shared != nullptr)
            DecodeSharedPixel(in, row->out, bpp, sampleWidth, shared);
        else
            ReadInto(in, row->out, bpp);
        RepeatPixel(row->out, bpp, bytes);
        row->out += bytes;
    }
}

void DecodeRunsSharedLast(const Reader& in, RowCursor* row, int32_t count, int32_t bpp,
                          int32_t sampleWidth) {
    uint8_t shared[2];
    ReadShared(in, sampleWidth, shared);
    DecodeRunList(in, row, count, bpp, sampleWidth, shared);
}

// Moves to the smallest block boundary not below the position. Positions
// come from tile offsets (32 bits) plus at most a row's data and a block,
// far from the ends of 64-bit arithmetic.
void SkipToBlockEnd(InstanceState* state, int64_t blockSize) {
    const int64_t p = FastGetPosition(state->file) - 1;
    RecordFailure(state, FastSetPosition(state->file, 0, p - p % blockSize + blockSize));
}

}  // namespace

void DecodeEncodedRow(InstanceState* state, uint8_t* destination) {
    const PictureInfo* info = DocumentPicture(state);
    // The block rule divides by blockSize, and a pixel must hold whole
    // samples; a record that offers neither gives no row.
    if (info == nullptr || info->blockSize < 1 || state->planes < 1 || state->planes > 4 ||
        state->storedRowBytes > 0x7FFFFFFFu) {
        RecordFailure(state, errBadFile);
        return;
    }
    const int64_t blockSize = info->blockSize;
    // The block rule's remainder is taken before every packet; for the usual
    // power-of-two block sizes a mask gives it without a division.
    const bool maskable = (blockSize & (blockSize - 1)) == 0;
    const int32_t sampleWidth = info->wideSamples ? 2 : 1;
    const int32_t bpp = state->planes * sampleWidth;
    RowCursor row = {destination, static_cast<int32_t>(state->storedRowBytes)};
    const Reader in = {state, info->fileSize};

    for (;;) {
        // A header never starts on a block's last byte; that byte is skipped.
        const int64_t position = FastGetPosition(state->file);
        const int64_t offset = maskable && position >= 0 ? position & (blockSize - 1) : position % blockSize;
        if (offset == blockSize - 1) ReadU8(in);

        // A failed read gives 0, a block end, so the position still moves on.
        const uint32_t header = ReadU16(in);
        const uint32_t type = header >> packetTypeShift;
        const int32_t count = static_cast<int32_t>(header & packetCountMask) + 1;

        switch (type) {
            case PacketBlockEnd: SkipToBlockEnd(state, blockSize); break;
            case PacketPixels: DecodePixels(in, &row, count, bpp); break;
            case PacketRuns: DecodeRunList(in, &row, count, bpp, sampleWidth, nullptr); break;
            case PacketPixelsSharedLast: DecodePixelsSharedLast(in, &row, count, bpp, sampleWidth); break;
            case PacketRunsSharedLast: DecodeRunsSharedLast(in, &row, count, bpp, sampleWidth); break;
            default: RecordFailure(state, errBadFile); break;
        }

        if (row.left == 0 || state->result != noError) return;
    }
}

void NarrowSamples(int32_t count, const uint8_t* source, uint8_t* destination) {
    int32_t i = 0;
#if defined(__SSE2__)
    // Sixteen words at a time, the same bytes as the loop below: w >> 3 is
    // 0..255 for w up to 2047, 256..383 for 2048..3071 (which the unsigned
    // saturation of the pack makes 255) and 384 up for 3072 up (masked to 0).
    // The shifted words stay below 8192, so signed compares are exact.
    const __m128i lastSaturated = _mm_set1_epi16(383);
    for (; i + 16 <= count; i += 16) {
        const __m128i low = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i)), 3);
        const __m128i high = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i + 16)), 3);
        const __m128i keptLow = _mm_andnot_si128(_mm_cmpgt_epi16(low, lastSaturated), low);
        const __m128i keptHigh = _mm_andnot_si128(_mm_cmpgt_epi16(high, lastSaturated), high);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), _mm_packus_epi16(keptLow, keptHigh));
    }
#endif
    for (; i < count; ++i) {
        const uint32_t word = static_cast<uint32_t>(source[2 * i]) | (static_cast<uint32_t>(source[2 * i + 1]) << 8);
        // 0..2047 scale linearly, 2048..3071 saturate, and 3072 up read as black.
        uint8_t byte = 0;
        if (word < 2048)
            byte = static_cast<uint8_t>(word >> 3);
        else if (word < 3072)
            byte = 255;
        destination[i] = byte;
    }
}
