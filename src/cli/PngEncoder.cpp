// PNG written by PngWriter, its strips filtered and deflated on threads:
// the same bytes from pxr and pxr.exe for the same picture and level.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Codecs.h"
#include "PngWriter.h"

namespace pxr::cli {
namespace {

// Feeds pictures to PngWriter: 8-bit rows pass straight through, 16-bit rows are byte-swapped
// first, and the finished PNG bytes come back through Put to the file's stdio stream. Begin comes
// first, then Rows from the top down, then Finish. Put runs on the caller's thread, as the
// writer's workers only filter and deflate, so savedErrno_ needs no lock.
class PngEncoder final : public Encoder {
public:
    PngEncoder(File& file, std::string name, const EncodeSettings& settings)
        : name_(std::move(name)),
          stream_(file.stream()),
          writer_([this](const uint8_t* data, size_t size) { return Put(data, size); },
                  PngWriterSettings{settings.level, std::max(settings.threads, 1), kPngStripBytes,
                                    settings.deflateThreads}) {}

    Outcome Begin(const host::PictureShape& shape) override {
        if (shape.channels < 1 || shape.channels > 4) return Keep(Fail(name_, "the picture has no usable channels"));
        sixteen_ = shape.sampleBytes == 2;
        // The signature and IHDR are written here, so an unwritable file can fail before any row
        // arrives.
        if (!writer_.Begin(host::PictureShape{shape.width, shape.height, shape.channels, sixteen_ ? 2 : 1}))
            return Keep(Failed());
        rowBytes_ = shape.rowBytes();
        return {};
    }

    // The row index is ignored: the writer counts rows itself, so they must arrive in order
    // without gaps.
    Outcome Rows(int32_t, int32_t count, const uint8_t* rows, size_t stride) override {
        if (!sixteen_) {
            if (!writer_.Rows(rows, stride, count)) return Keep(Failed());
            return {};
        }
        // 16-bit rows come as the machine's words; PNG stores them big-endian.
        swapped_.resize(rowBytes_);
        for (int32_t r = 0; r < count; ++r) {
            const uint8_t* row = rows + static_cast<size_t>(r) * stride;
            for (size_t i = 0; i < rowBytes_; i += 2) {
                uint16_t v;
                std::memcpy(&v, row + i, 2);
                // On a little-endian machine 0x1234 lies in memory as 34 12; swapped to 0x3412, it
                // is stored as 12 34.
                v = static_cast<uint16_t>(v << 8 | v >> 8);
                std::memcpy(swapped_.data() + i, &v, 2);
            }
            // The writer copies the row into its strip before returning, so swapped_ can be reused
            // for the next one.
            if (!writer_.Rows(swapped_.data(), rowBytes_, 1)) return Keep(Failed());
        }
        return {};
    }

    Outcome Finish() override {
        // Waits for the strips still in flight, so a failure in one of them may surface only here.
        if (!writer_.Finish()) Keep(Failed());
        return failure();
    }

private:
    bool Put(const uint8_t* data, size_t size) {
        if (std::fwrite(data, 1, size, stream_) == size) return true;
        // Taken at once, before a later library call can change errno.
        savedErrno_ = errno;
        return false;
    }

    Failure Failed() const {
        switch (writer_.failure()) {
            case PngFailure::write: return Fail(name_, "cannot write the file: " + DescribeErrno(savedErrno_));
            case PngFailure::memory: return Fail(name_, "cannot encode the PNG file: " + writer_.error());
            default: return Fail(name_, "cannot encode the PNG file: " + writer_.error());
        }
    }

    std::string name_;
    std::FILE* stream_;
    int savedErrno_ = 0;
    PngWriter writer_;
    bool sixteen_ = false;
    size_t rowBytes_ = 0;
    std::vector<uint8_t> swapped_;  // a 16-bit row, big-endian
};

}  // namespace

const char* PngLevelHelp() {
    return "PNG compression 0-9 for PNG output (default: 6 where it pays, 1 where noise defeats it)";
}

// The encoder borrows the file's stream and never closes it; the file must stay open until Finish
// returns.
std::unique_ptr<Encoder> MakePngEncoder(File& file, const std::string& name, const EncodeSettings& settings) {
    return std::make_unique<PngEncoder>(file, name, settings);
}

}  // namespace pxr::cli
