// The Pixar file format, described once, with the constants every reader
// and writer of it uses, and PictureInfo, the per-document record of a
// header's values that the host keeps with the document in documentInfo.
//
// Offsets are bytes from the start of the file; every value is little-endian
// (lowest byte first) and is read without sign.
//
//   offset  size  content
//        0     4  magic number 59520 (the bytes 80 E8 00 00)
//        4     2  version: written as 1, never read
//        6   410  reserved: written as zeros, never read
//      416     2  height       rows of the picture
//      418     2  width        columns of the picture
//      420     2  tileHeight   rows of every tile, 1 to height
//      422     2  tileWidth    columns of every tile, 1 to width
//      424     2  channelMask  the low four bits (8, 4, 2, 1) mark the channels;
//                              how many are set, 1 to 4, is what counts
//      426     2  storage      bit 0: 12-bit samples, each in a 16-bit word;
//                              bit 1: plain rows, else packet-encoded; 0 to 3
//      428     2  blockSize    the block length of packet-encoded data
//      430    82  reserved
//      512  8 × n tile table: for each tile, row by row of tiles and left to
//                 right, its data's offset (4 bytes) and byte count (4 bytes,
//                 written, never read). With more than 64 tiles the table runs
//                 on past 1024; the data may lie anywhere after it, in any order.
//
// Tiles cover the picture from its top left corner; those of the last tile
// row and column may reach past its bottom and right edges. A tile's data
// holds its rows top to bottom, each tileWidth pixels (the columns past the
// picture's right edge are stored and not shown); of the bottom tiles only
// the rows inside the picture are stored. A pixel's samples follow one
// another in channel order.
//
// Plain rows are tileWidth × channels samples, one byte each, or one 16-bit
// word each for 12-bit samples, with no gap between rows.
//
// Packet-encoded rows are a sequence of packets, a row's packets starting
// where the previous row's ended. A packet starts with a header word: the
// type in its top four bits, the item count less one in the low twelve. A
// repeat count is a byte, a 16-bit word for 12-bit samples; a pixel given by
// a run stands repeat + 1 times. The types:
//   0  the rest of the block is skipped: reading goes on at the next
//      multiple of blockSize
//   1  count pixels
//   2  count runs, each a repeat count, then a pixel
//   3  a shared last sample, then count pixels without their last sample
//   4  a shared last sample, then count runs of pixels without it
// Blocks are the multiples of blockSize counted from the start of the file,
// and a packet header never starts on a block's last byte: that byte is
// skipped. A row's packets fill it exactly.
//
// 12-bit samples become 8-bit ones thus: 0 to 2047 are divided by 8, 2048
// to 3071 become 255, 3072 and above become 0.
//
// The written form: one tile as large as the picture, plain 8-bit samples
// (storage 2), blockSize 1024; the header fills 1024 bytes (the tile table's
// one entry, then zeros), the rows follow from 1024, and zeros pad the file
// to a multiple of 1024.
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

enum : uint32_t {
    pixarMagic = 59520u,  // 0x0000E880
    pixarVersion = 1,
    pixarVersionOffset = 4,
    pixarReservedAfterVersion = 410,
    pixarHeightOffset = 416,
    pixarWidthOffset = 418,
    pixarTileHeightOffset = 420,
    pixarTileWidthOffset = 422,
    pixarChannelMaskOffset = 424,
    pixarStorageOffset = 426,
    pixarBlockSizeOffset = 428,
    pixarHeaderWordsOffset = pixarHeightOffset,  // the seven words, in the order above
    pixarHeaderWordsEnd = 430,
    pixarReservedAfterWords = 82,
    pixarTileTableOffset = 512,
    pixarTileEntrySize = 8,
    pixarTileByteCountOffset = 4,  // within an entry, after the data offset
    pixarHeaderSize = 1024,        // also the fill unit of a written file
    // The written form.
    pixarWrittenDataOffset = 1024,
    pixarReservedAfterEntry = 504,  // from the one entry's end to 1024
    pixarWrittenBlockSize = 1024,
    pixarWrittenStorage = 2,  // 8-bit samples, plain rows
};

// storage bits, and the channel mask's bits
enum : int32_t { storageWideSamples = 1, storagePlainRows = 2, storageMax = 3, channelMaskBits = 0xF };

// The packet type is the header word's top four bits; the low twelve hold
// the item count less one.
enum PacketType : uint32_t {
    PacketBlockEnd = 0,          // skip to the next block boundary
    PacketPixels = 1,            // count whole pixels
    PacketRuns = 2,              // count runs: a repeat count, then a pixel
    PacketPixelsSharedLast = 3,  // a shared last sample, then count pixels without it
    PacketRunsSharedLast = 4,    // a shared last sample, then count runs without it
};
enum : uint32_t { packetCountMask = 4095, packetTypeShift = 12 };
// The most bytes one packet spans: the skipped last byte of a block, the
// header, then 4096 runs of a 16-bit repeat count and an 8-byte pixel.
enum : int32_t { packetBytesMax = 1 + 2 + 4096 * (2 + 8) };

// The largest picture the plug-in reads or writes: the host's image fields
// and the walk's tile and band edges are int16.
enum : int32_t { pictureSideMax = 32767 };

// Whether a picture of that size can be exchanged with a host: 1 to
// pictureSideMax rows and columns.
inline bool PictureSidesFit(int64_t width, int64_t height) {
    return width >= 1 && height >= 1 && width <= pictureSideMax && height <= pictureSideMax;
}

// Where the tile-table entry of a tile lies, by its row-major index.
inline int64_t PixarTileEntryOffset(int64_t index) { return pixarTileTableOffset + pixarTileEntrySize * index; }

// For programs that make or take files apart in memory (the plug-in itself
// reads and writes through the file library, value by value).

// The header's values as the file stores them, any of them possibly invalid.
struct PixarHeaderWords {
    uint32_t magic;
    uint16_t version;
    uint16_t height;
    uint16_t width;
    uint16_t tileHeight;
    uint16_t tileWidth;
    uint16_t channelMask;
    uint16_t storage;
    uint16_t blockSize;
};

inline uint32_t PixarGet16(const uint8_t* at) { return (uint32_t)at[0] | ((uint32_t)at[1] << 8); }
inline uint32_t PixarGet32(const uint8_t* at) { return PixarGet16(at) | (PixarGet16(at + 2) << 16); }
inline void PixarPut16(uint8_t* at, uint32_t value) {
    at[0] = (uint8_t)(value & 0xFF);
    at[1] = (uint8_t)((value >> 8) & 0xFF);
}
inline void PixarPut32(uint8_t* at, uint32_t value) {
    PixarPut16(at, value & 0xFFFF);
    PixarPut16(at + 2, value >> 16);
}

// Lays the magic, the version and the seven words out in the first
// pixarTileTableOffset bytes of header; the reserved bytes are left as
// they are.
inline void PixarPutHeader(uint8_t* header, const PixarHeaderWords* words) {
    PixarPut32(header, words->magic);
    PixarPut16(header + pixarVersionOffset, words->version);
    PixarPut16(header + pixarHeightOffset, words->height);
    PixarPut16(header + pixarWidthOffset, words->width);
    PixarPut16(header + pixarTileHeightOffset, words->tileHeight);
    PixarPut16(header + pixarTileWidthOffset, words->tileWidth);
    PixarPut16(header + pixarChannelMaskOffset, words->channelMask);
    PixarPut16(header + pixarStorageOffset, words->storage);
    PixarPut16(header + pixarBlockSizeOffset, words->blockSize);
}

// The values back from a header of at least pixarHeaderWordsEnd bytes.
inline PixarHeaderWords PixarGetHeader(const uint8_t* header) {
    PixarHeaderWords words;
    words.magic = PixarGet32(header);
    words.version = (uint16_t)PixarGet16(header + pixarVersionOffset);
    words.height = (uint16_t)PixarGet16(header + pixarHeightOffset);
    words.width = (uint16_t)PixarGet16(header + pixarWidthOffset);
    words.tileHeight = (uint16_t)PixarGet16(header + pixarTileHeightOffset);
    words.tileWidth = (uint16_t)PixarGet16(header + pixarTileWidthOffset);
    words.channelMask = (uint16_t)PixarGet16(header + pixarChannelMaskOffset);
    words.storage = (uint16_t)PixarGet16(header + pixarStorageOffset);
    words.blockSize = (uint16_t)PixarGet16(header + pixarBlockSizeOffset);
    return words;
}

// What a header's words must hold, field by field, for the plug-in to read
// the file: the reader's tests, and the client's messages, are these.
// A tile side of 1 up to the picture's.
inline bool PixarTileSideValid(int64_t tile, int64_t side) { return tile >= 1 && tile <= side; }
// At least one of the mask's low four bits.
inline bool PixarChannelMaskValid(int64_t mask) { return (mask & channelMaskBits) != 0; }
inline bool PixarStorageValid(int64_t storage) { return storage >= 0 && storage <= storageMax; }
// Packet-encoded rows are laid out in blocks, and need a block size.
inline bool PixarBlockSizeValid(int64_t storage, int64_t blockSize) {
    return (storage & storagePlainRows) != 0 || (blockSize >= 1 && blockSize <= 0xFFFF);
}

// What is wrong with a header: the plug-in refuses a file with any fault
// (errBadFile), reads the first one with none.
enum PixarHeaderFault : uint32_t {
    pixarHeaderSound = 0,
    pixarFaultShortFile,     // shorter than the header's fixed part (pixarTileTableOffset)
    pixarFaultMagic,         // not pixarMagic
    pixarFaultPictureSides,  // a side of 0, or above pictureSideMax
    pixarFaultTileHeight,    // not 1 to the height
    pixarFaultTileWidth,     // not 1 to the width
    pixarFaultChannelMask,   // none of the mask's low four bits
    pixarFaultStorage,       // above storageMax
    pixarFaultBlockSize,     // packet-encoded rows without a block size
};

// The first fault of a file's header words, fileSize bytes long (below 0
// when unknown), taking the picture's size before its tiles'; a short file
// has no words to look at.
inline PixarHeaderFault PixarGetHeaderFault(const PixarHeaderWords* words, int64_t fileSize) {
    if (fileSize >= 0 && fileSize < (int64_t)pixarTileTableOffset) return pixarFaultShortFile;
    if (words->magic != pixarMagic) return pixarFaultMagic;
    if (!PictureSidesFit(words->width, words->height)) return pixarFaultPictureSides;
    if (!PixarTileSideValid(words->tileHeight, words->height)) return pixarFaultTileHeight;
    if (!PixarTileSideValid(words->tileWidth, words->width)) return pixarFaultTileWidth;
    if (!PixarChannelMaskValid(words->channelMask)) return pixarFaultChannelMask;
    if (!PixarStorageValid(words->storage)) return pixarFaultStorage;
    if (!PixarBlockSizeValid(words->storage, words->blockSize)) return pixarFaultBlockSize;
    return pixarHeaderSound;
}

// A tile-table entry: at entry, the tile's data offset and byte count.
inline void PixarPutTileEntry(uint8_t* entry, uint32_t dataOffset, uint32_t byteCount) {
    PixarPut32(entry, dataOffset);
    PixarPut32(entry + pixarTileByteCountOffset, byteCount);
}
inline uint32_t PixarGetTileDataOffset(const uint8_t* entry) { return PixarGet32(entry); }
