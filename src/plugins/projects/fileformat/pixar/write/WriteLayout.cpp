#include <stdint.h>

#include "../frame/Depth.h"
#include "../interface/PixarFormat.h"
#include "Write.h"

enum : int32_t { grayPlanesMax = 2, rgbPlanesMax = 4 };

int32_t WrittenChannelMask(int32_t planes) {
    // Past 8 planes no bit is left; a negative count has none either (and
    // must not reach the shift).
    if (planes < 0 || planes > 8) return 0;
    return (0xF0 >> planes) & 0xF;
}

void SetWriteLayout(InstanceState* state) {
    const HostParamBlock* params = state->params;
    int32_t planesMax = 0;
    if (params->colorMode == colorModeGray) planesMax = grayPlanesMax;
    if (params->colorMode == colorModeRgb) planesMax = rgbPlanesMax;

    // A picture without channels or columns has no row to write, and a
    // negative row count no size; all are refused like an unknown mode. Zero
    // rows stay allowed: such a file is its header alone.
    const int32_t offered = params->planeCount;
    const bool writable =
        planesMax != 0 && offered >= 1 && params->imageRows >= 0 && params->imageColumns >= 1;
    if (writable) {
        state->planes = offered > planesMax ? planesMax : offered;
    } else {
        RecordFailure(state, errUnsupported);
    }

    PictureInfo* info = DocumentPicture(state);
    info->height = params->imageRows;
    info->width = params->imageColumns;
    info->tileHeight = info->height;
    info->tileWidth = info->width;
    info->tilesDown = 1;
    info->tilesAcross = 1;
    info->channelMask = WrittenChannelMask(state->planes);
    // 16-bit bands (the deep build) are written as 12-bit samples, plain
    // rows all the same.
    const bool words = SavesWords(params);
    info->storage = static_cast<int32_t>(pixarWrittenStorage) | (words ? storageWideSamples : 0);
    info->blockSize = pixarWrittenBlockSize;
    info->fileSize = 0;
    info->wideSamples = words ? 1 : 0;
    info->encoded = 0;
}

void HandleOptionsStart(InstanceState* state) {
    state->params->pixelBuffer = nullptr;
    EnsurePictureInfo(state);
    if (state->result != noError) return;
    SetWriteLayout(state);
}

void HandleEstimateStart(InstanceState* state) {
    HostParamBlock* params = state->params;
    params->pixelBuffer = nullptr;
    // Three 16-bit factors and 2 need at most 47 bits, so 64-bit arithmetic is exact.
    const int64_t sampleBytes = SavesWords(params) ? 2 : 1;
    const int64_t estimate =
        static_cast<int64_t>(params->imageColumns) * params->planeCount * params->imageRows * sampleBytes +
        pixarHeaderSize;
    // A size the host's fields cannot hold is reported as the largest they can.
    const int32_t reported =
        estimate > INT32_MAX || estimate < INT32_MIN ? INT32_MAX : static_cast<int32_t>(estimate);
    params->sizeEstimateMin = reported;
    params->sizeEstimateMax = reported;
}
