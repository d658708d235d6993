/*
 * Builds a table of named test files, where an entry holds a closure that makes its bytes when
 * called, so listing the cases encodes nothing. Readable cases pair EncodePicture's output with
 * the very picture that went in. Malformed ones take a good encoding and damage one aspect of it,
 * or start from no bytes at all, and carry the error code instead of a picture. FileCases joins
 * the two lists and keeps the result.
 */
#include "FileCases.h"

#include "ErrorCodes.h"

namespace pxr::testkit {
namespace {

// Moving the bytes out leaves file.tilesAcross intact, so it can still be read in the same
// initializer.
MadeFile Readable(const Picture& picture, const EncodeOptions& options) {
    EncodedFile file = EncodePicture(picture, options);
    return MadeFile{std::move(file.bytes), picture, file.tilesAcross};
}

MadeFile Malformed(Bytes bytes) { return MadeFile{std::move(bytes), Picture{}, 0}; }

// Every storage, sample width and channel count, in one tile and in 16 x 8
// tiles over 37 x 29, so that the edge tiles are partial.
void AddMatrix(std::vector<FileCase>& cases) {
    // Makes 2 x 2 x 4 x 2 = 32 cases. The tiled ones have 3 x 4 tiles, the last column 5 pixels
    // wide (37 - 32) and the last row 5 high (29 - 24).
    for (bool encoded : {false, true})
        for (bool wide : {false, true})
            for (int32_t planes = 1; planes <= 4; ++planes)
                for (bool tiled : {false, true}) {
                    const std::string name = std::string(encoded ? "Encoded" : "Plain") + (wide ? "12bit" : "8bit") +
                                             std::to_string(planes) + "ch" + (tiled ? "Tiled" : "OneTile");
                    // Captures by value because the closure runs long after the loop variables are
                    // gone.
                    cases.push_back({name, noError, [=] {
                                         EncodeOptions options;
                                         options.encoded = encoded;
                                         if (tiled) options.tileWidth = 16, options.tileHeight = 8;
                                         return Readable(MakeTestPicture(37, 29, planes, wide, 11 + planes), options);
                                     }});
                }
}

// layout edits a default EncodeOptions when the case is made, so a case states just what differs
// from one encoded tile with 1024-byte blocks.
void AddLayout(std::vector<FileCase>& cases, std::string name, int32_t width, int32_t height, int32_t planes,
               bool wide, std::function<void(EncodeOptions&)> layout) {
    cases.push_back({std::move(name), noError, [=] {
                         EncodeOptions options;
                         layout(options);
                         return Readable(MakeTestPicture(width, height, planes, wide, 3), options);
                     }});
}

void AddLayouts(std::vector<FileCase>& cases) {
    // With one-byte blocks any position is a block's last byte, so a filler byte precedes each
    // packet header.
    AddLayout(cases, "BlockSizeOne", 23, 9, 3, false, [](EncodeOptions& o) { o.blockSize = 1; });
    AddLayout(cases, "BlockSizeTwo", 23, 9, 2, true, [](EncodeOptions& o) { o.blockSize = 2; });
    AddLayout(cases, "BlockSizeSeven", 31, 17, 4, true,
              [](EncodeOptions& o) { o.blockSize = 7, o.tileWidth = 8, o.tileHeight = 4; });
    AddLayout(cases, "BlockEndEveryRow", 40, 12, 3, false,
              [](EncodeOptions& o) { o.blockSize = 64, o.blockEndEveryRows = 1; });
    // Block ends come before stored rows 0, 5 and 10, and each pads the file to the next multiple
    // of 65535.
    AddLayout(cases, "BlockEndsInLargeBlocks", 40, 12, 1, true,
              [](EncodeOptions& o) { o.blockSize = 65535, o.blockEndEveryRows = 5; });
    // Gives 4 x 4 tiles, with tile 15's data first in the file and tile 0's last, so a reader has
    // to follow the table's offsets.
    AddLayout(cases, "TilesInReverseOrder", 50, 40, 3, true,
              [](EncodeOptions& o) { o.tileWidth = 13, o.tileHeight = 11, o.reverseTiles = true; });
    // The bottom tiles start at row 30 and hold 10 picture rows, then 5 rows of the value 7. The
    // right-hand tiles also have 10 columns of 7s, and none of them may reach the delivered
    // picture.
    AddLayout(cases, "BottomTilesStoredInFull", 50, 40, 2, false, [](EncodeOptions& o) {
        o.tileWidth = 20, o.tileHeight = 15, o.fullBottomTiles = true, o.outside = 7;
    });
    AddLayout(cases, "OnePixelTiles", 9, 7, 3, false, [](EncodeOptions& o) { o.tileWidth = 1, o.tileHeight = 1; });
    AddLayout(cases, "OnePixelPicture", 1, 1, 4, true, [](EncodeOptions&) {});
    AddLayout(cases, "OneRow", 300, 1, 3, false, [](EncodeOptions& o) { o.tileWidth = 64; });
    AddLayout(cases, "OneColumn", 1, 300, 2, true, [](EncodeOptions& o) { o.tileHeight = 64; });
    // One-pixel-wide tiles give 70 table entries, and the tile data has to start after the last of
    // them.
    AddLayout(cases, "TableRunsPastOffset1024", 70, 3, 1, false, [](EncodeOptions& o) { o.tileWidth = 1; });
    // Mask 9 sets bits 0 and 3, still two channels, where ChannelMaskFor would give 12.
    AddLayout(cases, "TwoMaskBitsApart", 20, 20, 2, false, [](EncodeOptions& o) { o.channelMask = 9; });
    AddLayout(cases, "ThreeLowMaskBits", 20, 20, 3, true, [](EncodeOptions& o) { o.channelMask = 7; });
    // Of the low four bits just bit 0 is set, so this is one channel despite the twelve high bits.
    AddLayout(cases, "MaskWithHighBits", 20, 20, 1, false, [](EncodeOptions& o) { o.channelMask = 0xFFF1; });
    // Rows 0 to 2 of a one-channel test picture are a single shade, so 700 equal pixels split into
    // runs of 256, 256 and 188.
    AddLayout(cases, "RunsLongerThanAByteAllows", 700, 3, 1, false, [](EncodeOptions&) {});
    AddLayout(cases, "PlainWithoutBlockSize", 30, 10, 3, true,
              [](EncodeOptions& o) { o.encoded = false, o.blockSize = 0; });
    AddLayout(cases, "VersionSeven", 10, 10, 1, false, [](EncodeOptions& o) { o.version = 7; });
    AddLayout(cases, "WideRowsOneBandPerRow", 20000, 3, 4, false,
              [](EncodeOptions& o) { o.encoded = false, o.tileHeight = 2; });
}

// ------------------------------------------------------- malformed files

Picture Small() { return MakeTestPicture(20, 10, 3, false, 8); }

// Nine tiles, 3 x 3, unless layout changes them; it runs after the tile size is set and can
// override it.
Bytes Encoded(const std::function<void(EncodeOptions&)>& layout = nullptr) {
    EncodeOptions options;
    options.tileWidth = 8;
    options.tileHeight = 4;
    if (layout) layout(options);
    return EncodePicture(Small(), options).bytes;
}

// Rewrites the header over a finished one-tile file. The table and tile data stay as they were, so
// the changed field is what a reader should object to.
Bytes WithHeader(const std::function<void(Header&)>& change) {
    auto file = EncodePicture(Small(), EncodeOptions{});
    change(file.header);
    WriteHeader(file.bytes, file.header);
    return file.bytes;
}

// The first tile's data replaced by hand-made packets.
Bytes WithFirstTile(const std::function<void(PacketWriter&)>& packets) {
    // The old tile data stays in the file, but the table no longer points to it. The writer's 3
    // channels, 8-bit samples and 1024-byte blocks must match what the header says.
    auto file = EncodePicture(Small(), EncodeOptions{});
    const auto at = static_cast<uint32_t>(file.bytes.size());
    PacketWriter writer(file.bytes, 3, false, 1024);
    // Needed for packets that call Header directly. Whole-packet methods align again, which adds
    // nothing here.
    writer.AlignForHeader();
    packets(writer);
    SetTileEntry(file.bytes, 0, at);
    return file.bytes;
}

void AddMalformed(std::vector<FileCase>& cases, std::string name, int16_t code, std::function<Bytes()> bytes) {
    cases.push_back({std::move(name), code, [bytes = std::move(bytes)] { return Malformed(bytes()); }});
}

void AddMalformedFiles(std::vector<FileCase>& cases) {
    AddMalformed(cases, "Empty", errBadFile, [] { return Bytes{}; });
    AddMalformed(cases, "ShorterThanTheHeader", errBadFile, [] {
        auto b = Encoded();
        b.resize(pixarTileTableOffset - 1);
        return b;
    });
    AddMalformed(cases, "NotAPixarFile", errBadFile, [] { return WithHeader([](auto& h) { h.magic = 0x474E5089; }); });
    AddMalformed(cases, "TileHeightZero", errBadFile, [] { return WithHeader([](auto& h) { h.tileHeight = 0; }); });
    AddMalformed(cases, "TileWiderThanThePicture", errBadFile,
                 [] { return WithHeader([](auto& h) { h.tileWidth = 21; }); });
    // 0x30 sets bits 4 and 5 and leaves the four channel bits clear.
    AddMalformed(cases, "NoChannels", errBadFile, [] { return WithHeader([](auto& h) { h.channelMask = 0x30; }); });
    AddMalformed(cases, "UnknownStorage", errBadFile, [] { return WithHeader([](auto& h) { h.storage = 4; }); });
    // Zero is refused here because the rows are encoded; PlainWithoutBlockSize shows it accepted
    // for plain rows.
    AddMalformed(cases, "EncodedWithoutBlockSize", errBadFile,
                 [] { return WithHeader([](auto& h) { h.blockSize = 0; }); });
    // The tile height rises too, so the picture remains one tile; at 10 rows a tile it would need
    // 4000 table entries.
    AddMalformed(cases, "TooTallForTheHost", errBadFile,
                 [] { return WithHeader([](auto& h) { h.height = 40000, h.tileHeight = 40000; }); });
    // Keeps entries 0 to 4 whole and three bytes of entry 5, out of nine.
    AddMalformed(cases, "TableCutShort", errBadFile, [] {
        auto b = Encoded();
        b.resize(PixarTileEntryOffset(5) + 3);
        return b;
    });
    AddMalformed(cases, "TileOffsetPastTheEnd", errBadFile, [] {
        auto b = Encoded();
        SetTileEntry(b, 4, static_cast<uint32_t>(b.size() + 1));
        return b;
    });
    // An offset equal to the file size is a tile with no data, hence end of file; one byte
    // further, as in the case above, makes the entry itself bad.
    AddMalformed(cases, "TileOffsetAtTheEnd", errEndOfFile, [] {
        auto b = Encoded();
        SetTileEntry(b, 4, static_cast<uint32_t>(b.size()));
        return b;
    });
    AddMalformed(cases, "TruncatedInsideTheLastTile", errEndOfFile, [] {
        auto b = Encoded();
        b.resize(b.size() - 3);
        return b;
    });
    AddMalformed(cases, "TruncatedPlainTile", errEndOfFile, [] {
        auto b = Encoded([](auto& o) { o.encoded = false; });
        b.pop_back();
        return b;
    });
    // Uses the raw Header call, since there is no whole-packet method for an unknown type.
    AddMalformed(cases, "PacketType5", errBadFile, [] { return WithFirstTile([](auto& w) { w.Header(5, 1); }); });
    AddMalformed(cases, "PacketType15", errBadFile, [] { return WithFirstTile([](auto& w) { w.Header(15, 4096); }); });
    AddMalformed(cases, "PixelsPastTheRowEnd", errBadFile, [] {
        return WithFirstTile([](auto& w) {
            const std::vector<uint16_t> px(21 * 3, 1);
            w.Pixels(px);
        });
    });
    AddMalformed(cases, "RunPastTheRowEnd", errBadFile, [] {
        return WithFirstTile([](auto& w) {
            // A repeat of 20 means 21 pixels, one more than the row holds.
            const std::vector<PacketWriter::Run> runs = {{20, {1, 2, 3}}};
            w.Runs(runs);
        });
    });
    AddMalformed(cases, "SharedRunsLeftOverAtTheRowEnd", errBadFile, [] {
        return WithFirstTile([](auto& w) {
            // The first run's 20 pixels fill the row, leaving a whole run unread in the packet.
            // The zeros are dropped in favour of the shared 5.
            const std::vector<PacketWriter::Run> runs = {{19, {1, 2, 0}}, {0, {1, 2, 0}}};
            w.RunsSharedLast(5, runs);
        });
    });
    // The last block end's padding finishes the file, so the search for a next header runs out of
    // bytes.
    AddMalformed(cases, "OnlyBlockEndsUntilTheFileEnds", errEndOfFile,
                 [] { return WithFirstTile([](auto& w) { for (int i = 0; i < 3; ++i) w.BlockEnd(); }); });
}

}  // namespace

std::vector<FileCase> ReadableFileCases() {
    std::vector<FileCase> cases;
    AddMatrix(cases);
    AddLayouts(cases);
    return cases;
}

std::vector<FileCase> MalformedFileCases() {
    std::vector<FileCase> cases;
    AddMalformedFiles(cases);
    return cases;
}

// Built once, on the first call, and kept until the program ends, so references to its entries
// stay valid. Calling make on an entry still encodes the file afresh.
const std::vector<FileCase>& FileCases() {
    static const std::vector<FileCase> cases = [] {
        std::vector<FileCase> all = ReadableFileCases();
        for (FileCase& c : MalformedFileCases()) all.push_back(std::move(c));
        return all;
    }();
    return cases;
}

}  // namespace pxr::testkit
