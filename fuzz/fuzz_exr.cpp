// The input is an OpenEXR file read by the converter's decoder, rows a piece
// at a time as pxr takes them, after pxr info's facts of it; an input of odd
// length is read with two of the library's threads. A failure must name the
// file and say why; a picture read must have the shape its facts say.
// -malloc_limit_mb holds the decoder and the library to the converter's
// memory bound, and --max-pixels is 2^22 here.
#include <cstdint>
#include <memory>

#include "CodecFuzz.h"
#include "ExrHeaders.h"

namespace {

using pxr::Outcome;
using pxr::cli::Decoder;
using pxr::cli::File;
using pxr::fuzz::MemoryFd;

constexpr const char* kName = "fuzz.exr";

void RequireNamed(const Outcome& failure) { pxr::fuzz::RequireNamed(failure, kName); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MemoryFd input;
    input.Fill(data, size);
    File file;
    input.OpenToRead(&file);
    pxr::client::PictureFacts facts;
    if (Outcome failure = pxr::cli::ReadExrFacts(file, kName, &facts)) {
        RequireNamed(failure);
        return 0;
    }
    PXR_FUZZ_REQUIRE(!facts.exrParts.empty());
    pxr::cli::DecodeSettings settings;
    settings.threads = size % 2 == 1 ? 2 : 1;
    settings.maxPixels = int64_t{1} << 22;
    std::unique_ptr<Decoder> decoder;
    if (Outcome failure = pxr::cli::OpenExrDecoder(file, kName, settings, &decoder)) {
        RequireNamed(failure);
        return 0;
    }
    const pxr::host::PictureShape shape = decoder->shape();
    PXR_FUZZ_REQUIRE(shape.width == facts.width && shape.height == facts.height);
    PXR_FUZZ_REQUIRE(shape.channels == facts.channels && shape.sampleBytes == 4);
    PXR_FUZZ_REQUIRE(int64_t{shape.width} * shape.height <= settings.maxPixels);
    Outcome failure;
    pxr::fuzz::ReadAll(*decoder, &failure);
    if (failure) RequireNamed(failure);
    return 0;
}
