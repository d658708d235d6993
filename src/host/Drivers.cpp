// The read and save drivers: the selector sequences, and the band exchange
// between the plug-in's buffer and a whole picture.
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <utility>

#include "ErrorCodes.h"
#include "PixarFormat.h"
#include "Selectors.h"
#include "pxr/CopyBytes.h"
#include "pxr/host/Host.h"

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

std::string AreaText(const Rect16& a) {
    return "area top " + std::to_string(a.top) + ", left " + std::to_string(a.left) + ", bottom " +
           std::to_string(a.bottom) + ", right " + std::to_string(a.right);
}

// Empty when the band can be exchanged; otherwise why not. clipRight lets a
// band run past the picture's right edge (tile rows are stored whole), the
// part beyond the edge being no part of the picture.
std::string CheckBand(const Host& host, const HostParamBlock& b, int32_t width, int32_t height, int32_t channels,
                      bool clipRight, Band* band) {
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
                         (band->planes() - 1) * band->planeStride;
    const std::span<uint8_t> buffer = host.bufferFrom(band->base);
    if (buffer.empty()) return "the band's pixelBuffer is not in a buffer the host gave out";
    if (static_cast<uint64_t>(last) >= buffer.size())
        return "the band at " + AreaText(a) + " needs " + std::to_string(last + 1) + " bytes but its buffer holds " +
               std::to_string(buffer.size());
    return {};
}

// Band to picture (reading).
void TakeBand(const Band& band, Image& image) {
    const int32_t channels = image.channels;
    const size_t width = static_cast<size_t>(image.width);
    // Bands come top to bottom within each tile row; the picture grows to the
    // band's last row inside the room reserved for it.
    const size_t needed = static_cast<size_t>(band.bottom) * image.rowBytes();
    if (image.pixels.size() < needed) image.pixels.resize(needed);
    const bool sameLayout = band.pixelStride == channels && band.planeStride == 1 && band.firstPlane == 0 &&
                            band.lastPlane == channels - 1;
    for (int32_t r = 0; r < band.rows(); ++r) {
        const uint8_t* source = band.base + r * band.rowStride;
        uint8_t* target = image.pixels.data() +
                          ((static_cast<size_t>(band.top + r) * width) + static_cast<size_t>(band.left)) * channels;
        if (sameLayout) {
            CopyBytes(target, source, static_cast<size_t>(band.columns()) * channels);
            continue;
        }
        for (int32_t x = 0; x < band.columns(); ++x)
            for (int32_t c = band.firstPlane; c <= band.lastPlane; ++c)
                target[static_cast<size_t>(x) * channels + c] =
                    source[x * band.pixelStride + (c - band.firstPlane) * band.planeStride];
    }
}

// Picture to band (saving): only the channels the plug-in asked for.
void FillBand(const Band& band, const Image& image) {
    const int32_t channels = image.channels;
    const size_t width = static_cast<size_t>(image.width);
    const bool sameLayout = band.pixelStride == channels && band.planeStride == 1 && band.firstPlane == 0 &&
                            band.lastPlane == channels - 1;
    for (int32_t r = 0; r < band.rows(); ++r) {
        uint8_t* target = band.base + r * band.rowStride;
        const uint8_t* source = image.pixels.data() +
                                ((static_cast<size_t>(band.top + r) * width) + static_cast<size_t>(band.left)) *
                                    channels;
        if (sameLayout) {
            CopyBytes(target, source, static_cast<size_t>(band.columns()) * channels);
            continue;
        }
        for (int32_t x = 0; x < band.columns(); ++x)
            for (int32_t c = band.firstPlane; c <= band.lastPlane; ++c)
                target[x * band.pixelStride + (c - band.firstPlane) * band.planeStride] =
                    source[static_cast<size_t>(x) * channels + c];
    }
}

std::filesystem::path PathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// The first failure of a run wins; later ones only follow from it.
class Outcome {
public:
    bool failed() const { return status_.code != 0 || !status_.message.empty(); }
    void Fail(int16_t code, std::string message) {
        if (failed()) return;
        status_.code = code != 0 ? code : static_cast<int16_t>(errHostContract);
        status_.message = std::move(message);
    }
    Status Take() { return std::move(status_); }

private:
    Status status_;
};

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
    void CheckContract(Outcome& outcome, const char* finish) {
        const std::vector<std::string> violations = host_.contractViolations();
        if (violations.size() > violationsBefore_)
            outcome.Fail(errHostContract, "the plug-in broke the host's rules: " + violations[violationsBefore_]);
        if (host_.liveBuffers() != 0)
            outcome.Fail(errHostContract, "the plug-in still holds " + std::to_string(host_.liveBuffers()) +
                                              " buffer(s) after " + finish);
        if (host_.block().pixelBuffer != nullptr)
            outcome.Fail(errHostContract, std::string("the plug-in left pixelBuffer set after ") + finish);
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

}  // namespace

Status ReadPicture(Host& host, const Document& document, Image* image) {
    *image = Image{};
    if (!HasDocument(document)) return {errFileBadName, "no file to read"};

    Outcome outcome;
    bool pictureReady = false;
    int64_t pixelsTaken = 0;
    std::string bandFailure;  // why the host refused a band, for the status
    auto onAdvance = [&]() -> int16_t {
        Band band;
        std::string why = pictureReady ? CheckBand(host, host.block(), image->width, image->height, image->channels,
                                                   true, &band)
                                       : "the plug-in handed a band before describing the picture";
        if (!why.empty()) {
            bandFailure = std::move(why);
            return errHostBadBand;
        }
        if (band.empty()) return noError;
        TakeBand(band, *image);
        pixelsTaken += static_cast<int64_t>(band.rows()) * band.columns();
        return noError;
    };
    RunScope run(host, document, onAdvance);

    int16_t code = host.Call(selectorReadPrepare);
    if (code != noError) outcome.Fail(code, DescribeCode(code));
    if (!outcome.failed()) {
        code = host.Call(selectorReadStart);
        if (code == errBadFile && document.memory == nullptr && document.openFile == DocumentLocator::kNoOpenFile) {
            std::error_code error;
            if (!std::filesystem::is_regular_file(PathFromUtf8(document.path), error))
                outcome.Fail(code, "the file cannot be opened: " + DescribeCode(errFileNotFound));
        }
        if (code == errEndOfFile) outcome.Fail(code, DescribeCode(code) + ", inside its header");
        if (code != noError) outcome.Fail(code, DescribeCode(code));
    }
    if (!outcome.failed()) {
        const HostParamBlock& b = host.block();
        const int32_t width = b.imageColumns, height = b.imageRows, channels = b.planeCount;
        if (width < 1 || height < 1 || channels < 1 || channels > 4) {
            outcome.Fail(errHostBadPicture, "the plug-in describes a picture of " + std::to_string(width) + " x " +
                                                std::to_string(height) + " pixels with " + std::to_string(channels) +
                                                " channel(s), which the host cannot take");
        } else {
            try {
                image->width = width;
                image->height = height;
                image->channels = channels;
                ReservePictureMemory(image->pixels, image->rowBytes() * static_cast<size_t>(height));
                pictureReady = true;
            } catch (const std::bad_alloc&) {
                outcome.Fail(errOutOfMemory, DescribeCode(errOutOfMemory) + ": the picture needs " +
                                                 std::to_string(image->rowBytes() * static_cast<size_t>(height)) +
                                                 " bytes");
            }
        }
    }
    if (!outcome.failed()) {
        code = host.Call(selectorReadContinue);
        if (code == errHostBadBand && !bandFailure.empty()) {
            outcome.Fail(code, bandFailure);
        } else if (code != noError) {
            // Where the walk was: the block still describes the band in hand.
            std::string where;
            const Rect16 a = host.block().area;
            if (code != errUserCancelled && code != errHostAdvance && a.top < a.bottom && a.top >= 0 &&
                a.bottom <= image->height && a.left >= 0 && a.left < image->width) {
                where = ", in " + RowsText(a.top, a.bottom);
                int32_t tileWidth = 0;
                if (const PictureInfo* info = host.picture(); info != nullptr) tileWidth = info->tileWidth;
                if (tileWidth <= 0 && host.block().pixelStride > 0)
                    tileWidth = host.block().rowStride / host.block().pixelStride;
                if (tileWidth > 0 && tileWidth < image->width)
                    where += " of tile column " + std::to_string(a.left / tileWidth + 1);
            }
            outcome.Fail(code, DescribeCode(code) + where);
        } else if (pixelsTaken != static_cast<int64_t>(image->width) * image->height) {
            outcome.Fail(errHostContract, "the plug-in finished after handing " + std::to_string(pixelsTaken) +
                                              " of the picture's " +
                                              std::to_string(static_cast<int64_t>(image->width) * image->height) +
                                              " pixels");
        }
    }
    code = host.Call(selectorReadFinish);
    if (code != noError) outcome.Fail(code, DescribeCode(code) + ", when finishing the read");
    run.CheckContract(outcome, "ReadFinish");

    Status status = outcome.Take();
    if (!status.ok()) *image = Image{};
    return status;
}

Status SavePicture(Host& host, const Image& image, const Document& document) {
    if (!HasDocument(document)) return {errFileBadName, "no file to write"};
    if (std::string why = PictureSizeRefusal(image.width, image.height); !why.empty())
        return {errHostBadPicture, std::move(why)};
    if (image.channels < 1 || image.channels > 4)
        return {errHostBadPicture, "a picture of " + std::to_string(image.channels) +
                                       " channels cannot be saved: 1 to 4 are possible"};
    if (image.pixels.size() < image.rowBytes() * static_cast<size_t>(image.height))
        return {errHostBadPicture, "the picture holds fewer pixels than its size says"};

    Outcome outcome;
    bool exchanging = false;  // from WriteStart on: the plug-in asks for bands
    int64_t pixelsGiven = 0;
    Rect16 lastBand{};  // the band most recently filled: the one being written
    std::string bandFailure;
    auto fill = [&]() -> int16_t {
        Band band;
        std::string why = exchanging ? CheckBand(host, host.block(), image.width, image.height, image.channels,
                                                 false, &band)
                                     : "the plug-in asked for a band before WriteStart";
        if (!why.empty()) {
            bandFailure = std::move(why);
            return errHostBadBand;
        }
        if (band.empty()) return noError;
        FillBand(band, image);
        pixelsGiven += static_cast<int64_t>(band.rows()) * band.columns();
        lastBand = host.block().area;
        return noError;
    };
    RunScope run(host, document, fill);

    HostParamBlock& b = host.block();
    b.colorMode = image.channels <= 2 ? 1 : 3;
    b.imageRows = static_cast<int16_t>(image.height);
    b.imageColumns = static_cast<int16_t>(image.width);
    b.planeCount = static_cast<int16_t>(image.channels);

    for (int16_t selector : {selectorOptionsPrepare, selectorOptionsStart, selectorEstimatePrepare,
                             selectorEstimateStart, selectorWritePrepare, selectorWriteStart}) {
        const int16_t code = host.Call(selector);
        if (code != noError) {
            outcome.Fail(code, DescribeCode(code));
            break;
        }
    }
    if (!outcome.failed()) {
        // The first band is the host's to fill before WriteContinue; the
        // later ones are asked for through advanceProc.
        exchanging = true;
        int16_t code = b.pixelBuffer != nullptr ? fill() : static_cast<int16_t>(noError);
        if (code == noError) code = host.Call(selectorWriteContinue);
        if (code == errHostBadBand && !bandFailure.empty()) {
            outcome.Fail(code, bandFailure);
        } else if (code != noError) {
            std::string where;
            if (code != errUserCancelled && code != errHostAdvance && lastBand.top < lastBand.bottom)
                where = ", while writing " + RowsText(lastBand.top, lastBand.bottom);
            outcome.Fail(code, DescribeCode(code) + where);
        } else if (pixelsGiven != static_cast<int64_t>(image.width) * image.height) {
            outcome.Fail(errHostContract, "the plug-in finished after asking for " + std::to_string(pixelsGiven) +
                                              " of the picture's " +
                                              std::to_string(static_cast<int64_t>(image.width) * image.height) +
                                              " pixels");
        }
    }
    const int16_t finish = host.Call(selectorWriteFinish);
    if (finish != noError) outcome.Fail(finish, DescribeCode(finish) + ", when finishing the file");
    // The plug-in does not look at FastClose's result; the library keeps it.
    if (const int16_t close = host.locator().closeError; close != noError)
        outcome.Fail(close, DescribeCode(close) + ", when closing the file");
    run.CheckContract(outcome, "WriteFinish");
    return outcome.Take();
}

}  // namespace pxr::host
