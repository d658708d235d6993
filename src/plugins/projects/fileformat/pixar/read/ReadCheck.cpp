#include "ReadCheck.h"

int32_t CountPlanes(int32_t channelMask) {
    int32_t planes = 0;
    for (int32_t bit = 1; bit <= 8; bit <<= 1)
        if ((channelMask & bit) != 0) ++planes;
    return planes;
}

ErrorCode CheckReadPicture(const PictureInfo* info) {
    if (info == nullptr) return errBadFile;
    // The host's image fields and the walk's tile and band edges are int16.
    if (!PictureSidesFit(info->width, info->height)) return errBadFile;
    if (!PixarTileSideValid(info->tileHeight, info->height)) return errBadFile;
    if (!PixarTileSideValid(info->tileWidth, info->width)) return errBadFile;
    // The header reader keeps only the mask's low four bits.
    if (info->channelMask < 1 || info->channelMask > channelMaskBits) return errBadFile;
    if (!PixarStorageValid(info->storage)) return errBadFile;

    // The derived fields are checked rather than recomputed: the record is the
    // host's, and one that disagrees with itself was not left by a good header.
    const uint8_t wide = (info->storage & storageWideSamples) != 0 ? 1 : 0;
    const uint8_t encoded = (info->storage & storagePlainRows) == 0 ? 1 : 0;
    if (info->wideSamples != wide || info->encoded != encoded) return errBadFile;
    if (info->tilesDown != (info->height + info->tileHeight - 1) / info->tileHeight) return errBadFile;
    if (info->tilesAcross != (info->width + info->tileWidth - 1) / info->tileWidth) return errBadFile;

    // Packet data is laid out in blocks; without a block size no position
    // can be placed in one.
    if (!PixarBlockSizeValid(info->storage, info->blockSize)) return errBadFile;
    return noError;
}
