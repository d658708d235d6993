// Reading and validating a Pixar header into the document's PictureInfo.
#include "../interface/FileAccess.h"
#include "../interface/PixarFormat.h"
#include "BoundedIo.h"
#include "PixarHeader.h"

namespace {

// A refused header: the code a failed read left behind stands, and only
// where none did, the file is not a Pixar file.
void Refuse(InstanceState* state) {
    if (state->result == noError) RecordFailure(state, errBadFile);
}

}  // namespace

void ReadPixarHeader(InstanceState* state) {
    PictureInfo* info = DocumentPicture(state);
    if (info == nullptr) {
        // Callers create the record first; without one there is nothing to fill.
        RecordFailure(state, errBadFile);
        return;
    }

    int64_t size = 0;
    if (RecordFailure(state, FastGetFileSize(state->file, &size))) return;
    info->fileSize = size;

    if (RecordFailure(state, FastSetPosition(state->file, 0, 0))) return;

    // Shorter than the header's fixed part: not a Pixar file.
    if (info->fileSize < static_cast<int64_t>(pixarTileTableOffset)) return Refuse(state);

    if (ReadInt32(state) != pixarMagic) return Refuse(state);

    if (RecordFailure(state, FastSetPosition(state->file, 0, pixarHeaderWordsOffset))) return;

    // Each word is stored as soon as it is read, so a refused header leaves
    // behind exactly what was read before the refusal.
    info->height = static_cast<int32_t>(ReadInt16(state));
    info->width = static_cast<int32_t>(ReadInt16(state));
    info->tileHeight = static_cast<int32_t>(ReadInt16(state));
    info->tileWidth = static_cast<int32_t>(ReadInt16(state));
    // Both sides of a tile are tested once all four words are stored, so
    // which is tested first makes no difference to what is left.
    if (!PixarTileSideValid(info->tileHeight, info->height) || !PixarTileSideValid(info->tileWidth, info->width))
        return Refuse(state);

    info->channelMask = static_cast<int32_t>(ReadInt16(state) & channelMaskBits);
    if (!PixarChannelMaskValid(info->channelMask)) return Refuse(state);

    info->storage = static_cast<int32_t>(ReadInt16(state));
    if (!PixarStorageValid(info->storage)) return Refuse(state);

    info->wideSamples = (info->storage & storageWideSamples) != 0 ? 1 : 0;
    info->encoded = (info->storage & storagePlainRows) == 0 ? 1 : 0;

    // Any value passes here; the read start decides what an encoded file needs.
    info->blockSize = static_cast<int32_t>(ReadInt16(state));

    // Both sides are at least 1 and at most 65535, so these are exact ceilings.
    info->tilesDown = (info->height + info->tileHeight - 1) / info->tileHeight;
    info->tilesAcross = (info->width + info->tileWidth - 1) / info->tileWidth;
    // result is nonzero here only when the read of storage or blockSize
    // failed: their 0 passes.
}
