// ReadStart: the picture described to the host, the band layout and
// buffers, the checks on a kept PictureInfo, and what every failure leaves
// held (and ReadFinish then gives back).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "BuildUnderTest.h"
#include "ErrorCodes.h"
#include "ReadHost.h"
#include "Selectors.h"

namespace {

using pxr::FaultPoint;
using pxr::testkit::Header;
using readtest::ReadHost;

Header HeaderOf(uint16_t width, uint16_t height, uint16_t tileWidth, uint16_t tileHeight, uint16_t mask = 14,
                uint16_t storage = 2) {
    Header h;
    h.width = width, h.height = height, h.tileWidth = tileWidth, h.tileHeight = tileHeight;
    h.channelMask = mask, h.storage = storage;
    return h;
}

int16_t Start(ReadHost& host) {
    host.Call(selectorReadPrepare);
    return host.Call(selectorReadStart);
}

// After ReadFinish nothing is held: no buffer, no open file.
void ExpectReleased(ReadHost& host) {
    EXPECT_EQ(host.Call(selectorReadFinish), noError);
    EXPECT_EQ(host.liveBuffers(), 0u);
    EXPECT_EQ(host.file().openCount, 0);
    EXPECT_EQ(host.pixelBuffer(), nullptr);
    EXPECT_TRUE(host.violations.empty()) << host.violations.front();
    if (InstanceState* s = host.state()) {
        EXPECT_EQ(s->bandBufferId, nullptr);
        EXPECT_EQ(s->bandBuffer, nullptr);
        EXPECT_EQ(s->wideRowBufferId, nullptr);
        EXPECT_EQ(s->wideRowBuffer, nullptr);
        EXPECT_EQ(s->windowId, nullptr);
        EXPECT_EQ(s->window, nullptr);
        EXPECT_EQ(s->file, 0);
    }
}

TEST(ReadStart, DescribesAnRgbPictureInTileRows) {
    ReadHost host;
    pxr::testkit::EncodeOptions plain;
    plain.encoded = false;
    plain.tileWidth = 100;
    plain.tileHeight = 64;
    host.SetFile(pxr::testkit::EncodePicture(pxr::testkit::MakeTestPicture(250, 150, 3, false), plain).bytes);
    ASSERT_EQ(Start(host), noError);
    const HostParamBlock& b = host.block();
    const InstanceState& s = *host.state();
    EXPECT_EQ(b.planeCount, 3);
    EXPECT_EQ(b.colorMode, 3);
    EXPECT_EQ(b.imageRows, 150);
    EXPECT_EQ(b.imageColumns, 250);
    EXPECT_EQ(b.bitsPerSample, 8);
    EXPECT_EQ(b.firstPlane, 0);
    EXPECT_EQ(b.lastPlane, 2);
    EXPECT_EQ(b.pixelStride, 3);
    EXPECT_EQ(b.rowStride, 300);
    EXPECT_EQ(b.planeStride, 1);
    EXPECT_EQ(b.area.top, 0);
    EXPECT_EQ(b.area.left, 0);
    EXPECT_EQ(b.area.bottom, 250);  // the width, until the first band is described
    EXPECT_EQ(b.area.right, 0);

    EXPECT_EQ(s.planes, 3);
    EXPECT_EQ(s.rowBytes, 300u);
    EXPECT_EQ(s.storedRowBytes, 300u);
    EXPECT_EQ(s.bandRowsMax, 64u);
    EXPECT_EQ(host.allocations, (std::vector<int32_t>{64 * 300}));
    EXPECT_NE(s.bandBuffer, nullptr);
    EXPECT_EQ(host.pixelBuffer(), s.bandBuffer);
    EXPECT_EQ(s.wideRowBufferId, nullptr);
    EXPECT_EQ(s.file != 0, true);

    // The walk begins at the top left tile, and its progress counts every
    // row of each of the three tile columns.
    ASSERT_EQ(host.Call(selectorReadContinue), noError);
    ASSERT_FALSE(host.bands.empty());
    const Rect16 first = host.bands.front().area;
    EXPECT_EQ(first.top, 0);
    EXPECT_EQ(first.left, 0);
    EXPECT_EQ(first.bottom, 64);
    EXPECT_EQ(first.right, 100);
    ASSERT_FALSE(host.progress.empty());
    EXPECT_EQ(host.progress.front(), (readtest::Progress{1, 3 * 150}));
    EXPECT_EQ(host.progress.back(), (readtest::Progress{3 * 150, 3 * 150}));
    ExpectReleased(host);
}

TEST(ReadStart, ChannelsAndColourModeComeFromHowManyMaskBitsAreSet) {
    struct Case {
        uint16_t mask;
        int16_t planes, mode;
    };
    for (const Case c : {Case{1, 1, 1}, Case{2, 1, 1}, Case{4, 1, 1}, Case{8, 1, 1}, Case{9, 2, 1}, Case{6, 2, 1},
                         Case{12, 2, 1}, Case{7, 3, 3}, Case{14, 3, 3}, Case{11, 3, 3}, Case{15, 4, 3}}) {
        SCOPED_TRACE(c.mask);
        ReadHost host;
        host.SetFile(pxr::testkit::HeaderFile(HeaderOf(10, 10, 10, 10, c.mask)));
        ASSERT_EQ(Start(host), noError);
        EXPECT_EQ(host.block().planeCount, c.planes);
        EXPECT_EQ(host.block().colorMode, c.mode);
        EXPECT_EQ(host.block().pixelStride, c.planes);
        EXPECT_EQ(host.block().lastPlane, c.planes - 1);
        EXPECT_EQ(host.block().rowStride, c.planes * 10);
        ExpectReleased(host);
    }
}

// As many whole rows as fit 65536 bytes, at least one, at most a tile's;
// 12-bit files take a second buffer of one stored row (the deep build's
// bands hold the stored rows instead, twice as long), and packet-encoded
// files a window onto the file of 65536 bytes, or the file's size when
// that is smaller.
TEST(ReadStart, BandHeightAndBuffers) {
    struct Case {
        uint16_t mask, width, tileWidth, tileHeight, storage;
        uint32_t rowBytes, bandRowsMax;
        std::vector<int32_t> allocations;
        size_t fileBytes = 1024;
        std::vector<int32_t> deepAllocations = {};  // 12-bit files in the deep build
    };
    const Case cases[] = {
        {14, 250, 100, 64, 2, 300, 64, {64 * 300}},
        {15, 16384, 16384, 9, 2, 65536, 1, {65536}},
        {15, 16385, 16385, 9, 2, 65540, 1, {65540}},
        {15, 32767, 32767, 9, 2, 131068, 1, {131068}},
        {15, 32767, 32767, 9, 3, 131068, 1, {131068, 262136}, 1024, {262136}},
        {12, 16384, 16384, 1, 2, 32768, 1, {32768}},
        {12, 16384, 16384, 5, 2, 32768, 2, {65536}},
        {8, 1, 1, 9, 2, 1, 9, {9}},
        {8, 3, 3, 9, 1, 3, 9, {27, 6, 1024}, 1024, {54, 1024}},
        {14, 250, 100, 64, 0, 300, 64, {64 * 300, 65535}, 65535},
        {15, 32767, 32767, 9, 1, 131068, 1, {131068, 262136, 65536}, 65537, {262136, 65536}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " wide, storage " + std::to_string(c.storage));
        ReadHost host;
        Header h = HeaderOf(c.width, 64, c.tileWidth, c.tileHeight, c.mask, c.storage);
        host.SetFile(pxr::testkit::HeaderFile(h, c.fileBytes));
        ASSERT_EQ(Start(host), noError);
        const InstanceState& s = *host.state();
        const bool words = pxr::testkit::kDeepBuild && (c.storage & 1) != 0;
        EXPECT_EQ(s.rowBytes, words ? 2 * c.rowBytes : c.rowBytes);
        EXPECT_EQ(s.storedRowBytes, (c.storage & 1) ? 2 * c.rowBytes : c.rowBytes);
        EXPECT_EQ(s.bandRowsMax, c.bandRowsMax);
        EXPECT_EQ(host.allocations, words ? c.deepAllocations : c.allocations);
        EXPECT_EQ(s.wideRowBuffer != nullptr, (c.storage & 1) != 0 && !words);
        EXPECT_EQ(s.window != nullptr, (c.storage & 2) == 0);
        ExpectReleased(host);
    }
}

TEST(ReadStart, TallSingleColumnTilesBandsAreTheTilesHeight) {
    ReadHost host;
    host.SetFile(pxr::testkit::HeaderFile(HeaderOf(1, 32767, 1, 32767, 8)));
    ASSERT_EQ(Start(host), noError);
    EXPECT_EQ(host.state()->bandRowsMax, 32767u);
    ExpectReleased(host);
}

TEST(ReadStart, ProgressTotalCountsEveryRowOfEveryTileColumn) {
    ReadHost host;
    host.SetFile(pxr::testkit::HeaderFile(HeaderOf(30, 200, 10, 7)));
    ASSERT_EQ(Start(host), noError);
    EXPECT_EQ(host.state()->progressTotal, 600);
    ExpectReleased(host);
}

// ------------------------------------------------------------ failures

// A start that fails before its buffers: no buffer asked for, no band
// offered, and what was opened stays open until ReadFinish, which gives
// everything back. Where the header was read, the refused record stays.
struct StartFailure {
    std::string name;
    std::function<void(ReadHost&)> setup;  // before the selectors
    Header header;
    int16_t code;
    int openFiles;      // after the start
    int64_t headerReads;  // FastGetFileSize calls: the header reader began
    int32_t storage;    // of the record left, or -1 when none is
};

class ReadStartFailures : public ::testing::TestWithParam<StartFailure> {};

TEST_P(ReadStartFailures, HoldOnlyWhatFinishGivesBack) {
    const StartFailure& c = GetParam();
    ReadHost host;
    host.SetFile(pxr::testkit::HeaderFile(c.header));
    if (c.setup) c.setup(host);
    EXPECT_EQ(Start(host), c.code);
    EXPECT_EQ(host.file().openCount, c.openFiles);
    EXPECT_EQ(host.faults().Calls(FaultPoint::GetFileSize), c.headerReads);
    if (c.storage < 0) {
        EXPECT_EQ(host.documentInfo(), nullptr);
    } else {
        ASSERT_NE(host.info(), nullptr);
        EXPECT_EQ(host.info()->storage, c.storage);
    }
    EXPECT_EQ(host.pixelBuffer(), nullptr);
    EXPECT_TRUE(host.allocations.empty());
    ExpectReleased(host);
}

INSTANTIATE_TEST_SUITE_P(
    Start, ReadStartFailures,
    ::testing::Values(
        // Nothing after the open is attempted.
        StartFailure{"NoFile",
                     [](ReadHost& h) {
                         h.faults().failPoint = FaultPoint::Open;
                         h.faults().failNth = 1;
                     },
                     HeaderOf(10, 10, 10, 10), errBadFile, 0, 0, -1},
        // The plug-in's own record exists; the document's cannot be made.
        StartFailure{"NoMemoryForThePictureRecord",
                     [](ReadHost& h) {
                         ASSERT_EQ(h.Call(selectorNone), noError);
                         h.failNewHandle = true;
                     },
                     HeaderOf(10, 10, 10, 10), errOutOfMemory, 1, 0, -1},
        StartFailure{"RefusedHeader", nullptr, HeaderOf(10, 10, 10, 10, 14, 4), errBadFile, 1, 1, 4}),
    [](const auto& info) { return info.param.name; });

struct AllocationFailure {
    std::string name;
    uint16_t storage;
    int64_t failAt;
    bool handsOutId;
    // The same buffer's call in the deep build, which takes no 12-bit row:
    // 0 where that buffer is the 12-bit row, which it never asks for.
    int64_t deepFailAt;
};

class ReadStartAllocation : public ::testing::TestWithParam<AllocationFailure> {};

// Whichever allocation fails, every buffer taken is given back at once, and
// a ReadContinue after it reads nothing.
TEST_P(ReadStartAllocation, GivesBackWhatItTook) {
    const AllocationFailure& c = GetParam();
    ReadHost host;
    host.SetFile(pxr::testkit::HeaderFile(HeaderOf(20, 10, 10, 5, 14, c.storage)));
    const bool words = pxr::testkit::kDeepBuild && (c.storage & 1) != 0;
    host.allocateFailAt = words ? c.deepFailAt : c.failAt;
    host.allocateHandsOutId = c.handsOutId;
    if (host.allocateFailAt == 0) {
        // The deep build asks for the band buffer and the window alone.
        EXPECT_EQ(Start(host), noError);
        EXPECT_EQ(host.allocations.size(), (c.storage & 2) != 0 ? 1u : 2u);
        EXPECT_EQ(host.state()->wideRowBufferId, nullptr);
        ExpectReleased(host);
        return;
    }
    EXPECT_EQ(Start(host), host.allocateCode);
    EXPECT_EQ(host.liveBuffers(), 0u);
    EXPECT_EQ(host.pixelBuffer(), nullptr);
    const InstanceState& s = *host.state();
    EXPECT_EQ(s.bandBufferId, nullptr);
    EXPECT_EQ(s.wideRowBufferId, nullptr);
    EXPECT_EQ(s.windowId, nullptr);
    EXPECT_EQ(host.file().openCount, 1);
    // A ReadContinue in this state does nothing: no row, no band.
    EXPECT_EQ(host.Call(selectorReadContinue), noError);
    EXPECT_EQ(host.abortCalls, 0);
    EXPECT_TRUE(host.progress.empty());
    EXPECT_TRUE(host.bands.empty());
    ExpectReleased(host);
}

INSTANTIATE_TEST_SUITE_P(Buffers, ReadStartAllocation,
                         ::testing::Values(AllocationFailure{"BandBuffer", 2, 1, true, 1},
                                           AllocationFailure{"BandBufferNoId", 2, 1, false, 1},
                                           AllocationFailure{"WideRowAfterBand", 3, 2, true, 0},
                                           AllocationFailure{"WideRowNoId", 3, 2, false, 0},
                                           AllocationFailure{"WindowAfterBand", 0, 2, true, 2},
                                           AllocationFailure{"WindowAfterWideRow", 1, 3, true, 2},
                                           AllocationFailure{"WindowNoId", 1, 3, false, 2}),
                         [](const auto& info) { return info.param.name; });

// ------------------------------------------------ pictures refused at start

TEST(ReadStart, PicturesBeyondTheInt16FieldsAreRefused) {
    struct Case {
        uint16_t width, height;
        int16_t code;
    };
    for (const Case c : {Case{32767, 32767, noError}, Case{32768, 10, errBadFile}, Case{10, 32768, errBadFile},
                         Case{65535, 65535, errBadFile}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        ReadHost host;
        host.SetFile(pxr::testkit::HeaderFile(HeaderOf(c.width, c.height, c.width, c.height, 8)));
        EXPECT_EQ(Start(host), c.code);
        if (c.code != noError) {
            EXPECT_TRUE(host.allocations.empty());
            EXPECT_EQ(host.block().planeCount, 0) << "nothing described";
        }
        ExpectReleased(host);
    }
}

TEST(ReadStart, AnEncodedFileWithoutABlockSizeIsRefused) {
    for (uint16_t storage : {0, 1, 2, 3}) {
        SCOPED_TRACE(storage);
        ReadHost host;
        Header h = HeaderOf(10, 10, 10, 10, 8, storage);
        h.blockSize = 0;
        host.SetFile(pxr::testkit::HeaderFile(h));
        const bool encoded = (storage & 2) == 0;
        EXPECT_EQ(Start(host), encoded ? errBadFile : noError);
        ExpectReleased(host);
    }
}

// A file that claims the largest picture in a few bytes: what the read
// takes stays bounded by one tile row, and the walk fails cleanly.
TEST(ReadStart, ATinyFileClaimingAHugePictureTakesLittleMemory) {
    ReadHost host;
    host.SetFile(pxr::testkit::HeaderFile(HeaderOf(32767, 32767, 32767, 32767, 15, 3)));
    const auto codes = host.Read();
    EXPECT_EQ(codes.start, noError);
    EXPECT_EQ(codes.resume, errEndOfFile);
    for (int32_t size : host.allocations) EXPECT_LE(size, 4 * 32767 * 2);
    EXPECT_TRUE(host.bands.empty());
    EXPECT_EQ(host.liveBuffers(), 0u);
    EXPECT_EQ(host.file().openCount, 0);
}

// ------------------------------------------------------- a kept record

PictureInfo GoodRecord() {
    PictureInfo p{};
    p.height = 10, p.width = 20, p.tileHeight = 5, p.tileWidth = 8;
    p.tilesDown = 2, p.tilesAcross = 3;
    p.channelMask = 12, p.storage = 0, p.blockSize = 512;
    p.fileSize = 4096;
    p.wideSamples = 0, p.encoded = 1;
    return p;
}

// The host keeps documentInfo from an earlier call: the header is not read
// again, and the record is used as it is, once it passes the checks.
TEST(ReadStart, AKeptRecordIsUsedWithoutReadingTheHeader) {
    ReadHost host;
    pxr::testkit::Header bad;
    bad.magic = 1;  // the file's own header would be refused
    host.SetFile(pxr::testkit::HeaderFile(bad, 4096));
    ASSERT_EQ(host.Call(selectorNone), noError);
    host.block().documentInfo = host.OnNewHandle(sizeof(PictureInfo));
    *host.info() = GoodRecord();
    EXPECT_EQ(Start(host), noError);
    EXPECT_EQ(host.faults().Calls(FaultPoint::Open), 1);
    EXPECT_EQ(host.faults().Calls(FaultPoint::Read), 0);
    EXPECT_EQ(host.faults().Calls(FaultPoint::GetFileSize), 0);
    EXPECT_EQ(host.block().imageColumns, 20);
    EXPECT_EQ(host.block().planeCount, 2);
    EXPECT_EQ(host.info()->fileSize, 4096) << "the record is not rewritten";
    ExpectReleased(host);
}

struct KeptCase {
    std::string name;
    std::function<void(PictureInfo&)> change;
    int16_t code;
};

class KeptRecord : public ::testing::TestWithParam<KeptCase> {};

TEST_P(KeptRecord, IsCheckedLikeAHeader) {
    const KeptCase& c = GetParam();
    ReadHost host;
    host.SetFile(pxr::testkit::Bytes(4096, 0));
    ASSERT_EQ(host.Call(selectorNone), noError);
    host.block().documentInfo = host.OnNewHandle(sizeof(PictureInfo));
    PictureInfo p = GoodRecord();
    c.change(p);
    *host.info() = p;
    EXPECT_EQ(Start(host), c.code);
    if (c.code != noError) {
        EXPECT_TRUE(host.allocations.empty());
        EXPECT_EQ(host.pixelBuffer(), nullptr);
    }
    ExpectReleased(host);
}

INSTANTIATE_TEST_SUITE_P(
    Records, KeptRecord,
    ::testing::Values(
        KeptCase{"Good", [](PictureInfo&) {}, noError},
        KeptCase{"PlainWithoutBlockSize", [](PictureInfo& p) { p.storage = 2, p.encoded = 0, p.blockSize = 0; }, noError},
        KeptCase{"AllZero", [](PictureInfo& p) { p = PictureInfo{}; }, errBadFile},
        KeptCase{"HeightZero", [](PictureInfo& p) { p.height = 0; }, errBadFile},
        KeptCase{"HeightNegative", [](PictureInfo& p) { p.height = -10; }, errBadFile},
        KeptCase{"WidthTooLarge", [](PictureInfo& p) { p.width = 40000; }, errBadFile},
        KeptCase{"TileHeightZero", [](PictureInfo& p) { p.tileHeight = 0; }, errBadFile},
        KeptCase{"TileWidthZero", [](PictureInfo& p) { p.tileWidth = 0; }, errBadFile},
        KeptCase{"TileTallerThanPicture", [](PictureInfo& p) { p.tileHeight = 11; }, errBadFile},
        KeptCase{"TileWiderThanPicture", [](PictureInfo& p) { p.tileWidth = 21, p.tilesAcross = 1; }, errBadFile},
        KeptCase{"NoChannel", [](PictureInfo& p) { p.channelMask = 0; }, errBadFile},
        KeptCase{"MaskAboveTheLowBits", [](PictureInfo& p) { p.channelMask = 16; }, errBadFile},
        KeptCase{"UnknownStorage", [](PictureInfo& p) { p.storage = 4; }, errBadFile},
        KeptCase{"NegativeStorage", [](PictureInfo& p) { p.storage = -1; }, errBadFile},
        KeptCase{"EncodedWithoutBlockSize", [](PictureInfo& p) { p.blockSize = 0; }, errBadFile},
        KeptCase{"EncodedNegativeBlockSize", [](PictureInfo& p) { p.blockSize = -4; }, errBadFile},
        KeptCase{"TilesDownDisagrees", [](PictureInfo& p) { p.tilesDown = 1000; }, errBadFile},
        KeptCase{"TilesAcrossDisagrees", [](PictureInfo& p) { p.tilesAcross = 0; }, errBadFile},
        KeptCase{"WideDisagrees", [](PictureInfo& p) { p.wideSamples = 1; }, errBadFile},
        KeptCase{"EncodedDisagrees", [](PictureInfo& p) { p.encoded = 0; }, errBadFile},
        KeptCase{"FlagNotABit", [](PictureInfo& p) { p.storage = 1, p.wideSamples = 2; }, errBadFile}),
    [](const auto& info) { return info.param.name; });

// The real way to a half-filled record: a header refused part-way, then the
// host tries again with the same document.
TEST(ReadStart, ARecordLeftByARefusedHeaderIsNotAPicture) {
    ReadHost host;
    host.SetFile(pxr::testkit::HeaderFile(HeaderOf(10, 10, 10, 10, 14, 4)));
    EXPECT_EQ(host.Read().start, errBadFile);
    ASSERT_NE(host.documentInfo(), nullptr);
    // The file is mended, but the host keeps the record of the first try.
    host.SetFile(pxr::testkit::HeaderFile(HeaderOf(10, 10, 10, 10, 14, 2), 2048));
    const auto codes = host.Read();
    EXPECT_EQ(codes.start, errBadFile);
    EXPECT_TRUE(host.allocations.empty());
    EXPECT_TRUE(host.bands.empty());
    EXPECT_EQ(host.file().openCount, 0);
}

}  // namespace
