// ReadContinue and ReadFinish: the band areas of a walk over tiles that do
// not divide the picture, progress, cancelling, a failing or interfering
// host, the tile table's failures, and what is held afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "BuildUnderTest.h"
#include "ErrorCodes.h"
#include "ReadHost.h"
#include "Selectors.h"

namespace {

using pxr::FaultPoint;
using pxr::testkit::Bytes;
using pxr::testkit::EncodeOptions;
using pxr::testkit::MakeTestPicture;
using pxr::testkit::Picture;
using readtest::Progress;
using readtest::ReadHost;

struct Area {
    int16_t top, left, bottom, right;
    bool operator==(const Area&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Area& a) {
    return os << "(" << a.top << "," << a.left << "," << a.bottom << "," << a.right << ")";
}

std::vector<Area> Areas(const ReadHost& host) {
    std::vector<Area> areas;
    for (const auto& band : host.bands) areas.push_back({band.area.top, band.area.left, band.area.bottom, band.area.right});
    return areas;
}

EncodeOptions Tiles(int32_t width, int32_t height, bool encoded = false) {
    EncodeOptions o;
    o.tileWidth = width;
    o.tileHeight = height;
    o.encoded = encoded;
    return o;
}

// 250 x 150 in 100 x 64 tiles: three tile columns, the last 50 wide, and
// three tile rows, the last 22 high.
TEST(TileWalk, BandsOfTilesThatDoNotDivideThePicture) {
    const Picture picture = MakeTestPicture(250, 150, 3, false, 5);
    EncodeOptions options = Tiles(100, 64);
    options.outside = 201;
    const auto file = pxr::testkit::EncodePicture(picture, options);
    ReadHost host;
    host.SetFile(file.bytes);
    const auto codes = host.Read();
    ASSERT_EQ(codes.start, noError);
    EXPECT_EQ(codes.resume, noError);

    const std::vector<Area> expected = {
        {0, 0, 64, 100},    {0, 100, 64, 200},    {0, 200, 64, 250},    {64, 0, 128, 100},    {64, 100, 128, 200},
        {64, 200, 128, 250}, {128, 0, 150, 100}, {128, 100, 150, 200}, {128, 200, 150, 250}};
    EXPECT_EQ(Areas(host), expected);
    EXPECT_EQ(host.advanceCalls, 9);
    // The walk ends on the empty band below the picture.
    EXPECT_EQ((Area{host.block().area.top, host.block().area.left, host.block().area.bottom, host.block().area.right}),
              (Area{150, 0, 150, 100}));
    EXPECT_EQ(host.pixelBuffer(), nullptr);
    EXPECT_EQ(host.Assemble(), pxr::testkit::ExpectedRead(picture));

    // Rows are whole stored tile rows: beyond the right edge of the last
    // tile column lie the file's own samples for the columns past 250.
    for (size_t i : {2u, 5u, 8u}) {
        const auto& band = host.bands[i];
        EXPECT_EQ(band.rowStride, 300);
        for (int r = 0; r < band.area.bottom - band.area.top; ++r)
            for (int x = 50; x < 100; ++x)
                ASSERT_EQ(band.rows[static_cast<size_t>(r) * 300 + x * 3], 201) << "band " << i << " row " << r;
    }
    EXPECT_TRUE(host.violations.empty());
}

TEST(TileWalk, ProgressCountsEveryRowReadUpToTheTotal) {
    const Picture picture = MakeTestPicture(250, 150, 1, false);
    ReadHost host;
    host.SetFile(pxr::testkit::EncodePicture(picture, Tiles(100, 64)).bytes);
    ASSERT_EQ(host.Read().resume, noError);
    ASSERT_EQ(host.progress.size(), 450u);
    for (size_t i = 0; i < host.progress.size(); ++i)
        ASSERT_EQ(host.progress[i], (Progress{static_cast<int32_t>(i + 1), 450}));
    EXPECT_EQ(host.abortCalls, 450);
}

// Rows wider than 65536 / bandRowsMax split a tile into several bands; the
// decode of a tile goes on across them from the file position.
TEST(TileWalk, SeveralBandsPerTile) {
    const Picture picture = MakeTestPicture(10000, 12, 4, false, 9);
    for (bool encoded : {false, true}) {
        SCOPED_TRACE(encoded ? "encoded" : "plain");
        ReadHost host;
        host.SetFile(pxr::testkit::EncodePicture(picture, Tiles(8192, 5, encoded)).bytes);
        ASSERT_EQ(host.Read().resume, noError);
        const std::vector<Area> expected = {
            {0, 0, 2, 8192},   {2, 0, 4, 8192},   {4, 0, 5, 8192},   {0, 8192, 2, 10000}, {2, 8192, 4, 10000},
            {4, 8192, 5, 10000}, {5, 0, 7, 8192}, {7, 0, 9, 8192},   {9, 0, 10, 8192},    {5, 8192, 7, 10000},
            {7, 8192, 9, 10000}, {9, 8192, 10, 10000}, {10, 0, 12, 8192}, {10, 8192, 12, 10000}};
        EXPECT_EQ(Areas(host), expected);
        EXPECT_EQ(host.Assemble(), pxr::testkit::ExpectedRead(picture));
    }
}

// Of the bottom tile row only the rows inside the picture are read, whatever
// the file stores below them.
TEST(TileWalk, RowsBelowThePictureAreNotRead) {
    const Picture picture = MakeTestPicture(40, 150, 2, true, 3);
    for (int variant = 0; variant < 4; ++variant) {
        const bool encoded = variant & 1;
        SCOPED_TRACE(variant);
        EncodeOptions options = Tiles(16, 64, encoded);
        options.fullBottomTiles = variant & 2;
        options.outside = 0xFFFF;
        ReadHost host;
        host.SetFile(pxr::testkit::EncodePicture(picture, options).bytes);
        ASSERT_EQ(host.Read().resume, noError);
        EXPECT_EQ(host.Assemble(), pxr::testkit::ExpectedRead(picture));
        EXPECT_EQ(host.progress.back().done, 3 * 150);
    }
}

TEST(TileWalk, ACancelInTheMiddleOfABand) {
    const Picture picture = MakeTestPicture(20, 30, 1, false);
    ReadHost host;
    host.SetFile(pxr::testkit::EncodePicture(picture, Tiles(20, 10)).bytes);
    host.abortAt = 14;  // the fourth row of the second band
    ASSERT_EQ(host.Call(selectorReadPrepare), noError);
    ASSERT_EQ(host.Call(selectorReadStart), noError);
    EXPECT_EQ(host.Call(selectorReadContinue), errUserCancelled);
    EXPECT_EQ(host.advanceCalls, 1);
    EXPECT_EQ(host.progress.back(), (Progress{13, 30}));
    EXPECT_EQ(host.progress.size(), 13u);
    EXPECT_NE(host.pixelBuffer(), nullptr) << "a stopped walk keeps the buffer";
    // The band's first three rows are in the buffer, the rest cleared.
    const auto* buffer = static_cast<const uint8_t*>(host.pixelBuffer());
    const auto expected = pxr::testkit::ExpectedRead(picture);
    EXPECT_EQ(0, std::memcmp(buffer, expected.data() + 10 * 20, 3 * 20));
    for (int i = 3 * 20; i < 10 * 20; ++i) ASSERT_EQ(buffer[i], 0) << i;
    EXPECT_EQ(host.Call(selectorReadFinish), noError);
    EXPECT_EQ(host.liveBuffers(), 0u);
    EXPECT_EQ(host.file().openCount, 0);
}

// A host that reports a failure from advanceProc stops the walk after that
// band; a second ReadContinue goes on with the next band.
TEST(TileWalk, AdvanceFailingThenResuming) {
    const Picture picture = MakeTestPicture(37, 41, 3, true, 4);
    ReadHost host;
    host.SetFile(pxr::testkit::EncodePicture(picture, Tiles(16, 16, true)).bytes);
    host.advanceFailAt = 2;
    host.advanceCode = -4321;
    ASSERT_EQ(host.Call(selectorReadPrepare), noError);
    ASSERT_EQ(host.Call(selectorReadStart), noError);
    EXPECT_EQ(host.Call(selectorReadContinue), -4321);
    EXPECT_EQ(host.advanceCalls, 2);
    EXPECT_EQ(host.Call(selectorReadContinue), noError);
    EXPECT_EQ(host.advanceCalls, 9);
    EXPECT_EQ(host.pixelBuffer(), nullptr);
    EXPECT_EQ(host.Assemble(), pxr::testkit::ExpectedRead(picture));
    // Three tile columns of 41 rows each.
    EXPECT_EQ(host.progress.back(), (Progress{3 * 41, 3 * 41}));
    EXPECT_EQ(host.Call(selectorReadFinish), noError);
}

TEST(TileWalk, TheHostMayEndTheWalkByClearingPixelBuffer) {
    ReadHost host;
    host.SetFile(pxr::testkit::EncodePicture(MakeTestPicture(30, 30, 2, false), Tiles(10, 10)).bytes);
    host.advanceClearAt = 2;
    const auto codes = host.Read();
    EXPECT_EQ(codes.resume, noError);
    EXPECT_EQ(host.advanceCalls, 2);
    EXPECT_EQ(host.liveBuffers(), 0u);
}

// The band's size and address are the plug-in's own: a host that changes
// rowStride or pixelBuffer between calls cannot make it write elsewhere.
TEST(TileWalk, AHostChangingTheBandFieldsCannotMoveTheWrites) {
    const Picture picture = MakeTestPicture(40, 20, 3, false);
    for (int32_t stride : {1, 120 * 50, -120}) {
        SCOPED_TRACE(stride);
        ReadHost host;
        host.SetFile(pxr::testkit::EncodePicture(picture, Tiles(40, 20)).bytes);
        ASSERT_EQ(host.Call(selectorReadPrepare), noError);
        ASSERT_EQ(host.Call(selectorReadStart), noError);
        uint8_t decoy[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        host.block().rowStride = stride;
        host.block().pixelBuffer = decoy;
        // The host, now confused, takes the band from the plug-in's buffer.
        std::vector<uint8_t> taken;
        host.onAdvance = [&] {
            const uint8_t* band = host.state()->bandBuffer;
            taken.assign(band, band + 40 * 20 * 3);
        };
        EXPECT_EQ(host.Call(selectorReadContinue), noError);
        EXPECT_EQ(taken, pxr::testkit::ExpectedRead(picture));
        for (int i = 0; i < 8; ++i) EXPECT_EQ(decoy[i], i + 1);
        EXPECT_EQ(host.Call(selectorReadFinish), noError);
        EXPECT_EQ(host.liveBuffers(), 0u);
    }
}

// A host that points pixelBuffer somewhere without a good ReadStart gets no
// band: the plug-in holds no buffer to fill.
TEST(TileWalk, ContinueWithoutABufferDoesNothing) {
    ReadHost host;
    host.SetFile(pxr::testkit::EncodePicture(MakeTestPicture(8, 8, 1, false)).bytes);
    ASSERT_EQ(host.Call(selectorNone), noError);
    uint8_t decoy[4] = {};
    host.block().pixelBuffer = decoy;
    EXPECT_EQ(host.Call(selectorReadContinue), noError);
    EXPECT_EQ(host.pixelBuffer(), nullptr);
    EXPECT_EQ(host.abortCalls, 0);
    EXPECT_TRUE(host.bands.empty());
}

// A record the host changed under a running read no longer matches the
// buffers: the walk refuses it rather than read by it.
TEST(TileWalk, ARecordChangedUnderTheWalkIsRefused) {
    ReadHost host;
    host.SetFile(pxr::testkit::EncodePicture(MakeTestPicture(20, 20, 1, false), Tiles(10, 10)).bytes);
    ASSERT_EQ(host.Call(selectorReadPrepare), noError);
    ASSERT_EQ(host.Call(selectorReadStart), noError);
    PictureInfo* info = host.info();
    info->tileWidth = 20;  // wider rows than the buffer holds
    info->tilesAcross = 1;
    EXPECT_EQ(host.Call(selectorReadContinue), errBadFile);
    EXPECT_TRUE(host.bands.empty());
    host.block().documentInfo = nullptr;
    EXPECT_EQ(host.Call(selectorReadContinue), errBadFile);
    EXPECT_EQ(host.Call(selectorReadFinish), noError);
    EXPECT_EQ(host.liveBuffers(), 0u);
    EXPECT_EQ(host.file().openCount, 0);
}

TEST(TileWalk, AfterTheWalkAndAfterFinishContinueDoesNothing) {
    ReadHost host;
    host.SetFile(pxr::testkit::EncodePicture(MakeTestPicture(8, 8, 1, false)).bytes);
    ASSERT_EQ(host.Read().resume, noError);
    const auto calls = host.abortCalls;
    EXPECT_EQ(host.Call(selectorReadContinue), noError);
    EXPECT_EQ(host.Call(selectorReadFinish), noError);
    EXPECT_EQ(host.Call(selectorReadContinue), noError);
    EXPECT_EQ(host.abortCalls, calls);
    EXPECT_EQ(host.frees, 2) << "the band buffer and the window";
}

// ------------------------------------------------------ the tile table

// Three one-pixel tiles of a one-row picture, their data anywhere: offset 0
// reads the file's first bytes as pixels.
Bytes ThreeTiles(uint32_t offset0, uint32_t offset1, uint32_t offset2, size_t size) {
    pxr::testkit::Header h;
    h.width = 3, h.height = 1, h.tileWidth = 1, h.tileHeight = 1, h.channelMask = 8, h.storage = 2;
    Bytes file = pxr::testkit::HeaderFile(h, 1024);
    file[1000] = 77;
    file[1023] = 99;
    pxr::testkit::SetTileEntry(file, 0, offset0);
    pxr::testkit::SetTileEntry(file, 1, offset1);
    pxr::testkit::SetTileEntry(file, 2, offset2);
    file.resize(size);
    return file;
}

struct TableCase {
    std::string name;
    Bytes file;
    int16_t code;
    std::vector<uint8_t> delivered;  // the bands' single samples
};

class TileTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(TileTable, LookupOutcome) {
    const TableCase& c = GetParam();
    ReadHost host;
    host.SetFile(c.file);
    const auto codes = host.Read();
    ASSERT_EQ(codes.start, noError);
    EXPECT_EQ(codes.resume, c.code);
    std::vector<uint8_t> delivered;
    for (const auto& band : host.bands) delivered.push_back(band.rows.at(0));
    EXPECT_EQ(delivered, c.delivered);
    EXPECT_EQ(host.liveBuffers(), 0u);
    EXPECT_EQ(host.file().openCount, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, TileTable,
    ::testing::Values(TableCase{"AnywhereInTheFile", ThreeTiles(1023, 1000, 0, 1024), noError, {99, 77, 0x80}},
                      TableCase{"TheSameDataTwice", ThreeTiles(1000, 1000, 1000, 1024), noError, {77, 77, 77}},
                      TableCase{"FileEndsInsideTheTable", ThreeTiles(0, 1, 2, PixarTileEntryOffset(2) + 7), errBadFile, {0x80, 0xE8}},
                      TableCase{"FileEndsRightAfterTheTable", ThreeTiles(0, 1, 2, PixarTileEntryOffset(3)), noError, {0x80, 0xE8, 0}},
                      TableCase{"OffsetPastTheEnd", ThreeTiles(0, 1025, 2, 1024), errBadFile, {0x80}},
                      TableCase{"OffsetAtTheEnd", ThreeTiles(0, 1024, 2, 1024), errEndOfFile, {0x80}},
                      TableCase{"OffsetFarPastTheEnd", ThreeTiles(0xFFFFFFFFu, 1, 2, 1024), errBadFile, {}}),
    [](const auto& info) { return info.param.name; });

// The largest tile table, 32767 x 32767 one-pixel tiles, in a small file:
// the walk reads the tiles whose entries lie in the file and stops at the
// first that does not.
TEST(TileWalk, LargestTableIndexes) {
    ReadHost host;
    pxr::testkit::Header h;
    h.width = 32767, h.height = 32767, h.tileWidth = 1, h.tileHeight = 1, h.channelMask = 8, h.storage = 2;
    host.SetFile(pxr::testkit::HeaderFile(h, 4096));
    host.abortAt = 4096;  // stop long before the 2^30 rows
    const auto codes = host.Read();
    EXPECT_EQ(codes.start, noError);
    EXPECT_EQ(codes.resume, errBadFile) << "the table runs out of the file after the entries it holds";
    EXPECT_EQ(host.advanceCalls, (4096 - pixarTileTableOffset) / pixarTileEntrySize);
    EXPECT_EQ(host.state()->progressTotal, 32767 * 32767);
}

struct LookupFault {
    std::string name;
    FaultPoint point;
    int64_t nth;  // counted from the start of ReadContinue
};

class TileLookupFault : public ::testing::TestWithParam<LookupFault> {};

TEST_P(TileLookupFault, StopsBeforeTheBandsFirstRow) {
    const LookupFault& c = GetParam();
    ReadHost host;
    host.SetFile(pxr::testkit::EncodePicture(MakeTestPicture(8, 8, 1, false)).bytes);
    ASSERT_EQ(host.Call(selectorReadPrepare), noError);
    ASSERT_EQ(host.Call(selectorReadStart), noError);
    host.faults().failPoint = c.point;
    host.faults().failNth = host.faults().Calls(c.point) + c.nth;
    EXPECT_EQ(host.Call(selectorReadContinue), pxr::kInjectedError);
    EXPECT_EQ(host.abortCalls, 0);
    EXPECT_TRUE(host.bands.empty());
    // area still describes the band whose data was not found.
    EXPECT_EQ(host.block().area.top, 0);
    EXPECT_EQ(host.block().area.bottom, 8);
    EXPECT_EQ(host.Call(selectorReadFinish), noError);
    EXPECT_EQ(host.file().openCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, TileLookupFault,
                         ::testing::Values(LookupFault{"SeekToTheEntry", FaultPoint::SetPosition, 1},
                                           LookupFault{"ReadTheOffset", FaultPoint::Read, 1},
                                           LookupFault{"SeekToTheData", FaultPoint::SetPosition, 2}),
                         [](const auto& info) { return info.param.name; });

// A row that fails to decode stops the walk before the next row; the band is
// not delivered, the earlier ones were.
TEST(TileWalk, ABadPacketStopsTheWalkWithoutDeliveringTheBand) {
    const Picture picture = MakeTestPicture(10, 10, 1, false);
    auto file = pxr::testkit::EncodePicture(picture, Tiles(10, 5, true));
    // Replace the second tile with a packet that overruns its row.
    Bytes bad = file.bytes;
    const uint32_t at = static_cast<uint32_t>(bad.size());
    pxr::testkit::PacketWriter(bad, 1, false, 1024).AlignForHeader().Header(1, 11);
    for (int i = 0; i < 11; ++i) bad.push_back(1);
    pxr::testkit::SetTileEntry(bad, 1, at);
    ReadHost host;
    host.SetFile(bad);
    EXPECT_EQ(host.Read().resume, errBadFile);
    EXPECT_EQ(host.advanceCalls, 1);
    EXPECT_EQ(host.progress.size(), 6u) << "the failed row is counted, no row after it";
}

TEST(TileWalk, FileEndingInsideATile) {
    const Picture picture = MakeTestPicture(16, 16, 3, true);
    for (bool encoded : {false, true}) {
        auto file = pxr::testkit::EncodePicture(picture, Tiles(16, 8, encoded));
        Bytes cut = file.bytes;
        cut.resize(file.tileOffsets[1] + file.tileSizes[1] / 2);
        ReadHost host;
        host.SetFile(cut);
        EXPECT_EQ(host.Read().resume, errEndOfFile);
        EXPECT_EQ(host.advanceCalls, 1);
        EXPECT_EQ(host.liveBuffers(), 0u);
    }
}

TEST(ReadFinish, ReleasesOnlyWhatIsHeldAndMayComeTwice) {
    ReadHost host;
    host.SetFile(pxr::testkit::EncodePicture(MakeTestPicture(8, 8, 1, true)).bytes);
    ASSERT_EQ(host.Call(selectorReadPrepare), noError);
    ASSERT_EQ(host.Call(selectorReadStart), noError);
    // The deep build's bands hold the stored rows: no 12-bit row of its own.
    const int held = pxr::testkit::kDeepBuild ? 2 : 3;
    EXPECT_EQ(host.liveBuffers(), static_cast<size_t>(held)) << "the band buffer, the 12-bit row and the window";
    EXPECT_EQ(host.Call(selectorReadFinish), noError);
    EXPECT_EQ(host.frees, held);
    EXPECT_EQ(host.file().openCount, 0);
    EXPECT_EQ(host.Call(selectorReadFinish), noError);
    EXPECT_EQ(host.frees, held);
    EXPECT_NE(host.documentInfo(), nullptr) << "the document keeps its record";
    EXPECT_TRUE(host.violations.empty());
}

}  // namespace
