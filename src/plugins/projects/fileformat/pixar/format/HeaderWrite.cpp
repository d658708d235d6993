#include "../interface/PixarFormat.h"
#include "BoundedIo.h"
#include "PixarHeader.h"

void WritePixarHeader(InstanceState* state) {
    if (RecordFailure(state, FastSetPosition(state->file, 0, 0))) return;
    const PictureInfo* info = DocumentPicture(state);
    const HostParamBlock* params = state->params;

    // From here every write is attempted even after one fails: the last
    // failure's code is what the caller sees.
    WriteInt32(state, pixarMagic);
    WriteInt16(state, pixarVersion);
    WriteZeros(state, pixarReservedAfterVersion);
    WriteInt16(state, info->height);
    WriteInt16(state, info->width);
    WriteInt16(state, info->tileHeight);
    WriteInt16(state, info->tileWidth);
    WriteInt16(state, info->channelMask);
    WriteInt16(state, info->storage);
    WriteInt16(state, info->blockSize);
    WriteZeros(state, pixarReservedAfterWords);
    WriteInt32(state, pixarWrittenDataOffset);
    // The tile's byte count keeps the low 32 bits of the product; unsigned
    // arithmetic gives exactly those bits whatever the signs, without overflow.
    const uint32_t byteCount = static_cast<uint32_t>(params->imageColumns) *
                               static_cast<uint32_t>(params->imageRows) *
                               static_cast<uint32_t>(state->planes) * (info->wideSamples ? 2u : 1u);
    WriteInt32(state, byteCount);
    WriteZeros(state, pixarReservedAfterEntry);
}
