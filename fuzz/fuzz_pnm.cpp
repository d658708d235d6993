// The input is a Netpbm file (PBM, PGM, PPM plain or raw, PAM) read by the
// converter's decoder, rows a piece at a time as pxr takes them; an input
// of even length is read deep (16-bit rows where the maxval needs them).
// A file that reads whole is written as PAM by the converter's encoder and
// read again: the rows must come back the same. A failure must name the
// file and say why. -malloc_limit_mb holds the decoder to the converter's
// memory bound.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Codecs.h"
#include "FuzzSupport.h"

namespace {

using pxr::Outcome;
using pxr::cli::Decoder;
using pxr::cli::File;

constexpr const char* kName = "fuzz.pnm";
// Rows are handed on in pieces of about this size, as pxr's converter does.
constexpr size_t kPieceBytes = size_t{1} << 20;

// A file in memory, opened by a name of its own each time.
class MemoryFd {
public:
    MemoryFd() : fd_(memfd_create("fuzz", MFD_CLOEXEC)) { PXR_FUZZ_REQUIRE(fd_ >= 0); }
    ~MemoryFd() { close(fd_); }
    MemoryFd(const MemoryFd&) = delete;
    MemoryFd& operator=(const MemoryFd&) = delete;

    void Fill(const uint8_t* data, size_t size) {
        PXR_FUZZ_REQUIRE(ftruncate(fd_, 0) == 0);
        PXR_FUZZ_REQUIRE(pwrite(fd_, data, size, 0) == static_cast<ssize_t>(size));
    }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }
    // A stream writing the file from its start.
    void OpenToWrite(File* file) {
        PXR_FUZZ_REQUIRE(ftruncate(fd_, 0) == 0);
        int error = 0;
        const int fd = open(path().c_str(), O_WRONLY | O_CLOEXEC);
        PXR_FUZZ_REQUIRE(fd >= 0 && File::FromDescriptor(fd, file, &error));
    }
    void OpenToRead(File* file) const { PXR_FUZZ_REQUIRE(!File::OpenRead(path(), file)); }

private:
    int fd_;
};

// Every row of the picture, read in pieces; empty on a failure, said by
// *failure.
std::vector<uint8_t> ReadAll(Decoder& decoder, Outcome* failure) {
    const pxr::host::PictureShape shape = decoder.shape();
    const size_t rowBytes = shape.rowBytes();
    const int32_t rowsPerPiece =
        static_cast<int32_t>(std::clamp<size_t>(kPieceBytes / rowBytes, 1, static_cast<size_t>(shape.height)));
    std::vector<uint8_t> rows;
    std::vector<uint8_t> piece(rowBytes * static_cast<size_t>(rowsPerPiece));
    for (int32_t top = 0; top < shape.height; top += rowsPerPiece) {
        const int32_t count = std::min(rowsPerPiece, shape.height - top);
        if ((*failure = decoder.Rows(top, count, piece.data(), rowBytes))) return {};
        // The picture is kept only while it is small; larger ones are read
        // for their failures alone.
        if (rowBytes * static_cast<size_t>(shape.height) <= kPieceBytes)
            rows.insert(rows.end(), piece.begin(), piece.begin() + static_cast<ptrdiff_t>(rowBytes * count));
    }
    return rows;
}

void RequireNamed(const Outcome& failure) {
    PXR_FUZZ_REQUIRE(failure.has_value());
    PXR_FUZZ_REQUIRE(failure->file == kName);
    PXR_FUZZ_REQUIRE(!failure->reason.empty());
}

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
