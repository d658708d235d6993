// The read and save drivers: the selector sequences, and the band exchange
// between the plug-in's buffer and the rows of a sink or a source.
#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "ErrorCodes.h"
#include "PixarFormat.h"
#include "Selectors.h"
#include "pxr/CopyBytes.h"
#include "pxr/PathText.h"
#include "pxr/host/Host.h"
#include "pxr/host/ScratchFile.h"

namespace pxr::host {
namespace {

// A band as the plug-in describes it in the block, checked against the
// picture and against the host buffer it lies in.
struct Band {
    int32_t top = 0, left = 0, bottom = 0, right = 0;  // clipped to the picture
    int32_t firstPlane = 0, lastPlane = 0;
    int64_t rowStride = 0, pixelStride = 0, planeStride = 0;
    uint8_t* base = nullptr;

    int32_t rows() const { return bottom - top; }
    int32_t columns() const { return right - left; }
    int32_t planes() const { return lastPlane - firstPlane + 1; }
    bool empty() const { return rows() <= 0 || columns() <= 0; }
};

std::string RowsText(int32_t top, int32_t bottom) {
    return bottom - top == 1 ? "row " + std::to_string(top)
                             : "rows " + std::to_string(top) + "-" + std::to_string(bottom - 1);
}

// A plug-in that ended before every pixel went through: "the plug-in
// finished after handing 12 of the picture's 40 pixels".
std::string FinishedEarly(const char* how, int64_t pixels, const PictureShape& shape) {
    return std::string("the plug-in finished after ") + how + " " + std::to_string(pixels) + " of the picture's " +
           std::to_string(static_cast<int64_t>(shape.width) * shape.height) + " pixels";
}

std::string AreaText(const Rect16& a) {
    return "area top " + std::to_string(a.top) + ", left " + std::to_string(a.left) + ", bottom " +
           std::to_string(a.bottom) + ", right " + std::to_string(a.right);
}

// Empty when the band can be exchanged; otherwise why not. clipRight lets a
// band run past the picture's right edge (tile rows are stored whole), the
// part beyond the edge being no part of the picture.
std::string CheckBand(const Host& host, const HostParamBlock& b, const PictureShape& shape, bool clipRight,
                      Band* band) {
    const int32_t width = shape.width;
    const int32_t height = shape.height;
    const int32_t channels = shape.channels;
    const Rect16 a = b.area;
    if (b.pixelBuffer == nullptr) return "the plug-in offered a band without a buffer";
    if (a.top > a.bottom || a.left > a.right) return "the plug-in described an inverted band: " + AreaText(a);
    *band = Band{};
    band->base = static_cast<uint8_t*>(b.pixelBuffer);
    if (a.top == a.bottom || a.left == a.right) return {};  // nothing to exchange
    if (a.top < 0 || a.left < 0 || a.bottom > height || a.left >= width || (a.right > width && !clipRight))
        return "the plug-in described a band outside the " + std::to_string(width) + " x " + std::to_string(height) +
               " picture: " + AreaText(a);
    if (b.firstPlane < 0 || b.lastPlane < b.firstPlane || b.lastPlane >= channels)
        return "the plug-in described channels " + std::to_string(b.firstPlane) + "-" + std::to_string(b.lastPlane) +
               " of a picture with " + std::to_string(channels);
    if (b.rowStride < 0 || b.pixelStride < 0 || b.planeStride < 0)
        return "the plug-in described a band with a negative stride";
    band->top = a.top;
    band->left = a.left;
    band->bottom = a.bottom;
    band->right = a.right < width ? a.right : width;
    band->firstPlane = b.firstPlane;
    band->lastPlane = b.lastPlane;
    band->rowStride = b.rowStride;
    band->pixelStride = b.pixelStride;
    band->planeStride = b.planeStride;
    // The last byte touched must lie in the buffer that pixelBuffer points into.
    const int64_t last = (band->rows() - 1) * band->rowStride + (band->columns() - 1) * band->pixelStride +
                         (band->planes() - 1) * band->planeStride + (shape.sampleBytes - 1);
    const std::span<uint8_t> buffer = host.bufferFrom(band->base);
    if (buffer.empty()) return "the band's pixelBuffer is not in a buffer the host gave out";
    if (static_cast<uint64_t>(last) >= buffer.size())
        return "the band at " + AreaText(a) + " needs " + std::to_string(last + 1) + " bytes but its buffer holds " +
               std::to_string(buffer.size());
    return {};
}

bool SameLayout(const Band& band, const PictureShape& shape) {
    return band.pixelStride == static_cast<int64_t>(shape.pixelBytes()) && band.planeStride == shape.sampleBytes &&
           band.firstPlane == 0 && band.lastPlane == shape.channels - 1;
}

// Row r of a band into a picture row, at the band's left edge: the band's
// channels in their places, the others zero.
void BandRowToPicture(const Band& band, int32_t r, uint8_t* target, const PictureShape& shape) {
    const uint8_t* source = band.base + r * band.rowStride;
    const size_t pixelBytes = shape.pixelBytes();
    const size_t sampleBytes = static_cast<size_t>(shape.sampleBytes);
    if (SameLayout(band, shape)) {
        CopyBytes(target, source, static_cast<size_t>(band.columns()) * pixelBytes);
        return;
    }
    std::memset(target, 0, static_cast<size_t>(band.columns()) * pixelBytes);
    for (int32_t x = 0; x < band.columns(); ++x)
        for (int32_t c = band.firstPlane; c <= band.lastPlane; ++c)
            std::memcpy(target + static_cast<size_t>(x) * pixelBytes + c * sampleBytes,
                        source + x * band.pixelStride + (c - band.firstPlane) * band.planeStride, sampleBytes);
}

// A picture row into row r of a band: only the channels the plug-in asked for.
void PictureRowToBand(const uint8_t* source, const Band& band, int32_t r, const PictureShape& shape) {
    uint8_t* target = band.base + r * band.rowStride;
    const size_t pixelBytes = shape.pixelBytes();
    const size_t sampleBytes = static_cast<size_t>(shape.sampleBytes);
    for (int32_t x = 0; x < band.columns(); ++x)
        for (int32_t c = band.firstPlane; c <= band.lastPlane; ++c)
            std::memcpy(target + x * band.pixelStride + (c - band.firstPlane) * band.planeStride,
                        source + static_cast<size_t>(x) * pixelBytes + c * sampleBytes, sampleBytes);
}

// Room for a block of gathered rows. A tile row of a wide picture runs to
// megabytes, written whole and read again for every tile row; from 2 MiB on
// it lies on large pages, aligned and rounded to them, so that its first
// touch costs a few page faults rather than one per 4 KiB.
constexpr size_t kLargePage = size_t{2} << 20;

struct FreeBlockBytes {
    bool large = false;
    void operator()(uint8_t* bytes) const {
        if (large) {
            ::operator delete[](bytes, std::align_val_t{kLargePage});
        } else {
            delete[] bytes;
        }
    }
};
using BlockBytes = std::unique_ptr<uint8_t[], FreeBlockBytes>;

// What a block for bytes takes: bytes, or from 2 MiB on whole large pages.
size_t BlockCapacity(size_t bytes) {
    return bytes < kLargePage ? bytes : (bytes + kLargePage - 1) / kLargePage * kLargePage;
}

// Throws std::bad_alloc.
BlockBytes NewBlockBytes(size_t bytes, size_t* capacity) {
    *capacity = BlockCapacity(bytes);
    if (bytes < kLargePage) return BlockBytes(new uint8_t[bytes], FreeBlockBytes{false});
    BlockBytes block(static_cast<uint8_t*>(::operator new[](*capacity, std::align_val_t{kLargePage})),
                     FreeBlockBytes{true});
    AdviseLargePages(block.get(), *capacity);
    return block;
}

// Rows handed to the sink from a scratch file come in pieces of about this
// size (at least one row), and bands are written to it in runs of this
// size, so that a tile row of gigabytes costs this file's reads and writes
// and a few MiB of memory.
constexpr size_t kFilePieceBytes = size_t{16} << 20;
constexpr size_t kFileRunBytes = size_t{1} << 20;

// A tile row gathered in a scratch file: the bands are written one after
// the other as they come, a tile's bands running on as one stretch of rows
// of its columns; complete rows are read back a piece at a time, each
// stretch's part of them in one read. So what is held is a run of bands
// being written and a piece of rows, whatever the tile row's size.
class FileRows {
public:
    FileRows(ScratchFile file, const PictureShape& shape) : file_(std::move(file)), shape_(shape) {}

    // Rows r of the band (of this tile row) into the file. Throws std::bad_alloc.
    Outcome Put(const Band& band) {
        const size_t stretchRowBytes = static_cast<size_t>(band.columns()) * shape_.pixelBytes();
        if (stretches_.empty() || stretches_.back().left != band.left || stretches_.back().right != band.right ||
            stretches_.back().bottom != band.top)
            stretches_.push_back(
                Stretch{band.left, band.right, band.top, band.top, written_ + static_cast<int64_t>(Pending())});
        Stretch& stretch = stretches_.back();
        for (int32_t r = 0; r < band.rows(); ++r) {
            if (Pending() + stretchRowBytes > kFileRunBytes && Pending() > 0)
                if (Outcome failed = Flush()) return failed;
            const size_t at = run_.size();
            run_.resize(at + stretchRowBytes);
            BandRowToPicture(band, r, run_.data() + at, shape_);
        }
        stretch.bottom = band.bottom;
        return {};
    }

    // Rows top .. bottom - 1, every column of which is in, to the sink.
    // Throws std::bad_alloc.
    Outcome HandOn(int32_t top, int32_t bottom, RowSink& sink) {
        if (Outcome failed = Flush()) return failed;
        const size_t rowBytes = shape_.rowBytes();
        const auto pieceRows =
            static_cast<int32_t>(std::clamp<size_t>(kFilePieceBytes / rowBytes, 1, static_cast<size_t>(bottom - top)));
        if (piece_.size() < rowBytes * static_cast<size_t>(pieceRows)) piece_.resize(rowBytes * pieceRows);
        for (int32_t from = top; from < bottom; from += pieceRows) {
            const int32_t to = std::min(bottom, from + pieceRows);
            for (const Stretch& s : stretches_) {
                const int32_t first = std::max(from, s.top);
                const int32_t last = std::min(to, s.bottom);
                if (first >= last) continue;
                const size_t width = static_cast<size_t>(s.right - s.left) * shape_.pixelBytes();
                const size_t bytes = width * static_cast<size_t>(last - first);
                const int64_t at = s.offset + static_cast<int64_t>(width) * (first - s.top);
                uint8_t* target = piece_.data() + static_cast<size_t>(first - from) * rowBytes +
                                  static_cast<size_t>(s.left) * shape_.pixelBytes();
                if (width == rowBytes) {
                    if (Outcome failed = ReadAt(at, target, bytes)) return failed;
                    continue;
                }
                if (staging_.size() < bytes) staging_.resize(bytes);
                if (Outcome failed = ReadAt(at, staging_.data(), bytes)) return failed;
                for (int32_t r = 0; r < last - first; ++r)
                    std::memcpy(target + static_cast<size_t>(r) * rowBytes, staging_.data() + r * width, width);
            }
            if (Outcome failed = sink.Rows(from, to - from, piece_.data(), rowBytes)) return failed;
        }
        return {};
    }

private:
    struct Stretch {
        int32_t left = 0, right = 0;  // columns
        int32_t top = 0, bottom = 0;  // rows, bottom exclusive
        int64_t offset = 0;           // of its first row in the file
    };

    size_t Pending() const { return run_.size(); }

    Outcome Flush() {
        if (run_.empty()) return {};
        int error = 0;
        if (!file_.Write(written_, run_.data(), run_.size(), &error)) return Failed("writing to", error);
        written_ += static_cast<int64_t>(run_.size());
        run_.clear();
        return {};
    }

    Outcome ReadAt(int64_t at, uint8_t* into, size_t bytes) {
        int error = 0;
        if (!file_.Read(at, into, bytes, &error)) return Failed("reading", error);
        return {};
    }

    static Outcome Failed(const char* doing, int error) {
        return SystemFailure({}, std::string("a tile row too large for memory could not be gathered: ") + doing +
                                     " its temporary file failed: " + DescribeErrno(error),
                             error);
    }

    ScratchFile file_;
    PictureShape shape_;
    std::vector<Stretch> stretches_;
    std::vector<uint8_t> run_;  // bands not yet written, from written_ on
    int64_t written_ = 0;
    std::vector<uint8_t> piece_, staging_;
};

// Bands to whole rows (reading). The plug-in hands a tile row's bands left
// to right, each tile's top to bottom. A band as wide as the picture that
// comes next in order goes to the sink straight from the plug-in's buffer;
// other bands are gathered in blocks of rows, one per band that first
// reaches them, and rows go on as soon as all their columns are in, so what
// is held is the tile row in hand. A sink that keeps rows in its own memory
// gives the room for a block, and the band is gathered there; other blocks
// are the host's, kept for reuse once handed on. Given the height of the
// tile rows, a block is made for a whole tile row at its first band: one
// allocation, on large pages when it is large; or, where that would take
// the reads' gathered rows past the host's gatherBytesMax, a scratch file.
// A sink that takes pieces is handed each band as it comes, in the same
// order, and nothing is gathered.
class RowAssembler {
public:
    RowAssembler(RowSink& sink, const PictureShape& shape, int32_t tileRowHeight, size_t gatherBytesMax)
        : sink_(sink),
          shape_(shape),
          rowBytes_(shape.rowBytes()),
          tileRowHeight_(tileRowHeight),
          gatherBytesMax_(gatherBytesMax),
          pieces_(sink.TakesPieces()),
          filled_(static_cast<size_t>(shape.height), 0) {}

    // A band checked against the picture and its buffer. Refused (with
    // errHostBadBand) when it is out of order; a failure of the sink is
    // passed on, and keptAsIs() tells them apart.
    Outcome Take(const Band& band) {
        for (int32_t r = band.top; r < band.bottom; ++r) {
            if (r < handed_ || filled_[static_cast<size_t>(r)] != band.left)
                return Fail({},
                            "the plug-in handed a band out of order: " + AreaOf(band) + ", but " + Holding(r) +
                                "; tiles come left to right, their rows top to bottom",
                            errHostBadBand);
        }
        if (pieces_) return TakePiece(band);
        if (stored_ == handed_ && band.top == handed_ && band.left == 0 && band.right == shape_.width &&
            SameLayout(band, shape_)) {
            handed_ = stored_ = band.bottom;
            return Pass(sink_.Rows(band.top, band.rows(), band.base, static_cast<size_t>(band.rowStride)));
        }
        try {
            if (Outcome failed = Extend(band.bottom)) return Pass(std::move(failed));
            Block& block = BlockOf(band.top);
            if (block.file != nullptr) {
                // Tiles never straddle a tile row: the band lies in this block.
                if (Outcome failed = block.file->Put(band)) return Pass(std::move(failed));
            } else {
                for (int32_t r = band.top; r < band.bottom; ++r)
                    BandRowToPicture(band, r - band.top,
                                     RowAt(block, r) + static_cast<size_t>(band.left) * shape_.pixelBytes(), shape_);
            }
        } catch (const std::bad_alloc&) {
            return Pass(Fail({},
                             DescribeCode(errOutOfMemory) + ": gathering " + RowsText(handed_, band.bottom) +
                                 " needs " + std::to_string(rowBytes_ * (band.bottom - handed_)) + " bytes",
                             errOutOfMemory));
        }
        for (int32_t r = band.top; r < band.bottom; ++r) filled_[static_cast<size_t>(r)] = band.right;
        try {
            return HandOn();
        } catch (const std::bad_alloc&) {
            return Pass(Fail({}, DescribeCode(errOutOfMemory) + ": a piece of rows read back from a temporary file",
                             errOutOfMemory));
        }
    }

    // Whether a failure is to be kept as it is (the sink's own, or the
    // host's want of memory or of a temporary file) rather than a band
    // refused.
    bool keptAsIs() const { return keptAsIs_; }

private:
    struct Block {
        int32_t top = 0, bottom = 0;  // picture rows held, bottom exclusive
        uint8_t* rows = nullptr;      // the sink's room, or bytes
        size_t capacity = 0;
        BlockBytes bytes;
        GatherShare share;               // bytes counted while they are held
        std::unique_ptr<FileRows> file;  // or the rows gathered in a scratch file
    };

    static std::string AreaOf(const Band& band) {
        return "columns " + std::to_string(band.left) + "-" + std::to_string(band.right - 1) + " of " +
               RowsText(band.top, band.bottom);
    }
    std::string Holding(int32_t row) const {
        if (row < handed_) return "row " + std::to_string(row) + " was complete already";
        const int32_t filled = filled_[static_cast<size_t>(row)];
        return filled == 0 ? "row " + std::to_string(row) + " had no column yet"
                           : "row " + std::to_string(row) + " had columns 0-" + std::to_string(filled - 1);
    }

    Outcome Pass(Outcome outcome) {
        keptAsIs_ = outcome.has_value();
        return outcome;
    }

    // A band in order to a sink that takes pieces: as it lies in the
    // plug-in's buffer, or laid out as the picture's rows first.
    Outcome TakePiece(const Band& band) {
        for (int32_t r = band.top; r < band.bottom; ++r) filled_[static_cast<size_t>(r)] = band.right;
        while (handed_ < shape_.height && filled_[static_cast<size_t>(handed_)] == shape_.width) ++handed_;
        RowSink::Piece piece{band.top, band.left, band.rows(), band.columns(), band.base,
                             static_cast<size_t>(band.rowStride), handed_};
        if (!SameLayout(band, shape_)) {
            const size_t rowBytes = static_cast<size_t>(band.columns()) * shape_.pixelBytes();
            try {
                if (staging_.size() < rowBytes * static_cast<size_t>(band.rows()))
                    staging_.resize(rowBytes * static_cast<size_t>(band.rows()));
            } catch (const std::bad_alloc&) {
                return Pass(Fail({}, DescribeCode(errOutOfMemory) + ": a band needs " +
                                         std::to_string(rowBytes * static_cast<size_t>(band.rows())) + " bytes",
                                 errOutOfMemory));
            }
            for (int32_t r = 0; r < band.rows(); ++r)
                BandRowToPicture(band, r, staging_.data() + static_cast<size_t>(r) * rowBytes, shape_);
            piece.pixels = staging_.data();
            piece.stride = rowBytes;
        }
        return Pass(sink_.Pieces(piece));
    }

    // Room for every row up to bottom (exclusive). Throws std::bad_alloc.
    Outcome Extend(int32_t bottom) {
        if (bottom <= stored_) return {};
        if (tileRowHeight_ > 0)
            bottom = static_cast<int32_t>(
                std::min<int64_t>(shape_.height, (int64_t{bottom} + tileRowHeight_ - 1) / tileRowHeight_ * tileRowHeight_));
        Block block;
        block.top = stored_;
        block.bottom = bottom;
        const size_t bytes = rowBytes_ * static_cast<size_t>(bottom - stored_);
        block.rows = sink_.Room(block.top, bottom - block.top);
        if (block.rows == nullptr) {
            for (auto it = spare_.begin(); it != spare_.end(); ++it) {
                if (it->capacity < bytes) continue;
                block.capacity = it->capacity;
                block.bytes = std::move(it->bytes);
                block.share = std::move(it->share);
                spare_.erase(it);
                break;
            }
            if (block.bytes == nullptr) {
                spare_.clear();  // all too small for rows of this height
                if (block.share.Take(BlockCapacity(bytes), gatherBytesMax_)) {
                    block.bytes = NewBlockBytes(bytes, &block.capacity);
                } else {
                    ScratchFile file;
                    int error = 0;
                    std::string directory;
                    if (!ScratchFile::Open(&file, &error, &directory)) {
                        return SystemFailure({},
                                             "a tile row too large for memory (" + RowsText(block.top, bottom) +
                                                 ", " + std::to_string(bytes) +
                                                 " bytes) needs a temporary file, and none can be made in " +
                                                 directory + ": " + DescribeErrno(error),
                                             error);
                    }
                    block.file = std::make_unique<FileRows>(std::move(file), shape_);
                }
            }
            block.rows = block.bytes.get();
        }
        blocks_.push_back(std::move(block));
        stored_ = bottom;
        return {};
    }

    Block& BlockOf(int32_t row) {
        const auto after = std::upper_bound(blocks_.begin(), blocks_.end(), row,
                                            [](int32_t r, const Block& b) { return r < b.top; });
        return *(after - 1);
    }

    uint8_t* RowAt(const Block& block, int32_t row) const {
        return block.rows + static_cast<size_t>(row - block.top) * rowBytes_;
    }

    // Complete rows at the top go to the sink, a block's worth at a time;
    // from a scratch file, once the tile row is complete or a piece's worth
    // of its rows is.
    Outcome HandOn() {
        while (!blocks_.empty()) {
            Block& block = blocks_.front();
            int32_t end = handed_;
            while (end < block.bottom && filled_[static_cast<size_t>(end)] == shape_.width) ++end;
            if (end > handed_ && block.file != nullptr) {
                if (end < block.bottom && static_cast<size_t>(end - handed_) * rowBytes_ < kFilePieceBytes) break;
                const int32_t top = std::exchange(handed_, end);
                if (Outcome failed = block.file->HandOn(top, end, sink_)) return Pass(std::move(failed));
            } else if (end > handed_) {
                const uint8_t* rows = RowAt(block, handed_);
                const int32_t top = std::exchange(handed_, end);
                if (Outcome failed = sink_.Rows(top, end - top, rows, rowBytes_)) return Pass(std::move(failed));
            }
            if (handed_ < block.bottom) break;
            if (block.bytes != nullptr) spare_.push_back(std::move(block));
            blocks_.pop_front();
        }
        return {};
    }

    RowSink& sink_;
    PictureShape shape_;
    size_t rowBytes_;
    int32_t tileRowHeight_;        // 0 when unknown or the tiles are as wide as the picture
    size_t gatherBytesMax_;
    bool pieces_;                  // the sink takes bands as they come: nothing is gathered
    std::vector<uint8_t> staging_;  // a band laid out as the picture's rows, for such a sink
    std::vector<int32_t> filled_;  // per row: columns 0 .. filled - 1 are in
    int32_t handed_ = 0;           // rows before this went to the sink
    int32_t stored_ = 0;           // rows before this have room (handed or in a block)
    std::deque<Block> blocks_;     // rows handed_ .. stored_ - 1, in order
    std::vector<Block> spare_;
    bool keptAsIs_ = false;
};

// The first failure of a run, which wins; later ones only follow from it.
class FirstFailure {
public:
    bool failed() const { return first_.has_value(); }
    void Fail(int16_t code, std::string reason) {
        if (failed()) return;
        first_ = pxr::Fail({}, std::move(reason), code != 0 ? code : static_cast<int16_t>(errHostContract));
    }
    // A sink's or a source's own failure, kept as it is.
    void Fail(Failure failure) {
        if (!failed()) first_ = std::move(failure);
    }
    Outcome Take() { return std::move(first_); }

private:
    Outcome first_;
};

// What advanceProc tells the plug-in when a sink or a source failed: its
// code, if it has one.
int16_t AdvanceCode(const Failure& failure) {
    if (failure.cancelled) return errUserCancelled;
    return failure.code != noError ? static_cast<int16_t>(failure.code) : static_cast<int16_t>(errHostAdvance);
}

// Sets and restores the host's onAdvance and points the locator at the
// document for one run.
class RunScope {
public:
    RunScope(Host& host, const Document& document, std::function<int16_t()> onAdvance)
        : host_(host),
          violationsBefore_(host.contractViolations().size()),
          saved_(std::move(host.onAdvance)),
          savedPath_(host.locator().path),
          savedMemory_(host.locator().memory),
          savedOpenFile_(host.locator().openFile) {
        host.onAdvance = std::move(onAdvance);
        DocumentLocator& locator = host.locator();
        // The first of memory, open file and path that is there names the file.
        const bool held = document.memory == nullptr && document.openFile != DocumentLocator::kNoOpenFile;
        locator.memory = document.memory;
        locator.openFile = held ? document.openFile : DocumentLocator::kNoOpenFile;
        locator.path = document.memory != nullptr || held ? nullptr : document.path.c_str();
        locator.closeError = 0;
        locator.openError = 0;
        host.NewDocument();
    }
    // The document may not outlive the run: the locator lets go of it.
    ~RunScope() {
        host_.onAdvance = std::move(saved_);
        host_.locator().path = savedPath_;
        host_.locator().memory = savedMemory_;
        host_.locator().openFile = savedOpenFile_;
    }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

    // What the host's checks found during this run, and what the plug-in
    // left behind at the end of it.
    void CheckContract(FirstFailure& first, const char* finish) {
        const std::vector<std::string> violations = host_.contractViolations();
        if (violations.size() > violationsBefore_)
            first.Fail(errHostContract, "the plug-in broke the host's rules: " + violations[violationsBefore_]);
        if (host_.liveBuffers() != 0)
            first.Fail(errHostContract, "the plug-in still holds " + std::to_string(host_.liveBuffers()) +
                                          " buffer(s) after " + finish);
        if (host_.block().pixelBuffer != nullptr)
            first.Fail(errHostContract, std::string("the plug-in left pixelBuffer set after ") + finish);
    }

private:
    Host& host_;
    size_t violationsBefore_;
    std::function<int16_t()> saved_;
    const char* savedPath_;
    MemoryFile* savedMemory_;
    intptr_t savedOpenFile_;
};

bool HasDocument(const Document& document) {
    return document.memory != nullptr || document.openFile != DocumentLocator::kNoOpenFile || !document.path.empty();
}

// Pictures no Pixar file can hold, refused before the plug-in is called.
Outcome RefuseUnsavable(const PictureShape& shape) {
    if (std::string why = PictureSizeRefusal(shape.width, shape.height); !why.empty())
        return Fail({}, std::move(why), errHostBadPicture);
    if (shape.channels < 1 || shape.channels > 4)
        return Fail({}, "a picture of " + std::to_string(shape.channels) + " channels cannot be saved: 1 to 4 are possible",
                    errHostBadPicture);
    if (shape.sampleBytes != 1 && shape.sampleBytes != 2)
        return Fail({}, "samples of " + std::to_string(shape.sampleBytes) + " bytes cannot be saved: 1 or 2 are possible",
                    errHostBadPicture);
    return {};
}

// ReadPrepare and ReadStart, a failure worded with what the host knows
// of it; then the picture the plug-in describes, refused where the host
// cannot take it.
void StartRead(Host& host, const Document& document, FirstFailure& first, PictureShape* shape) {
    int16_t code = host.Call(selectorReadPrepare);
    if (code != noError) first.Fail(code, DescribeCode(code));
    if (!first.failed()) {
        code = host.Call(selectorReadStart);
        if (code == errBadFile && host.locator().openError != noError)
            first.Fail(host.locator().openError, "the file cannot be opened: " + DescribeCode(host.locator().openError));
        if (code == errBadFile && document.memory == nullptr && document.openFile == DocumentLocator::kNoOpenFile) {
            std::error_code error;
            if (!std::filesystem::is_regular_file(PathFromText(document.path), error))
                first.Fail(code, "the file cannot be opened: " + DescribeCode(errFileNotFound));
        }
        if (code == errEndOfFile) first.Fail(code, DescribeCode(code) + ", inside its header");
        if (code != noError) first.Fail(code, DescribeCode(code));
    }
    if (first.failed()) return;
    const HostParamBlock& b = host.block();
    *shape = PictureShape{b.imageColumns, b.imageRows, b.planeCount, b.bitsPerSample / 8};
    if (b.bitsPerSample != bandBitsBytes && b.bitsPerSample != bandBitsWords) {
        first.Fail(errHostBadPicture, "the plug-in describes samples of " + std::to_string(b.bitsPerSample) +
                                          " bits, which the host cannot take");
    } else if (shape->width < 1 || shape->height < 1 || shape->channels < 1 || shape->channels > 4) {
        first.Fail(errHostBadPicture, "the plug-in describes a picture of " + std::to_string(shape->width) + " x " +
                                          std::to_string(shape->height) + " pixels with " +
                                          std::to_string(shape->channels) + " channel(s), which the host cannot take");
    }
}

// ReadFinish, which gives back what a start took even after a failure, and
// what the plug-in left behind.
Outcome FinishRead(Host& host, RunScope& run, FirstFailure& first) {
    const int16_t code = host.Call(selectorReadFinish);
    if (code != noError) first.Fail(code, DescribeCode(code) + ", when finishing the read");
    run.CheckContract(first, "ReadFinish");
    return first.Take();
}

// Why a band the plug-in hands over before the host asks for the pixels is
// refused.
constexpr char kBandBeforePicture[] = "the plug-in handed a band before describing the picture";

}  // namespace

Outcome ReadRows(Host& host, const Document& document, RowSink& sink) {
    if (!HasDocument(document)) return Fail({}, "no file to read", errFileBadName);

    FirstFailure first;
    PictureShape shape;
    std::unique_ptr<RowAssembler> assembler;  // from the picture's description on
    int64_t pixelsTaken = 0;
    std::string bandFailure;  // why the host refused a band, for the outcome
    Outcome sinkFailure;
    auto onAdvance = [&]() -> int16_t {
        Band band;
        std::string why = assembler != nullptr ? CheckBand(host, host.block(), shape, true, &band) : kBandBeforePicture;
        if (!why.empty()) {
            bandFailure = std::move(why);
            return errHostBadBand;
        }
        if (band.empty()) return noError;
        if (Outcome taken = assembler->Take(band)) {
            if (!assembler->keptAsIs()) {
                bandFailure = std::move(taken->reason);
                return errHostBadBand;
            }
            sinkFailure = std::move(taken);
            return AdvanceCode(*sinkFailure);
        }
        pixelsTaken += static_cast<int64_t>(band.rows()) * band.columns();
        return noError;
    };
    RunScope run(host, document, onAdvance);

    StartRead(host, document, first, &shape);
    if (!first.failed()) {
        if (Outcome begun = sink.Begin(shape)) {
            first.Fail(std::move(*begun));
        } else {
            // Tiles narrower than the picture are gathered a tile row at a time.
            int32_t tileRowHeight = 0;
            if (const PictureInfo* info = host.picture(); info != nullptr && info->tileWidth >= 1 &&
                                                          info->tileWidth < shape.width && info->tileHeight >= 1 &&
                                                          info->tileHeight <= shape.height)
                tileRowHeight = info->tileHeight;
            assembler = std::make_unique<RowAssembler>(sink, shape, tileRowHeight, host.options().gatherBytesMax);
        }
    }
    if (!first.failed()) {
        const int16_t code = host.Call(selectorReadContinue);
        if (sinkFailure) {
            first.Fail(std::move(*sinkFailure));
        } else if (code == errHostBadBand && !bandFailure.empty()) {
            first.Fail(code, bandFailure);
        } else if (code != noError) {
            // Where the walk was: the block still describes the band in hand.
            std::string where;
            const Rect16 a = host.block().area;
            if (code != errUserCancelled && code != errHostAdvance && a.top < a.bottom && a.top >= 0 &&
                a.bottom <= shape.height && a.left >= 0 && a.left < shape.width) {
                where = ", in " + RowsText(a.top, a.bottom);
                int32_t tileWidth = 0;
                if (const PictureInfo* info = host.picture(); info != nullptr) tileWidth = info->tileWidth;
                if (tileWidth <= 0 && host.block().pixelStride > 0)
                    tileWidth = host.block().rowStride / host.block().pixelStride;
                if (tileWidth > 0 && tileWidth < shape.width)
                    where += " of tile column " + std::to_string(a.left / tileWidth + 1);
            }
            first.Fail(code, DescribeCode(code) + where);
        } else if (pixelsTaken != static_cast<int64_t>(shape.width) * shape.height) {
            // Each pixel is taken once, in order: all of them means every row
            // reached the sink.
            first.Fail(errHostContract, FinishedEarly("handing", pixelsTaken, shape));
        }
    }
    return FinishRead(host, run, first);
}

Outcome ProbeHeader(Host& host, const Document& document, HeaderFacts* facts) {
    *facts = HeaderFacts{};
    if (!HasDocument(document)) return Fail({}, "no file to read", errFileBadName);
    FirstFailure first;
    std::string bandFailure;
    // No band is asked for: one handed over is out of turn.
    RunScope run(host, document, [&]() -> int16_t {
        bandFailure = kBandBeforePicture;
        return errHostBadBand;
    });
    PictureShape shape;
    StartRead(host, document, first, &shape);
    if (!bandFailure.empty()) first.Fail(errHostBadBand, bandFailure);
    if (const PictureInfo* info = host.picture()) {
        facts->picture = *info;
        facts->described = true;
    }
    if (!first.failed()) facts->channels = shape.channels;
    Outcome outcome = FinishRead(host, run, first);
    if (outcome) facts->channels = 0;
    return outcome;
}

Outcome SaveRows(Host& host, RowSource& source, const Document& document) {
    if (!HasDocument(document)) return Fail({}, "no file to write", errFileBadName);
    const PictureShape shape = source.shape();
    if (Outcome refused = RefuseUnsavable(shape)) return refused;

    FirstFailure first;
    bool exchanging = false;  // from WriteStart on: the plug-in asks for bands
    int32_t given = 0;        // rows before this came from the source
    int64_t pixelsGiven = 0;
    Rect16 lastBand{};  // the band most recently filled: the one being written
    std::string bandFailure;
    Outcome sourceFailure;
    std::vector<uint8_t> staging;  // rows for a band laid out unlike the picture
    auto fill = [&]() -> int16_t {
        Band band;
        std::string why = exchanging ? CheckBand(host, host.block(), shape, false, &band)
                                     : "the plug-in asked for a band before WriteStart";
        if (why.empty() && !band.empty() && (band.top != given || band.left != 0 || band.right != shape.width))
            why = "the plug-in asked for " + AreaText(host.block().area) + " out of order: rows come whole, top " +
                  "to bottom, and the next is row " + std::to_string(given);
        if (!why.empty()) {
            bandFailure = std::move(why);
            return errHostBadBand;
        }
        if (band.empty()) return noError;
        Outcome filled;
        if (SameLayout(band, shape)) {
            filled = source.Rows(band.top, band.rows(), band.base, static_cast<size_t>(band.rowStride));
        } else {
            const size_t rowBytes = shape.rowBytes();
            if (staging.size() < rowBytes * band.rows()) staging.resize(rowBytes * band.rows());
            filled = source.Rows(band.top, band.rows(), staging.data(), rowBytes);
            if (!filled)
                for (int32_t r = 0; r < band.rows(); ++r)
                    PictureRowToBand(staging.data() + r * rowBytes, band, r, shape);
        }
        if (filled) {
            sourceFailure = std::move(filled);
            return AdvanceCode(*sourceFailure);
        }
        given = band.bottom;
        pixelsGiven += static_cast<int64_t>(band.rows()) * band.columns();
        lastBand = host.block().area;
        return noError;
    };
    RunScope run(host, document, fill);

    HostParamBlock& b = host.block();
    b.colorMode = shape.channels <= 2 ? 1 : 3;
    b.imageRows = static_cast<int16_t>(shape.height);
    b.imageColumns = static_cast<int16_t>(shape.width);
    b.planeCount = static_cast<int16_t>(shape.channels);
    // 16-bit rows ask for 16-bit bands, which only the deep plug-in takes.
    const int16_t bits = static_cast<int16_t>(shape.sampleBytes == 2 ? bandBitsWords : bandBitsBytes);
    b.bitsPerSample = bits;

    for (int16_t selector : {selectorOptionsPrepare, selectorOptionsStart, selectorEstimatePrepare,
                             selectorEstimateStart, selectorWritePrepare, selectorWriteStart}) {
        const int16_t code = host.Call(selector);
        if (code != noError) {
            // The plug-in calls a file that would not open a bad one; the
            // library kept why.
            if (code == errBadFile && selector == selectorWriteStart && host.locator().openError != noError)
                first.Fail(host.locator().openError,
                           "the file cannot be opened: " + DescribeCode(host.locator().openError));
            first.Fail(code, DescribeCode(code));
            break;
        }
    }
    if (!first.failed() && b.bitsPerSample != bits)
        first.Fail(errHostBadPicture, "the plug-in saves " + std::to_string(b.bitsPerSample) +
                                          "-bit samples, and the picture has " + std::to_string(bits) + "-bit ones");
    if (!first.failed()) {
        // The first band is the host's to fill before WriteContinue; the
        // later ones are asked for through advanceProc.
        exchanging = true;
        int16_t code = b.pixelBuffer != nullptr ? fill() : static_cast<int16_t>(noError);
        if (code == noError) code = host.Call(selectorWriteContinue);
        if (sourceFailure) {
            first.Fail(std::move(*sourceFailure));
        } else if (code == errHostBadBand && !bandFailure.empty()) {
            first.Fail(code, bandFailure);
        } else if (code != noError) {
            std::string where;
            if (code != errUserCancelled && code != errHostAdvance && lastBand.top < lastBand.bottom)
                where = ", while writing " + RowsText(lastBand.top, lastBand.bottom);
            first.Fail(code, DescribeCode(code) + where);
        } else if (pixelsGiven != static_cast<int64_t>(shape.width) * shape.height) {
            first.Fail(errHostContract, FinishedEarly("asking for", pixelsGiven, shape));
        }
    }
    const int16_t finish = host.Call(selectorWriteFinish);
    if (finish != noError) first.Fail(finish, DescribeCode(finish) + ", when finishing the file");
    // The plug-in does not look at FastClose's result; the library keeps it.
    if (const int16_t close = host.locator().closeError; close != noError)
        first.Fail(close, DescribeCode(close) + ", when closing the file");
    run.CheckContract(first, "WriteFinish");
    return first.Take();
}

Outcome ReadPicture(Host& host, const Document& document, Image* image) {
    *image = Image{};
    ImageSink sink(*image);
    Outcome outcome = ReadRows(host, document, sink);
    if (outcome) *image = Image{};
    return outcome;
}

Outcome SavePicture(Host& host, const Image& image, const Document& document) {
    if (!HasDocument(document)) return Fail({}, "no file to write", errFileBadName);
    if (Outcome refused = RefuseUnsavable(image.shape())) return refused;
    if (image.pixels.size() < image.rowBytes() * static_cast<size_t>(image.height))
        return Fail({}, "the picture holds fewer pixels than its size says", errHostBadPicture);
    ImageSource source(image);
    return SaveRows(host, source, document);
}

}  // namespace pxr::host
