#include <stdint.h>

#include "../format/BoundedIo.h"
#include "../format/PixarHeader.h"
#include "../frame/Buffers.h"
#include "../interface/PixarFormat.h"
#include "Write.h"

void HandleWriteStart(InstanceState* state) {
    HostParamBlock* params = state->params;
    // A host that skipped OptionsStart still gets a document record, made
    // the same way; without memory nothing is opened.
    EnsurePictureInfo(state);
    if (state->result != noError) return;

    SetWriteLayout(state);
    if (state->result != noError) return;

    state->file = FastOpen(params, fileModeWrite);
    if (state->file == 0) {
        RecordFailure(state, errBadFile);
        return;
    }
    WritePixarHeader(state);
    if (state->result != noError) return;

    const PictureInfo* info = DocumentPicture(state);
    // SetWriteLayout let through only 1 to 4 planes and 1 to 32767 columns,
    // so a row is 1 to 262136 bytes.
    const int32_t sampleBytes = info->wideSamples ? 2 : 1;
    const int32_t rowStride = state->planes * info->width * sampleBytes;
    DescribeBandLayout(state, state->planes, rowStride, sampleBytes);
    // The continue writes rows of this size, whatever the host later leaves
    // in rowStride.
    state->rowBytes = static_cast<uint32_t>(rowStride);

    // Bands of whole rows, at most the picture's (which may have none).
    state->bandRowsMax = BandRowsFor(state->rowBytes, static_cast<uint32_t>(info->height));

    // At most max(65536, rowStride) bytes: no overflow.
    TakeBandBuffers(state, state->bandRowsMax * state->rowBytes, 0, 0);

    state->progressDone = 0;
    params->pixelBuffer = state->bandBuffer;
    state->bandRows = static_cast<int32_t>(state->bandRowsMax);
    params->area.top = 0;
    params->area.left = 0;
    params->area.bottom = static_cast<int16_t>(state->bandRows);
    params->area.right = static_cast<int16_t>(info->width);
}

void HandleWriteContinue(InstanceState* state) {
    HostParamBlock* params = state->params;
    if (params->pixelBuffer == nullptr) return;
    // Without a band buffer of our own (a failed allocation) there is nothing
    // to write from, whatever the host left in pixelBuffer.
    if (state->bandBufferId == nullptr) {
        params->pixelBuffer = nullptr;
        return;
    }

    for (;;) {
        if (state->result != noError) return;
        // Fetched on every pass: the host may move the record during a callback.
        const PictureInfo* info = DocumentPicture(state);
        if (info == nullptr) {
            // No record, no picture size: nothing can be written.
            params->pixelBuffer = nullptr;
            RecordFailure(state, errUnsupported);
            return;
        }
        const int32_t height = info->height;

        if (params->abortProc() != 0) {
            RecordFailure(state, errUserCancelled);
            return;
        }
        // The band lies in our own buffer, rowBytes to a row as WriteStart
        // laid it out; bandRows never exceeds bandRowsMax, so the run stays
        // inside the buffer.
        const uint32_t bandBytes = state->rowBytes * static_cast<uint32_t>(state->bandRows);
        WriteBytes(state, state->bandBuffer, bandBytes);

        state->progressDone += state->bandRows;
        params->progressProc(state->progressDone, height);

        const int64_t rowsLeft = static_cast<int64_t>(height) - state->progressDone;
        state->bandRows = static_cast<int32_t>(rowsLeft < state->bandRowsMax ? rowsLeft : state->bandRowsMax);
        params->area.top = static_cast<int16_t>(state->progressDone);
        params->area.bottom = static_cast<int16_t>(state->progressDone + state->bandRows);
        if (state->bandRows == 0) {
            params->pixelBuffer = nullptr;
            return;
        }
        // After a failed write the host is not asked for more; the next pass
        // ends on the recorded code.
        if (state->result == noError) RecordFailure(state, params->advanceProc());
        if (params->pixelBuffer == nullptr) return;
    }
}

void HandleWriteFinish(InstanceState* state) {
    state->params->pixelBuffer = nullptr;
    if (state->file != 0) {
        const int64_t used = FastGetPosition(state->file) & (pixarHeaderSize - 1);
        if (used != 0) WriteZeros(state, pixarHeaderSize - used);
    }
    ReleaseBuffer(state, &state->bandBufferId, &state->bandBuffer);
    if (state->file != 0) {
        FastClose(state->file);
        state->file = 0;
    }
}
