// The per-document record of a Pixar header's values and what is derived
// from them. Kept by the host with the document in documentInfo.
#pragma once

#include <stdint.h>

struct PictureInfo {
    int32_t height;
    int32_t width;
    int32_t tileHeight;
    int32_t tileWidth;
    int32_t tilesDown;
    int32_t tilesAcross;
    int32_t channelMask;
    int32_t storage;
    int32_t blockSize;
    int64_t fileSize;
    uint8_t wideSamples;
    uint8_t encoded;
};

// File layout constants.
enum : uint32_t {
    pixarMagic = 59520u,          // 0x0000E880
    pixarVersion = 1,
    pixarHeaderWordsOffset = 416,
    pixarTileTableOffset = 512,
    pixarTileEntrySize = 8,
    pixarHeaderSize = 1024,       // also the written files' data offset and fill unit
    pixarWrittenBlockSize = 1024,
    pixarWrittenStorage = 2,      // 8-bit samples, plain rows
};

// storage bits
enum : int32_t { storageWideSamples = 1, storagePlainRows = 2, storageMax = 3 };

// Largest picture the host's int16 fields and the walk's edges can hold.
enum : int32_t { pictureSideMax = 32767 };
