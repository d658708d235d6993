// The strips of a PNG file, filtered and deflated on workers, written in
// order by the caller's thread. PNG's few chunks are written here with
// zlib's crc32: the IDAT data is ours, and libpng takes no data already
// compressed. libdeflate deflates a whole strip at once and ends it with a
// final block; zlib's inflate, stopping at each block's end, finds that
// block so that its last-block bit can be cleared, as zlib's gzjoin joins
// streams.
#include "PngWriter.h"

#include <libdeflate.h>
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

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// The largest IDAT chunk written; PNG allows up to 2^31 - 1 bytes.
constexpr size_t kChunkBytes = size_t{1} << 30;
// Strips in flight per worker: one being deflated, one waiting.
constexpr size_t kStripsPerWorker = 2;
// The default effort's trial: a strip's first rows, about this many
// filtered bytes, deflated as level 1 does (after Sub), with level 6's
// search, and after the best of five filters; level 6 is tried on the
// whole strip when either makes them this much smaller.
constexpr size_t kTrialBytes = size_t{16} << 10;
constexpr int kFastLevel = 1, kHardLevel = 6;
constexpr size_t kTrialGainPercent = 3;
// What an empty stored block needs after a stream's last block at most: a
// byte for its header, then its lengths.
constexpr size_t kJoinBytes = 5;

enum class Filters { none, sub, adaptive };

Filters FiltersFor(int level) { return level == 0 ? Filters::none : level <= 3 ? Filters::sub : Filters::adaptive; }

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

using FilterFn = uint32_t (*)(const uint8_t*, const uint8_t*, size_t, size_t, uint8_t*);
constexpr FilterFn kFilters[] = {FilterNone, FilterSub, FilterUp, FilterAverage, FilterPaeth};

// What a thread keeps between strips: a compressor for each level it has
// used, the inflate state that finds a stream's last block, and room for
// candidate lines and the trial.
struct Scratch {
    libdeflate_compressor* compressors[10] = {};
    z_stream inflater{};
    bool inflaterReady = false;
    std::vector<uint8_t> candidates;  // a line for each of the five filters
    std::vector<uint8_t> fast;        // the default effort: the strip filtered as level 1 filters it
    std::vector<uint8_t> hardOut;     // and as level 6 deflates it
    std::vector<uint8_t> trialRows;   // the trial's rows after the best of five filters
    std::vector<uint8_t> trialOut;
    std::vector<uint8_t> junk;        // where the inflate that finds the last block writes

    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() {
        for (libdeflate_compressor* c : compressors) libdeflate_free_compressor(c);
        if (inflaterReady) inflateEnd(&inflater);
    }

    // Memory ran short: all of it given back.
    void Release() {
        for (libdeflate_compressor*& c : compressors) {
            libdeflate_free_compressor(c);
            c = nullptr;
        }
        candidates = {};
        fast = {};
        hardOut = {};
        trialRows = {};
        trialOut = {};
        junk = {};
    }

    // Null when there is no memory for it.
    libdeflate_compressor* Compressor(int level) {
        if (compressors[level] == nullptr) compressors[level] = libdeflate_alloc_compressor(level);
        return compressors[level];
    }
};

// Rows waiting to be filtered and deflated, and what became of them. The
// lines are the row above the strip (zeros above the picture's first), then
// its own rows, each one byte after the start of its line: filtered in
// place, each line becomes the filter's byte and the filtered row.
struct Strip {
    int32_t rows = 0;  // its own
    bool last = false;
    std::unique_ptr<uint8_t[]> lines;  // rows + 1 lines
    size_t linesCapacity = 0;
    // Filled by the worker.
    std::unique_ptr<uint8_t[]> deflated;
    size_t deflatedCapacity = 0, deflatedBytes = 0;
    uint32_t adler = 1;
    size_t filteredBytes = 0;  // the strip's own filtered bytes, which its Adler-32 covers
    PngFailure failure = PngFailure::none;
    const char* why = "";
    bool done = false;
};

// Clears the last-block bit of the raw deflate stream at data and ends it
// with an empty stored block, so that it ends on a byte boundary and the
// data goes on in the stream after it. False if it is no complete stream.
// The scratch's inflater and junk are ready.
bool EndWithoutLastBlock(uint8_t* data, size_t* size, Scratch& scratch) {
    if (inflateReset(&scratch.inflater) != Z_OK) return false;
    z_stream& zs = scratch.inflater;
    zs.next_in = data;
    zs.avail_in = static_cast<uInt>(*size);
    // Where the block being inflated starts: its first bit is its last-block bit.
    size_t headerByte = 0;
    int headerBit = 0;
    for (;;) {
        zs.next_out = scratch.junk.data();
        zs.avail_out = static_cast<uInt>(scratch.junk.size());
        const int status = inflate(&zs, Z_BLOCK);
        if (status != Z_OK && status != Z_BUF_ERROR) return false;
        if (status == Z_BUF_ERROR && zs.avail_in == 0) return false;  // the stream stops short
        if ((zs.data_type & 128) == 0) continue;
        // At the end of a block: the next one starts at the first unused bit.
        const size_t taken = static_cast<size_t>(zs.next_in - data);
        const int unused = zs.data_type & 7;
        if ((zs.data_type & 64) == 0) {
            headerByte = unused > 0 ? taken - 1 : taken;
            headerBit = unused > 0 ? 8 - unused : 0;
            continue;
        }
        // The last block ended: the stream must end with its byte.
        if (taken != *size) return false;
        data[headerByte] = static_cast<uint8_t>(data[headerByte] & ~(1u << headerBit));
        // The empty stored block's three header bits go where the last
        // block ended, in bits that are zero; then its lengths, aligned.
        data[taken - 1] = static_cast<uint8_t>(data[taken - 1] & ((1u << (8 - unused)) - 1));
        size_t at = taken;
        if (unused < 3) data[at++] = 0;
        static constexpr uint8_t kEmptyLengths[4] = {0x00, 0x00, 0xff, 0xff};
        std::memcpy(data + at, kEmptyLengths, 4);
        *size = at + 4;
        return true;
    }
}

}  // namespace

int32_t PngStripRows(size_t rowBytes, int32_t height, size_t stripBytes) {
    const size_t lineBytes = rowBytes + 1;
    if (static_cast<size_t>(height) * lineBytes <= stripBytes * kPngWholeStrips) return std::max(height, 1);
    const size_t rows = stripBytes / lineBytes;
    return static_cast<int32_t>(std::clamp<size_t>(rows, 1, INT32_MAX));
}

// ---- the threads, shared by the writers that are given them

struct PngThreads::State {
    using Job = std::function<void(Scratch&)>;
    int wanted = 0;
    std::mutex mutex;
    std::condition_variable jobsChanged;
    std::deque<Job> jobs;
    bool stopping = false;
    bool started = false;
    std::vector<std::thread> threads;

    ~State() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        jobsChanged.notify_all();
        for (std::thread& t : threads) t.join();
    }

    // The threads the system gives, started on first use: should it give
    // none, the writers do the work on their own threads.
    int Start() {
        std::lock_guard lock(mutex);
        if (!started) {
            started = true;
            try {
                threads.reserve(static_cast<size_t>(wanted));
                for (int i = 0; i < wanted; ++i) threads.emplace_back([this] { Loop(); });
            } catch (const std::system_error&) {
            } catch (const std::bad_alloc&) {
            }
        }
        return static_cast<int>(threads.size());
    }

    void Post(Job job) {
        {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
        }
        jobsChanged.notify_one();
    }

    void Loop() {
        Scratch scratch;
        std::unique_lock lock(mutex);
        for (;;) {
            jobsChanged.wait(lock, [this] { return stopping || !jobs.empty(); });
            if (stopping) return;
            Job job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            job(scratch);
            lock.lock();
        }
    }
};

PngThreads::PngThreads(int count) : state_(std::make_unique<State>()) { state_->wanted = std::max(count, 0); }
PngThreads::~PngThreads() = default;

// ---- the writer

struct PngWriter::State {
    Write write;
    PngWriterSettings settings;
    host::PictureShape picture;
    size_t rowBytes = 0;
    size_t lineBytes = 0;
    size_t bpp = 0;  // bytes a filter steps back: one pixel, at least one byte
    int32_t stripRows = 1;

    PngFailure failure = PngFailure::none;
    std::string error;
    int32_t rowsTaken = 0;
    std::unique_ptr<Strip> filling;
    std::vector<uint8_t> above;  // the last row taken, the row above the next strip
    std::vector<std::unique_ptr<Strip>> spare;
    bool headerWritten = false;  // the zlib stream's two bytes
    uLong adler = 1;

    // Workers, when there are more than one: the pool's threads, as many as
    // share; none (share 0) does the work on the caller's thread.
    std::unique_ptr<PngThreads> ownThreads;
    PngThreads::State* pool = nullptr;
    int share = 0;
    std::mutex mutex;
    std::condition_variable stripDone;
    std::deque<std::unique_ptr<Strip>> inFlight;  // in file order
    Scratch inlineScratch;

    ~State() {
        // The pool may outlive the writer: its jobs for this one end first.
        std::unique_lock lock(mutex);
        stripDone.wait(lock, [this] { return AllDone(); });
    }

    // Under the lock.
    bool AllDone() const {
        return std::all_of(inFlight.begin(), inFlight.end(), [](const auto& s) { return s->done; });
    }

    bool Fail(PngFailure kind, std::string why) {
        if (failure == PngFailure::none) {
            failure = kind;
            error = std::move(why);
        }
        return false;
    }

    bool Put(const uint8_t* data, size_t size) {
        if (size == 0) return true;
        if (!write(data, size)) return Fail(PngFailure::write, "cannot write the PNG file");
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

    // The filtered line of row over prior at out: the filter's byte, then
    // the row. Adaptive filters pick the smallest sum, the earlier on a tie.
    void Filter(Filters filters, const uint8_t* row, const uint8_t* prior, uint8_t* out, Scratch& scratch) const {
        const size_t n = rowBytes;
        switch (filters) {
            case Filters::none: FilterNone(row, prior, n, bpp, out); return;
            case Filters::sub: FilterSub(row, prior, n, bpp, out); return;
            case Filters::adaptive: break;
        }
        uint32_t best = UINT32_MAX;
        int chosen = 0;
        for (int f = 0; f < 5; ++f) {
            uint8_t* candidate = scratch.candidates.data() + static_cast<size_t>(f) * lineBytes;
            const uint32_t sum = kFilters[f](row, prior, n, bpp, candidate);
            if (sum < best) {
                best = sum;
                chosen = f;
            }
        }
        std::memcpy(out, scratch.candidates.data() + static_cast<size_t>(chosen) * lineBytes, lineBytes);
    }

    const uint8_t* RowOf(const Strip& strip, int32_t line) const {
        return strip.lines.get() + static_cast<size_t>(line) * lineBytes + 1;
    }

    void Process(Strip& strip, Scratch& scratch) {
        try {
            Deflate(strip, scratch);
        } catch (const std::bad_alloc&) {
            strip.failure = PngFailure::memory;
        }
        if (strip.failure == PngFailure::memory) scratch.Release();
    }

    // Everything a strip needs is had before its rows are touched, so that
    // a strip a worker lacked the memory for can be deflated again.
    void Deflate(Strip& strip, Scratch& scratch) {
        scratch.candidates.resize(6 * lineBytes);  // the five filters' lines, and the chosen one
        scratch.junk.resize(size_t{8} << 10);
        if (!scratch.inflaterReady) {
            if (inflateInit2(&scratch.inflater, -15) != Z_OK) {
                strip.failure = PngFailure::memory;
                return;
            }
            scratch.inflaterReady = true;
        }
        const bool choose = settings.level == kPngDefaultEffort;
        libdeflate_compressor* compressor = scratch.Compressor(choose ? kFastLevel : settings.level);
        libdeflate_compressor* hard = choose ? scratch.Compressor(kHardLevel) : nullptr;
        strip.filteredBytes = static_cast<size_t>(strip.rows) * lineBytes;
        if (choose) {
            scratch.fast.resize(strip.filteredBytes);
            scratch.hardOut.resize(strip.deflatedCapacity);
            scratch.trialOut.resize(libdeflate_deflate_compress_bound(nullptr, std::max(kTrialBytes, lineBytes)));
        }
        if (compressor == nullptr || (choose && hard == nullptr)) {
            strip.failure = PngFailure::memory;
            return;
        }
        uint8_t* const filtered = strip.lines.get() + lineBytes;
        const size_t room = strip.deflatedCapacity - kJoinBytes;
        if (!choose) {
            FilterInPlace(strip, FiltersFor(settings.level), scratch);
            strip.adler = libdeflate_adler32(1, filtered, strip.filteredBytes);
            strip.deflatedBytes =
                libdeflate_deflate_compress(compressor, filtered, strip.filteredBytes, strip.deflated.get(), room);
        } else {
            // The default effort: the strip as level 1 makes it; then, where
            // a trial on its first rows finds that the search pays, as
            // level 6 makes it, the smaller kept.
            for (int32_t r = 1; r <= strip.rows; ++r)
                FilterSub(RowOf(strip, r), RowOf(strip, r - 1), rowBytes, bpp,
                          scratch.fast.data() + static_cast<size_t>(r - 1) * lineBytes);
            strip.adler = libdeflate_adler32(1, scratch.fast.data(), strip.filteredBytes);
            strip.deflatedBytes = libdeflate_deflate_compress(compressor, scratch.fast.data(), strip.filteredBytes,
                                                              strip.deflated.get(), room);
            // The trial: the first rows after Sub at level 6, and after the
            // best of five filters at level 1, against level 1's own.
            const int32_t trialRows = std::clamp<int32_t>(static_cast<int32_t>(kTrialBytes / lineBytes), 1, strip.rows);
            const size_t trial = static_cast<size_t>(trialRows) * lineBytes;
            scratch.trialRows.resize(trial);
            for (int32_t r = 1; r <= trialRows; ++r)
                Filter(Filters::adaptive, RowOf(strip, r), RowOf(strip, r - 1),
                       scratch.trialRows.data() + static_cast<size_t>(r - 1) * lineBytes, scratch);
            const auto trialSize = [&](libdeflate_compressor* c, const uint8_t* rows) {
                return libdeflate_deflate_compress(c, rows, trial, scratch.trialOut.data(), scratch.trialOut.size());
            };
            const size_t fastTrial = trialSize(compressor, scratch.fast.data());
            const size_t searched = trialSize(hard, scratch.fast.data());
            const size_t filtered5 = trialSize(compressor, scratch.trialRows.data());
            const size_t hardTrial = std::min(searched, filtered5);
            if (hardTrial * 100 <= fastTrial * (100 - kTrialGainPercent)) {
                FilterInPlace(strip, Filters::adaptive, scratch);
                const size_t hardBytes =
                    libdeflate_deflate_compress(hard, filtered, strip.filteredBytes, scratch.hardOut.data(), room);
                if (hardBytes > 0 && hardBytes < strip.deflatedBytes) {
                    std::memcpy(strip.deflated.get(), scratch.hardOut.data(), hardBytes);
                    strip.deflatedBytes = hardBytes;
                    strip.adler = libdeflate_adler32(1, filtered, strip.filteredBytes);
                }
            }
        }
        if (strip.deflatedBytes == 0 || (!strip.last && !EndWithoutLastBlock(strip.deflated.get(),
                                                                              &strip.deflatedBytes, scratch))) {
            strip.failure = PngFailure::deflate;
            strip.why = "libdeflate made no stream of a strip";
        }
    }

    // The strip's rows filtered in place, from the bottom up: each row's
    // filter reads the raw row above.
    void FilterInPlace(Strip& strip, Filters filters, Scratch& scratch) const {
        uint8_t* chosen = scratch.candidates.data() + 5 * lineBytes;
        for (int32_t r = strip.rows; r >= 1; --r) {
            uint8_t* line = strip.lines.get() + static_cast<size_t>(r) * lineBytes;
            Filter(filters, line + 1, RowOf(strip, r - 1), chosen, scratch);
            std::memcpy(line, chosen, lineBytes);
        }
    }

    // ---- on the caller's thread

    // Writes a finished strip as an IDAT chunk (the zlib header before the
    // first, the Adler-32 after the last) and keeps it for reuse. A strip
    // a worker lacked the memory for is deflated here, with fewer workers.
    bool Emit(std::unique_ptr<Strip> strip) {
        // Deflated here again, once the strips behind it are done, with
        // half the workers; then, should that fail too, with none.
        for (int again = 0; strip->failure == PngFailure::memory && again < 2; ++again) {
            {
                std::unique_lock lock(mutex);
                stripDone.wait(lock, [this] { return AllDone(); });
                // Those deflated need only their bytes now.
                for (const auto& behind : inFlight) {
                    if (behind->failure != PngFailure::none) continue;
                    behind->lines.reset();
                    behind->linesCapacity = 0;
                }
            }
            Shed();
            if (again > 0) share = 0;
            if (share == 0) DropOwnThreads();
            strip->failure = PngFailure::none;
            Process(*strip, inlineScratch);
        }
        if (strip->failure == PngFailure::memory)
            return Fail(PngFailure::memory, "not enough memory to compress the PNG data");
        if (strip->failure != PngFailure::none) return Fail(strip->failure, strip->why);
        adler = adler32_combine(adler, strip->adler, static_cast<z_off_t>(strip->filteredBytes));
        uint8_t header[2] = {0x78, 0};
        const int level = settings.level;
        // The level as the header's two bits tell it, zlib's own way.
        const int flags = level == kPngDefaultEffort ? 2 : level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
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

    // With no strip in flight.
    void DropOwnThreads() {
        if (ownThreads == nullptr) return;
        pool = nullptr;
        ownThreads.reset();
    }

    // Memory ran short: half the workers (none at the last), and the
    // strips kept for reuse given back.
    void Shed() {
        share /= 2;
        spare.clear();
    }

    // The strips at the front that are done, written; and, while more than
    // allowed are in flight (or all when draining), waits for the first.
    bool Collect(size_t allowed) {
        for (;;) {
            std::unique_ptr<Strip> front;
            {
                std::unique_lock lock(mutex);
                if (inFlight.empty()) return true;
                if (inFlight.size() > allowed) stripDone.wait(lock, [this] { return inFlight.front()->done; });
                if (!inFlight.front()->done) return true;
                front = std::move(inFlight.front());
                inFlight.pop_front();
            }
            if (!Emit(std::move(front))) return false;
        }
    }

    bool Submit(std::unique_ptr<Strip> strip) {
        // The row above the next strip: this one's last, before it is filtered.
        std::memcpy(above.data(), RowOf(*strip, strip->rows), rowBytes);
        if (share > 0 && pool == nullptr) {
            if (settings.pool == nullptr) ownThreads = std::make_unique<PngThreads>(share);
            pool = (settings.pool != nullptr ? settings.pool : ownThreads.get())->state_.get();
            share = std::min(share, pool->Start());
        }
        if (share == 0) {
            // Strips in flight from before memory ran short go first; then
            // threads of the writer's own, idle, give their memory back.
            if (!Collect(0)) return false;
            DropOwnThreads();
            Process(*strip, inlineScratch);
            return Emit(std::move(strip));
        }
        Strip* job = strip.get();
        {
            std::lock_guard lock(mutex);
            inFlight.push_back(std::move(strip));
        }
        try {
            pool->Post([this, job](Scratch& scratch) {
                Process(*job, scratch);
                std::lock_guard lock(mutex);
                job->done = true;
                stripDone.notify_all();
            });
        } catch (const std::bad_alloc&) {
            // No room to queue it: it is done here.
            Process(*job, inlineScratch);
            std::lock_guard lock(mutex);
            job->done = true;
        }
        return Collect(static_cast<size_t>(share) * kStripsPerWorker);
    }

    // A strip for the next rows, with room for the most deflate may make of
    // them; its row above in its first line.
    std::unique_ptr<Strip> NewStrip() {
        std::unique_ptr<Strip> strip;
        if (!spare.empty()) {
            strip = std::move(spare.back());
            spare.pop_back();
        } else {
            strip = std::make_unique<Strip>();
        }
        strip->failure = PngFailure::none;
        strip->why = "";
        strip->done = false;
        strip->rows = 0;
        strip->last = false;
        const auto rows = static_cast<size_t>(std::min(stripRows, picture.height - rowsTaken));
        const size_t bytes = (rows + 1) * lineBytes;
        if (strip->linesCapacity < bytes) {
            strip->lines.reset();
            strip->linesCapacity = 0;
            strip->lines = std::make_unique_for_overwrite<uint8_t[]>(bytes);
            strip->linesCapacity = bytes;
        }
        const size_t bound = libdeflate_deflate_compress_bound(nullptr, rows * lineBytes) + kJoinBytes;
        if (strip->deflatedCapacity < bound) {
            strip->deflated.reset();
            strip->deflatedCapacity = 0;
            strip->deflated = std::make_unique_for_overwrite<uint8_t[]>(bound);
            strip->deflatedCapacity = bound;
        }
        std::memcpy(strip->lines.get() + 1, above.data(), rowBytes);
        return strip;
    }

    bool TakeRows(const uint8_t* rows, size_t stride, int32_t count);

    // A new strip; should memory run short, again with fewer workers, the
    // strips in flight written first, until one thread has none to spare.
    bool MakeStrip() {
        for (;;) {
            try {
                filling = NewStrip();
                return true;
            } catch (const std::bad_alloc&) {
                if (share == 0 && inFlight.empty() && spare.empty() && ownThreads == nullptr)
                    return Fail(PngFailure::memory, "not enough memory for the rows of a PNG strip");
                if (!Collect(0)) return false;
                Shed();
                if (share == 0) DropOwnThreads();
            }
        }
    }
};

PngWriter::PngWriter(Write write, const PngWriterSettings& settings) : state_(std::make_unique<State>()) {
    state_->write = std::move(write);
    state_->settings = settings;
    if (settings.level != kPngDefaultEffort) state_->settings.level = std::clamp(settings.level, 0, 9);
}

PngWriter::~PngWriter() = default;

PngFailure PngWriter::failure() const { return state_->failure; }
const std::string& PngWriter::error() const { return state_->error; }

bool PngWriter::Begin(const host::PictureShape& picture) {
    State& s = *state_;
    if (picture.width < 1 || picture.height < 1 || picture.channels < 1 || picture.channels > 4 ||
        (picture.sampleBytes != 1 && picture.sampleBytes != 2))
        return s.Fail(PngFailure::picture, "a PNG file cannot hold this picture");
    s.picture = picture;
    s.rowBytes = picture.rowBytes();
    s.lineBytes = s.rowBytes + 1;
    s.bpp = picture.pixelBytes();
    s.stripRows = PngStripRows(s.rowBytes, picture.height, s.settings.stripBytes);
    const int32_t strips = (picture.height - 1) / s.stripRows + 1;
    s.share = strips > 1 && s.settings.threads > 1 ? std::min(s.settings.threads, strips) : 0;
    try {
        s.above.assign(s.rowBytes, 0);
    } catch (const std::bad_alloc&) {
        return s.Fail(PngFailure::memory, "not enough memory for a row of the PNG picture");
    }
    static const uint8_t kColourTypes[] = {0, 4, 2, 6};
    uint8_t header[13];
    Put32(header, static_cast<uint32_t>(picture.width));
    Put32(header + 4, static_cast<uint32_t>(picture.height));
    header[8] = static_cast<uint8_t>(8 * picture.sampleBytes);
    header[9] = kColourTypes[picture.channels - 1];
    header[10] = 0;  // deflate
    header[11] = 0;  // the five filters
    header[12] = 0;  // not interlaced
    return s.Put(kSignature, sizeof kSignature) && s.Chunk("IHDR", nullptr, 0, header, sizeof header);
}

bool PngWriter::Rows(const uint8_t* rows, size_t stride, int32_t count) {
    State& s = *state_;
    if (s.failure != PngFailure::none) return false;
    if (count > s.picture.height - s.rowsTaken)
        return s.Fail(PngFailure::picture, "more rows than the PNG picture has");
    try {
        return s.TakeRows(rows, stride, count);
    } catch (const std::bad_alloc&) {
        return s.Fail(PngFailure::memory, "not enough memory for the rows of a PNG strip");
    }
}

bool PngWriter::State::TakeRows(const uint8_t* rows, size_t stride, int32_t count) {
    State& s = *this;
    for (int32_t r = 0; r < count; ++r) {
        if (s.filling == nullptr && !s.MakeStrip()) return false;
        Strip& strip = *s.filling;
        ++strip.rows;
        std::memcpy(strip.lines.get() + static_cast<size_t>(strip.rows) * s.lineBytes + 1,
                    rows + static_cast<size_t>(r) * stride, s.rowBytes);
        ++s.rowsTaken;
        if (strip.rows == s.stripRows || s.rowsTaken == s.picture.height) {
            strip.last = s.rowsTaken == s.picture.height;
            if (!s.Submit(std::move(s.filling))) return false;
        }
    }
    return true;
}

bool PngWriter::Finish() {
    State& s = *state_;
    if (s.failure != PngFailure::none) return false;
    if (s.rowsTaken != s.picture.height) return s.Fail(PngFailure::picture, "the PNG picture is missing rows");
    try {
        if (!s.Collect(0)) return false;
    } catch (const std::bad_alloc&) {
        return s.Fail(PngFailure::memory, "not enough memory to compress the PNG data");
    }
    return s.Chunk("IEND", nullptr, 0, nullptr, 0);
}

}  // namespace pxr::cli
