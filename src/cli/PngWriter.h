// A PNG file written from rows on several threads. The rows are cut into
// strips of a fixed size; each strip is filtered and deflated on a worker
// as a raw deflate stream of its own (libdeflate, whole-buffer), and every
// stream but the last is made to end on a byte boundary without ending the
// data (its final block made an ordinary one, an empty stored block after
// it), so that the strips, written in order as IDAT chunks, make one zlib
// stream whose Adler-32 is combined from theirs. The strips depend on the
// picture alone, never on the threads: the file is the same bytes for any
// number of them. A few strips per worker are in flight at once, never the
// picture; should memory run short, the writer goes on with fewer workers,
// then on the caller's thread alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pxr/host/PictureShape.h"

namespace pxr::cli {

// The filtered bytes of a strip, before deflate. A picture of at most
// kPngWholeStrips strips' bytes is deflated whole, as one strip, so that a
// small picture loses nothing to the cuts.
constexpr size_t kPngStripBytes = size_t{256} << 10;
constexpr size_t kPngWholeStrips = 4;

// The default effort: the picture deflated as level 6 deflates it where a
// trial on its first rows shows that this pays, and as level 1 does where
// it does not (noise that no search finds matches in).
constexpr int kPngDefaultEffort = -1;

// Threads that deflate the strips of PNG files, kept for as long as the
// caller writes them (a batch of files), started when first needed. A
// writer uses as many of them as its settings' threads.
class PngThreads {
public:
    explicit PngThreads(int count);
    ~PngThreads();
    PngThreads(const PngThreads&) = delete;
    PngThreads& operator=(const PngThreads&) = delete;

    struct State;

private:
    friend class PngWriter;
    std::unique_ptr<State> state_;
};

struct PngWriterSettings {
    int level = kPngDefaultEffort;  // 0-9 as zlib's levels, or the default effort; also picks the
                                    // row filters: none at 0, Sub to 3, the best of five per row above
    int threads = 1;  // workers filtering and deflating; 1 does it all on the caller's thread
    size_t stripBytes = kPngStripBytes;  // a strip is as many rows as fit, at least one
    PngThreads* pool = nullptr;  // the threads to use; none: the writer starts its own
};

// The rows of a strip for a picture of rows of rowBytes bytes and height
// rows: all of them where the picture is small.
int32_t PngStripRows(size_t rowBytes, int32_t height, size_t stripBytes);

// Why a writer stopped.
enum class PngFailure {
    none,
    write,    // a write returned false (the caller knows why)
    memory,   // not enough memory even for one strip on one thread
    picture,  // the picture or the rows given do not make a PNG file
    deflate,  // the deflate library failed
};

class PngWriter {
public:
    // Bytes out, in order; false when they could not be written (the
    // writer then stops and says so).
    using Write = std::function<bool(const uint8_t* data, size_t size)>;

    PngWriter(Write write, const PngWriterSettings& settings);
    ~PngWriter();
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    // The signature and the header of a picture of 8-bit samples, or of
    // 16-bit ones (sampleBytes 2) big-endian as PNG stores them. False on a
    // failure, said by failure().
    bool Begin(const host::PictureShape& picture);
    // The next count rows, each stride bytes after the one before.
    bool Rows(const uint8_t* rows, size_t stride, int32_t count);
    // After the last row: the rest of the data and the end of the file.
    bool Finish();

    // Why the writer stopped (none while it has not), and in plain words.
    PngFailure failure() const;
    const std::string& error() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pxr::cli
