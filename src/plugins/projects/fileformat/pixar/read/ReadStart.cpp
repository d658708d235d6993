// ReadStart: open the document, know its picture, describe it to the host,
// and take the band buffers for the walk.
#include "../format/PixarHeader.h"
#include "../format/TileDecoder.h"
#include "../frame/Buffers.h"
#include "../frame/Depth.h"
#include "../frame/InstanceState.h"
#include "../interface/FileAccess.h"
#include "../interface/PixarFormat.h"
#include "Read.h"
#include "ReadCheck.h"

namespace {

void DescribeImage(InstanceState* state, const PictureInfo* info) {
    HostParamBlock* params = state->params;
    const int32_t planes = state->planes;
    params->planeCount = static_cast<int16_t>(planes);
    params->colorMode = planes <= 2 ? colorModeGray : colorModeRgb;
    params->imageRows = static_cast<int16_t>(info->height);
    params->imageColumns = static_cast<int16_t>(info->width);
    // Bands hold whole stored tile rows, so a row is a tile's width long.
    const int32_t sampleBytes = ReadsWords(info) ? 2 : 1;
    DescribeBandLayout(state, planes, planes * info->tileWidth * sampleBytes, sampleBytes);
    // Empty until the walk describes the first band. Bottom holds the width,
    // not the height, on purpose: hosts see this area between ReadStart and
    // the first band, and it stays as they have always found it.
    params->area.top = 0;
    params->area.left = 0;
    params->area.bottom = static_cast<int16_t>(info->width);
    params->area.right = 0;
}

// Packet-encoded rows are decoded from a window onto the file, as large as
// the file when that is smaller: no fill could use more.
uint32_t WindowBytes(const PictureInfo* info) {
    if (!info->encoded) return 0;
    if (info->fileSize >= packetWindowBytes) return packetWindowBytes;
    return info->fileSize > 0 ? static_cast<uint32_t>(info->fileSize) : 1;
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
        RecordFailure(state, errBadFile);
        return;
    }

    // A document the host already knows keeps its record; the header is read
    // only into a record made for this read.
    if (params->documentInfo == nullptr) {
        EnsurePictureInfo(state);
        if (state->result != noError) return;
        ReadPixarHeader(state);
    }
    if (state->result != noError) return;

    // Whether fresh from the header or kept by the host, the record is
    // checked before any of it sizes a buffer or an edge.
    const PictureInfo* info = DocumentPicture(state);
    if (RecordFailure(state, CheckReadPicture(info))) return;

    state->planes = CountPlanes(info->channelMask);
    DescribeImage(state, info);

    const uint32_t samples = static_cast<uint32_t>(state->planes) * static_cast<uint32_t>(info->tileWidth);
    if (samples == 0) {
        RecordFailure(state, errBadFile);
        return;
    }
    // Stored words handed over as they are need no row of their own; narrowed
    // ones are read into the wide row buffer first.
    const bool words = ReadsWords(info);
    state->storedRowBytes = info->wideSamples ? 2 * samples : samples;
    state->rowBytes = words ? state->storedRowBytes : samples;
    // Bands hold whole rows of one tile.
    state->bandRowsMax = BandRowsFor(state->rowBytes, static_cast<uint32_t>(info->tileHeight));

    // At most max(65536, rowBytes) bytes, and a row is at most 4 * 32767
    // samples (262136 bytes as 16-bit words): every size fits int32.
    TakeBandBuffers(state, state->bandRowsMax * state->rowBytes,
                    info->wideSamples && !words ? state->storedRowBytes : 0, WindowBytes(info));
    if (state->result == noError) params->pixelBuffer = state->bandBuffer;
    StartWalk(state, info);
}
