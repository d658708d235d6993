// Memory for whole pictures.
#include <cstdint>

#include "pxr/host/Host.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace pxr::host {

void AdviseLargePages(void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only whole large pages inside the block; the advice is dropped quietly
    // where the kernel does not take it.
    constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t last = (begin + bytes) & ~(kLargePage - 1);
    if (data != nullptr && last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

void ReservePictureMemory(std::vector<uint8_t>& pixels, size_t bytes) {
    // Fresh memory, so that the advice is given before any page is touched.
    // Nothing is written here: a file that claims a huge picture and ends
    // early costs address space, not memory.
    std::vector<uint8_t>().swap(pixels);
    pixels.reserve(bytes);
    AdviseLargePages(pixels.data(), bytes);
}

}  // namespace pxr::host
