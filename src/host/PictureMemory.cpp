// Memory for whole pictures and for gathered rows, the Image as a sink of
// rows, and rows in memory as a source.
#include <atomic>
#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include "ErrorCodes.h"
#include "pxr/CopyBytes.h"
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

namespace {

// What the reads of this process hold of gathered rows in memory, all
// hosts together.
std::atomic<size_t> gatheredInMemory{0};

}  // namespace

GatherShare::~GatherShare() { Drop(); }

GatherShare::GatherShare(GatherShare&& other) noexcept : bytes_(std::exchange(other.bytes_, 0)) {}

GatherShare& GatherShare::operator=(GatherShare&& other) noexcept {
    if (this != &other) {
        Drop();
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

bool GatherShare::Take(size_t bytes, size_t bound) {
    Drop();
    size_t held = gatheredInMemory.load();
    do {
        if (bytes > bound || held > bound - bytes) return false;
    } while (!gatheredInMemory.compare_exchange_weak(held, held + bytes));
    bytes_ = bytes;
    return true;
}

void GatherShare::Drop() { gatheredInMemory.fetch_sub(std::exchange(bytes_, 0)); }

void ReservePictureMemory(std::vector<uint8_t>& pixels, size_t bytes) {
    // Fresh memory, so that the advice is given before any page is touched.
    // Nothing is written here: a file that claims a huge picture and ends
    // early costs address space, not memory.
    std::vector<uint8_t>().swap(pixels);
    pixels.reserve(bytes);
    AdviseLargePages(pixels.data(), bytes);
}

Outcome ImageSink::Begin(const PictureShape& shape) {
    image_ = Image{shape, {}};
    const size_t bytes = shape.rowBytes() * static_cast<size_t>(shape.height);
    try {
        ReservePictureMemory(image_.pixels, bytes);
    } catch (const std::bad_alloc&) {
        image_ = Image{};
        return Fail({}, DescribeCode(errOutOfMemory) + ": the picture needs " + std::to_string(bytes) + " bytes", errOutOfMemory);
    }
    return {};
}

uint8_t* ImageSink::Room(int32_t top, int32_t count) {
    // Rows come in order: the picture grows to the last of them inside the
    // room reserved for it, never moving.
    const size_t rowBytes = image_.rowBytes();
    const size_t end = static_cast<size_t>(top + count) * rowBytes;
    if (end > image_.pixels.size()) image_.pixels.resize(end);
    return image_.pixels.data() + static_cast<size_t>(top) * rowBytes;
}

Outcome ImageSink::Rows(int32_t top, int32_t count, const uint8_t* rows, size_t stride) {
    const size_t rowBytes = image_.rowBytes();
    uint8_t* target = Room(top, count);
    if (rows == target && stride == rowBytes) return {};  // gathered in place
    if (stride == rowBytes) {
        CopyBytes(target, rows, rowBytes * static_cast<size_t>(count));
        return {};
    }
    for (int32_t r = 0; r < count; ++r) CopyBytes(target + r * rowBytes, rows + r * stride, rowBytes);
    return {};
}

Outcome PixelSource::Rows(int32_t top, int32_t count, uint8_t* rows, size_t stride) {
    const size_t rowBytes = shape_.rowBytes();
    const uint8_t* source = pixels_ + static_cast<size_t>(top) * rowBytes;
    if (stride == rowBytes) {
        CopyBytes(rows, source, rowBytes * static_cast<size_t>(count));
        return {};
    }
    for (int32_t r = 0; r < count; ++r) CopyBytes(rows + r * stride, source + r * rowBytes, rowBytes);
    return {};
}

}  // namespace pxr::host
