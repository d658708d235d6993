// What the harnesses of the converter's decoders share: the input as a
// file in memory, and a picture's rows read in pieces as pxr takes them.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Codecs.h"
#include "FuzzSupport.h"

namespace pxr::fuzz {

using cli::Decoder;
using cli::File;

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
inline std::vector<uint8_t> ReadAll(Decoder& decoder, Outcome* failure) {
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

// A failure names the harness's file and says why.
inline void RequireNamed(const Outcome& failure, const char* name) {
    PXR_FUZZ_REQUIRE(failure.has_value());
    PXR_FUZZ_REQUIRE(failure->file == name);
    PXR_FUZZ_REQUIRE(!failure->reason.empty());
}

}  // namespace pxr::fuzz
