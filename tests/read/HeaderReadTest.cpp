// The header reader: which headers it takes, what it refuses with which
// code, and exactly which fields of the record it fills before a refusal.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ErrorCodes.h"
#include "ReadHost.h"
#include "format/PixarHeader.h"

namespace {

using pxr::FaultPoint;
using pxr::testkit::Header;
using readtest::ReadHost;

// Negative, so it cannot be confused with the unsigned header words, the tile counts or the file
// sizes these tests expect in the record.
constexpr int32_t kUntouched = -7;

// Fills each field that ExpectRecord compares, so a write the reader should not have made shows
// up. The two flags get 0x77 because the expected values for them are just 0 and 1.
PictureInfo Sentinel() {
    PictureInfo p;
    p.height = p.width = p.tileHeight = p.tileWidth = p.tilesDown = p.tilesAcross = kUntouched;
    p.channelMask = p.storage = p.blockSize = kUntouched;
    p.fileSize = kUntouched;
    p.wideSamples = p.encoded = 0x77;
    return p;
}

// Compares field by field with EXPECT, so one run reports all the differences. A field added to
// the record needs a line here, one in Sentinel and one in Reached, or it goes unchecked.
void ExpectRecord(const PictureInfo& got, const PictureInfo& want) {
    EXPECT_EQ(got.height, want.height);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.tileHeight, want.tileHeight);
    EXPECT_EQ(got.tileWidth, want.tileWidth);
    EXPECT_EQ(got.tilesDown, want.tilesDown);
    EXPECT_EQ(got.tilesAcross, want.tilesAcross);
    EXPECT_EQ(got.channelMask, want.channelMask);
    EXPECT_EQ(got.storage, want.storage);
    EXPECT_EQ(got.blockSize, want.blockSize);
    EXPECT_EQ(got.fileSize, want.fileSize);
    EXPECT_EQ(got.wideSamples, want.wideSamples);
    EXPECT_EQ(got.encoded, want.encoded);
}

// One 10 by 20 tile covers the whole picture, which gives 1 tile down and 1 across. Storage 2
// gives narrow samples that are not encoded. Derived's defaults rest on these values, so change
// both together.
Header Valid() {
    Header h;
    h.height = 10;
    h.width = 20;
    h.tileHeight = 10;
    h.tileWidth = 20;
    h.channelMask = 14;
    h.storage = 2;
    h.blockSize = 1024;
    return h;
}

// How far a header reader gets: each stage adds the fields it stores.
enum Stage { kSizeOnly, kSides, kMask, kStorage, kAll };

// The fields a reader works out for the record, as a host finds them there;
// by default those of Valid().
struct Derived {
    int32_t tilesDown = 1, tilesAcross = 1;
    uint8_t wideSamples = 0, encoded = 0;
};

// The record a reader leaves after reaching a stage: the header's words as
// they are stored, the derived fields as given.
PictureInfo Reached(const Header& h, size_t size, Stage stage, const Derived& derived = {}) {
    // Starting from the sentinels makes the fields of later stages part of the expectation: they
    // must still be untouched.
    PictureInfo p = Sentinel();
    // Set for all stages, since the size is recorded even when the file is then refused as too
    // short.
    p.fileSize = static_cast<int64_t>(size);
    // These tests compare stages by order, so the enumerators must stay in the order the reader
    // stores the fields.
    if (stage < kSides) return p;
    p.height = h.height;
    p.width = h.width;
    p.tileHeight = h.tileHeight;
    p.tileWidth = h.tileWidth;
    if (stage < kMask) return p;
    // The masked value is stored before it is tested: 16 leaves 0 in the record and is refused, 31
    // leaves 15 and passes.
    p.channelMask = h.channelMask & 0xF;
    if (stage < kStorage) return p;
    // Stored as read, ahead of the range test, so a refused storage of 4 is still found in the
    // record.
    p.storage = h.storage;
    if (stage < kAll) return p;
    p.wideSamples = derived.wideSamples;
    p.encoded = derived.encoded;
    p.blockSize = h.blockSize;
    p.tilesDown = derived.tilesDown;
    p.tilesAcross = derived.tilesAcross;
    return p;
}

// The defaults describe an accepted file of 1024 bytes, so a row spells out just what differs.
// Rows are brace lists filled by position, so the order of the fields matters.
struct HeaderCase {
    std::string name;
    std::function<void(Header&)> change;
    size_t size = 1024;
    int16_t code = noError;
    Stage stage = kAll;
    Derived derived{};
};

class HeaderTable : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTable, CodeAndRecord) {
    const HeaderCase& c = GetParam();
    Header h = Valid();
    // Rows with nullptr keep Valid() as it is; calling an empty std::function would throw.
    if (c.change) c.change(h);
    ReadHost host;
    // The file is built with at least the whole fixed part and then cut to the wanted size, so a
    // short case holds the true beginning of a valid header and fails for its length alone.
    auto bytes = pxr::testkit::HeaderFile(h, std::max<size_t>(c.size, pixarTileTableOffset));
    bytes.resize(c.size);
    host.SetFile(bytes);
    // The sentinels go in after the open and before the reader runs, so whatever differs from them
    // afterwards was written by ReadPixarHeader.
    InstanceState& s = host.OpenDirect();
    *host.info() = Sentinel();

    ReadPixarHeader(&s);
    EXPECT_EQ(s.result, c.code);
    ExpectRecord(*host.info(), Reached(h, c.size, c.stage, c.derived));
}

std::vector<HeaderCase> HeaderCases() {
    // Makes a change that sets one field through a member pointer. The value is cast to the
    // field's own type, so the same helper serves the 32-bit magic and the narrower words.
    auto set = [](auto field, uint32_t value) {
        return [field, value](Header& h) { h.*field = static_cast<std::remove_reference_t<decltype(h.*field)>>(value); };
    };
    // Tile counts round up: in SmallTiles, 10 rows in tiles of 3 give 4, and 20 columns in tiles
    // of 7 give 3. LargestSides pairs a width of 65535 with a tile as wide, where adding the two
    // before dividing would not fit in 16 bits.
    return {
        {"Valid", nullptr},
        {"ExactlyTheFixedPart", nullptr, pixarTileTableOffset},
        {"OneByteShort", nullptr, pixarTileTableOffset - 1, errBadFile, kSizeOnly},
        {"EmptyFile", nullptr, 0, errBadFile, kSizeOnly},
        {"WrongMagic", set(&Header::magic, 59521), 1024, errBadFile, kSizeOnly},
        {"MagicInTheOtherOrder", set(&Header::magic, 0x80E80000u), 1024, errBadFile, kSizeOnly},
        {"VersionIsNotLookedAt", set(&Header::version, 7)},
        {"TileHeightZero", set(&Header::tileHeight, 0), 1024, errBadFile, kSides},
        {"TileWidthZero", set(&Header::tileWidth, 0), 1024, errBadFile, kSides},
        {"TileTallerThanPicture", set(&Header::tileHeight, 11), 1024, errBadFile, kSides},
        {"TileWiderThanPicture", set(&Header::tileWidth, 21), 1024, errBadFile, kSides},
        {"HeightZero", [](Header& h) { h.height = 0; }, 1024, errBadFile, kSides},
        {"SmallTiles", [](Header& h) { h.tileHeight = 3, h.tileWidth = 7; }, 1024, noError, kAll, {4, 3, 0, 0}},
        {"MaskAboveTheLowBits", set(&Header::channelMask, 16), 1024, errBadFile, kMask},
        {"MaskZero", set(&Header::channelMask, 0), 1024, errBadFile, kMask},
        {"MaskHighBitsDropped", set(&Header::channelMask, 31)},
        {"MaskOneBit", set(&Header::channelMask, 1)},
        {"Storage4", set(&Header::storage, 4), 1024, errBadFile, kStorage},
        {"Storage65535", set(&Header::storage, 65535), 1024, errBadFile, kStorage},
        {"Storage0EncodedNarrow", set(&Header::storage, 0), 1024, noError, kAll, {1, 1, 0, 1}},
        {"Storage1EncodedWide", set(&Header::storage, 1), 1024, noError, kAll, {1, 1, 1, 1}},
        {"Storage3PlainWide", set(&Header::storage, 3), 1024, noError, kAll, {1, 1, 1, 0}},
        {"BlockSizeZeroPasses", set(&Header::blockSize, 0)},
        {"BlockSizeTop", set(&Header::blockSize, 65535)},
        {"TilesDownRoundUp", [](Header& h) { h.height = 100, h.tileHeight = 30, h.width = 64, h.tileWidth = 64; }, 1024,
         noError, kAll, {4, 1, 0, 0}},
        {"LargestSides", [](Header& h) { h.height = 65535, h.tileHeight = 1, h.width = 65535, h.tileWidth = 65535; },
         1024, noError, kAll, {65535, 1, 0, 0}},
    };
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Headers, HeaderTable, ::testing::ValuesIn(HeaderCases()),
                         [](const auto& info) { return info.param.name; });

TEST(HeaderRead, DerivedFields) {
    struct Case {
        uint16_t height, tileHeight, width, tileWidth;
        int32_t down, across;
    };
    // Both directions are covered with and without a remainder: 100 / 30 leaves 10 and so gives 4,
    // while 7 / 7 gives exactly 1. The count of 65535 would not fit a signed 16-bit field.
    for (const Case c : {Case{100, 30, 64, 64, 4, 1}, Case{65535, 1, 1, 1, 65535, 1}, Case{7, 7, 250, 100, 1, 3},
                         Case{150, 64, 9, 2, 3, 5}}) {
        Header h = Valid();
        h.height = c.height, h.tileHeight = c.tileHeight, h.width = c.width, h.tileWidth = c.tileWidth;
        ReadHost host;
        host.SetFile(pxr::testkit::HeaderFile(h));
        InstanceState& s = host.OpenDirect();
        ReadPixarHeader(&s);
        ASSERT_EQ(s.result, noError);
        EXPECT_EQ(host.info()->tilesDown, c.down);
        EXPECT_EQ(host.info()->tilesAcross, c.across);
    }
}

// The table checks the code and the record for this size; this adds that the length is tested
// before any byte is read.
TEST(HeaderRead, AShortFileIsRefusedWithoutARead) {
    ReadHost host;
    host.SetFile(pxr::testkit::HeaderFile(Valid(), pixarTileTableOffset - 1));
    InstanceState& s = host.OpenDirect();
    ReadPixarHeader(&s);
    EXPECT_EQ(s.result, errBadFile);
    EXPECT_EQ(host.faults().Calls(FaultPoint::Read), 0);
}

// A failing library call ends the header with the library's code; a failed
// read gives 0, which ends it at that value's test, except for storage and
// blockSize, whose 0 passes and lets the reader go on to the end.
struct LibraryFailure {
    std::string name;
    FaultPoint point;
    int64_t nth;  // of that point, counted from the header reader's start
    Stage stage;
    std::function<void(PictureInfo&)> adjust;  // what the failed read's 0 changes
};

class HeaderLibraryFailure : public ::testing::TestWithParam<LibraryFailure> {};

TEST_P(HeaderLibraryFailure, TheLibrarysCodeStands) {
    const LibraryFailure& c = GetParam();
    ReadHost host;
    const Header h = Valid();
    host.SetFile(pxr::testkit::HeaderFile(h));
    InstanceState& s = host.OpenDirect();
    *host.info() = Sentinel();
    host.faults().failPoint = c.point;
    // Calls made while opening are already counted, so they are added: if opening had made 2, an
    // nth of 1 would fail the third. This has to come after OpenDirect and before the reader.
    host.faults().failNth = host.faults().Calls(c.point) + c.nth;

    ReadPixarHeader(&s);
    // The injected code must survive even where the failed read's 0 is itself unacceptable, as
    // with the magic or the mask; errBadFile must not replace it.
    EXPECT_EQ(s.result, pxr::kInjectedError);
    PictureInfo want = Reached(h, 1024, c.stage);
    // Applied last, because it overrides fields that Reached filled from the intact header.
    if (c.adjust) c.adjust(want);
    ExpectRecord(*host.info(), want);
}

// The reads run magic, height, width, tileHeight, tileWidth, mask, storage, blockSize, numbered
// from 1. When the height fails, width gets the height's 10, tileHeight the width's 20 and
// tileWidth the tileHeight's 10; a tile of 20 in a height of 0 is then refused. When storage
// fails, its 0 means encoded and narrow, and blockSize picks up the storage word, 2.
INSTANTIATE_TEST_SUITE_P(
    Library, HeaderLibraryFailure,
    ::testing::Values(
        LibraryFailure{"FileSize", FaultPoint::GetFileSize, 1, kSizeOnly, [](PictureInfo& p) { p.fileSize = kUntouched; }},
        LibraryFailure{"FirstSeek", FaultPoint::SetPosition, 1, kSizeOnly, nullptr},
        LibraryFailure{"MagicRead", FaultPoint::Read, 1, kSizeOnly, nullptr},
        LibraryFailure{"SecondSeek", FaultPoint::SetPosition, 2, kSizeOnly, nullptr},
        // A failed read leaves the position where it was, so the next word
        // is read in the place of the one that failed.
        LibraryFailure{"HeightRead", FaultPoint::Read, 2, kSides,
                       [](PictureInfo& p) { p.height = 0, p.width = 10, p.tileHeight = 20, p.tileWidth = 10; }},
        LibraryFailure{"MaskRead", FaultPoint::Read, 6, kMask, [](PictureInfo& p) { p.channelMask = 0; }},
        LibraryFailure{"StorageRead", FaultPoint::Read, 7, kAll,
                       [](PictureInfo& p) { p.storage = 0, p.wideSamples = 0, p.encoded = 1, p.blockSize = 2; }},
        LibraryFailure{"BlockSizeRead", FaultPoint::Read, 8, kAll, [](PictureInfo& p) { p.blockSize = 0; }}),
    [](const auto& info) { return info.param.name; });

// On success the position is just behind blockSize, the last word read, and not at the end of the
// file; code that reads on from here depends on that.
TEST(HeaderRead, LeavesThePositionAfterTheWords) {
    ReadHost host;
    host.SetFile(pxr::testkit::HeaderFile(Valid()));
    InstanceState& s = host.OpenDirect();
    ReadPixarHeader(&s);
    ASSERT_EQ(s.result, noError);
    EXPECT_EQ(FastGetPosition(s.file), pixarHeaderWordsEnd);
}

}  // namespace
