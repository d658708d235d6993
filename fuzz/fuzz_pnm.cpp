// The input is a Netpbm file (PBM, PGM, PPM plain or raw, PAM) read by the
// converter's decoder, rows a piece at a time as pxr takes them; an input
// of even length is read deep (16-bit rows where the maxval needs them).
// A file that reads whole is written as PAM by the converter's encoder and
// read again: the rows must come back the same. A failure must name the
// file and say why. -malloc_limit_mb holds the decoder to the converter's
// memory bound.
#include <cstdint>
#include <memory>
#include <vector>

#include "CodecFuzz.h"

namespace {

using pxr::Outcome;
using pxr::cli::Decoder;
using pxr::cli::File;
using pxr::fuzz::MemoryFd;
using pxr::fuzz::ReadAll;

constexpr const char* kName = "fuzz.pnm";
void RequireNamed(const Outcome& failure) { pxr::fuzz::RequireNamed(failure, kName); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MemoryFd input, output;
    const bool deep = size % 2 == 0;
    input.Fill(data, size);
    File file;
    input.OpenToRead(&file);
    std::unique_ptr<Decoder> decoder;
    if (Outcome failure = pxr::cli::OpenNetpbmDecoder(file, kName, &decoder, deep)) {
        RequireNamed(failure);
        return 0;
    }
    const pxr::host::PictureShape shape = decoder->shape();
    PXR_FUZZ_REQUIRE(shape.width >= 1 && shape.height >= 1);
    PXR_FUZZ_REQUIRE(shape.channels >= 1 && shape.channels <= 4);
    PXR_FUZZ_REQUIRE(shape.sampleBytes == 1 || (deep && shape.sampleBytes == 2));
    PXR_FUZZ_REQUIRE(decoder->sampleBits() >= 1 && decoder->sampleBits() <= 16);
    PXR_FUZZ_REQUIRE(shape.rowBytes() <= pxr::cli::kRowBytesMax);
    Outcome failure;
    const std::vector<uint8_t> rows = ReadAll(*decoder, &failure);
    if (failure) {
        RequireNamed(failure);
        return 0;
    }
    if (rows.empty()) return 0;

    // Through the PAM encoder and back.
    {
        File written;
        output.OpenToWrite(&written);
        const std::unique_ptr<pxr::cli::Encoder> encoder =
            pxr::cli::MakeNetpbmEncoder(written, "fuzz.pam", pxr::cli::Format::pam);
        PXR_FUZZ_REQUIRE(!encoder->Begin(shape));
        PXR_FUZZ_REQUIRE(!encoder->Rows(0, shape.height, rows.data(), shape.rowBytes()));
        PXR_FUZZ_REQUIRE(!encoder->Finish());
        int error = 0;
        PXR_FUZZ_REQUIRE(written.Close(&error));
    }
    File again;
    output.OpenToRead(&again);
    std::unique_ptr<Decoder> reread;
    PXR_FUZZ_REQUIRE(!pxr::cli::OpenNetpbmDecoder(again, "fuzz.pam", &reread, deep));
    PXR_FUZZ_REQUIRE(reread->shape() == shape);
    const std::vector<uint8_t> back = ReadAll(*reread, &failure);
    PXR_FUZZ_REQUIRE(!failure);
    PXR_FUZZ_REQUIRE(back == rows);
    return 0;
}
