// OpenEXR through Debian's OpenEXR library. Read: the first flat part of a
// file, scanlines or tiles of any compression and sample type, its
// channels R, G, B, A or Y, A, or luminance/chroma ones (Y, RY, BY) made
// RGB by the library's RGBA interface; its display window is the picture,
// the data window placed in it. Written: FLOAT channels Y, YA, RGB or
// RGBA, ZIP-compressed scanlines. Scanlines go through the library's core
// a block at a time, each block a task of the library's pool (decoded, or
// compressed and written in turn), so its threads never wait for a group
// of blocks to end; tiles and luminance/chroma go through its classes in
// groups of a few blocks per thread, read ahead on a thread of their own.
// Either way memory stays a few tens of MiB whatever the picture. The
// headers are read first by the library's core, and what pxr does not
// read, or would need too much memory for, is refused before the library
// builds anything. The library's failures (its classes' exceptions, its
// core's codes and words) are kept as the codec's failure naming the file.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputPart.h>
#include <ImfMultiPartInputFile.h>
#include <ImfRgbaFile.h>
#include <ImfThreading.h>
#include <IlmThreadPool.h>
#include <ImfTiledInputPart.h>
#include <openexr.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ExrHeaders.h"
#include "pxr/host/ScratchFile.h"

namespace pxr::cli {

namespace {

using client::ExrPartFacts;

// What one group of rows, the unit the library works on at once, may hold
// in pxr's floats; two are held, one filled while the other is emptied.
constexpr size_t kGroupBytes = size_t{8} << 20;
// What the library's own buffers of blocks or tiles may take: it holds two
// a thread, each stored and compressed.
constexpr size_t kLibraryBytes = size_t{24} << 20;
// The most one block or tile may take to decode (the library's copy as
// stored and pxr's floats): the library decodes it whole.
constexpr size_t kBlockBound = size_t{64} << 20;
// Blocks a thread of the library's pool is given by each call, at most:
// the library waits for every block of a call before it returns.
constexpr int64_t kBlocksPerThread = 3;

constexpr int64_t kMiB = int64_t{1} << 20;

std::string MiB(uint64_t bytes) { return std::to_string((bytes + kMiB - 1) / kMiB) + " MiB"; }

// The library's pool, made the first time a file needs it, with the threads
// pxr was given (-j, or the cores): every file after shares it.
void StartPool(int threads) {
    static std::once_flag once;
    std::call_once(once, [threads] { Imf::setGlobalThreadCount(threads > 1 ? threads : 0); });
}

// Blocks one call hands the library: whole rounds for its threads, a few
// if they fit, so that no round has threads waiting; else what fits (one
// at least).
int64_t BlocksPerCall(int64_t fit, int threads) {
    const int64_t pool = std::max(1, threads);
    if (fit < pool) return std::max<int64_t>(1, fit);
    return pool * std::min(kBlocksPerThread, fit / pool);
}

// The threads a file's buffers are made for: each takes two of its blocks
// (or tiles), as stored and compressed, so a large block takes fewer.
int FileThreads(int threads, uint64_t blockBytes) {
    const uint64_t fit = kLibraryBytes / std::max<uint64_t>(1, 4 * blockBytes);
    return static_cast<int>(std::clamp<uint64_t>(fit, 1, static_cast<uint64_t>(std::max(1, threads))));
}

// Bytes a sample of the type takes as the library stores it.
uint64_t StoredBytes(const std::string& type) { return type == "half" ? 2 : 4; }

// ---------------------------------------------------------------------------
// The library's core reads and writes a block at a time, each block a task
// of the library's pool: its threads go from block to block and never wait
// for a group of blocks to end, as they do for a call of its classes.

// fn as a task of the library's pool (at once, on the calling thread, where
// the pool has no threads).
class PoolTask final : public IlmThread::Task {
public:
    PoolTask(IlmThread::TaskGroup& group, std::function<void()> fn) : Task(&group), fn_(std::move(fn)) {}
    void execute() override { fn_(); }

private:
    std::function<void()> fn_;
};

void OnPool(IlmThread::TaskGroup& group, std::function<void()> fn) {
    IlmThread::ThreadPool::addGlobalTask(new PoolTask(group, std::move(fn)));
}

// A context of the core on one of pxr's files, with what its reads or
// writes go through and the words of its first failure.
class CoreContext {
public:
    CoreContext() = default;
    CoreContext(const CoreContext&) = delete;
    CoreContext& operator=(const CoreContext&) = delete;
    ~CoreContext() { Finish(); }

    // An initializer for the context, whose reads or writes take io.
    exr_context_initializer_t Initializer(void* io) {
        io_ = io;
        exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
        init.user_data = this;
        init.error_handler_fn = Said;
        // The core's buffers are the C library's, so that pxr's are the
        // core's to free.
        init.alloc_fn = std::malloc;
        init.free_fn = std::free;
        return init;
    }
    void Adopt(exr_context_t context) { context_ = context; }
    exr_context_t get() const { return context_; }
    void* io() const { return io_; }

    // Ends the context; a file written gets its table of blocks.
    exr_result_t Finish() {
        if (context_ == nullptr) return EXR_ERR_SUCCESS;
        const exr_result_t result = exr_finish(&context_);
        context_ = nullptr;
        return result;
    }

    // The core's words for a failure: what it said first, else its words
    // for the code.
    std::string Why(exr_result_t result) const {
        std::lock_guard lock(mutex_);
        return said_.empty() ? std::string(exr_get_default_error_message(result)) : said_;
    }

private:
    static void Said(exr_const_context_t context, exr_result_t, const char* message) {
        void* user = nullptr;
        if (message == nullptr || exr_get_user_data(context, &user) != EXR_ERR_SUCCESS || user == nullptr) return;
        auto* self = static_cast<CoreContext*>(user);
        std::lock_guard lock(self->mutex_);
        if (self->said_.empty()) self->said_ = message;
    }

    exr_context_t context_ = nullptr;
    void* io_ = nullptr;
    mutable std::mutex mutex_;
    std::string said_;
};

// ---------------------------------------------------------------------------
// What is read of a file, from its headers alone.

enum class Way { scanlines, tiles, lumaChroma };

struct ExrPlan {
    int part = -1;
    Way way = Way::scanlines;
    std::vector<std::string> channels;  // read, in the row's order (luminance/chroma: R, G, B[, A] from the RGBA interface)
    int bits = 32;                      // 16 when every channel read is half
    int64_t dataLeft = 0, dataTop = 0, dataWidth = 0, dataHeight = 0;
    int64_t left = 0, top = 0, width = 0, height = 0;  // the display window
    int64_t unitRows = 1;   // rows of a block or a tile
    int64_t tileWidth = 0;  // tiles: columns of one
    uint64_t blockStored = 0;  // bytes of one block or tile as the library holds it, every channel
    std::vector<std::string> leftOut;
};

bool Has(const ExrPartFacts& part, const std::string& name) {
    return std::any_of(part.channels.begin(), part.channels.end(),
                       [&](const client::ExrChannelFacts& c) { return c.name == name; });
}

const client::ExrChannelFacts* Find(const ExrPartFacts& part, const std::string& name) {
    for (const client::ExrChannelFacts& c : part.channels)
        if (c.name == name) return &c;
    return nullptr;
}

std::string Listed(const std::vector<std::string>& names) {
    std::string list;
    for (size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return list;
}

Outcome NotSupported(const std::string& name, const std::string& what) {
    return Fail(name, what + ", which pxr does not support");
}

// The channels pxr reads of the part, and notes for the others.
Outcome ChooseChannels(const std::string& name, const ExrPartFacts& part, ExrPlan* plan) {
    const bool rgb = Has(part, "R") && Has(part, "G") && Has(part, "B");
    const bool alpha = Has(part, "A");
    std::vector<std::string> read;
    if (rgb) {
        read = {"R", "G", "B"};
        plan->way = part.type == "tiledimage" ? Way::tiles : Way::scanlines;
    } else if (Has(part, "Y") && Has(part, "RY") && Has(part, "BY")) {
        read = {"Y", "RY", "BY"};
        plan->way = Way::lumaChroma;
    } else if (Has(part, "Y")) {
        read = {"Y"};
        plan->way = part.type == "tiledimage" ? Way::tiles : Way::scanlines;
    } else {
        std::vector<std::string> held;
        for (const client::ExrChannelFacts& c : part.channels) held.push_back(c.name);
        return NotSupported(name, "the OpenEXR picture has none of the channels Y, YA, RGB or RGBA (it holds " +
                                      (held.empty() ? std::string("none") : Listed(held)) + ")");
    }
    if (alpha) read.push_back("A");
    plan->channels = plan->way == Way::lumaChroma ? std::vector<std::string>{"R", "G", "B"} : read;
    if (alpha && plan->way == Way::lumaChroma) plan->channels.push_back("A");
    bool allHalf = true;
    for (const std::string& channel : read) {
        const client::ExrChannelFacts& c = *Find(part, channel);
        allHalf = allHalf && c.type == "half";
        const bool chroma = channel == "RY" || channel == "BY";
        if ((c.xSampling != 1 || c.ySampling != 1) && !chroma)
            return NotSupported(name, "the OpenEXR channel " + channel + " is subsampled (" +
                                          std::to_string(c.xSampling) + " x " + std::to_string(c.ySampling) + ")");
    }
    plan->bits = allHalf ? 16 : 32;
    // Every other channel, a layer's (a name with a dot: "diffuse.R") as
    // one note for the layer.
    std::vector<std::string> layers;
    for (const client::ExrChannelFacts& c : part.channels) {
        if (std::find(read.begin(), read.end(), c.name) != read.end()) continue;
        const size_t dot = c.name.rfind('.');
        if (dot == std::string::npos) {
            plan->leftOut.push_back("the channel " + c.name + " of " + name + " is left out (pxr reads " +
                                    Listed(read) + ")");
            continue;
        }
        const std::string layer = c.name.substr(0, dot);
        if (std::find(layers.begin(), layers.end(), layer) == layers.end()) layers.push_back(layer);
    }
    for (const std::string& layer : layers) {
        std::vector<std::string> in;
        for (const client::ExrChannelFacts& c : part.channels)
            if (c.name.size() > layer.size() && c.name.compare(0, layer.size() + 1, layer + ".") == 0 &&
                c.name.find('.', layer.size() + 1) == std::string::npos)
                in.push_back(c.name.substr(layer.size() + 1));
        plan->leftOut.push_back("the layer " + layer + " of " + name + " (" + Listed(in) + ") is left out");
    }
    return std::nullopt;
}

Outcome PlanExr(const std::string& name, int64_t fileSize, const std::vector<ExrPartFacts>& parts,
                const DecodeSettings& settings, ExrPlan* plan) {
    for (size_t i = 0; i < parts.size() && plan->part < 0; ++i)
        if (IsFlatPart(parts[i])) plan->part = static_cast<int>(i);
    if (plan->part < 0)
        return NotSupported(name, std::string("this is deep OpenEXR data (a varying number of samples a pixel)") +
                                      (parts.size() > 1 ? " in every part" : ""));
    const ExrPartFacts& part = parts[static_cast<size_t>(plan->part)];
    if (auto failure = ChooseChannels(name, part, plan)) return failure;
    if (plan->way == Way::lumaChroma && plan->part != 0)
        return NotSupported(name, "luminance/chroma channels in part " + std::to_string(plan->part + 1));
    for (size_t i = 0; i < parts.size(); ++i) {
        if (static_cast<int>(i) == plan->part) continue;
        const std::string what = parts[i].name.empty() ? "" : " (" + parts[i].name + ")";
        plan->leftOut.push_back("part " + std::to_string(i + 1) + " of " + std::to_string(parts.size()) + what +
                                " of " + name + " is left out (pxr reads part " + std::to_string(plan->part + 1) +
                                (IsFlatPart(parts[i]) ? ")" : "; it is deep data)"));
    }
    if (part.type == "tiledimage" && part.levels != "one level")
        plan->leftOut.push_back("the smaller levels of " + name + "'s " + part.levels +
                                " are left out (pxr reads the full-size level)");

    const int32_t* data = part.dataWindow;
    const int32_t* display = part.displayWindow;
    plan->dataLeft = data[0];
    plan->dataTop = data[1];
    plan->dataWidth = std::max<int64_t>(0, int64_t{data[2]} - data[0] + 1);
    plan->dataHeight = std::max<int64_t>(0, int64_t{data[3]} - data[1] + 1);
    plan->left = display[0];
    plan->top = display[1];
    plan->width = int64_t{display[2]} - display[0] + 1;
    plan->height = int64_t{display[3]} - display[1] + 1;
    if (plan->width < 1 || plan->height < 1 || plan->width > INT32_MAX || plan->height > INT32_MAX)
        return Fail(name, "the OpenEXR header is damaged: its display window is empty or too large");
    if (data[0] < display[0] || data[1] < display[1] || data[2] > display[2] || data[3] > display[3])
        plan->leftOut.push_back("the pixels of " + name + " outside its display window are left out");
    const auto tooMany = [&](const char* window, int64_t width, int64_t height) -> Outcome {
        if (settings.maxPixels <= 0 || width * height <= settings.maxPixels) return std::nullopt;
        return Fail(name, std::string("the OpenEXR ") + window + " is " + std::to_string(width) + " x " +
                              std::to_string(height) + " = " + std::to_string(width * height) +
                              " pixels, more than --max-pixels allows (" + std::to_string(settings.maxPixels) + ")");
    };
    if (auto failure = tooMany("picture", plan->width, plan->height)) return failure;
    if (auto failure = tooMany("data window", plan->dataWidth, plan->dataHeight)) return failure;
    // Each block (or tile) has its place in the table of blocks.
    if (part.blocks < 0 || int64_t{part.blocks} * 8 > fileSize)
        return Fail(name, "the OpenEXR data is damaged: the file is too short for the " + std::to_string(part.blocks) +
                              " blocks its header claims");

    const bool tiled = part.type == "tiledimage";
    plan->unitRows = std::max<int64_t>(1, tiled ? part.tileHeight : part.rowsPerBlock);
    plan->tileWidth = tiled ? std::max(1, part.tileWidth) : 0;
    // The library makes its buffers for whole tiles and blocks, however
    // little of them the data window takes.
    const int64_t unitWidth = tiled ? int64_t{part.tileWidth} : plan->dataWidth;
    const int64_t unitPixels = plan->unitRows * unitWidth;
    uint64_t storedPixel = 0;
    for (const client::ExrChannelFacts& c : part.channels) storedPixel += StoredBytes(c.type);
    plan->blockStored = static_cast<uint64_t>(unitPixels) * storedPixel;
    const uint64_t decoded = plan->blockStored + static_cast<uint64_t>(unitPixels) * plan->channels.size() * 4;
    if (decoded > kBlockBound) {
        const std::string unit = tiled ? "one tile" : "one block";
        return Fail(name, unit + " of the OpenEXR file is " + std::to_string(unitWidth) + " x " +
                              std::to_string(tiled ? part.tileHeight : part.rowsPerBlock) + " pixels, which take " +
                              MiB(decoded) + " to decode, more than pxr decodes at once (" + MiB(kBlockBound) +
                              "); it is refused before it is decoded");
    }
    return std::nullopt;
}

// Float slices of rows of floats, channels interleaved, whose first row is
// the file's row `top` and first column its column `left`.
Imf::FrameBuffer Slices(const std::vector<std::string>& names, float* rows, int64_t left, int64_t top, int64_t width,
                        int64_t height) {
    Imf::FrameBuffer buffer;
    const size_t xStride = sizeof(float) * names.size();
    for (size_t c = 0; c < names.size(); ++c)
        buffer.insert(names[c], Imf::Slice::Make(Imf::FLOAT, rows + c,
                                                 Imath::V2i(static_cast<int>(left), static_cast<int>(top)), width,
                                                 height, xStride, xStride * static_cast<size_t>(width)));
    return buffer;
}

// Reads rows of the data window, top to bottom, into floats: each call a
// group of rows (whole blocks or tile rows, but at the bottom), at the
// data window's width.
class GroupReader {
public:
    virtual ~GroupReader() = default;
    // Rows `first` to `first + count - 1` of the data window (0 its top).
    virtual void Read(int64_t first, int64_t count, float* into) = 0;
};

// Scanlines through the library's classes, for files its core refuses.
class ScanlineReader final : public GroupReader {
public:
    ScanlineReader(Imf::MultiPartInputFile& file, const ExrPlan& plan) : part_(file, plan.part), plan_(plan) {}
    void Read(int64_t first, int64_t count, float* into) override {
        const int64_t top = plan_.dataTop + first;
        part_.setFrameBuffer(Slices(plan_.channels, into, plan_.dataLeft, top, plan_.dataWidth, count));
        part_.readPixels(static_cast<int>(top), static_cast<int>(top + count - 1));
    }

private:
    Imf::InputPart part_;
    const ExrPlan& plan_;
};

// Luminance/chroma files: the RGBA interface makes them RGB, in halves.
class LumaChromaReader final : public GroupReader {
public:
    LumaChromaReader(ExrInput& stream, const ExrPlan& plan, int threads) : file_(stream, threads), plan_(plan) {}
    void Read(int64_t first, int64_t count, float* into) override {
        const auto width = static_cast<size_t>(plan_.dataWidth);
        halves_.resize(width * static_cast<size_t>(count));
        const int64_t top = plan_.dataTop + first;
        // The library adds x + y * width to the base it is given.
        const intptr_t base = reinterpret_cast<intptr_t>(halves_.data()) -
                              static_cast<intptr_t>((plan_.dataLeft + top * plan_.dataWidth) * sizeof(Imf::Rgba));
        file_.setFrameBuffer(reinterpret_cast<Imf::Rgba*>(base), 1, width);
        file_.readPixels(static_cast<int>(top), static_cast<int>(top + count - 1));
        const size_t channels = plan_.channels.size();
        for (size_t i = 0; i < halves_.size(); ++i) {
            float* out = into + i * channels;
            out[0] = halves_[i].r;
            out[1] = halves_[i].g;
            out[2] = halves_[i].b;
            if (channels == 4) out[3] = halves_[i].a;
        }
    }

private:
    Imf::RgbaInputFile file_;
    const ExrPlan& plan_;
    std::vector<Imf::Rgba> halves_;
};

// Tiles, tile row by tile row. A tile row larger than a group is gathered
// in a scratch file a few tiles across at a time, each such piece's rows
// together (one write a piece), and a group's rows read back from each.
class TileReader final : public GroupReader {
public:
    TileReader(Imf::MultiPartInputFile& file, const ExrPlan& plan, std::string name)
        : part_(file, plan.part), plan_(plan), name_(std::move(name)) {
        tileWidth_ = part_.tileXSize();
        tileHeight_ = part_.tileYSize();
        pixelBytes_ = plan.channels.size() * sizeof(float);
        rowBytes_ = static_cast<size_t>(plan.dataWidth) * pixelBytes_;
        spill_ = static_cast<size_t>(tileHeight_) * rowBytes_ > kGroupBytes;
        const size_t tileBytes = static_cast<size_t>(tileWidth_) * static_cast<size_t>(tileHeight_) * pixelBytes_;
        pieceTiles_ = std::max<int64_t>(1, static_cast<int64_t>(kGroupBytes / std::max<size_t>(1, tileBytes)));
    }
    // Whether tile rows are gathered in a scratch file: then a group is
    // any rows within one tile row.
    bool spills() const { return spill_; }

    void Read(int64_t first, int64_t count, float* into) override {
        if (!spill_) {
            const int64_t top = plan_.dataTop + first;
            part_.setFrameBuffer(Slices(plan_.channels, into, plan_.dataLeft, top, plan_.dataWidth, count));
            part_.readTiles(0, part_.numXTiles() - 1, static_cast<int>(first / tileHeight_),
                            static_cast<int>((first + count - 1) / tileHeight_));
            return;
        }
        const int64_t tileRow = first / tileHeight_;
        if (tileRow != gathered_) Gather(tileRow);
        const int64_t row = first - tileRow * tileHeight_;
        auto* out = reinterpret_cast<uint8_t*>(into);
        for (int64_t x = 0; x < part_.numXTiles(); x += pieceTiles_) {
            const size_t pieceRow = PieceWidth(x) * pixelBytes_;
            piece_.resize(static_cast<size_t>(count) * pieceRow / sizeof(float));
            int error = 0;
            if (!scratch_.Read(PieceAt(x) + row * static_cast<int64_t>(pieceRow), piece_.data(),
                               static_cast<size_t>(count) * pieceRow, &error))
                throw std::runtime_error("cannot read back a row of tiles: " + DescribeErrno(error));
            const size_t column = static_cast<size_t>(x * tileWidth_) * pixelBytes_;
            for (int64_t r = 0; r < count; ++r)
                std::memcpy(out + static_cast<size_t>(r) * rowBytes_ + column,
                            reinterpret_cast<const uint8_t*>(piece_.data()) + static_cast<size_t>(r) * pieceRow,
                            pieceRow);
        }
    }

private:
    // Columns of the piece whose first tile is x.
    size_t PieceWidth(int64_t x) const {
        return static_cast<size_t>(std::min<int64_t>((x + pieceTiles_) * tileWidth_, plan_.dataWidth) - x * tileWidth_);
    }
    // Where the piece whose first tile is x lies in the scratch file: the
    // pieces before it, each its rows of the tile row gathered.
    int64_t PieceAt(int64_t x) const { return x * tileWidth_ * static_cast<int64_t>(pixelBytes_) * gatheredRows_; }

    void Gather(int64_t tileRow) {
        int error = 0;
        std::string directory;
        if (!scratch_.isOpen() && !host::ScratchFile::Open(&scratch_, &error, &directory))
            throw std::runtime_error("cannot make a temporary file in " + directory +
                                     " to hold a row of tiles: " + DescribeErrno(error));
        const int64_t top = plan_.dataTop + tileRow * tileHeight_;
        gatheredRows_ = std::min<int64_t>(tileHeight_, plan_.dataTop + plan_.dataHeight - top);
        for (int64_t x = 0; x < part_.numXTiles(); x += pieceTiles_) {
            const int64_t last = std::min<int64_t>(part_.numXTiles(), x + pieceTiles_) - 1;
            const auto width = static_cast<int64_t>(PieceWidth(x));
            piece_.resize(static_cast<size_t>(width * gatheredRows_) * plan_.channels.size());
            part_.setFrameBuffer(
                Slices(plan_.channels, piece_.data(), plan_.dataLeft + x * tileWidth_, top, width, gatheredRows_));
            part_.readTiles(static_cast<int>(x), static_cast<int>(last), static_cast<int>(tileRow),
                            static_cast<int>(tileRow));
            if (!scratch_.Write(PieceAt(x), piece_.data(), piece_.size() * sizeof(float), &error))
                throw std::runtime_error("cannot hold a row of tiles in a temporary file: " + DescribeErrno(error));
        }
        gathered_ = tileRow;
    }

    Imf::TiledInputPart part_;
    const ExrPlan& plan_;
    std::string name_;
    int64_t tileWidth_ = 1, tileHeight_ = 1;
    size_t pixelBytes_ = 0, rowBytes_ = 0;
    bool spill_ = false;
    int64_t pieceTiles_ = 1;  // tiles across a piece
    host::ScratchFile scratch_;
    int64_t gathered_ = -1, gatheredRows_ = 0;
    std::vector<float> piece_;
};

// Groups of rows of the data window, top to bottom, read ahead of the
// caller and mapped where asked: the samples of each group (rows x
// rowFloats) once read, off the caller's thread.
class Ahead {
public:
    using Map = std::function<void(float* rows, size_t samples)>;
    virtual ~Ahead() = default;
    // The rows of group g (taken in order), or null with *why set when they
    // could not be read. The group before it is given back.
    virtual const float* Take(size_t g, std::string* why) = 0;
};

// Groups read ahead on a thread of their own, into two slots taken in turn.
class ReadAhead final : public Ahead {
public:
    ReadAhead(GroupReader& reader, std::vector<int64_t> groups, size_t rowFloats, Map map)
        : reader_(reader), groups_(std::move(groups)), rowFloats_(rowFloats), map_(std::move(map)) {
        thread_ = std::thread([this] { Run(); });
    }
    ~ReadAhead() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    const float* Take(size_t g, std::string* why) override {
        std::unique_lock lock(mutex_);
        if (g > 0 && slots_[(g - 1) % 2].group == g - 1) {
            slots_[(g - 1) % 2].group = kNone;
            changed_.notify_all();
        }
        changed_.wait(lock, [&] { return slots_[g % 2].group == g || !failure_.empty(); });
        if (slots_[g % 2].group != g) {
            *why = failure_;
            return nullptr;
        }
        return slots_[g % 2].rows.data();
    }

private:
    static constexpr size_t kNone = SIZE_MAX;
    struct Slot {
        std::vector<float> rows;
        size_t group = kNone;
    };

    void Run() {
        int64_t first = 0;
        for (size_t g = 0; g < groups_.size(); ++g) {
            Slot& slot = slots_[g % 2];
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return slot.group == kNone || stop_; });
                if (stop_) return;
            }
            std::string why;
            try {
                slot.rows.resize(static_cast<size_t>(groups_[g]) * rowFloats_);
                reader_.Read(first, groups_[g], slot.rows.data());
                if (map_) map_(slot.rows.data(), slot.rows.size());
            } catch (const std::bad_alloc&) {
                why = "not enough memory to decode it";
            } catch (const std::exception& e) {
                why = ExrLibraryWords(e.what());
                if (why.empty()) why = "the library gives no reason";
            }
            std::lock_guard lock(mutex_);
            if (!why.empty()) {
                failure_ = why;
                changed_.notify_all();
                return;
            }
            slot.group = g;
            changed_.notify_all();
            first += groups_[g];
        }
    }

    GroupReader& reader_;
    std::vector<int64_t> groups_;
    size_t rowFloats_;
    Map map_;
    Slot slots_[2];
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    std::string failure_;
    std::thread thread_;
};

// What the pieces in flight of one file read may take: each its blocks as
// stored, the core's scratch and rows of them, and pxr's floats.
constexpr size_t kDecodeBytes = size_t{48} << 20;
// Floats of the blocks one task decodes, at least (whole blocks): small
// blocks (one row, uncompressed or ZIPS) are decoded a few at a time.
constexpr size_t kPieceBytes = size_t{512} << 10;

// The core reads the file where its bytes lie, from any thread.
int64_t ReadFromSource(exr_const_context_t context, void* user, void* into, uint64_t size, uint64_t offset,
                       exr_stream_error_func_ptr_t error) {
    const auto& source = *static_cast<const ExrSource*>(static_cast<CoreContext*>(user)->io());
    uint64_t done = 0;
    while (done < size) {
        const ssize_t got = pread(source.descriptor, static_cast<char*>(into) + done, size - done,
                                  static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error(context, EXR_ERR_READ_IO, "cannot read the file: %s", DescribeErrno(errno).c_str());
            return -1;
        }
        if (got == 0) break;
        done += static_cast<uint64_t>(got);
    }
    return static_cast<int64_t>(done);
}

int64_t SizeOfSource(exr_const_context_t, void* user) {
    return static_cast<const ExrSource*>(static_cast<CoreContext*>(user)->io())->size;
}

// Samples of one type as stored, each made a float, to every stride-th
// byte of out.
template <typename Stored, typename ToFloat>
void Spread(const uint8_t* from, size_t count, uint8_t* out, size_t stride, ToFloat toFloat) {
    for (size_t x = 0; x < count; ++x, out += stride) {
        Stored stored;
        std::memcpy(&stored, from + x * sizeof(Stored), sizeof(Stored));
        const float value = toFloat(stored);
        std::memcpy(out, &value, sizeof value);
    }
}

// A block's lines as the core decompressed them (each line each channel's
// samples in turn, in the file's order of channels, little-endian as
// stored) to the floats of the channels read, interleaved where their
// pointers say; the others are passed over. The core's own routines for
// four channels of halves put them in the file's order, whatever the
// pointers say.
exr_result_t UnpackToFloats(exr_decode_pipeline_t* pipe) {
    static_assert(std::endian::native == std::endian::little, "the samples are taken as stored");
    const void* data = pipe->unpacked_buffer != nullptr ? pipe->unpacked_buffer : pipe->packed_buffer;
    if (data == nullptr) return EXR_ERR_CORRUPT_CHUNK;
    const auto* from = static_cast<const uint8_t*>(data);
    size_t left = pipe->chunk.unpacked_size;
    for (int32_t line = 0; line < pipe->chunk.height; ++line) {
        const int64_t y = int64_t{pipe->chunk.start_y} + line;
        for (int16_t c = 0; c < pipe->channel_count; ++c) {
            const exr_coding_channel_info_t& channel = pipe->channels[c];
            if (channel.y_samples > 1 && y % channel.y_samples != 0) continue;
            const auto width = static_cast<size_t>(std::max(0, channel.width));
            const size_t bytes = width * static_cast<size_t>(std::max<int8_t>(0, channel.bytes_per_element));
            if (bytes > left) return EXR_ERR_CORRUPT_CHUNK;
            if (channel.decode_to_ptr != nullptr) {
                uint8_t* out = channel.decode_to_ptr + static_cast<ptrdiff_t>(line) * channel.user_line_stride;
                const auto stride = static_cast<size_t>(channel.user_pixel_stride);
                if (channel.data_type == EXR_PIXEL_HALF)
                    Spread<uint16_t>(from, width, out, stride, [](uint16_t bits) {
                        half h;
                        h.setBits(bits);
                        return static_cast<float>(h);
                    });
                else if (channel.data_type == EXR_PIXEL_UINT)
                    Spread<uint32_t>(from, width, out, stride, [](uint32_t whole) { return static_cast<float>(whole); });
                else
                    Spread<float>(from, width, out, stride, [](float value) { return value; });
            }
            from += bytes;
            left -= bytes;
        }
    }
    return EXR_ERR_SUCCESS;
}

// A part of scanlines through the library's core: pieces of rows (whole
// blocks), each decoded into a slot of its own as a task of the library's
// pool and mapped there, taken by the caller in order; a slot given back
// takes the next piece due. The pool goes from block to block, no call
// waiting for a group of them.
class CoreScanlines final : public Ahead {
public:
    CoreScanlines(const ExrSource& source, const ExrPlan& plan, size_t rowFloats, int threads)
        : source_(source), plan_(plan), rowFloats_(rowFloats), threads_(std::max(1, threads)) {}
    ~CoreScanlines() override {
        Drain();
        for (size_t i = 0; slots_ != nullptr && i < slotCount_; ++i)
            if (slots_[i].started) exr_decoding_destroy(context_.get(), &slots_[i].pipe);
    }

    // Whether the core takes the file (it is stricter about some headers
    // than the library's classes): then *pieceRows, the rows of a piece.
    bool Open(int64_t* pieceRows) {
        exr_context_initializer_t init = context_.Initializer(&source_);
        init.read_fn = ReadFromSource;
        init.size_fn = SizeOfSource;
        exr_context_t context = nullptr;
        exr_result_t result = exr_start_read(&context, source_.name.c_str(), &init);
        context_.Adopt(context);
        int32_t blockRows = 0;
        if (result == EXR_ERR_SUCCESS) result = exr_get_scanlines_per_chunk(context, plan_.part, &blockRows);
        if (result != EXR_ERR_SUCCESS || blockRows < 1) return false;
        const size_t blockFloats = static_cast<size_t>(blockRows) * rowFloats_ * sizeof(float);
        const size_t blocks = std::max<size_t>(1, kPieceBytes / std::max<size_t>(1, blockFloats));
        *pieceRows = static_cast<int64_t>(blocks) * blockRows;
        // Each slot: its floats, and the core's bytes of a block as stored,
        // decompressed and in between.
        const size_t slotBytes = blocks * blockFloats + 3 * plan_.blockStored;
        slotCount_ = std::clamp<size_t>(kDecodeBytes / slotBytes, 1, static_cast<size_t>(threads_) + 2);
        return true;
    }

    // The slots for groups (the rows of each, top to bottom: a piece but
    // the last); throws bad_alloc.
    void Prepare(std::vector<int64_t> groups) {
        groups_ = std::move(groups);
        for (int64_t top = 0; const int64_t rows : groups_) {
            firstRow_.push_back(top);
            top += rows;
        }
        slotCount_ = std::min(slotCount_, groups_.size());
        slots_ = std::make_unique<Slot[]>(slotCount_);
        for (size_t i = 0; i < slotCount_; ++i) slots_[i].rows.resize(static_cast<size_t>(groups_[0]) * rowFloats_);
    }

    // Starts the first pieces, each mapped by map once decoded.
    void Start(Map map) {
        map_ = std::move(map);
        for (size_t p = 0; p < slotCount_; ++p) Hand(p);
    }

    const float* Take(size_t g, std::string* why) override {
        size_t next = kNone;  // the piece the slot given back takes
        {
            std::lock_guard lock(mutex_);
            if (g > 0) {
                Slot& back = slots_[(g - 1) % slotCount_];
                if (back.piece == g - 1 && back.ready) {
                    back.ready = false;
                    if (g - 1 + slotCount_ < groups_.size()) next = g - 1 + slotCount_;
                }
            }
        }
        if (next != kNone) Hand(next);
        std::unique_lock lock(mutex_);
        Slot& slot = slots_[g % slotCount_];
        changed_.wait(lock, [&] { return (slot.piece == g && slot.ready) || !why_.empty(); });
        if (slot.piece != g || !slot.ready) {
            *why = why_;
            return nullptr;
        }
        return slot.rows.data();
    }

private:
    static constexpr size_t kNone = SIZE_MAX;
    struct Slot {
        std::vector<float> rows;
        exr_decode_pipeline_t pipe{};
        bool started = false;  // pipe made
        size_t piece = kNone;
        bool ready = false;
    };

    void Hand(size_t piece) {
        Slot& slot = slots_[piece % slotCount_];
        {
            std::lock_guard lock(mutex_);
            slot.piece = piece;
            slot.ready = false;
            ++pending_;
        }
        OnPool(tasks_, [this, &slot, piece] { Run(slot, piece); });
    }

    void Run(Slot& slot, size_t piece) {
        exr_result_t result = EXR_ERR_SUCCESS;
        std::string why;
        try {
            result = Decode(slot, piece, &why);
            if (result == EXR_ERR_SUCCESS && why.empty() && map_)
                map_(slot.rows.data(), static_cast<size_t>(groups_[piece]) * rowFloats_);
        } catch (const std::bad_alloc&) {
            why = "not enough memory to decode it";
        }
        if (result != EXR_ERR_SUCCESS) why = context_.Why(result);
        std::lock_guard lock(mutex_);
        if (why.empty()) slot.ready = true;
        else if (why_.empty()) why_ = why;
        --pending_;
        changed_.notify_all();
    }

    // The piece's blocks decoded into the slot's floats, in the order of
    // the plan's channels; the others are left out.
    exr_result_t Decode(Slot& slot, size_t piece, std::string* why) {
        exr_context_t context = context_.get();
        const int64_t first = firstRow_[piece], end = first + groups_[piece];
        const size_t channels = plan_.channels.size();
        for (int64_t row = first; row < end;) {
            exr_chunk_info_t chunk;
            exr_result_t result =
                exr_read_scanline_chunk_info(context, plan_.part, static_cast<int>(plan_.dataTop + row), &chunk);
            if (result != EXR_ERR_SUCCESS) return result;
            // The core sizes its buffers by what it makes of the header, which
            // a damaged one (attributes given twice) may make far larger than
            // the block the header read says: no more is decoded than that.
            if (chunk.unpacked_size > plan_.blockStored) {
                *why = "a block claims " + MiB(chunk.unpacked_size) + ", more than a block of its rows holds";
                return EXR_ERR_SUCCESS;
            }
            result = slot.started ? exr_decoding_update(context, plan_.part, &chunk, &slot.pipe)
                                      : exr_decoding_initialize(context, plan_.part, &chunk, &slot.pipe);
            if (result != EXR_ERR_SUCCESS) return result;
            slot.started = true;
            const int64_t at = chunk.start_y - plan_.dataTop - first;
            if (at < 0 || chunk.height < 1 || at + chunk.height > end - first) {
                *why = "a block lies outside the rows it is read for";
                return EXR_ERR_SUCCESS;
            }
            auto* base = reinterpret_cast<uint8_t*>(slot.rows.data() + static_cast<size_t>(at) * rowFloats_);
            for (int16_t c = 0; c < slot.pipe.channel_count; ++c) {
                exr_coding_channel_info_t& channel = slot.pipe.channels[c];
                const auto it = std::find(plan_.channels.begin(), plan_.channels.end(), channel.channel_name);
                if (it == plan_.channels.end()) {
                    channel.decode_to_ptr = nullptr;
                    continue;
                }
                channel.decode_to_ptr = base + static_cast<size_t>(it - plan_.channels.begin()) * sizeof(float);
                channel.user_pixel_stride = static_cast<int32_t>(channels * sizeof(float));
                channel.user_line_stride = static_cast<int32_t>(rowFloats_ * sizeof(float));
                channel.user_bytes_per_element = sizeof(float);
                channel.user_data_type = EXR_PIXEL_FLOAT;
            }
            result = exr_decoding_choose_default_routines(context, plan_.part, &slot.pipe);
            slot.pipe.unpack_and_convert_fn = UnpackToFloats;
            if (result == EXR_ERR_SUCCESS) result = exr_decoding_run(context, plan_.part, &slot.pipe);
            if (result != EXR_ERR_SUCCESS) return result;
            row = at + first + chunk.height;
        }
        return EXR_ERR_SUCCESS;
    }

    void Drain() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return pending_ == 0; });
    }

    ExrSource source_;
    const ExrPlan& plan_;
    size_t rowFloats_;
    int threads_;
    CoreContext context_;
    std::vector<int64_t> groups_, firstRow_;
    std::unique_ptr<Slot[]> slots_;
    size_t slotCount_ = 1;
    Map map_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t pending_ = 0;
    std::string why_;             // the first failure of a task
    IlmThread::TaskGroup tasks_;  // last: waits for the pool to let go of every task
};

class ExrDecoder final : public Decoder {
public:
    ExrDecoder(File& file, std::string name, DecodeSettings settings)
        : file_(file), name_(std::move(name)), settings_(settings) {}

    Outcome Open() {
        if (auto failure = ExrSourceOf(file_, name_, &source_)) return failure;
        std::vector<ExrPartFacts> parts;
        if (auto failure = ReadExrHeaders(source_, &parts)) return failure;
        if (auto failure = PlanExr(name_, source_.size, parts, settings_, &plan_)) return failure;
        const auto channels = static_cast<int32_t>(plan_.channels.size());
        shape_ = {static_cast<int32_t>(plan_.width), static_cast<int32_t>(plan_.height), channels, 4};
        rowFloats_ = static_cast<size_t>(plan_.dataWidth) * plan_.channels.size();
        if (plan_.dataWidth == 0 || plan_.dataHeight == 0) return std::nullopt;  // nothing but fill
        StartPool(settings_.threads);
        const int threads = FileThreads(settings_.threads, plan_.blockStored);
        try {
            stream_ = std::make_unique<ExrInput>(source_);
            std::vector<int64_t> groups;
            int64_t groupRows = GroupRows(plan_.unitRows, plan_.dataWidth);
            if (plan_.way == Way::scanlines) {
                core_ = std::make_unique<CoreScanlines>(source_, plan_, rowFloats_, settings_.threads);
                if (!core_->Open(&groupRows)) core_.reset();
            }
            if (core_ == nullptr && plan_.way == Way::lumaChroma) {
                reader_ = std::make_unique<LumaChromaReader>(*stream_, plan_, threads);
            } else if (core_ == nullptr) {
                file_exr_ = std::make_unique<Imf::MultiPartInputFile>(*stream_, threads);
                if (plan_.way == Way::tiles) {
                    auto tiles = std::make_unique<TileReader>(*file_exr_, plan_, name_);
                    // Rows gathered in a file are read back a group at a time.
                    if (tiles->spills())
                        groupRows = std::max<int64_t>(1, static_cast<int64_t>(kGroupBytes / (rowFloats_ * 4)));
                    spills_ = tiles->spills();
                    reader_ = std::move(tiles);
                } else {
                    reader_ = std::make_unique<ScanlineReader>(*file_exr_, plan_);
                }
            }
            // Groups never straddle a gathered tile row.
            for (int64_t top = 0; top < plan_.dataHeight;) {
                int64_t rows = std::min(groupRows, plan_.dataHeight - top);
                if (spills_) rows = std::min(rows, plan_.unitRows - top % plan_.unitRows);
                groups.push_back(rows);
                top += rows;
            }
            groupFirst_.reserve(groups.size());
            for (int64_t top = 0; const int64_t rows : groups) {
                groupFirst_.push_back(top);
                top += rows;
            }
            if (core_ != nullptr) core_->Prepare(groups);
            groups_ = std::move(groups);
        } catch (const std::bad_alloc&) {
            return Fail(name_, "not enough memory to read the OpenEXR file");
        } catch (const std::exception& e) {
            return Fail(name_, "the OpenEXR file cannot be read: " + ExrLibraryWords(e.what()));
        }
        return std::nullopt;
    }

    host::PictureShape shape() const override { return shape_; }
    int sampleBits() const override { return plan_.bits; }
    std::vector<std::string> leftOut() const override { return plan_.leftOut; }

    // The samples mapped as each group is read, on the thread that reads
    // ahead: the read and the mapping go on while the caller writes.
    bool MapTo(client::Samples from, client::Samples to) override {
        const bool floats = from == client::Samples::floats || from == client::Samples::light;
        if (ahead_ != nullptr || !floats) return false;
        from_ = from;
        to_ = to;
        shape_.sampleBytes = client::SampleBytes(to);
        return true;
    }
    client::Clipped clipped() const override {
        std::lock_guard lock(clippedMutex_);
        return clipped_;
    }

    // Rows of the display window: where the data window covers them its
    // rows, elsewhere nothing (0: black, and transparent where there is
    // alpha).
    Outcome Rows(int32_t top, int32_t count, uint8_t* rows, size_t stride) override {
        if (failure()) return failure();
        if (ahead_ == nullptr && !groups_.empty()) StartReading();
        const size_t pixelBytes = plan_.channels.size() * static_cast<size_t>(shape_.sampleBytes);
        const size_t rowBytes = static_cast<size_t>(plan_.width) * pixelBytes;
        // The columns of the display window the data window covers.
        const int64_t from = std::clamp<int64_t>(plan_.dataLeft - plan_.left, 0, plan_.width);
        const int64_t to = std::clamp<int64_t>(plan_.dataLeft + plan_.dataWidth - plan_.left, 0, plan_.width);
        const int64_t skip = std::max<int64_t>(0, plan_.left - plan_.dataLeft);
        for (int32_t r = 0; r < count; ++r) {
            uint8_t* out = rows + static_cast<size_t>(r) * stride;
            const int64_t y = plan_.top + top + r - plan_.dataTop;  // the row in the data window
            if (y < 0 || y >= plan_.dataHeight || to <= from) {
                std::memset(out, 0, rowBytes);
                continue;
            }
            const uint8_t* row = DataRow(y);
            if (row == nullptr) return failure();
            std::memset(out, 0, static_cast<size_t>(from) * pixelBytes);
            std::memcpy(out + static_cast<size_t>(from) * pixelBytes, row + static_cast<size_t>(skip) * pixelBytes,
                        static_cast<size_t>(to - from) * pixelBytes);
            std::memset(out + static_cast<size_t>(to) * pixelBytes, 0, static_cast<size_t>(plan_.width - to) * pixelBytes);
        }
        return {};
    }

private:
    // Rows a group holds: whole blocks (or tile rows), a few for each of the
    // library's threads, within kGroupBytes (one block at least).
    int64_t GroupRows(int64_t unitRows, int64_t width) const {
        const auto rowBytes = static_cast<int64_t>(static_cast<size_t>(width) * plan_.channels.size() * 4);
        const int64_t fit = static_cast<int64_t>(kGroupBytes) / std::max<int64_t>(1, rowBytes * unitRows);
        // Tiles: a tile row holds several already.
        if (plan_.way == Way::tiles) {
            const int64_t across = (width + plan_.tileWidth - 1) / plan_.tileWidth;
            const int64_t rows = (std::max(1, settings_.threads) + across - 1) / std::max<int64_t>(1, across);
            return unitRows * std::clamp<int64_t>(rows, 1, std::max<int64_t>(1, fit));
        }
        return unitRows * BlocksPerCall(fit, settings_.threads);
    }

    void StartReading() {
        Ahead::Map map;
        if (from_ != to_)
            map = [this](float* rows, size_t samples) {
                client::Clipped clipped;
                auto* bytes = reinterpret_cast<uint8_t*>(rows);
                client::MapSamples(from_, to_, bytes, bytes, samples, &clipped);
                std::lock_guard lock(clippedMutex_);
                clipped_ += clipped;
            };
        if (core_ != nullptr) {
            core_->Start(std::move(map));
            ahead_ = std::move(core_);
            return;
        }
        ahead_ = std::make_unique<ReadAhead>(*reader_, std::move(groups_), rowFloats_, std::move(map));
    }

    // Row y of the data window, from the group that holds it (mapped in
    // place where asked: its rows then lie closer together).
    const uint8_t* DataRow(int64_t y) {
        while (group_ + 1 < groupFirst_.size() && groupFirst_[group_ + 1] <= y) {
            ++group_;
            rowsOfGroup_ = nullptr;
        }
        if (y < groupFirst_[group_]) {
            Keep(Fail(name_, "the OpenEXR rows were asked for out of order"));
            return nullptr;
        }
        if (rowsOfGroup_ == nullptr) {
            std::string why;
            rowsOfGroup_ = ahead_->Take(group_, &why);
            if (rowsOfGroup_ == nullptr) {
                Keep(Fail(name_, "the OpenEXR data is damaged: " + why));
                return nullptr;
            }
        }
        return reinterpret_cast<const uint8_t*>(rowsOfGroup_) +
               static_cast<size_t>(y - groupFirst_[group_]) * rowFloats_ * static_cast<size_t>(shape_.sampleBytes);
    }

    File& file_;
    std::string name_;
    DecodeSettings settings_;
    ExrSource source_;
    ExrPlan plan_;
    host::PictureShape shape_;
    size_t rowFloats_ = 0;
    bool spills_ = false;
    std::unique_ptr<ExrInput> stream_;
    std::unique_ptr<Imf::MultiPartInputFile> file_exr_;
    std::unique_ptr<GroupReader> reader_;
    std::vector<int64_t> groups_, groupFirst_;
    size_t group_ = 0;
    const float* rowsOfGroup_ = nullptr;
    client::Samples from_ = client::Samples::light, to_ = client::Samples::light;
    mutable std::mutex clippedMutex_;
    client::Clipped clipped_;
    std::unique_ptr<CoreScanlines> core_;  // scanlines, until the first rows are asked for
    std::unique_ptr<Ahead> ahead_;
};

// ---------------------------------------------------------------------------
// Writing.

// The channel names of a picture of 1 to 4 channels, in the row's order.
const std::vector<std::string> kChannelNames[4] = {{"Y"}, {"Y", "A"}, {"R", "G", "B"}, {"R", "G", "B", "A"}};

// Rows ZIP compresses as one block.
constexpr int64_t kZipRows = 16;
// What the blocks in flight of one file may take: each holds its rows, the
// library's scratch for them and their compressed bytes.
constexpr size_t kEncodeBytes = size_t{48} << 20;

// The library's core writes the file through the converter's stream: the
// header, each block where the core puts it, and last the table of blocks
// (going back to it).
int64_t WriteToStream(exr_const_context_t context, void* user, const void* bytes, uint64_t size, uint64_t offset,
                      exr_stream_error_func_ptr_t error) {
    auto* stream = static_cast<std::FILE*>(static_cast<CoreContext*>(user)->io());
    if (ftello(stream) != static_cast<off_t>(offset) && fseeko(stream, static_cast<off_t>(offset), SEEK_SET) != 0) {
        error(context, EXR_ERR_WRITE_IO, "cannot go back in the file: %s", DescribeErrno(errno).c_str());
        return -1;
    }
    if (std::fwrite(bytes, 1, size, stream) != size) {
        error(context, EXR_ERR_WRITE_IO, "cannot write the file: %s", DescribeErrno(errno).c_str());
        return -1;
    }
    return static_cast<int64_t>(size);
}

// The core packs no rows: they are gathered in the block's own layout.
exr_result_t AlreadyPacked(exr_encode_pipeline_t* pipe) {
    pipe->packed_bytes = pipe->chunk.unpacked_size;
    return EXR_ERR_SUCCESS;
}

// Blocks of rows gathered from the converter's pieces, each compressed as a
// task of the library's pool once it is full, while the next is gathered;
// blocks are written in order as they are done, by the task that finishes
// the one due, so no thread waits for another's block.
class ExrEncoder final : public Encoder {
public:
    ExrEncoder(File& file, std::string name, const EncodeSettings& settings)
        : file_(file), name_(std::move(name)), threads_(std::max(1, settings.threads)) {}
    // Unfinished (a failure elsewhere): the blocks in flight end unwritten.
    ~ExrEncoder() override {
        {
            std::lock_guard lock(mutex_);
            if (why_.empty()) why_ = "dropped";
        }
        Drain();
        FreeSlots();
    }

    Outcome Begin(const host::PictureShape& shape) override {
        if (shape.channels < 1 || shape.channels > 4 || shape.sampleBytes != 4)
            return Keep(Fail(name_, "an OpenEXR file is written from float samples of 1 to 4 channels"));
        shape_ = shape;
        // The core goes back to its table of blocks at the end: no pipe.
        if (ftello(file_.stream()) < 0)
            return Keep(Fail(name_, "an OpenEXR file cannot be written to a pipe (its table of rows is written last)"));
        rowBytes_ = shape.rowBytes();
        blockBytes_ = rowBytes_ * static_cast<size_t>(std::min<int64_t>(kZipRows, shape.height));
        // A block for each thread to compress, one to gather and one done
        // waiting for its turn; fewer where blocks are large.
        slotCount_ = std::clamp<size_t>(kEncodeBytes / (3 * blockBytes_), 2, static_cast<size_t>(threads_) + 2);
        // The file stores a row's channels by name, each in turn.
        const std::vector<std::string>& names = kChannelNames[shape.channels - 1];
        std::vector<std::string> stored = names;
        std::sort(stored.begin(), stored.end());
        for (const std::string& channel : stored)
            order_.push_back(static_cast<size_t>(std::find(names.begin(), names.end(), channel) - names.begin()));
        StartPool(threads_);
        exr_context_initializer_t init = context_.Initializer(file_.stream());
        init.write_fn = WriteToStream;
        // The library's own level for ZIP (its writer's default).
        init.zip_level = Imf::Header().zipCompressionLevel();
        exr_context_t context = nullptr;
        int part = 0;
        exr_result_t result = exr_start_write(&context, name_.c_str(), EXR_WRITE_FILE_DIRECTLY, &init);
        context_.Adopt(context);
        if (result == EXR_ERR_SUCCESS) result = exr_add_part(context, "", EXR_STORAGE_SCANLINE, &part);
        if (result == EXR_ERR_SUCCESS)
            result = exr_initialize_required_attr_simple(context, part, shape.width, shape.height, EXR_COMPRESSION_ZIP);
        for (size_t c = 0; c < stored.size() && result == EXR_ERR_SUCCESS; ++c)
            result = exr_add_channel(context, part, stored[c].c_str(), EXR_PIXEL_FLOAT, EXR_PERCEPTUALLY_LOGARITHMIC,
                                     1, 1);
        if (result == EXR_ERR_SUCCESS) result = exr_write_header(context);
        if (result != EXR_ERR_SUCCESS)
            return Keep(Fail(name_, "cannot write the OpenEXR file: " + context_.Why(result)));
        slots_ = std::make_unique<Slot[]>(slotCount_);
        for (size_t i = 0; i < slotCount_; ++i) {
            // The core frees the rows with the pipeline that takes them.
            slots_[i].rows = static_cast<uint8_t*>(std::malloc(blockBytes_));
            if (slots_[i].rows == nullptr) return Keep(Fail(name_, "not enough memory to write the OpenEXR file"));
        }
        return {};
    }

    Outcome Rows(int32_t, int32_t count, const uint8_t* rows, size_t stride) override {
        for (int32_t r = 0; r < count; ++r) {
            if (filled_ == 0 && !Claim()) return failure();
            Gather(rows + static_cast<size_t>(r) * stride, slots_[block_ % slotCount_].rows + filled_ * rowBytes_);
            if (++filled_ == BlockRows(block_)) Hand();
        }
        return {};
    }

    // The last blocks, then the table of blocks.
    Outcome Finish() override {
        if (filled_ > 0) Hand();
        Drain();
        if (failure()) return failure();
        {
            std::lock_guard lock(mutex_);
            if (!why_.empty()) return Keep(Fail(name_, "cannot write the OpenEXR file: " + why_));
        }
        // The pipelines go while the context they belong to is there.
        FreeSlots();
        if (const exr_result_t result = context_.Finish(); result != EXR_ERR_SUCCESS)
            return Keep(Fail(name_, "cannot write the OpenEXR file: " + context_.Why(result)));
        return {};
    }

private:
    struct Slot {
        uint8_t* rows = nullptr;  // the block's rows as the file stores them
        exr_encode_pipeline_t pipe{};
        bool started = false;     // pipe made (and rows its packed buffer)
        bool busy = false;        // handed over, not yet written
        bool done = false;        // compressed (or failed), waiting for its turn
        size_t block = 0;
    };

    size_t BlockRows(size_t block) const {
        return static_cast<size_t>(std::min<int64_t>(kZipRows, shape_.height - static_cast<int64_t>(block) * kZipRows));
    }

    // One row of interleaved floats as the file stores it: each channel's
    // samples in turn.
    void Gather(const uint8_t* row, uint8_t* into) const {
        const auto channels = static_cast<size_t>(shape_.channels);
        const auto width = static_cast<size_t>(shape_.width);
        if (channels == 1) {
            std::memcpy(into, row, rowBytes_);
            return;
        }
        for (size_t k = 0; k < channels; ++k) {
            const uint8_t* from = row + order_[k] * sizeof(float);
            uint8_t* out = into + k * width * sizeof(float);
            for (size_t x = 0; x < width; ++x)
                std::memcpy(out + x * sizeof(float), from + x * channels * sizeof(float), sizeof(float));
        }
    }

    // Waits for the slot of the next block to be written and free.
    bool Claim() {
        std::unique_lock lock(mutex_);
        Slot& slot = slots_[block_ % slotCount_];
        changed_.wait(lock, [&] { return !slot.busy || !why_.empty(); });
        if (!why_.empty()) {
            Keep(Fail(name_, "cannot write the OpenEXR file: " + why_));
            return false;
        }
        return true;
    }

    void Hand() {
        Slot& slot = slots_[block_ % slotCount_];
        {
            std::lock_guard lock(mutex_);
            slot.busy = true;
            slot.done = false;
            slot.block = block_;
            ++pending_;
        }
        OnPool(tasks_, [this, &slot] { Compress(slot); });
        ++block_;
        filled_ = 0;
    }

    exr_result_t Encode(Slot& slot) {
        exr_context_t context = context_.get();
        exr_chunk_info_t chunk;
        exr_result_t result =
            exr_write_scanline_chunk_info(context, 0, static_cast<int>(slot.block * kZipRows), &chunk);
        if (result != EXR_ERR_SUCCESS) return result;
        if (!slot.started) {
            result = exr_encoding_initialize(context, 0, &chunk, &slot.pipe);
            if (result != EXR_ERR_SUCCESS) return result;
            // The pipeline takes the rows as its packed buffer; the core's
            // checks want a source for every channel.
            for (int16_t c = 0; c < slot.pipe.channel_count; ++c) {
                exr_coding_channel_info_t& channel = slot.pipe.channels[c];
                channel.encode_from_ptr = slot.rows;
                channel.user_pixel_stride = sizeof(float);
                channel.user_line_stride = static_cast<int32_t>(rowBytes_);
                channel.user_bytes_per_element = sizeof(float);
                channel.user_data_type = EXR_PIXEL_FLOAT;
            }
            result = exr_encoding_choose_default_routines(context, 0, &slot.pipe);
            if (result != EXR_ERR_SUCCESS) return result;
            slot.pipe.packed_buffer = slot.rows;
            slot.pipe.packed_alloc_size = blockBytes_;
            slot.started = true;
        } else {
            result = exr_encoding_update(context, 0, &chunk, &slot.pipe);
            if (result != EXR_ERR_SUCCESS) return result;
        }
        // Packed already; written in order by WriteDue.
        slot.pipe.convert_and_pack_fn = AlreadyPacked;
        slot.pipe.yield_until_ready_fn = nullptr;
        slot.pipe.write_fn = nullptr;
        return exr_encoding_run(context, 0, &slot.pipe);
    }

    void Compress(Slot& slot) {
        const exr_result_t result = Encode(slot);
        std::unique_lock lock(mutex_);
        if (result != EXR_ERR_SUCCESS && why_.empty()) why_ = context_.Why(result);
        slot.done = true;
        WriteDue(lock);
        --pending_;
        changed_.notify_all();
    }

    // Writes the blocks due that are done, in order; one task at a time
    // does, the others leave theirs to it.
    void WriteDue(std::unique_lock<std::mutex>& lock) {
        if (writing_) return;
        writing_ = true;
        for (;;) {
            Slot& slot = slots_[written_ % slotCount_];
            if (!slot.busy || !slot.done || slot.block != written_) break;
            const bool write = why_.empty();
            exr_result_t result = EXR_ERR_SUCCESS;
            lock.unlock();
            if (write)
                result = exr_write_scanline_chunk(context_.get(), 0, static_cast<int>(slot.block * kZipRows),
                                                  slot.pipe.compressed_buffer, slot.pipe.compressed_bytes);
            lock.lock();
            if (result != EXR_ERR_SUCCESS && why_.empty()) why_ = context_.Why(result);
            slot.busy = false;
            ++written_;
            changed_.notify_all();
        }
        writing_ = false;
    }

    // Waits for every task handed over to end.
    void Drain() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return pending_ == 0; });
    }

    // The blocks' buffers and pipelines, once no task has them.
    void FreeSlots() {
        if (slots_ == nullptr) return;
        for (size_t i = 0; i < slotCount_; ++i) {
            Slot& slot = slots_[i];
            if (slot.started) exr_encoding_destroy(context_.get(), &slot.pipe);
            else std::free(slot.rows);
            slot = Slot{};
        }
        slotCount_ = 0;
    }

    File& file_;
    std::string name_;
    int threads_;
    host::PictureShape shape_;
    size_t rowBytes_ = 0, blockBytes_ = 0;
    std::vector<size_t> order_;  // the row's channel of each channel the file stores
    CoreContext context_;
    std::unique_ptr<Slot[]> slots_;
    size_t slotCount_ = 0;
    size_t block_ = 0, filled_ = 0;  // the block being gathered, and its rows so far
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t pending_ = 0, written_ = 0;
    bool writing_ = false;
    std::string why_;  // the first failure of a task
    IlmThread::TaskGroup tasks_;  // last: waits for the pool to let go of every task
};

}  // namespace

Outcome OpenExrDecoder(File& file, const std::string& name, const DecodeSettings& settings,
                       std::unique_ptr<Decoder>* decoder) {
    auto exr = std::make_unique<ExrDecoder>(file, name, settings);
    if (auto failure = exr->Open()) return failure;
    *decoder = std::move(exr);
    return std::nullopt;
}

std::unique_ptr<Encoder> MakeExrEncoder(File& file, const std::string& name, const EncodeSettings& settings) {
    return std::make_unique<ExrEncoder>(file, name, settings);
}

Outcome ReadExrFacts(File& file, const std::string& name, PictureFacts* facts) {
    facts->format = "exr";
    ExrSource source;
    if (auto failure = ExrSourceOf(file, name, &source)) return failure;
    if (auto failure = ReadExrHeaders(source, &facts->exrParts)) return failure;
    // The picture as pxr reads it; what it does not read is said, not failed.
    ExrPlan plan;
    DecodeSettings any;
    any.maxPixels = 0;
    if (PlanExr(name, source.size, facts->exrParts, any, &plan)) {
        facts->exrPart = plan.part;
        return std::nullopt;
    }
    facts->exrPart = plan.part;
    facts->width = plan.width;
    facts->height = plan.height;
    facts->channels = static_cast<int>(plan.channels.size());
    facts->bits = plan.bits;
    return std::nullopt;
}

}  // namespace pxr::cli
