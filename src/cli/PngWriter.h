// A PNG file written from rows on several threads. The rows are cut into
// strips of a fixed size; each strip is filtered and deflated on a worker
// as a raw deflate stream primed with the 32 KiB of filtered data before it
// and ended by a sync flush (the last one finished), so that the strips,
// written in order as IDAT chunks, make one zlib stream whose Adler-32 is
// combined from theirs. The strips depend on the picture alone, never on
// the threads: the file is the same bytes for any number of them. A few
// strips per worker are in flight at once, never the picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pxr::cli {

struct PngPicture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;  // 1 gray, 2 gray+alpha, 3 RGB, 4 RGBA
    int bitDepth = 8;      // 8, or 16 with big-endian samples as PNG stores them
    size_t rowBytes() const {
        return static_cast<size_t>(width) * static_cast<size_t>(channels) * static_cast<size_t>(bitDepth / 8);
    }
};

// The filtered bytes of a strip, before deflate.
constexpr size_t kPngStripBytes = size_t{128} << 10;

struct PngWriterSettings {
    int level = 6;    // zlib's 0-9; also picks the row filters: none at 0, Sub to 3, adaptive above
    int threads = 1;  // workers filtering and deflating; 1 does it all on the caller's thread
    size_t stripBytes = kPngStripBytes;  // a strip is as many rows as fit, at least one
};

// The rows of a strip for a picture of rows of rowBytes bytes.
int32_t PngStripRows(size_t rowBytes, size_t stripBytes);

class PngWriter {
public:
    // Bytes out, in order; false when they could not be written (the
    // writer then stops and says so).
    using Write = std::function<bool(const uint8_t* data, size_t size)>;

    PngWriter(Write write, const PngWriterSettings& settings);
    ~PngWriter();
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    // The signature and the header. False on a failure, said by error().
    bool Begin(const PngPicture& picture);
    // The next count rows, each stride bytes after the one before.
    bool Rows(const uint8_t* rows, size_t stride, int32_t count);
    // After the last row: the rest of the data and the end of the file.
    bool Finish();

    // Why the writer stopped: empty while it has not; "write" when a write
    // returned false (the caller knows why); otherwise in plain words.
    const std::string& error() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pxr::cli
