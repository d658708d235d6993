/*
 * Builds Pixar files in memory, well formed or deliberately odd, along with the bytes a reader
 * should deliver from them. EncodePicture writes the header, reserves the tile table, appends the
 * tiles' data and enters each tile in the table once its offset and size are known. PacketWriter
 * appends packets to the same growing Bytes and keeps their headers within blocks. MakeTestPicture
 * supplies pictures that lead the row encoder to its different packet types, while ReferenceDecode
 * and StoredWords work out the expected result from the picture alone, without the encoder.
 */
#include "PixarEncoder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace pxr::testkit {

// One bit a channel, filled from bit 3 downwards: two channels give 8 + 4 = 12, three add 2 for
// 14.
uint16_t ChannelMaskFor(int planes) {
    switch (planes) {
        case 1: return 8;
        case 2: return 12;
        case 3: return 14;
        case 4: return 15;
    }
    throw std::invalid_argument("a Pixar picture has 1 to 4 channels");
}

// The plain-rows bit is set when the data is not encoded, so encoded 8-bit files have storage 0.
uint16_t StorageFor(bool wide, bool encoded) {
    return static_cast<uint16_t>((wide ? storageWideSamples : 0) | (encoded ? 0 : storagePlainRows));
}

// Writing past the end grows the file and fills the gap with zeros; the wider writers below rely
// on this.
void Put8(Bytes& file, size_t offset, uint8_t value) {
    if (file.size() < offset + 1) file.resize(offset + 1, 0);
    file[offset] = value;
}

// Low byte first, whatever the machine: 0x1234 is stored as 34 12.
void Put16(Bytes& file, size_t offset, uint16_t value) {
    Put8(file, offset, static_cast<uint8_t>(value & 0xFF));
    Put8(file, offset + 1, static_cast<uint8_t>(value >> 8));
}

void Put32(Bytes& file, size_t offset, uint32_t value) {
    Put16(file, offset, static_cast<uint16_t>(value & 0xFFFF));
    Put16(file, offset + 2, static_cast<uint16_t>(value >> 16));
}

void Append16(Bytes& file, uint16_t value) { Put16(file, file.size(), value); }
void Append32(Bytes& file, uint32_t value) { Put32(file, file.size(), value); }

void WriteHeader(Bytes& file, const Header& header) {
    // PixarPutHeader gets a bare pointer and cannot grow the file, so the room is made first. A
    // longer file keeps its length.
    if (file.size() < pixarTileTableOffset) file.resize(pixarTileTableOffset, 0);
    PixarPutHeader(file.data(), &header);
}

Bytes HeaderFile(const Header& header, size_t size) {
    // The header is written at full length and the file cut afterwards, so a size below the
    // header's gives a truncated header rather than a write past the end.
    Bytes file(std::max<size_t>(size, pixarTileTableOffset), 0);
    WriteHeader(file, header);
    file.resize(size);
    return file;
}

std::vector<int64_t> ZeroFillWrites(int64_t count) {
    std::vector<int64_t> chunks;
    // The comparison is strict so that an exact multiple leaves no empty write: 64 gives 32, 32,
    // and 70 gives 32, 32, 6. A count of 0 gives no writes.
    for (; count > 32; count -= 32) chunks.push_back(32);
    if (count > 0) chunks.push_back(count);
    return chunks;
}

// The sizes of the successive writes that make up the header of a one-tile file; the flag is true
// for zero filling. The order is that of the fields in the file.
std::vector<HeaderWrite> HeaderWrites() {
    std::vector<HeaderWrite> writes;
    auto values = [&](std::initializer_list<int64_t> sizes) {
        for (int64_t size : sizes) writes.push_back({size, false});
    };
    auto zeros = [&](int64_t count) {
        for (int64_t chunk : ZeroFillWrites(count)) writes.push_back({chunk, true});
    };
    values({4, 2});  // magic, version
    zeros(pixarReservedAfterVersion);
    values({2, 2, 2, 2, 2, 2, 2});  // the seven words
    zeros(pixarReservedAfterWords);
    values({4, 4});  // the one tile's offset and byte count
    zeros(pixarReservedAfterEntry);
    return writes;
}

size_t TileEntryOffset(size_t index) { return static_cast<size_t>(PixarTileEntryOffset(static_cast<int64_t>(index))); }

void SetTileEntry(Bytes& file, size_t index, uint32_t offset, uint32_t byteCount) {
    const size_t at = TileEntryOffset(index);
    // Grow before taking data(), since resize may move the bytes. An entry beyond the current end
    // is allowed.
    if (file.size() < at + pixarTileEntrySize) file.resize(at + pixarTileEntrySize, 0);
    PixarPutTileEntry(file.data() + at, offset, byteCount);
}

// ---------------------------------------------------------------- packets

PacketWriter::PacketWriter(Bytes& file, int planes, bool wide, uint32_t blockSize)
    : file_(file), planes_(planes), wide_(wide), blockSize_(blockSize) {
    if (planes < 1 || planes > 4) throw std::invalid_argument("1 to 4 channels");
    // The block size is a divisor in the alignment below, so 0 cannot be accepted.
    if (blockSize < 1) throw std::invalid_argument("packets need a block size of at least 1");
}

PacketWriter& PacketWriter::Word(uint16_t value) {
    Append16(file_, value);
    return *this;
}

PacketWriter& PacketWriter::Byte(uint8_t value) {
    file_.push_back(value);
    return *this;
}

PacketWriter& PacketWriter::Raw(std::span<const uint8_t> bytes) {
    file_.insert(file_.end(), bytes.begin(), bytes.end());
    return *this;
}

// A value too big for a byte is refused rather than cut, which would otherwise put a different
// picture in the file unnoticed.
PacketWriter& PacketWriter::Sample(uint16_t value) {
    if (wide_) return Word(value);
    if (value > 0xFF) throw std::invalid_argument("an 8-bit sample above 255");
    return Byte(static_cast<uint8_t>(value));
}

PacketWriter& PacketWriter::Samples(std::span<const uint16_t> values) {
    for (uint16_t v : values) Sample(v);
    return *this;
}

// The repeat field is as wide as a sample. It counts the copies after the first pixel, so 255
// stands for a run of 256.
PacketWriter& PacketWriter::Repeat(uint32_t repeat) {
    if (repeat > (wide_ ? 0xFFFFu : 0xFFu)) throw std::invalid_argument("repeat count too large");
    return wide_ ? Word(static_cast<uint16_t>(repeat)) : Byte(static_cast<uint8_t>(repeat));
}

PacketWriter& PacketWriter::Header(uint32_t type, uint32_t count) {
    // The count is stored less one, so 0 has no encoding and packetCountMask + 1 is the largest.
    // The type must fit four bits.
    if (type > 15 || count < 1 || count > packetCountMask + 1) throw std::invalid_argument("packet header out of range");
    return Word(static_cast<uint16_t>((type << packetTypeShift) | (count - 1)));
}

PacketWriter& PacketWriter::AlignForHeader() {
    // A two-byte header may not straddle two blocks. With blocks of 1024, position 1023 gets one
    // filler byte and the header starts at 1024; at 1022 it still fits. Header does not do this
    // itself, so whoever writes a header by hand calls this first.
    if (position() % blockSize_ == blockSize_ - 1) Byte(kFiller);
    return *this;
}

// Called by the methods that write whole packets, not by Header, so packets put together by hand
// are not counted.
void PacketWriter::Count(uint32_t type) { ++packets[type]; }

// dropLast leaves out the sample that a shared-last packet has already written once. With one
// channel nothing of the pixel remains.
void PacketWriter::WritePixel(std::span<const uint16_t> pixel, bool dropLast) {
    if (pixel.size() != static_cast<size_t>(planes_)) throw std::invalid_argument("a pixel has one sample per channel");
    Samples(dropLast ? pixel.first(pixel.size() - 1) : pixel);
}

// The rest of the block is filler, so the next packet starts on a boundary. From position 1000 in
// blocks of 1024 the header ends at 1002 and 22 filler bytes follow; from a boundary, a whole
// block is used up.
PacketWriter& PacketWriter::BlockEnd() {
    AlignForHeader();
    Header(PacketBlockEnd, 1);
    while (position() % blockSize_ != 0) Byte(kFiller);
    Count(PacketBlockEnd);
    return *this;
}

// An empty span makes Header throw, as does one of more pixels than a packet can count. Samples
// after the last whole pixel are ignored.
PacketWriter& PacketWriter::Pixels(std::span<const uint16_t> pixels) {
    const size_t count = pixels.size() / planes_;
    AlignForHeader();
    Header(PacketPixels, static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) WritePixel(pixels.subspan(i * planes_, planes_), false);
    Count(PacketPixels);
    return *this;
}

PacketWriter& PacketWriter::Runs(std::span<const Run> runs) {
    AlignForHeader();
    Header(PacketRuns, static_cast<uint32_t>(runs.size()));
    for (const Run& run : runs) {
        Repeat(run.repeat);
        WritePixel(run.pixel, false);
    }
    Count(PacketRuns);
    return *this;
}

// The pixels are passed complete, and their last samples are dropped without being compared with
// shared, so the caller must know that they are equal. Four 3-channel pixels take 1 + 4 * 2 = 9
// samples instead of 12.
PacketWriter& PacketWriter::PixelsSharedLast(uint16_t shared, std::span<const uint16_t> pixels) {
    const size_t count = pixels.size() / planes_;
    AlignForHeader();
    Header(PacketPixelsSharedLast, static_cast<uint32_t>(count));
    Sample(shared);
    for (size_t i = 0; i < count; ++i) WritePixel(pixels.subspan(i * planes_, planes_), true);
    Count(PacketPixelsSharedLast);
    return *this;
}

PacketWriter& PacketWriter::RunsSharedLast(uint16_t shared, std::span<const Run> runs) {
    AlignForHeader();
    Header(PacketRunsSharedLast, static_cast<uint32_t>(runs.size()));
    Sample(shared);
    for (const Run& run : runs) {
        Repeat(run.repeat);
        WritePixel(run.pixel, true);
    }
    Count(PacketRunsSharedLast);
    return *this;
}

// Packets end with the row, since the stretches are found anew for each call. A one-channel row 5
// 5 5 1 2 gives stretches (0,3), (3,1), (4,1): a run packet with repeat 2, then a packet of two
// plain pixels.
PacketWriter& PacketWriter::EncodeRow(std::span<const uint16_t> row) {
    const size_t planes = static_cast<size_t>(planes_);
    const size_t pixelCount = row.size() / planes;
    // One more than the repeat field holds. A longer run is split: 300 equal 8-bit pixels become
    // stretches of 256 and 44.
    const size_t maxRun = wide_ ? 65536 : 256;
    const size_t maxItems = packetCountMask + 1;
    auto pixel = [&](size_t i) { return row.subspan(i * planes, planes); };
    auto same = [&](size_t a, size_t b) { return std::ranges::equal(pixel(a), pixel(b)); };

    // Stretches of identical pixels: (first pixel, length).
    std::vector<std::pair<size_t, size_t>> stretches;
    for (size_t i = 0; i < pixelCount;) {
        size_t n = 1;
        while (i + n < pixelCount && n < maxRun && same(i, i + n)) ++n;
        stretches.emplace_back(i, n);
        i += n;
    }

    // Consecutive runs (length 2 and up) form run packets, consecutive single
    // pixels literal packets; a packet whose pixels all end in the same
    // sample takes the shared-last form.
    for (size_t s = 0; s < stretches.size();) {
        const bool isRun = stretches[s].second >= 2;
        // The first stretch matches isRun by definition, so e ends beyond s and the outer loop
        // moves on.
        size_t e = s;
        while (e < stretches.size() && e - s < maxItems && (stretches[e].second >= 2) == isRun) ++e;
        const uint16_t last = pixel(stretches[s].first)[planes - 1];
        // A single item would gain nothing, as its last sample is written once in either form.
        bool sharedLast = e - s >= 2;
        for (size_t k = s; k < e && sharedLast; ++k) sharedLast = pixel(stretches[k].first)[planes - 1] == last;

        if (isRun) {
            std::vector<Run> runs;
            for (size_t k = s; k < e; ++k) {
                const auto p = pixel(stretches[k].first);
                runs.push_back(Run{static_cast<uint32_t>(stretches[k].second - 1), {p.begin(), p.end()}});
            }
            sharedLast ? RunsSharedLast(last, runs) : Runs(runs);
        } else {
            // These stretches are one pixel long and adjacent, so they form one piece of the row
            // and need no copy.
            const auto span = row.subspan(stretches[s].first * planes, (e - s) * planes);
            sharedLast ? PixelsSharedLast(last, span) : Pixels(span);
        }
        s = e;
    }
    return *this;
}

// ---------------------------------------------------------------- pictures

Picture::Picture(int32_t w, int32_t h, int32_t p, bool isWide)
    : width(w), height(h), planes(p), wide(isWide),
      samples(static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(p), 0) {}

uint16_t& Picture::at(int32_t x, int32_t y, int32_t c) {
    // Samples are interleaved, row by row. In a picture 4 wide with 3 channels, x 1, y 1, c 2 is
    // at (4 + 1) * 3 + 2 = 17. Coordinates are not checked.
    return samples[(static_cast<size_t>(y) * width + x) * planes + c];
}

uint16_t Picture::at(int32_t x, int32_t y, int32_t c) const {
    return samples[(static_cast<size_t>(y) * width + x) * planes + c];
}

// Tiles are numbered by rows from the top left. Options may make the file unusual, with data in
// reverse order, full bottom tiles or another channel mask, without changing the samples inside
// the picture.
EncodedFile EncodePicture(const Picture& picture, const EncodeOptions& options) {
    // A tile size of 0 or less means the whole picture in that direction.
    const int32_t tw = options.tileWidth > 0 ? options.tileWidth : picture.width;
    const int32_t th = options.tileHeight > 0 ? options.tileHeight : picture.height;
    if (picture.width < 1 || picture.height < 1 || picture.width > 65535 || picture.height > 65535 || tw > picture.width ||
        th > picture.height)
        throw std::invalid_argument("picture or tiles out of range");

    EncodedFile out;
    // Rounded up, so a partial last column counts: 250 wide in tiles of 100 gives 349 / 100 = 3.
    out.tilesAcross = (picture.width + tw - 1) / tw;
    out.tilesDown = (picture.height + th - 1) / th;
    out.header.version = options.version;
    out.header.height = static_cast<uint16_t>(picture.height);
    out.header.width = static_cast<uint16_t>(picture.width);
    out.header.tileHeight = static_cast<uint16_t>(th);
    out.header.tileWidth = static_cast<uint16_t>(tw);
    // A mask given in the options goes into the header alone; the data still has picture.planes
    // samples a pixel.
    out.header.channelMask = options.channelMask ? options.channelMask : ChannelMaskFor(picture.planes);
    out.header.storage = StorageFor(picture.wide, options.encoded);
    out.header.blockSize = options.blockSize;

    const size_t tiles = static_cast<size_t>(out.tilesAcross) * static_cast<size_t>(out.tilesDown);
    WriteHeader(out.bytes, out.header);
    // The whole table is reserved before any data is appended; otherwise filling in later entries
    // would overwrite the first tiles.
    out.bytes.resize(std::max(kHeaderSize, TileEntryOffset(tiles)), 0);
    out.tileOffsets.assign(tiles, 0);
    out.tileSizes.assign(tiles, 0);

    std::vector<size_t> order(tiles);
    // Reversing changes where the data lies, not which entry describes it, so a reader has to
    // follow the offsets in the table.
    for (size_t i = 0; i < tiles; ++i) order[i] = options.reverseTiles ? tiles - 1 - i : i;

    const bool wide = picture.wide;
    const size_t planes = static_cast<size_t>(picture.planes);
    int64_t storedRows = 0;
    std::vector<uint16_t> row(static_cast<size_t>(tw) * planes);
    for (size_t index : order) {
        const int32_t top = static_cast<int32_t>(index / out.tilesAcross) * th;
        const int32_t left = static_cast<int32_t>(index % out.tilesAcross) * tw;
        // The bottom tiles stop at the picture's edge unless full ones are asked for: with 150
        // rows in tiles of 64, the last has 22. Columns are not cut in this way; tiles past the
        // right edge are filled up with options.outside.
        const int32_t rows = options.fullBottomTiles ? th : std::min(th, picture.height - top);
        const size_t offset = out.bytes.size();
        // Plain rows do not use the block size, so a 0 in the options becomes 1 here to satisfy
        // the constructor.
        PacketWriter writer(out.bytes, picture.planes, wide, options.blockSize ? options.blockSize : 1);
        for (int32_t y = 0; y < rows; ++y) {
            for (int32_t x = 0; x < tw; ++x)
                for (size_t c = 0; c < planes; ++c) {
                    const bool inside = left + x < picture.width && top + y < picture.height;
                    row[x * planes + c] = inside ? picture.at(left + x, top + y, static_cast<int32_t>(c)) : options.outside;
                }
            if (options.encoded) {
                // storedRows runs on across tiles in the order they are written, so the interval
                // is not restarted for each tile. Row 0 qualifies, which puts a block end before
                // the first row of the file.
                if (options.blockEndEveryRows > 0 && storedRows % options.blockEndEveryRows == 0) writer.BlockEnd();
                writer.EncodeRow(row);
            } else {
                writer.Samples(row);
            }
            ++storedRows;
        }
        for (size_t t = 0; t < out.packets.size(); ++t) out.packets[t] += writer.packets[t];
        out.tileOffsets[index] = static_cast<uint32_t>(offset);
        out.tileSizes[index] = static_cast<uint32_t>(out.bytes.size() - offset);
        SetTileEntry(out.bytes, index, out.tileOffsets[index], out.tileSizes[index]);
    }
    return out;
}

// A square picture in tiles one pixel wide, whose entries point at the same encoded column. The
// data is stored once however many tiles there are, so a small file describes a large picture. A
// side of at least 2 keeps side - 1 from being a zero divisor.
Bytes ColumnTilesFile(int32_t side, int planes) {
    if (side < 2 || side > 65535 || planes < 1 || planes > 4) throw std::invalid_argument("side or planes out of range");
    Header header;
    header.height = static_cast<uint16_t>(side);
    header.width = static_cast<uint16_t>(side);
    header.tileHeight = static_cast<uint16_t>(side);
    header.tileWidth = 1;
    header.channelMask = ChannelMaskFor(planes);
    header.storage = StorageFor(false, true);
    Bytes file;
    WriteHeader(file, header);
    file.resize(std::max(kHeaderSize, TileEntryOffset(static_cast<size_t>(side))), 0);
    const size_t offset = file.size();
    PacketWriter writer(file, planes, false, header.blockSize);
    std::vector<uint16_t> pixel(static_cast<size_t>(planes));
    for (int32_t y = 0; y < side; ++y) {
        // Runs from 0 in the top row to 255 in the bottom one.
        const int32_t level = y * 255 / (side - 1);
        // With 2 or 4 channels the last is constant 255. The others are shifted by 64 a channel
        // and wrap: level 10 in channel 1 is -54 & 255 = 202.
        for (int c = 0; c < planes; ++c)
            pixel[static_cast<size_t>(c)] =
                planes % 2 == 0 && c == planes - 1 ? 255 : static_cast<uint16_t>((level - 64 * c) & 255);
        writer.EncodeRow(pixel);
    }
    const auto size = static_cast<uint32_t>(file.size() - offset);
    for (size_t t = 0; t < static_cast<size_t>(side); ++t) SetTileEntry(file, t, static_cast<uint32_t>(offset), size);
    return file;
}

// The ramp reaches 255 at 2040, so it joins the saturated band without a step; 3072 and any larger
// word, up to 65535, give 0.
uint8_t ExpectedSample(uint16_t stored, bool wide) {
    if (!wide) return static_cast<uint8_t>(stored);
    // Three ranges: a linear eighth, a saturated band, and black above it.
    if (stored <= 2047) return static_cast<uint8_t>(stored / 8);
    if (stored <= 3071) return 255;
    return 0;
}

Bytes ReferenceDecode(const Picture& picture) {
    Bytes out(picture.samples.size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = ExpectedSample(picture.samples[i], picture.wide);
    return out;
}

Bytes StoredWords(const Picture& picture) {
    Bytes out(picture.samples.size() * 2);
    // Copies the words in the machine's byte order, which equals the file's order on little-endian
    // machines.
    std::memcpy(out.data(), picture.samples.data(), out.size());
    return out;
}

// The same arguments give the same picture. The row pattern changes every 4 rows and repeats after
// 16, so a picture of 8 rows has no noise and no plain colour spans.
Picture MakeTestPicture(int32_t width, int32_t height, int32_t planes, bool wide, uint32_t seed) {
    Picture picture(width, height, planes, wide);
    // An xorshift generator stays at 0 once there; the added constant gives seed 0 a usable start.
    uint32_t state = seed * 2654435761u + 12345u;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    // 8-bit values widen to 12 bits; the noise rows of 12-bit pictures also
    // use the saturated and black ranges and the top of the word.
    auto widen = [&](uint32_t v8) { return static_cast<uint16_t>(wide ? v8 * 8 + (v8 & 7) : v8); };
    auto noise = [&]() -> uint16_t {
        const uint32_t r = next();
        if (!wide) return static_cast<uint16_t>(r & 0xFF);
        // The low three bits choose the range and higher bits the value, so the two are not tied
        // together. Five cases in eight stay in the linear range.
        switch (r % 8) {
            case 0: return static_cast<uint16_t>(2048 + (r >> 8) % 1024);
            case 1: return static_cast<uint16_t>(3072 + (r >> 8) % 1024);
            case 2: return static_cast<uint16_t>(r >> 16);
            default: return static_cast<uint16_t>((r >> 8) % 2048);
        }
    };

    const int32_t last = planes - 1;
    for (int32_t y = 0; y < height; ++y) {
        const int32_t kind = (y / 4) % 4;
        // Constant along a row but different in the next. With one channel, the first two patterns
        // consist of this shade alone.
        const uint16_t rowShade = widen((y * 37u + seed) & 0xFF);
        for (int32_t x = 0; x < width; ++x) {
            for (int32_t c = 0; c < planes; ++c) {
                uint16_t v = 0;
                switch (kind) {
                    case 0:  // flat spans, the last channel the row's own: shared-last runs
                        v = c == last ? rowShade : widen(((x / 16) * 53u + c * 91u + y) & 0xFF);
                        break;
                    case 1:  // a gradient over a constant last channel: shared-last pixels
                        v = c == last ? rowShade : widen((x * 5u + c * 40u + y) & 0xFF);
                        break;
                    case 2:  // noise: plain pixels
                        // Draws one value a sample, so changing the order of the loops would
                        // change the pictures made from a given seed.
                        v = noise();
                        break;
                    default:  // flat spans of changing colour: plain runs
                        v = widen(((x / 8) * 29u + c * 71u + y * 3u) & 0xFF);
                        break;
                }
                picture.at(x, y, c) = v;
            }
        }
    }
    return picture;
}

}  // namespace pxr::testkit
