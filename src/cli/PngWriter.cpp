// The strips of a PNG file, filtered and deflated on workers, written in
// order by the caller's thread. PNG's few chunks are written here with
// zlib's crc32: the IDAT data is ours, and libpng takes no data already
// compressed.
#include "PngWriter.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace pxr::cli {
namespace {

constexpr size_t kWindowBytes = size_t{32} << 10;  // deflate's window: the dictionary a strip is primed with
constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// The largest IDAT chunk written; PNG allows up to 2^31 - 1 bytes.
constexpr size_t kChunkBytes = size_t{1} << 30;
// Strips in flight per worker: one being deflated, one waiting.
constexpr size_t kStripsPerWorker = 2;

enum class Filters { none, sub, adaptive };

void Put32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

// ---- row filters. Each writes the filter type byte and rowBytes filtered
// bytes at out and returns the sum of the bytes' magnitudes taken as
// signed, the measure the adaptive choice minimises.

uint32_t Magnitude(uint8_t v) { return v < 128 ? v : 256u - v; }

uint32_t FilterNone(const uint8_t* row, const uint8_t*, size_t n, size_t, uint8_t* out) {
    out[0] = 0;
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        out[1 + i] = row[i];
        sum += Magnitude(row[i]);
    }
    return sum;
}

uint32_t FilterSub(const uint8_t* row, const uint8_t*, size_t n, size_t bpp, uint8_t* out) {
    out[0] = 1;
    uint32_t sum = 0;
    for (size_t i = 0; i < std::min(bpp, n); ++i) {
        out[1 + i] = row[i];
        sum += Magnitude(row[i]);
    }
    for (size_t i = bpp; i < n; ++i) {
        const auto v = static_cast<uint8_t>(row[i] - row[i - bpp]);
        out[1 + i] = v;
        sum += Magnitude(v);
    }
    return sum;
}

uint32_t FilterUp(const uint8_t* row, const uint8_t* prior, size_t n, size_t, uint8_t* out) {
    out[0] = 2;
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto v = static_cast<uint8_t>(row[i] - prior[i]);
        out[1 + i] = v;
        sum += Magnitude(v);
    }
    return sum;
}

uint32_t FilterAverage(const uint8_t* row, const uint8_t* prior, size_t n, size_t bpp, uint8_t* out) {
    out[0] = 3;
    uint32_t sum = 0;
    for (size_t i = 0; i < std::min(bpp, n); ++i) {
        const auto v = static_cast<uint8_t>(row[i] - (prior[i] >> 1));
        out[1 + i] = v;
        sum += Magnitude(v);
    }
    for (size_t i = bpp; i < n; ++i) {
        const auto v = static_cast<uint8_t>(row[i] - ((row[i - bpp] + prior[i]) >> 1));
        out[1 + i] = v;
        sum += Magnitude(v);
    }
    return sum;
}

inline uint8_t Paeth(int a, int b, int c) {
    const int p = b - c;  // pa = |b - c|, pb = |a - c|, pc = |a + b - 2c|
    const int q = a - c;
    const int pa = p < 0 ? -p : p;
    const int pb = q < 0 ? -q : q;
    const int pc = p + q < 0 ? -(p + q) : p + q;
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

uint32_t FilterPaeth(const uint8_t* row, const uint8_t* prior, size_t n, size_t bpp, uint8_t* out) {
    out[0] = 4;
    uint32_t sum = 0;
    for (size_t i = 0; i < std::min(bpp, n); ++i) {
        const auto v = static_cast<uint8_t>(row[i] - prior[i]);  // Paeth(0, b, 0) is b
        out[1 + i] = v;
        sum += Magnitude(v);
    }
    for (size_t i = bpp; i < n; ++i) {
        const auto v = static_cast<uint8_t>(row[i] - Paeth(row[i - bpp], prior[i], prior[i - bpp]));
        out[1 + i] = v;
        sum += Magnitude(v);
    }
    return sum;
}

// What a worker keeps between strips: the deflate state, made once, and
// room for the filtered rows before a strip and its line, and for each
// candidate filter's line.
struct Worker {
    z_stream zs{};
    bool ready = false;
    std::vector<uint8_t> filtered;
    std::vector<uint8_t> candidates;

    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() {
        if (ready) deflateEnd(&zs);
    }
};

// Rows waiting to be filtered and deflated, with the rows before them that
// the filters and the dictionary need, and what became of them.
struct Strip {
    int32_t firstRow = 0;     // the picture's row of the strip's first own row
    int32_t prefixRows = 0;   // rows before it held too (at most the dictionary's and one more)
    int32_t rows = 0;         // its own rows
    bool last = false;
    std::unique_ptr<uint8_t[]> raw;  // prefixRows + rows rows
    size_t rawCapacity = 0;
    // Filled by the worker.
    std::unique_ptr<uint8_t[]> deflated;
    size_t deflatedCapacity = 0, deflatedBytes = 0;
    uLong adler = 1;
    size_t filteredBytes = 0;  // the strip's own filtered bytes, which its Adler-32 covers
    std::string error;
    bool done = false;
};

}  // namespace

int32_t PngStripRows(size_t rowBytes, size_t stripBytes) {
    const size_t rows = stripBytes / (rowBytes + 1);
    return static_cast<int32_t>(std::clamp<size_t>(rows, 1, INT32_MAX));
}

struct PngWriter::State {
    Write write;
    PngWriterSettings settings;
    PngPicture picture;
    size_t rowBytes = 0;
    size_t bpp = 0;  // bytes a filter steps back: one pixel, at least one byte
    Filters filters = Filters::none;
    int32_t stripRows = 1;
    int32_t dictionaryRows = 0;  // own rows of the strips before, that hold the last 32 KiB of filtered data
    std::vector<uint8_t> zeros;  // the row above the first

    std::string error;
    int32_t rowsTaken = 0;
    std::unique_ptr<Strip> filling;
    std::vector<uint8_t> history;  // the last rows taken, up to dictionaryRows + 1
    int32_t historyRows = 0;
    std::vector<std::unique_ptr<Strip>> spare;
    bool headerWritten = false;  // the zlib stream's two bytes
    uLong adler = 1;

    // Workers, when there are more than one.
    int workerCount = 0;
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable jobsChanged;
    std::condition_variable stripDone;
    std::deque<Strip*> jobs;
    bool stopping = false;
    std::deque<std::unique_ptr<Strip>> inFlight;  // in file order
    Worker inlineWorker;

    ~State() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        jobsChanged.notify_all();
        for (std::thread& t : threads) t.join();
    }

    bool Fail(std::string why) {
        if (error.empty()) error = std::move(why);
        return false;
    }

    bool Put(const uint8_t* data, size_t size) {
        if (size == 0) return true;
        if (!write(data, size)) return Fail("write");
        return true;
    }

    // A chunk whose data is head, body and tail in turn.
    bool Chunk(const char* type, const uint8_t* head, size_t headBytes, const uint8_t* body, size_t bodyBytes,
               const uint8_t* tail = nullptr, size_t tailBytes = 0) {
        uint8_t start[8];
        Put32(start, static_cast<uint32_t>(headBytes + bodyBytes + tailBytes));
        std::memcpy(start + 4, type, 4);
        // (zlib takes a null buffer as asking for the initial value.)
        uLong crc = crc32(0, start + 4, 4);
        if (headBytes > 0) crc = crc32_z(crc, head, headBytes);
        if (bodyBytes > 0) crc = crc32_z(crc, body, bodyBytes);
        if (tailBytes > 0) crc = crc32_z(crc, tail, tailBytes);
        uint8_t end[4];
        Put32(end, static_cast<uint32_t>(crc));
        return Put(start, 8) && Put(head, headBytes) && Put(body, bodyBytes) && Put(tail, tailBytes) && Put(end, 4);
    }

    // ---- on a worker (or the caller's thread)

    void Filter(const uint8_t* row, const uint8_t* prior, uint8_t* out, Worker& worker) {
        const size_t n = rowBytes;
        switch (filters) {
            case Filters::none: FilterNone(row, prior, n, bpp, out); return;
            case Filters::sub: FilterSub(row, prior, n, bpp, out); return;
            case Filters::adaptive: break;
        }
        using FilterFn = uint32_t (*)(const uint8_t*, const uint8_t*, size_t, size_t, uint8_t*);
        static constexpr FilterFn kFilters[] = {FilterNone, FilterSub, FilterUp, FilterAverage, FilterPaeth};
        // The smallest sum wins, the earlier filter on a tie.
        uint32_t best = UINT32_MAX;
        int chosen = 0;
        for (int f = 0; f < 5; ++f) {
            uint8_t* candidate = worker.candidates.data() + static_cast<size_t>(f) * (n + 1);
            const uint32_t sum = kFilters[f](row, prior, n, bpp, candidate);
            if (sum < best) {
                best = sum;
                chosen = f;
            }
        }
        std::memcpy(out, worker.candidates.data() + static_cast<size_t>(chosen) * (n + 1), n + 1);
    }

    void Process(Strip& strip, Worker& worker) {
        try {
            Deflate(strip, worker);
        } catch (const std::bad_alloc&) {
            strip.error = "not enough memory to compress the PNG data";
        }
    }

    // Rows are filtered one at a time into a line that deflate takes at
    // once, so a worker holds a line, not its strip, filtered.
    void Deflate(Strip& strip, Worker& worker) {
        const size_t lineBytes = rowBytes + 1;
        const int32_t held = strip.prefixRows + strip.rows;
        // The rows before the strip's own give its dictionary, filtered as
        // their own strip filtered them. The first row held is only the row
        // above them, unless it is the picture's first.
        const int32_t from = strip.firstRow - strip.prefixRows > 0 ? 1 : 0;
        if (filters == Filters::adaptive) worker.candidates.resize(5 * lineBytes);
        worker.filtered.resize(static_cast<size_t>(std::max(strip.prefixRows - from, 0) + 1) * lineBytes);
        const auto rowAt = [&](int32_t r) { return strip.raw.get() + static_cast<size_t>(r) * rowBytes; };
        const auto priorOf = [&](int32_t r) { return r > 0 ? rowAt(r - 1) : zeros.data(); };
        for (int32_t r = from; r < strip.prefixRows; ++r)
            Filter(rowAt(r), priorOf(r), worker.filtered.data() + static_cast<size_t>(r - from) * lineBytes, worker);

        if (!worker.ready) {
            // libpng's window and memory for IDAT; the strategy that suits filtered rows.
            if (deflateInit2(&worker.zs, settings.level, Z_DEFLATED, -15, 8,
                             filters == Filters::none ? Z_DEFAULT_STRATEGY : Z_FILTERED) != Z_OK) {
                strip.error = "cannot start zlib's deflate";
                return;
            }
            worker.ready = true;
        } else if (deflateReset(&worker.zs) != Z_OK) {
            strip.error = "cannot restart zlib's deflate";
            return;
        }
        const size_t before = static_cast<size_t>(std::max(strip.prefixRows - from, 0)) * lineBytes;
        if (before > 0) {
            const size_t dictionary = std::min(before, kWindowBytes);
            if (deflateSetDictionary(&worker.zs, worker.filtered.data() + before - dictionary,
                                     static_cast<uInt>(dictionary)) != Z_OK) {
                strip.error = "zlib refused the dictionary";
                return;
            }
        }
        uint8_t* line = worker.filtered.data() + before;
        strip.deflatedBytes = 0;
        strip.filteredBytes = static_cast<size_t>(strip.rows) * lineBytes;
        strip.adler = adler32(0, nullptr, 0);
        for (int32_t r = strip.prefixRows; r < held; ++r) {
            Filter(rowAt(r), priorOf(r), line, worker);
            strip.adler = adler32_z(strip.adler, line, lineBytes);
            const int flush = r + 1 < held ? Z_NO_FLUSH : strip.last ? Z_FINISH : Z_SYNC_FLUSH;
            if (!Feed(strip, worker.zs, line, lineBytes, flush)) return;
        }
    }

    // One line into the strip's deflate stream, the output grown should the
    // room made for it not do.
    static bool Feed(Strip& strip, z_stream& zs, const uint8_t* data, size_t size, int flush) {
        zs.next_in = const_cast<Bytef*>(data);
        zs.avail_in = static_cast<uInt>(size);
        for (;;) {
            if (strip.deflatedBytes == strip.deflatedCapacity) {
                const size_t capacity = std::max<size_t>(2 * strip.deflatedCapacity, 4096);
                auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
                if (strip.deflatedBytes > 0) std::memcpy(grown.get(), strip.deflated.get(), strip.deflatedBytes);
                strip.deflated = std::move(grown);
                strip.deflatedCapacity = capacity;
            }
            const size_t room = std::min<size_t>(strip.deflatedCapacity - strip.deflatedBytes, UINT32_MAX);
            zs.next_out = strip.deflated.get() + strip.deflatedBytes;
            zs.avail_out = static_cast<uInt>(room);
            const int status = deflate(&zs, flush);
            strip.deflatedBytes += room - zs.avail_out;
            if (status == Z_STREAM_END) return true;
            if (status != Z_OK && status != Z_BUF_ERROR) {
                strip.error = "zlib's deflate failed";
                return false;
            }
            // All taken, and room left: done (a flush asked for is complete).
            if (flush != Z_FINISH && zs.avail_in == 0 && zs.avail_out > 0) return true;
        }
    }

    void WorkerLoop() {
        Worker worker;
        std::unique_lock lock(mutex);
        for (;;) {
            jobsChanged.wait(lock, [this] { return stopping || !jobs.empty(); });
            if (stopping) return;
            Strip* strip = jobs.front();
            jobs.pop_front();
            lock.unlock();
            Process(*strip, worker);
            lock.lock();
            strip->done = true;
            stripDone.notify_all();
        }
    }

    // ---- on the caller's thread

    // Writes a finished strip as an IDAT chunk (the zlib header before the
    // first, the Adler-32 after the last) and keeps it for reuse.
    bool Emit(std::unique_ptr<Strip> strip) {
        if (!strip->error.empty()) return Fail(strip->error);
        adler = adler32_combine(adler, strip->adler, static_cast<z_off_t>(strip->filteredBytes));
        uint8_t header[2] = {0x78, 0};
        const int level = settings.level;
        // The level as the header's two bits tell it, zlib's own way.
        const int flags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
        header[1] = static_cast<uint8_t>(flags << 6);
        header[1] = static_cast<uint8_t>(header[1] + (31 - (header[0] * 256 + header[1]) % 31) % 31);
        uint8_t trailer[4];
        Put32(trailer, static_cast<uint32_t>(adler));
        const size_t headBytes = headerWritten ? 0 : 2;
        headerWritten = true;
        const uint8_t* data = strip->deflated.get();
        size_t left = strip->deflatedBytes;
        do {
            const size_t piece = std::min(left, kChunkBytes);
            left -= piece;
            const bool end = left == 0 && strip->last;
            if (!Chunk("IDAT", header, headBytes, data, piece, trailer, end ? 4 : 0)) return false;
            data += piece;
        } while (left > 0);
        spare.push_back(std::move(strip));
        return true;
    }

    // The strips at the front that are done, written; and, while more than
    // allowed are in flight (or all when draining), waits for the first.
    bool Collect(size_t allowed) {
        for (;;) {
            std::unique_ptr<Strip> front;
            {
                std::unique_lock lock(mutex);
                if (inFlight.empty()) return true;
                if (inFlight.size() > allowed)
                    stripDone.wait(lock, [this] { return inFlight.front()->done; });
                if (!inFlight.front()->done) return true;
                front = std::move(inFlight.front());
                inFlight.pop_front();
            }
            if (!Emit(std::move(front))) return false;
        }
    }

    bool Submit(std::unique_ptr<Strip> strip) {
        // What the next strip's prefix needs: the last rows held.
        const int32_t held = strip->prefixRows + strip->rows;
        historyRows = std::min(held, dictionaryRows + 1);
        const uint8_t* end = strip->raw.get() + static_cast<size_t>(held) * rowBytes;
        history.assign(end - static_cast<size_t>(historyRows) * rowBytes, end);
        if (workerCount == 0) {
            Process(*strip, inlineWorker);
            return Emit(std::move(strip));
        }
        if (threads.empty()) {
            // The threads the system gives: should it give none, the
            // caller's thread does the work, with the same result.
            try {
                for (int i = 0; i < workerCount; ++i) threads.emplace_back([this] { WorkerLoop(); });
            } catch (const std::system_error&) {
            }
            workerCount = static_cast<int>(threads.size());
            if (workerCount == 0) {
                Process(*strip, inlineWorker);
                return Emit(std::move(strip));
            }
        }
        {
            std::lock_guard lock(mutex);
            jobs.push_back(strip.get());
            inFlight.push_back(std::move(strip));
        }
        jobsChanged.notify_one();
        return Collect(static_cast<size_t>(workerCount) * kStripsPerWorker);
    }

    std::unique_ptr<Strip> NewStrip() {
        std::unique_ptr<Strip> strip;
        if (!spare.empty()) {
            strip = std::move(spare.back());
            spare.pop_back();
            strip->error.clear();
            strip->done = false;
        } else {
            strip = std::make_unique<Strip>();
        }
        strip->firstRow = rowsTaken;
        strip->prefixRows = historyRows;
        strip->rows = 0;
        strip->last = false;
        // Room for the rows (and the rows before them) and for the most
        // deflate may make of them, kept for the strips after.
        const auto rows = static_cast<size_t>(std::min(stripRows, picture.height - rowsTaken));
        const size_t rawBytes = (static_cast<size_t>(historyRows) + rows) * rowBytes;
        if (strip->rawCapacity < rawBytes) {
            strip->raw.reset();
            strip->raw = std::make_unique_for_overwrite<uint8_t[]>(rawBytes);
            strip->rawCapacity = rawBytes;
        }
        const size_t filtered = rows * (rowBytes + 1);
        const size_t bound = filtered + filtered / 512 + 256;
        if (strip->deflatedCapacity < bound) {
            strip->deflated.reset();
            strip->deflated = std::make_unique_for_overwrite<uint8_t[]>(bound);
            strip->deflatedCapacity = bound;
        }
        if (!history.empty()) std::memcpy(strip->raw.get(), history.data(), history.size());
        return strip;
    }
};

PngWriter::PngWriter(Write write, const PngWriterSettings& settings) : state_(std::make_unique<State>()) {
    state_->write = std::move(write);
    state_->settings = settings;
    state_->settings.level = std::clamp(settings.level, 0, 9);
}

PngWriter::~PngWriter() = default;

const std::string& PngWriter::error() const { return state_->error; }

bool PngWriter::Begin(const PngPicture& picture) {
    State& s = *state_;
    if (picture.width < 1 || picture.height < 1 || picture.channels < 1 || picture.channels > 4 ||
        (picture.bitDepth != 8 && picture.bitDepth != 16))
        return s.Fail("a PNG file cannot hold this picture");
    s.picture = picture;
    s.rowBytes = picture.rowBytes();
    s.bpp = static_cast<size_t>(picture.channels) * static_cast<size_t>(picture.bitDepth / 8);
    const int level = s.settings.level;
    s.filters = level == 0 ? Filters::none : level <= 3 ? Filters::sub : Filters::adaptive;
    s.stripRows = PngStripRows(s.rowBytes, s.settings.stripBytes);
    s.dictionaryRows = static_cast<int32_t>((kWindowBytes + s.rowBytes) / (s.rowBytes + 1));
    const int32_t strips = (picture.height - 1) / s.stripRows + 1;
    s.workerCount = strips > 1 && s.settings.threads > 1 ? std::min(s.settings.threads, strips) : 0;
    try {
        s.zeros.assign(s.rowBytes, 0);
    } catch (const std::bad_alloc&) {
        return s.Fail("not enough memory for a row of the PNG picture");
    }
    static const uint8_t kColourTypes[] = {0, 4, 2, 6};
    uint8_t header[13];
    Put32(header, static_cast<uint32_t>(picture.width));
    Put32(header + 4, static_cast<uint32_t>(picture.height));
    header[8] = static_cast<uint8_t>(picture.bitDepth);
    header[9] = kColourTypes[picture.channels - 1];
    header[10] = 0;  // deflate
    header[11] = 0;  // the five filters
    header[12] = 0;  // not interlaced
    return s.Put(kSignature, sizeof kSignature) && s.Chunk("IHDR", nullptr, 0, header, sizeof header);
}

bool PngWriter::Rows(const uint8_t* rows, size_t stride, int32_t count) {
    State& s = *state_;
    if (!s.error.empty()) return false;
    if (count > s.picture.height - s.rowsTaken) return s.Fail("more rows than the PNG picture has");
    try {
        for (int32_t r = 0; r < count; ++r) {
            if (s.filling == nullptr) s.filling = s.NewStrip();
            Strip& strip = *s.filling;
            std::memcpy(strip.raw.get() + static_cast<size_t>(strip.prefixRows + strip.rows) * s.rowBytes,
                        rows + static_cast<size_t>(r) * stride, s.rowBytes);
            ++strip.rows;
            ++s.rowsTaken;
            if (strip.rows == s.stripRows || s.rowsTaken == s.picture.height) {
                strip.last = s.rowsTaken == s.picture.height;
                if (!s.Submit(std::move(s.filling))) return false;
            }
        }
    } catch (const std::bad_alloc&) {
        return s.Fail("not enough memory for the rows of a PNG strip");
    }
    return true;
}

bool PngWriter::Finish() {
    State& s = *state_;
    if (!s.error.empty()) return false;
    if (s.rowsTaken != s.picture.height) return s.Fail("the PNG picture is missing rows");
    if (!s.Collect(0)) return false;
    return s.Chunk("IEND", nullptr, 0, nullptr, 0);
}

}  // namespace pxr::cli
