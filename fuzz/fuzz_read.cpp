// The input is a Pixar file: it is read in memory through the whole read
// sequence with our host, and after every run nothing may be held. Files
// are also read by a small independent reader here, and the plug-in's
// outcome and picture must match it. Built with PXR_FUZZ_DEEP_BUILD the
// harness drives the deep build, and a 12-bit file's picture is then its
// stored words.
//
// Pictures small enough to assemble go through the host's ReadPicture;
// larger claims (and some small ones) are driven selector by selector with
// a host that checks each band and throws it away, so a tiny file claiming
// 32767 x 32767 costs no gigabytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ErrorCodes.h"
#include "FuzzSupport.h"
#include "Outcomes.h"
#include "PixarEncoder.h"
#include "PixarFormat.h"
#include "PluginEntry.h"
#include "Selectors.h"
#include "pxr/host/Host.h"

namespace {

using pxr::MemoryFile;
using pxr::testkit::CodeOf;
using pxr::host::Host;
using pxr::host::HostOptions;
using pxr::host::Image;

#if defined(PXR_FUZZ_DEEP_BUILD)
constexpr bool kDeepBuild = true;
#else
constexpr bool kDeepBuild = false;
#endif

constexpr int64_t kWholePictureBytes = int64_t{16} << 20;  // assembled by ReadPicture up to this
constexpr int64_t kRowBudgetBytes = int64_t{128} << 20;     // rows read before the host cancels

struct Claim {
    uint32_t height = 0, width = 0, tileHeight = 0, tileWidth = 0;
    uint32_t mask = 0, storage = 0, blockSize = 0;
    int planes = 0;
};

Claim ClaimOf(const uint8_t* data, size_t size) {
    Claim c;
    if (size < pixarHeaderWordsEnd) return c;
    const PixarHeaderWords words = PixarGetHeader(data);
    c.height = words.height;
    c.width = words.width;
    c.tileHeight = words.tileHeight;
    c.tileWidth = words.tileWidth;
    c.mask = words.channelMask & channelMaskBits;
    c.storage = words.storage;
    c.blockSize = words.blockSize;
    c.planes = __builtin_popcount(c.mask);
    return c;
}

// A small independent reader: what a correct read of a file gives, its
// outcome and, on success, its picture. For packet-encoded files a failure
// is only known to be one (the exact code depends on which of several
// failing reads stands last), so codeKnown is false there. known is false
// where the outcome is the implementer's to choose: pictures larger than the
// host's fields, and encoded files with a block size of 0.
struct Expected {
    bool known = false;
    bool codeKnown = true;
    int16_t code = noError;
    Image image;
};

class Decoder {
public:
    Decoder(const uint8_t* data, size_t size, int planes, int sampleWidth, int64_t blockSize)
        : data_(data), size_(static_cast<int64_t>(size)), sw_(sampleWidth), bpp_(planes * sampleWidth),
          blockSize_(blockSize) {}

    int64_t position = 0;

    // One stored row of `bytes` bytes; false when the file does not hold it.
    bool Row(uint8_t* out, int64_t bytes) {
        int64_t left = bytes;
        while (left > 0) {
            if (position % blockSize_ == blockSize_ - 1 && !Take(nullptr, 1)) return false;
            uint8_t h[2];
            if (!Take(h, 2)) return false;
            const uint32_t word = PixarGet16(h);
            const uint32_t type = word >> packetTypeShift;
            const int64_t count = int64_t{word & packetCountMask} + 1;
            uint8_t shared[2];
            switch (type) {
                case PacketBlockEnd:
                    if (position % blockSize_ != 0) position += blockSize_ - position % blockSize_;
                    break;
                case PacketPixels:
                    if (count * bpp_ > left || !Take(out, count * bpp_)) return false;
                    out += count * bpp_;
                    left -= count * bpp_;
                    break;
                case PacketRuns:
                case PacketRunsSharedLast:
                    if (type == PacketRunsSharedLast && !Take(shared, sw_)) return false;
                    for (int64_t run = 0; run < count; ++run) {
                        uint8_t r[2] = {0, 0};
                        if (!Take(r, sw_)) return false;
                        const int64_t n = (int64_t{r[0]} | (sw_ == 2 ? int64_t{r[1]} << 8 : 0)) + 1;
                        if (n * bpp_ > left) return false;
                        if (!Take(out, type == PacketRuns ? bpp_ : bpp_ - sw_)) return false;
                        if (type == PacketRunsSharedLast) std::memcpy(out + bpp_ - sw_, shared, static_cast<size_t>(sw_));
                        for (int64_t i = bpp_; i < n * bpp_; ++i) out[i] = out[i - bpp_];
                        out += n * bpp_;
                        left -= n * bpp_;
                    }
                    break;
                case PacketPixelsSharedLast:
                    if (!Take(shared, sw_) || count * bpp_ > left) return false;
                    for (int64_t i = 0; i < count; ++i) {
                        if (!Take(out, bpp_ - sw_)) return false;
                        std::memcpy(out + bpp_ - sw_, shared, static_cast<size_t>(sw_));
                        out += bpp_;
                        left -= bpp_;
                    }
                    break;
                default: return false;
            }
        }
        return true;
    }

private:
    bool Take(uint8_t* to, int64_t n) {
        if (position + n > size_) return false;
        if (to != nullptr && n > 0) std::memcpy(to, data_ + position, static_cast<size_t>(n));
        position += n;
        return true;
    }

    const uint8_t* data_;
    int64_t size_;
    int sw_;
    int bpp_;
    int64_t blockSize_;
};

Expected ReadIndependently(const uint8_t* data, size_t size) {
    Expected e;
    e.known = true;
    auto refuse = [&](int16_t code) {
        e.code = code;
        e.image = Image{};
        return e;
    };
    if (size < pixarTileTableOffset) return refuse(errBadFile);
    if (PixarGetHeader(data).magic != pixarMagic) return refuse(errBadFile);
    const Claim c = ClaimOf(data, size);
    if (c.tileHeight < 1 || c.tileWidth < 1 || c.tileHeight > c.height || c.tileWidth > c.width)
        return refuse(errBadFile);
    if (c.mask == 0 || c.storage > storageMax) return refuse(errBadFile);
    const bool encoded = (c.storage & storagePlainRows) == 0;
    const uint32_t blockSize = c.blockSize;
    if (c.height > pictureSideMax || c.width > pictureSideMax || (encoded && blockSize == 0)) {
        e.known = false;
        return e;
    }
    const int sw = (c.storage & storageWideSamples) ? 2 : 1;
    const int64_t storedRow = int64_t{c.tileWidth} * c.planes * sw;
    const int64_t tilesDown = (c.height + c.tileHeight - 1) / c.tileHeight;
    const int64_t tilesAcross = (c.width + c.tileWidth - 1) / c.tileWidth;
    const auto fileSize = static_cast<int64_t>(size);
    std::vector<uint8_t> row(static_cast<size_t>(storedRow));
    // The walk over the file's tiles and rows, the picture stored only when
    // asked: a file that fails is walked once without a picture to fill (most
    // fail, and some claim pictures of many MiB), one that reads well again
    // with it. Gives the code a failure leaves, or noError.
    auto walk = [&](Image* image) -> int16_t {
        Decoder decoder(data, size, c.planes, sw, blockSize);
        for (int64_t tr = 0; tr < tilesDown; ++tr) {
            for (int64_t tc = 0; tc < tilesAcross; ++tc) {
                const int64_t entry = PixarTileEntryOffset(tilesAcross * tr + tc);
                if (entry + pixarTileEntrySize > fileSize) return errBadFile;
                const int64_t offset = PixarGetTileDataOffset(data + entry);
                if (offset > fileSize) return errBadFile;
                decoder.position = offset;
                const int64_t top = tr * c.tileHeight;
                const int64_t rows = std::min<int64_t>(c.tileHeight, c.height - top);
                const int64_t left = tc * c.tileWidth;
                const int64_t columns = std::min<int64_t>(c.tileWidth, c.width - left);
                for (int64_t j = 0; j < rows; ++j) {
                    if (encoded) {
                        if (!decoder.Row(row.data(), storedRow)) {
                            e.codeKnown = false;
                            return errBadFile;
                        }
                    } else {
                        const int64_t rowStart = offset + j * storedRow;
                        if (rowStart + storedRow > fileSize) return errEndOfFile;
                        std::memcpy(row.data(), data + rowStart, static_cast<size_t>(storedRow));
                    }
                    if (image == nullptr) continue;
                    const int64_t sampleBytes = image->sampleBytes;
                    uint8_t* out =
                        image->pixels.data() + (top + j) * image->rowBytes() + left * c.planes * sampleBytes;
                    for (int64_t s = 0; s < columns * c.planes; ++s) {
                        const auto stored = static_cast<uint16_t>(sw == 1 ? row[static_cast<size_t>(s)]
                                                                          : PixarGet16(row.data() + 2 * s));
                        if (sampleBytes == 2) {
                            std::memcpy(out + 2 * s, &stored, 2);  // the word as stored, in the machine's order
                        } else {
                            out[s] = pxr::testkit::ExpectedSample(stored, sw == 2);
                        }
                    }
                }
            }
        }
        return noError;
    };
    if (const int16_t code = walk(nullptr); code != noError) return refuse(code);
    e.image.width = static_cast<int32_t>(c.width);
    e.image.height = static_cast<int32_t>(c.height);
    e.image.channels = c.planes;
    e.image.sampleBytes = kDeepBuild && sw == 2 ? 2 : 1;
    e.image.pixels.assign(e.image.rowBytes() * c.height, 0);
    PXR_FUZZ_REQUIRE(walk(&e.image) == noError);
    return e;
}

// Rows kept as they come, without room of the sink's own: the host then
// gathers narrow tiles itself, here in a scratch file.
class CollectingSink final : public pxr::host::RowSink {
public:
    Image image;
    pxr::Outcome Begin(const pxr::host::PictureShape& shape) override {
        image = Image{shape, {}};
        return {};
    }
    pxr::Outcome Rows(int32_t top, int32_t count, const uint8_t* rows, size_t stride) override {
        PXR_FUZZ_REQUIRE(static_cast<size_t>(top) * image.rowBytes() == image.pixels.size());
        for (int32_t r = 0; r < count; ++r)
            image.pixels.insert(image.pixels.end(), rows + r * stride, rows + r * stride + image.rowBytes());
        return {};
    }
};

// The same file read again with every tile row gathered in a scratch file:
// the same outcome and, read whole, the same picture.
void ReadThroughScratchFile(const uint8_t* data, size_t size, const pxr::Outcome& whole, const Image& picture) {
    MemoryFile file;
    file.bytes.assign(data, data + size);
    int64_t rowBytesRead = 0;
    HostOptions options;
    options.gatherBytesMax = 0;
    Host host(PluginMain, options);
    host.options().shouldCancel = [&] {
        rowBytesRead += host.block().rowStride;
        return rowBytesRead > kRowBudgetBytes;
    };
    CollectingSink sink;
    const pxr::Outcome status = pxr::host::ReadRows(host, pxr::host::Document{"", &file}, sink);
    pxr::fuzz::RequireNothingHeld(host, host.block(), file);
    PXR_FUZZ_REQUIRE(CodeOf(status) == CodeOf(whole));
    if (!status) {
        PXR_FUZZ_REQUIRE(sink.image.pixels == picture.pixels);
        PXR_FUZZ_REQUIRE(sink.image.shape() == picture.shape());
    }
}

bool IsHostCode(int16_t code) { return code <= pxr::host::errHostBadBand && code >= pxr::host::errHostNoEntry; }

void ReadWhole(const uint8_t* data, size_t size) {
    MemoryFile file;
    file.bytes.assign(data, data + size);
    int64_t rowBytesRead = 0;
    bool cancelled = false;
    HostOptions options;
    Host host(PluginMain, options);
    host.options().shouldCancel = [&] {
        cancelled = rowBytesRead > kRowBudgetBytes;
        rowBytesRead += host.block().rowStride;
        return cancelled;
    };
    Image image;
    const pxr::Outcome status = pxr::host::ReadPicture(host, pxr::host::Document{"", &file}, &image);
    pxr::fuzz::RequireNothingHeld(host, host.block(), file);
    if (!status) {
        PXR_FUZZ_REQUIRE(image.width >= 1 && image.height >= 1);
        PXR_FUZZ_REQUIRE(image.channels >= 1 && image.channels <= 4);
        PXR_FUZZ_REQUIRE(image.pixels.size() == image.rowBytes() * static_cast<size_t>(image.height));
    } else {
        PXR_FUZZ_REQUIRE(CodeOf(status) != noError);
        PXR_FUZZ_REQUIRE(image.pixels.empty());
    }
    if (cancelled || IsHostCode(CodeOf(status))) return;
    if (size % 3 == 0) ReadThroughScratchFile(data, size, status, image);
    const Expected expected = ReadIndependently(data, size);
    if (!expected.known) return;
    if (expected.codeKnown) {
        if (CodeOf(status) != expected.code)
            std::fprintf(stderr, "read gave %d, the file calls for %d\n", CodeOf(status), expected.code);
        PXR_FUZZ_REQUIRE(CodeOf(status) == expected.code);
    } else {
        // An encoded file that cannot be decoded: some failure of the file.
        PXR_FUZZ_REQUIRE(CodeOf(status) == errBadFile || CodeOf(status) == errEndOfFile);
    }
    if (!status) {
        PXR_FUZZ_REQUIRE(image.width == expected.image.width && image.height == expected.image.height);
        PXR_FUZZ_REQUIRE(image.channels == expected.image.channels);
        PXR_FUZZ_REQUIRE(image.sampleBytes == expected.image.sampleBytes);
        PXR_FUZZ_REQUIRE(image.pixels == expected.image.pixels);
    }
}

// The four selectors by hand, for pictures too large to assemble: every band
// must lie inside the band buffer and inside the picture, and a complete
// walk must have delivered every pixel once.
void ReadByBands(const uint8_t* data, size_t size, const Claim& claim) {
    MemoryFile file;
    file.bytes.assign(data, data + size);
    int64_t rowBytesRead = 0;
    bool cancelled = false;
    int64_t pixelsDelivered = 0;
    Host host(PluginMain);
    HostParamBlock& block = host.block();
    host.options().shouldCancel = [&] {
        cancelled = rowBytesRead > kRowBudgetBytes;
        rowBytesRead += block.rowStride;
        return cancelled;
    };
    host.onAdvance = [&]() -> int16_t {
        const int64_t bytes = pxr::fuzz::RequireBandInBuffer(host, block);
        const Rect16 a = block.area;
        PXR_FUZZ_REQUIRE(a.top >= 0 && a.left >= 0 && a.bottom <= block.imageRows && a.right <= block.imageColumns);
        PXR_FUZZ_REQUIRE(a.bottom > a.top && a.right > a.left);
        pixelsDelivered += int64_t{a.bottom - a.top} * (a.right - a.left);
        // Touch the band as a host would, so a band outside the buffer shows.
        volatile uint8_t sink = 0;
        const auto* bytesAt = static_cast<const uint8_t*>(block.pixelBuffer);
        for (int64_t i = 0; i < bytes; i += 61) sink = sink + bytesAt[i];
        if (bytes > 0) sink = sink + bytesAt[bytes - 1];
        return noError;
    };
    host.locator().memory = &file;

    struct Pass {
        int16_t started, walked;
        int64_t pixels;
        bool cancelled;
    };
    auto read = [&]() -> Pass {
        rowBytesRead = 0;
        cancelled = false;
        pixelsDelivered = 0;
        PXR_FUZZ_REQUIRE(host.Call(selectorReadPrepare) == noError);
        const int16_t started = host.Call(selectorReadStart);
        if (started != noError) PXR_FUZZ_REQUIRE(block.pixelBuffer == nullptr);
        else PXR_FUZZ_REQUIRE(block.pixelBuffer != nullptr);
        // A continue after a failed start must do nothing, so it is sent anyway.
        const int16_t walked = host.Call(selectorReadContinue);
        if (started != noError) PXR_FUZZ_REQUIRE(walked == noError);
        if (started == noError && walked == noError) {
            PXR_FUZZ_REQUIRE(block.pixelBuffer == nullptr);
            PXR_FUZZ_REQUIRE(pixelsDelivered == int64_t{claim.height} * claim.width);
        }
        if (cancelled) PXR_FUZZ_REQUIRE(walked == errUserCancelled);
        PXR_FUZZ_REQUIRE(host.Call(selectorReadFinish) == noError);
        pxr::fuzz::RequireNothingHeld(host, block, file);
        // A second finish holds nothing to give back and must say so quietly.
        PXR_FUZZ_REQUIRE(host.Call(selectorReadFinish) == noError);
        pxr::fuzz::RequireNothingHeld(host, block, file);
        return {started, walked, pixelsDelivered, cancelled};
    };
    const Pass first = read();
    // The host keeps the document's PictureInfo: a second read of the same
    // file reads no header and must come out as the first did.
    if (first.started != noError || first.cancelled) return;
    const Pass second = read();
    if (second.cancelled) return;
    PXR_FUZZ_REQUIRE(second.started == noError);
    PXR_FUZZ_REQUIRE(second.walked == first.walked);
    PXR_FUZZ_REQUIRE(second.pixels == first.pixels);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Claim claim = ClaimOf(data, size);
    const int64_t sampleBytes = kDeepBuild && (claim.storage & storageWideSamples) != 0 ? 2 : 1;
    const int64_t claimed = int64_t{claim.height} * claim.width * claim.planes * sampleBytes;
    // Every picture that can be assembled goes through ReadPicture; a
    // quarter of them, and every larger claim, also by bands.
    if (claimed <= kWholePictureBytes) ReadWhole(data, size);
    if (claimed > kWholePictureBytes || size % 4 == 0) ReadByBands(data, size, claim);
    return 0;
}
