/*
 * Stands in for a host while the save handlers run, and builds the bytes a correct file must hold.
 * Save drives the selectors through the dispatcher, and all of them share one parameter block.
 * Describe sets the picture in that block, FillBand reads back the band and strides found there
 * and copies samples into the pixel buffer, and OnAdvance does the same for each later band.
 * Broken layouts are added to violations instead of stopping the run, so a test has to look at
 * that list.
 */
#include "ScriptedHost.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "FileAccess.h"
#include "PixarFormat.h"

namespace writetest {

// The plug-in's FastWrite calls land here first (the test program's own
// definition wins over the file library's), so a test can see every count;
// the call then goes on to the file library unchanged.
extern "C" ErrorCode FastWrite(FileRef file, int64_t count, const void* source) {
    using Proc = ErrorCode (*)(FileRef, int64_t, const void*);
    // RTLD_NEXT skips this definition and finds the next one in load order; calling FastWrite by
    // name here would recurse. The static keeps the lookup to one.
    static const Proc library = reinterpret_cast<Proc>(dlsym(RTLD_NEXT, "FastWrite"));
    // The only host in this test program is a ScriptedHost.
    if (auto* host = static_cast<ScriptedHost*>(testhost::ScriptedHostBase::Current())) host->writes.push_back(count);
    return library(file, count, source);
}

// Samples wrap modulo 256: row 1, column 2, channel 1 gives 31 + 14 + 101 + 13 = 159.
Picture PatternPicture(int32_t width, int32_t height, int32_t channels) {
    Picture picture{width, height, channels, {}};
    picture.samples.resize(static_cast<size_t>(width) * height * channels);
    size_t i = 0;
    for (int32_t r = 0; r < height; ++r)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t c = 0; c < channels; ++c)
                picture.samples[i++] = static_cast<uint8_t>(r * 31 + x * 7 + c * 101 + 13);
    return picture;
}

// planes indexes the mask table, so it must be 0 to 4; 3 gives 14, which is 8 + 4 + 2.
std::vector<uint8_t> ExpectedHeader(int32_t width, int32_t height, int32_t planes) {
    // The channel mask of a written file, highest bits first.
    static const uint16_t masks[] = {0, 8, 12, 14, 15};
    const auto rows = static_cast<uint16_t>(height), columns = static_cast<uint16_t>(width);
    const PixarHeaderWords words{pixarMagic, pixarVersion, rows, columns, rows, columns,
                                 masks[planes], pixarWrittenStorage, pixarWrittenBlockSize};
    std::vector<uint8_t> header(pixarHeaderSize, 0);
    PixarPutHeader(header.data(), &words);
    // The product is taken in 64 bits because 32767 x 32767 x 4 overflows int32_t, though it still
    // fits the unsigned 32-bit field.
    PixarPutTileEntry(header.data() + PixarTileEntryOffset(0), pixarWrittenDataOffset,
                      static_cast<uint32_t>(static_cast<uint64_t>(width) * height * planes));
    return header;
}

// The header gives the full height even when rowsWritten is smaller, as after a save that stopped
// early. Channels from planes upward are dropped.
std::vector<uint8_t> ExpectedFile(const Picture& picture, int32_t planes, int32_t rowsWritten) {
    std::vector<uint8_t> bytes = ExpectedHeader(picture.width, picture.height, planes);
    for (int32_t r = 0; r < rowsWritten; ++r)
        for (int32_t x = 0; x < picture.width; ++x)
            for (int32_t c = 0; c < planes; ++c) bytes.push_back(picture.At(r, x, c));
    while (bytes.size() % pixarHeaderSize != 0) bytes.push_back(0);
    return bytes;
}

// Handle blocks hold 0xA5 and a spare word; buffers start zeroed, with one
// spare byte so that a 0-byte buffer still has an address.
ScriptedHost::ScriptedHost()
    : ScriptedHostBase({.handleFill = 0xA5, .handleSpareWords = 1, .bufferSpareBytes = 1}) {}

void ScriptedHost::Describe(int16_t colorMode, int16_t planeCount, int16_t columns, int16_t rows) {
    HostParamBlock& b = record_.block;
    b.colorMode = colorMode;
    b.planeCount = planeCount;
    b.imageColumns = columns;
    b.imageRows = rows;
    // Drops the cached pattern, so the next picture() call builds one of the new size.
    pictureMade_ = false;
}

const Picture& ScriptedHost::picture() {
    const HostParamBlock& b = record_.block;
    if (!pictureMade_ && b.imageColumns > 0 && b.imageRows >= 0 && b.planeCount > 0) {
        picture_ = PatternPicture(b.imageColumns, b.imageRows, b.planeCount);
        pictureMade_ = true;
    }
    return picture_;
}

// The preset 12345 shows up as the result if the dispatcher leaves the word alone.
int16_t ScriptedHost::Call(int16_t selector) {
    int16_t word = 12345;
    DispatchSelector(selector, &record_.block, &state_, &word);
    return word;
}

void ScriptedHost::FillBand() {
    const HostParamBlock& b = record_.block;
    auto* out = static_cast<uint8_t*>(b.pixelBuffer);
    const int64_t size = BufferSize(out);
    if (size < 0) {
        violations.push_back("pixelBuffer is no buffer of ours");
        return;
    }
    const Rect16 a = b.area;
    const Picture& p = picture();
    // bottom and right are exclusive, lastPlane is inclusive.
    if (a.top < 0 || a.left < 0 || a.bottom > p.height || a.right > p.width || b.firstPlane < 0 ||
        b.lastPlane >= p.channels) {
        violations.push_back("band outside the picture");
        return;
    }
    for (int32_t r = a.top; r < a.bottom; ++r)
        for (int32_t x = a.left; x < a.right; ++x)
            for (int32_t c = b.firstPlane; c <= b.lastPlane; ++c) {
                // Rows and columns count from the band's corner, but planes count from 0, not from
                // firstPlane. With strides 30, 3 and 1 and a band starting at row 4, column 0, the
                // sample at row 5, column 2, plane 1 lands at 30 + 6 + 1 = 37.
                const int64_t at = static_cast<int64_t>(r - a.top) * b.rowStride +
                                   static_cast<int64_t>(x - a.left) * b.pixelStride +
                                   static_cast<int64_t>(c) * b.planeStride;
                if (at < 0 || at >= size) {
                    violations.push_back("band larger than its buffer");
                    return;
                }
                out[at] = p.At(r, x, c);
            }
}

// Call this once the plug-in has set its layout, since the values in the block now are the ones
// put back for each fill.
void ScriptedHost::Scribble(int32_t rowStride, void* pixelBuffer) {
    HostParamBlock& b = record_.block;
    scribbling_ = true;
    givenStride_ = b.rowStride;
    givenBuffer_ = b.pixelBuffer;
    scribbleStride_ = rowStride;
    scribbleBuffer_ = pixelBuffer;
    b.rowStride = rowStride;
    b.pixelBuffer = pixelBuffer;
}

// Only a failed options call returns early, leaving the later results 0. A failed WriteStart skips
// the fill and WriteContinue, but WriteFinish still runs.
ScriptedHost::SaveResult ScriptedHost::Save() {
    SaveResult r;
    Call(selectorOptionsPrepare);
    r.options = Call(selectorOptionsStart);
    if (r.options != noError) return r;
    Call(selectorEstimatePrepare);
    r.estimate = Call(selectorEstimateStart);
    Call(selectorWritePrepare);
    r.start = Call(selectorWriteStart);
    if (r.start == noError && record_.block.pixelBuffer != nullptr) FillBand();
    if (r.start == noError) r.resume = Call(selectorWriteContinue);
    r.finish = Call(selectorWriteFinish);
    return r;
}

// The call is counted and its band recorded before any scripted failure, so advances includes the
// failing one. Call numbers start at 1.
int16_t ScriptedHost::OnAdvance() {
    ++advanceCalls;
    calls.push_back("advance");
    advances.push_back({record_.block.area.top, record_.block.area.bottom});
    if (advanceCalls == advanceClearAt) {
        record_.block.pixelBuffer = nullptr;
        return noError;
    }
    if (advanceCalls == advanceFailAt) return advanceCode;
    // FillBand takes its layout from the block, so the plug-in's own values must be back before it
    // runs.
    if (scribbling_) {
        record_.block.rowStride = givenStride_;
        record_.block.pixelBuffer = givenBuffer_;
    }
    FillBand();
    if (scribbling_) {
        record_.block.rowStride = scribbleStride_;
        record_.block.pixelBuffer = scribbleBuffer_;
    }
    return noError;
}

}  // namespace writetest
