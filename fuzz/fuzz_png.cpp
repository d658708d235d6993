// The converter's PNG input on any bytes: libpng under our decoder's
// limits and checks, read 8-bit and deep, row band by row band, and the
// facts pxr info reads from a PNG's chunks. A picture whose rows would take
// more than the bound is left at its header, so that a run stays within
// -malloc_limit_mb.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Codecs.h"
#include "FuzzSupport.h"

namespace {

constexpr size_t kBoundBytes = size_t{64} << 20;
constexpr int32_t kBandRows = 16;

void Decode(pxr::client::File& file, bool deep) {
    std::unique_ptr<pxr::cli::Decoder> decoder;
    if (pxr::cli::OpenPngDecoder(file, "fuzz.png", &decoder, deep)) return;
    const pxr::host::PictureShape shape = decoder->shape();
    PXR_FUZZ_REQUIRE(shape.width > 0 && shape.height > 0);
    PXR_FUZZ_REQUIRE(shape.channels >= 1 && shape.channels <= 4);
    PXR_FUZZ_REQUIRE(shape.sampleBytes == 1 || shape.sampleBytes == 2);
    PXR_FUZZ_REQUIRE(deep || shape.sampleBytes == 1);
    const size_t rowBytes = shape.rowBytes();
    if (rowBytes * kBandRows > kBoundBytes || rowBytes * static_cast<size_t>(shape.height) > kBoundBytes) return;
    std::vector<uint8_t> band(rowBytes * kBandRows);
    for (int32_t top = 0; top < shape.height; top += kBandRows) {
        const int32_t count = std::min(kBandRows, shape.height - top);
        if (decoder->Rows(top, count, band.data(), rowBytes)) {
            PXR_FUZZ_REQUIRE(decoder->failure().has_value());
            return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int descriptor = memfd_create("fuzz.png", 0);
    if (descriptor < 0) return 0;
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(descriptor, data + done, size - done);
        if (n <= 0) {
            close(descriptor);
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    // Read through a descriptor of its own, as the converter reads a file.
    pxr::client::File file;
    const bool opened = !pxr::client::File::OpenRead("/proc/self/fd/" + std::to_string(descriptor), &file);
    close(descriptor);
    if (!opened) return 0;
    for (const bool deep : {false, true}) {
        PXR_FUZZ_REQUIRE(file.Rewind());
        Decode(file, deep);
    }
    PXR_FUZZ_REQUIRE(file.Rewind());
    pxr::client::PictureFacts facts;
    (void)pxr::cli::ReadPngFacts(file, "fuzz.png", &facts);
    return 0;
}
