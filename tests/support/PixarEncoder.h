// Builds Pixar files in memory for tests: any header (valid or not), any
// tile layout, any packet sequence, and honest encodings of whole pictures,
// with the pixels a reader must deliver for them worked out independently.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "PixarFormat.h"

namespace pxr::testkit {

using Bytes = std::vector<uint8_t>;

inline constexpr size_t kHeaderSize = pixarHeaderSize;

// Every value the header stores, as stored: any of them may be invalid. By
// default the smallest valid picture: one 8-bit gray pixel, plain.
struct Header : PixarHeaderWords {
    Header() : PixarHeaderWords{pixarMagic, pixarVersion, 1, 1, 1, 1, 8, pixarWrittenStorage, pixarWrittenBlockSize} {}
};

// The mask a writer uses for n channels: 8, 12, 14, 15.
uint16_t ChannelMaskFor(int planes);
// storage: bit 0 for 12-bit samples in 16-bit words, bit 1 for plain rows.
uint16_t StorageFor(bool wide, bool encoded);

// Little-endian values at an offset; the vector grows (with zeros) to fit.
void Put8(Bytes& file, size_t offset, uint8_t value);
void Put16(Bytes& file, size_t offset, uint16_t value);
void Put32(Bytes& file, size_t offset, uint32_t value);
void Append16(Bytes& file, uint16_t value);
void Append32(Bytes& file, uint32_t value);

// Magic, version and the seven header words into the bytes before the tile
// table (reserved bytes zero); the file grows to reach the table.
void WriteHeader(Bytes& file, const Header& header);
// A file of exactly size bytes (at least up to the tile table) holding only
// the header.
Bytes HeaderFile(const Header& header, size_t size = kHeaderSize);

// The FastWrite calls in which the plug-in writes a header, in order: one
// for each value, and each reserved area as a zero fill.
struct HeaderWrite {
    int64_t bytes;
    bool zeros;  // a chunk of a zero fill
};
std::vector<HeaderWrite> HeaderWrites();
// A zero fill's FastWrite calls: 32 bytes at a time, the rest last.
std::vector<int64_t> ZeroFillWrites(int64_t count);

// Tile-table entry of a tile index (row-major): data offset and byte count.
size_t TileEntryOffset(size_t index);
void SetTileEntry(Bytes& file, size_t index, uint32_t offset, uint32_t byteCount = 0);

// Appends packets to the end of a file, so that it knows every byte's
// absolute position, which the block rule depends on.
class PacketWriter {
public:
    struct Run {
        uint32_t repeat = 0;             // the pixel is written repeat + 1 times
        std::vector<uint16_t> pixel;     // a whole pixel; shared-last forms drop its last sample
    };

    PacketWriter(Bytes& file, int planes, bool wide, uint32_t blockSize);

    int sampleWidth() const { return wide_ ? 2 : 1; }
    int pixelBytes() const { return planes_ * sampleWidth(); }
    size_t position() const { return file_.size(); }

    // Raw pieces; no rule is applied.
    PacketWriter& Word(uint16_t value);
    PacketWriter& Byte(uint8_t value);
    PacketWriter& Raw(std::span<const uint8_t> bytes);
    PacketWriter& Sample(uint16_t value);          // a byte, or a 16-bit word when wide
    PacketWriter& Samples(std::span<const uint16_t> values);
    PacketWriter& Repeat(uint32_t repeat);         // R: a byte, or a word when wide
    PacketWriter& Header(uint32_t type, uint32_t count);  // (type << 12) | (count - 1), count 1..4096

    // The block rule: a header may not start on a block's last byte, so a
    // filler byte goes there.
    PacketWriter& AlignForHeader();

    // Whole packets, each aligned for its header first.
    PacketWriter& BlockEnd();  // then filler up to the next block boundary
    PacketWriter& Pixels(std::span<const uint16_t> pixels);
    PacketWriter& Runs(std::span<const Run> runs);
    PacketWriter& PixelsSharedLast(uint16_t shared, std::span<const uint16_t> pixels);
    PacketWriter& RunsSharedLast(uint16_t shared, std::span<const Run> runs);

    // An honest encoding of one stored row of whole pixels: runs where pixels
    // repeat, literal pixels elsewhere, the shared-last forms where the last
    // channel stays the same through a packet.
    PacketWriter& EncodeRow(std::span<const uint16_t> row);

    // Packets written so far, by type.
    std::array<int64_t, 5> packets{};

    // What the block rule's filler and a block end's padding are made of:
    // not zeros, so a reader that fails to skip them reads nonsense.
    static constexpr uint8_t kFiller = 0xA5;

private:
    void Count(uint32_t type);
    void WritePixel(std::span<const uint16_t> pixel, bool dropLast);

    Bytes& file_;
    int planes_;
    bool wide_;
    uint32_t blockSize_;
};

// A picture as a writer has it: rows top to bottom, samples interleaved.
// For 8-bit pictures samples are 0..255; 12-bit pictures may hold any
// 16-bit value (the file stores the word as it is).
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t planes = 1;
    bool wide = false;
    std::vector<uint16_t> samples;

    Picture() = default;
    Picture(int32_t w, int32_t h, int32_t p, bool isWide);
    uint16_t& at(int32_t x, int32_t y, int32_t c);
    uint16_t at(int32_t x, int32_t y, int32_t c) const;
};

struct EncodeOptions {
    bool encoded = true;
    int32_t tileWidth = 0;   // 0: the picture's width
    int32_t tileHeight = 0;  // 0: the picture's height
    uint16_t blockSize = 1024;
    uint16_t channelMask = 0;  // 0: ChannelMaskFor(planes)
    uint16_t version = 1;
    // Sample stored beyond the picture's right edge (and below its bottom).
    uint16_t outside = 0;
    // Also store the bottom tiles' rows that lie below the picture.
    bool fullBottomTiles = false;
    // Start every Nth stored row (1: each) with a block-end packet.
    int blockEndEveryRows = 0;
    // Lay the tiles' data out in the file in reverse order.
    bool reverseTiles = false;
};

struct EncodedFile {
    Bytes bytes;
    Header header;
    int32_t tilesAcross = 0;
    int32_t tilesDown = 0;
    std::vector<uint32_t> tileOffsets;  // per tile, row-major
    std::vector<uint32_t> tileSizes;
    std::array<int64_t, 5> packets{};   // packets of each type in the file
};

// A valid file holding the picture with the chosen layout.
EncodedFile EncodePicture(const Picture& picture, const EncodeOptions& options = {});

// The 8-bit sample a reader must deliver for a stored sample.
uint8_t ExpectedSample(uint16_t stored, bool wide);
// The whole picture as a reader must deliver it: width * planes bytes a row.
Bytes ReferenceDecode(const Picture& picture);

// The picture's samples as 16-bit words in the machine's byte order, two
// bytes a sample: what the deep build hands over for a 12-bit file.
Bytes StoredWords(const Picture& picture);

// A picture of side x side pixels (planes channels, 8-bit, packet-encoded)
// in one-column tiles as tall as the picture, every entry of the tile table
// pointing at the same tile: a file of a few hundred kilobytes whose one
// tile row is the whole picture. Its rows are a gradient, the same in every
// column: row y's samples are y * 255 / (side - 1), minus 64 c for channel
// c (modulo 256), and 255 for an alpha channel.
Bytes ColumnTilesFile(int32_t side, int planes);

// A deterministic test picture mixing flat areas (runs), gradients, noise
// and stretches where the last channel stays constant, so that an honest
// encoding uses every packet type. 12-bit pictures cover the whole 16-bit
// range, the values above 2047 included.
Picture MakeTestPicture(int32_t width, int32_t height, int32_t planes, bool wide, uint32_t seed = 1);

}  // namespace pxr::testkit
