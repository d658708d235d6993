/*
 * Sizes bands, fills the host block's layout fields and takes, locks and frees up to three host
 * buffers. TakeBandBuffers puts ids and locked addresses in the InstanceState, and
 * ReleaseBandBuffers clears both. A non-null id is what marks a buffer as held, so the ids must be
 * null before a take: an old one would be overwritten unfreed, or locked again.
 */
#include "Buffers.h"

namespace {

// What a band aims at, reading and writing alike.
enum : uint32_t { bandBytesTarget = 65536 };
enum : uint8_t { lockMoveHigh = 1 };

uint8_t* Lock(InstanceState* state, BufferId id) {
    return static_cast<uint8_t*>(state->params->bufferSuite->lockBuffer(id, lockMoveHigh));
}

}  // namespace

uint32_t BandRowsFor(uint32_t rowBytes, uint32_t rowsMax) {
    // rowBytes must not be 0. Rows of 3000 bytes give 21; rows of 70000 give 0, raised to 1 below.
    uint32_t rows = bandBytesTarget / rowBytes;
    if (rows < 1) rows = 1;
    return rows < rowsMax ? rows : rowsMax;
}

void DescribeBandLayout(InstanceState* state, int32_t planes, int32_t rowStride, int32_t sampleBytes) {
    HostParamBlock* params = state->params;
    params->bitsPerSample = static_cast<int16_t>(sampleBytes == 2 ? bandBitsWords : bandBitsBytes);
    params->firstPlane = 0;
    // Plane numbers are inclusive, from 0. Three planes of 2-byte samples give lastPlane 2,
    // pixelStride 6 and planeStride 2.
    params->lastPlane = static_cast<int16_t>(planes - 1);
    params->pixelStride = static_cast<int16_t>(planes * sampleBytes);
    params->rowStride = rowStride;
    params->planeStride = sampleBytes;
}

void TakeBandBuffers(InstanceState* state, uint32_t bandBytes, uint32_t wideRowBytes, uint32_t windowBytes) {
    BufferSuite* buffers = state->params->bufferSuite;
    // Nothing of an earlier read's file is held.
    state->windowStart = 0;
    state->windowLength = 0;
    // Callers keep every size within int32 (a band of at most 64 KiB or one
    // row, a row of at most 4 * 32767 samples of 2 bytes, a window of 64 KiB).
    ErrorCode code = buffers->allocateBuffer(static_cast<int32_t>(bandBytes), &state->bandBufferId);
    if (code == noError && wideRowBytes != 0)
        code = buffers->allocateBuffer(static_cast<int32_t>(wideRowBytes), &state->wideRowBufferId);
    if (code == noError && windowBytes != 0)
        code = buffers->allocateBuffer(static_cast<int32_t>(windowBytes), &state->windowId);
    // The first refusal skips the later requests, and nothing is locked yet, so the release only
    // frees the ids already obtained.
    if (RecordFailure(state, code)) {
        ReleaseBandBuffers(state);
        return;
    }
    if (state->bandBufferId != nullptr) state->bandBuffer = Lock(state, state->bandBufferId);
    if (state->wideRowBufferId != nullptr) state->wideRowBuffer = Lock(state, state->wideRowBufferId);
    if (state->windowId != nullptr) {
        state->window = Lock(state, state->windowId);
        state->windowCapacity = static_cast<int32_t>(windowBytes);
    }
}

void ReleaseBuffer(InstanceState* state, BufferId* id, uint8_t** address) {
    // This makes a repeated release, or one after a partial take, harmless.
    if (*id == nullptr) return;
    state->params->bufferSuite->freeBuffer(*id);
    *id = nullptr;
    *address = nullptr;
}

void ReleaseBandBuffers(InstanceState* state) {
    ReleaseBuffer(state, &state->bandBufferId, &state->bandBuffer);
    ReleaseBuffer(state, &state->wideRowBufferId, &state->wideRowBuffer);
    ReleaseBuffer(state, &state->windowId, &state->window);
    // Without a buffer the window must count as empty; windowStart is reset by the next take.
    state->windowCapacity = 0;
    state->windowLength = 0;
}
