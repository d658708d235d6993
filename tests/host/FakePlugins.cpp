/*
 * Plays the reader's and the writer's side of the band exchange, one selector per call, against
 * whatever host supplies the parameter block. Both entries work through the scenario that reading
 * or saving points to, which is dereferenced without a null test and holds the buffer id between
 * calls. The start selector describes the layout and locks one buffer, the continue selector moves
 * bands through it with advanceProc between them, and the finish selector gives it back. A
 * non-null pixelBuffer marks the exchange as open, so continue returns noError at once without
 * one.
 */
#include "FakePlugins.h"

#include <algorithm>
#include <cstring>

#include "Selectors.h"

namespace drivertest {

ReadScenario* reading = nullptr;
SaveScenario* saving = nullptr;

void FakeReader(int16_t selector, HostParamBlock* p, intptr_t* data, int16_t* result) {
    ReadScenario& s = *reading;
    *result = noError;
    // The slot is filled only while it is 0, so later calls keep the first handle. If
    // newHandleProc returns null the slot stays 0 and the next call asks again.
    if (*data == 0) *data = reinterpret_cast<intptr_t>(p->newHandleProc(16));
    // With 3 planes, 1 byte of pixel padding, 64-pixel tiles and 5 bytes of row padding, a pixel
    // takes 4 bytes and a row 4 * 64 + 5 = 261. The row is sized by the tile, not the picture,
    // because a band is one tile wide.
    const int32_t pixelStride = s.planes + s.pixelPadding;
    const int32_t rowStride = pixelStride * s.tileWidth + s.rowPadding;
    switch (selector) {
        case selectorReadPrepare: p->pixelBuffer = nullptr; break;
        case selectorReadStart: {
            p->imageColumns = s.width;
            p->imageRows = s.height;
            p->planeCount = s.planes;
            p->colorMode = s.planes <= 2 ? 1 : 3;
            p->bitsPerSample = 8;
            p->firstPlane = 0;
            p->lastPlane = static_cast<int16_t>(s.planes - 1);
            p->pixelStride = static_cast<int16_t>(pixelStride);
            p->planeStride = 1;
            p->rowStride = rowStride;
            p->area = Rect16{0, 0, s.width, 0};
            // Leaves with the picture already described but no buffer allocated, so s.id is
            // untouched and the finish selector has nothing new to free.
            if (s.startCode != noError) {
                *result = s.startCode;
                return;
            }
            if (s.width > 0 && s.planes > 0 && s.planes <= 4) {
                *result = p->bufferSuite->allocateBuffer(s.bandRows * rowStride, &s.id);
                if (*result == noError) p->pixelBuffer = s.locked = p->bufferSuite->lockBuffer(s.id, 1);
            }
            break;
        }
        case selectorReadContinue: {
            ++s.continueCalls;
            if (p->pixelBuffer == nullptr) return;
            auto* buffer = static_cast<uint8_t*>(p->pixelBuffer);
            int band = 0;
            // Tile rows go from top to bottom, tiles from left to right, bands downwards inside a
            // tile. A 100 x 50 picture in 64 x 32 tiles with 16-row bands gives bands 0 to 3 for
            // the first tile row and 4 to 7 for the second, whose tiles end in a 2-row band.
            for (int32_t top = 0; top < s.height; top += s.tileHeight) {
                const int32_t tileBottom = std::min<int32_t>(s.height, top + s.tileHeight);
                for (int32_t left = 0; left < s.width; left += s.tileWidth) {
                    for (int32_t row = top; row < tileBottom; row += s.bandRows, ++band) {
                        const int32_t rows = std::min<int32_t>(s.bandRows, tileBottom - row);
                        // Whole tile rows: the area's right edge may lie past the picture's.
                        p->area = Rect16{static_cast<int16_t>(row), static_cast<int16_t>(left),
                                         static_cast<int16_t>(row + rows), static_cast<int16_t>(left + s.tileWidth)};
                        // Like the abort and advance failures below, this returns with pixelBuffer
                        // still set; only a completed loop clears it. The area already names the
                        // failing band.
                        if (band == s.failBand) {
                            *result = s.failCode;
                            return;
                        }
                        if (p->abortProc() != 0) {
                            *result = errUserCancelled;
                            return;
                        }
                        // Clears the full band even when fewer rows are used, so padding and spare
                        // rows hold zeros and not samples of the previous band.
                        std::memset(buffer, 0, static_cast<size_t>(s.bandRows) * rowStride);
                        for (int32_t r = 0; r < rows; ++r)
                            for (int32_t x = 0; x < s.tileWidth; ++x)
                                for (int32_t c = 0; c < s.planes; ++c)
                                    buffer[r * rowStride + x * pixelStride + c] =
                                        left + x < s.width ? Sample(row + r, left + x, c) : kBeyondEdge;
                        // The band number still goes up, since the loop header counts it, but
                        // neither tamper nor advanceProc sees this band.
                        if (band == s.skipBand) continue;
                        if (s.tamper) s.tamper(*p, band);
                        if (const int16_t code = p->advanceProc(); code != noError) {
                            *result = code;
                            return;
                        }
                    }
                }
            }
            p->pixelBuffer = nullptr;
            break;
        }
        case selectorReadFinish:
            ++s.finishCalls;
            // A faulty finish leaves the exchange looking open.
            p->pixelBuffer = s.keepPixelBuffer ? s.locked : nullptr;
            // Resetting the id keeps a second finish from freeing the same buffer again.
            if (s.id != nullptr && !s.keepBuffer) {
                p->bufferSuite->freeBuffer(s.id);
                s.id = nullptr;
            }
            break;
        default: break;
    }
}

void FakeWriter(int16_t selector, HostParamBlock* p, intptr_t* data, int16_t* result) {
    SaveScenario& s = *saving;
    *result = noError;
    if (*data == 0) *data = reinterpret_cast<intptr_t>(p->newHandleProc(16));
    s.selectors.push_back(selector);
    const int32_t width = p->imageColumns, height = p->imageRows;
    switch (selector) {
        case selectorOptionsStart: std::memcpy(&s.described, p, sizeof s.described); break;
        case selectorWriteStart: {
            s.opened = pxr::FindDocumentLocator(p)->memory;
            s.openedPath = pxr::FindDocumentLocator(p)->path;
            // Without planesAsked, a 5-plane picture in a mode other than 1 is cut to 4 planes,
            // and a 3-plane one in mode 1 to 2.
            s.planes = s.planesAsked != 0 ? s.planesAsked
                                          : std::min<int16_t>(p->planeCount, p->colorMode == 1 ? 2 : 4);
            p->bitsPerSample = 8;
            p->firstPlane = 0;
            p->lastPlane = static_cast<int16_t>(s.planes - 1);
            p->pixelStride = static_cast<int16_t>(s.planes + s.pixelPadding);
            p->planeStride = 1;
            p->rowStride = p->pixelStride * width + s.rowPadding;
            *result = p->bufferSuite->allocateBuffer(s.bandRows * p->rowStride, &s.id);
            if (*result != noError) return;
            p->pixelBuffer = p->bufferSuite->lockBuffer(s.id, 1);
            p->area = Rect16{0, 0, static_cast<int16_t>(std::min(s.bandRows, height)), static_cast<int16_t>(width)};
            if (s.tamper) s.tamper(*p, 0);
            break;
        }
        case selectorWriteContinue: {
            if (p->pixelBuffer == nullptr) return;
            const auto* buffer = static_cast<const uint8_t*>(p->pixelBuffer);
            for (int band = 0;; ++band) {
                if (p->abortProc() != 0) {
                    *result = errUserCancelled;
                    return;
                }
                const int32_t top = p->area.top, rows = p->area.bottom - p->area.top;
                if (band == s.writeFailBand) {
                    *result = s.writeFailCode;
                } else {
                    for (int32_t r = 0; r < rows; ++r)
                        for (int32_t x = 0; x < width; ++x)
                            for (int32_t c = 0; c < s.planes; ++c)
                                s.written.push_back(buffer[r * p->rowStride + x * p->pixelStride + c]);
                }
                // The area is moved on before the host is asked to fill it. With height 20 and
                // 8-row bands it runs 0-8, 8-16, 16-20, and the third pass ends the loop at next =
                // 20. A failing band moves the area too, though its samples are not kept.
                const int32_t next = top + rows;
                p->area.top = static_cast<int16_t>(next);
                p->area.bottom = static_cast<int16_t>(std::min(next + s.bandRows, height));
                if (next >= height || band == s.stopAfterBand) {
                    p->pixelBuffer = nullptr;
                    return;
                }
                if (*result != noError) return;
                // The area now describes the next band, hence band + 1; WriteStart passed 0 for
                // the first.
                if (s.tamper) s.tamper(*p, band + 1);
                if (const int16_t code = p->advanceProc(); code != noError) {
                    *result = code;
                    return;
                }
            }
        }
        case selectorWriteFinish:
            p->pixelBuffer = nullptr;
            if (s.id != nullptr) {
                p->bufferSuite->freeBuffer(s.id);
                s.id = nullptr;
            }
            // What our file library does when the last flush fails.
            if (s.closeFails) pxr::FindDocumentLocator(p)->closeError = errFileDiskFull;
            break;
        default: break;
    }
}

}  // namespace drivertest
