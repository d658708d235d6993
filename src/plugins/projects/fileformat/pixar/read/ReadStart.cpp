// ReadStart: open the document, know its picture, describe it to the host,
// and take the band buffers for the walk.
#include "../format/PixarHeader.h"
#include "../frame/Buffers.h"
#include "../frame/InstanceState.h"
#include "../interface/FileAccess.h"
#include "../interface/PixarFormat.h"
#include "ReadCheck.h"

namespace {

enum : uint32_t { bandBytesTarget = 65536 };
enum : int16_t { colorModeGray = 1, colorModeRgb = 3 };

void DescribeImage(InstanceState* state, const PictureInfo* info) {
    HostParamBlock* params = state->params;
    const int32_t planes = state->planes;
    params->planeCount = static_cast<int16_t>(planes);
    params->colorMode = planes <= 2 ? colorModeGray : colorModeRgb;
    params->imageRows = static_cast<int16_t>(info->height);
    params->imageColumns = static_cast<int16_t>(info->width);
    params->bitsPerSample = 8;
    params->firstPlane = 0;
    params->lastPlane = static_cast<int16_t>(planes - 1);
    params->pixelStride = static_cast<int16_t>(planes);
    // Bands hold whole stored tile rows, so a row is a tile's width long.
    params->rowStride = planes * info->tileWidth;
    params->planeStride = 1;
    // Empty until the walk describes the first band.
    params->area.top = 0;
    params->area.left = 0;
    params->area.bottom = static_cast<int16_t>(info->width);
    params->area.right = 0;
}

void ReserveBuffers(InstanceState* state, const PictureInfo* info) {
    BufferSuite* buffers = state->params->bufferSuite;
    // At most max(65536, rowBytes) bytes, and a row is at most 4 * 32767
    // bytes (131068; 262136 stored as 16-bit words): every size fits int32.
    const uint32_t bandBytes = state->bandRowsMax * state->rowBytes;
    state->result = buffers->allocateBuffer(static_cast<int32_t>(bandBytes), &state->bandBufferId);
    if (state->result == noError && info->wideSamples)
        state->result = buffers->allocateBuffer(static_cast<int32_t>(state->storedRowBytes), &state->wideRowBufferId);

    if (state->result == noError) {
        if (state->bandBufferId != nullptr)
            state->bandBuffer = static_cast<uint8_t*>(buffers->lockBuffer(state->bandBufferId, 1));
        if (state->wideRowBufferId != nullptr)
            state->wideRowBuffer = static_cast<uint8_t*>(buffers->lockBuffer(state->wideRowBufferId, 1));
        state->params->pixelBuffer = state->bandBuffer;
    } else {
        ReleaseBuffer(state, &state->bandBufferId, &state->bandBuffer);
        ReleaseBuffer(state, &state->wideRowBufferId, &state->wideRowBuffer);
    }
}

void StartWalk(InstanceState* state, const PictureInfo* info) {
    state->tileTop = 0;
    state->tileLeft = 0;
    state->tileBottom = static_cast<int16_t>(info->tileHeight);
    state->tileRight = 0;
    state->bandTop = 0;
    state->bandLeft = 0;
    state->bandBottom = 0;
    state->bandRight = 0;
    state->tileRow = 0;
    // With the band empty and no tile to the left, the first pass moves on
    // to tile column 0 of tile row 0.
    state->tileColumn = -1;
    // One unit per row of each tile column; at most 32767 * 32767 < 2^31.
    state->progressTotal = info->tilesAcross * info->height;
    state->progressDone = 0;
}

}  // namespace

void HandleReadStart(InstanceState* state) {
    HostParamBlock* params = state->params;
    params->pixelBuffer = nullptr;

    state->file = FastOpen(params, fileModeRead);
    if (state->file == 0) {
        state->result = errBadFile;
        return;
    }

    // A document the host already knows keeps its record; the header is read
    // only into a record made for this read.
    if (params->documentInfo == nullptr) {
        if (EnsurePictureInfo(state) != noError) return;
        state->result = ReadPixarHeader(state);
    }
    if (state->result != noError) return;

    // Whether fresh from the header or kept by the host, the record is
    // checked before any of it sizes a buffer or an edge.
    const PictureInfo* info = DocumentPicture(state);
    if (CheckReadPicture(info) != noError) {
        state->result = errBadFile;
        return;
    }

    state->planes = CountPlanes(info->channelMask);
    DescribeImage(state, info);

    state->rowBytes = static_cast<uint32_t>(state->planes) * static_cast<uint32_t>(info->tileWidth);
    if (state->rowBytes == 0) {
        state->result = errBadFile;
        return;
    }
    state->storedRowBytes = info->wideSamples ? 2 * state->rowBytes : state->rowBytes;

    // As many whole rows as fit the target, at least one, at most a tile's.
    uint32_t rows = bandBytesTarget / state->rowBytes;
    if (rows < 1) rows = 1;
    const uint32_t tileRows = static_cast<uint32_t>(info->tileHeight);
    state->bandRowsMax = tileRows < rows ? tileRows : rows;

    ReserveBuffers(state, info);
    StartWalk(state, info);
}
