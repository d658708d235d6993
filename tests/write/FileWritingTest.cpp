// WriteStart, WriteContinue and WriteFinish: the band sequence, the file
// they leave, every way a write can stop, and each state of a write.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "ErrorCodes.h"
#include "PixarEncoder.h"
#include "ScriptedHost.h"

namespace {

using pxr::FaultPoint;
using writetest::Band;
using writetest::ExpectedFile;
using writetest::Progress;
using writetest::ScriptedHost;

const size_t kHeaderWrites = pxr::testkit::HeaderWrites().size();  // FastWrite calls of one header

std::vector<std::string> ExpectedCalls(size_t bands) {
    std::vector<std::string> calls = {"newHandle", "allocate", "lock"};
    for (size_t i = 0; i < bands; ++i) {
        calls.push_back("abort");
        calls.push_back("progress");
        if (i + 1 < bands) calls.push_back("advance");
    }
    calls.push_back("free");
    return calls;
}

struct SaveCase {
    const char* name;
    int16_t colorMode;
    int16_t planeCount;
    int16_t columns;
    int16_t rows;
    int32_t planes;
    int32_t allocation;
    std::vector<Band> bands;
    size_t fileLength;
};

class Saves : public ::testing::TestWithParam<SaveCase> {};

TEST_P(Saves, BandByBand) {
    const SaveCase& c = GetParam();
    ScriptedHost host;
    host.Describe(c.colorMode, c.planeCount, c.columns, c.rows);
    const ScriptedHost::SaveResult r = host.Save();
    EXPECT_EQ(r.options, noError);
    EXPECT_EQ(r.start, noError);
    EXPECT_EQ(r.resume, noError);
    EXPECT_EQ(r.finish, noError);

    const int32_t rowStride = c.planes * c.columns;
    const HostParamBlock& b = host.block();
    EXPECT_EQ(b.bitsPerSample, 8);
    EXPECT_EQ(b.firstPlane, 0);
    EXPECT_EQ(b.lastPlane, c.planes - 1);
    EXPECT_EQ(b.pixelStride, c.planes);
    EXPECT_EQ(b.planeStride, 1);
    EXPECT_EQ(b.rowStride, rowStride);
    EXPECT_EQ(host.allocations, (std::vector<int32_t>{c.allocation}));
    EXPECT_EQ(host.state().bandRowsMax, static_cast<uint32_t>(c.bands.front().bottom));

    // The host is asked for every band but the first, which it filled
    // after WriteStart; progress follows each band written.
    const std::vector<Band> asked(c.bands.begin() + 1, c.bands.end());
    EXPECT_EQ(host.advances, asked);
    std::vector<Progress> progress;
    for (const Band& band : c.bands) progress.push_back({band.bottom, c.rows});
    EXPECT_EQ(host.progress, progress);
    EXPECT_EQ(host.calls, ExpectedCalls(c.bands.size()));

    // One FastWrite per band after the header, then the fill in chunks.
    ASSERT_GE(host.writes.size(), kHeaderWrites + c.bands.size());
    for (size_t i = 0; i < c.bands.size(); ++i)
        EXPECT_EQ(host.writes[kHeaderWrites + i],
                  static_cast<int64_t>(c.bands[i].bottom - c.bands[i].top) * rowStride);
    const std::vector<int64_t> fill(host.writes.begin() + kHeaderWrites + c.bands.size(), host.writes.end());
    for (int64_t chunk : fill) EXPECT_LE(chunk, 32);
    const int64_t data = static_cast<int64_t>(rowStride) * c.rows;
    EXPECT_EQ(std::accumulate(fill.begin(), fill.end(), int64_t{0}), (1024 - (1024 + data) % 1024) % 1024);

    // At the end: area past the last row, the exchange over, all given back.
    EXPECT_EQ(b.area.top, c.rows);
    EXPECT_EQ(b.area.bottom, c.rows);
    EXPECT_EQ(b.area.left, 0);
    EXPECT_EQ(b.area.right, c.columns);
    EXPECT_EQ(host.pixelBuffer(), nullptr);
    EXPECT_EQ(host.liveBuffers(), 0u);
    EXPECT_EQ(host.state().bandBufferId, nullptr);
    EXPECT_EQ(host.state().bandBuffer, nullptr);
    EXPECT_EQ(host.state().file, 0);
    EXPECT_EQ(host.file().openCount, 0);
    EXPECT_TRUE(host.violations.empty()) << host.violations.front();

    EXPECT_EQ(host.file().bytes.size(), c.fileLength);
    EXPECT_EQ(host.file().bytes, ExpectedFile(host.picture(), c.planes, c.rows));
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, Saves,
    ::testing::Values(
        // 65536 / 3000 = 21 rows a band; 528 bytes of fill.
        SaveCase{"Rgb1000x50", 3, 3, 1000, 50, 3, 21 * 3000, {{0, 21}, {21, 42}, {42, 50}}, 148 * 1024},
        // The picture's 100 rows are fewer than the 218 that would fit.
        SaveCase{"Rgb100x100", 3, 3, 100, 100, 3, 100 * 300, {{0, 100}}, 31 * 1024},
        // Data ending on a multiple of 1024 gets no fill.
        SaveCase{"Gray64x16", 1, 1, 64, 16, 1, 1024, {{0, 16}}, 2048},
        SaveCase{"Rgb20x10", 3, 3, 20, 10, 3, 600, {{0, 10}}, 2048},
        SaveCase{"Rgba256x256", 3, 4, 256, 256, 4, 65536, {{0, 64}, {64, 128}, {128, 192}, {192, 256}},
                 1024 + 4 * 256 * 256},
        // Long rows: exactly 65536 bytes, longer than that (still one row a
        // band), and half of it (two rows a band).
        SaveCase{"RowOf65536", 3, 4, 16384, 3, 4, 65536, {{0, 1}, {1, 2}, {2, 3}}, 1024 + 3 * 65536},
        SaveCase{"RowOf80000", 3, 4, 20000, 2, 4, 80000, {{0, 1}, {1, 2}}, 158 * 1024},
        SaveCase{"RowOf32768", 3, 4, 8192, 5, 4, 65536, {{0, 2}, {2, 4}, {4, 5}}, 1024 + 5 * 32768},
        SaveCase{"LongestRow", 3, 4, 32767, 2, 4, 131068, {{0, 1}, {1, 2}}, 257 * 1024},
        // More channels offered than a file keeps: only the first are asked for.
        SaveCase{"GrayOfferingThree", 1, 3, 10, 10, 2, 200, {{0, 10}}, 2048},
        SaveCase{"RgbOfferingFive", 3, 5, 10, 10, 4, 400, {{0, 10}}, 2048},
        SaveCase{"RgbOfferingTwo", 3, 2, 10, 10, 2, 200, {{0, 10}}, 2048},
        SaveCase{"GrayAlpha", 1, 2, 300, 300, 2, 109 * 600, {{0, 109}, {109, 218}, {218, 300}}, 177 * 1024},
        // No rows: a 0-byte band, one progress call, the header alone.
        SaveCase{"NoRows", 3, 3, 10, 0, 3, 0, {{0, 0}}, 1024}),
    [](const auto& info) { return std::string(info.param.name); });

// The estimate beside the file: short by the fill, long by channels dropped.
TEST(Saves, EstimateAgainstTheFile) {
    struct Case {
        int16_t mode, count, columns, rows;
        int32_t estimate;
        size_t length;
    };
    for (const Case c : {Case{3, 3, 10, 10, 1324, 2048}, Case{3, 4, 256, 256, 263168, 263168},
                         Case{1, 3, 10, 10, 1324, 2048}, Case{3, 3, 10, 0, 1024, 1024}}) {
        ScriptedHost host;
        host.Describe(c.mode, c.count, c.columns, c.rows);
        EXPECT_EQ(host.Save().finish, noError);
        EXPECT_EQ(host.block().sizeEstimateMin, c.estimate);
        EXPECT_EQ(host.file().bytes.size(), c.length);
    }
}

// Ways a WriteContinue ends early, on the 1000 x 50 RGB picture (bands of
// 21, 21 and 8 rows of 3000 bytes). WriteFinish then fills what is on disk
// to a multiple of 1024 and closes it.
struct StopCase {
    const char* name;
    int64_t abortAt;
    int64_t advanceFailAt;
    int64_t advanceClearAt;
    int64_t failWrite;  // the Nth FastWrite of the whole write fails
    int16_t result;
    int32_t rowsOnDisk;
    bool exchangeOver;  // pixelBuffer null after the continue
    std::vector<Band> advances;
    std::vector<Progress> progress;
    Band area;          // as the continue left it
};

class Stops : public ::testing::TestWithParam<StopCase> {};

TEST_P(Stops, FileHoldsTheBandsWritten) {
    const StopCase& c = GetParam();
    ScriptedHost host;
    host.Describe(3, 3, 1000, 50);
    host.abortAt = c.abortAt;
    host.advanceFailAt = c.advanceFailAt;
    host.advanceCode = -9;
    host.advanceClearAt = c.advanceClearAt;
    host.faults().failPoint = FaultPoint::Write;
    host.faults().failNth = c.failWrite;

    ASSERT_EQ(host.Call(selectorOptionsStart), noError);
    ASSERT_EQ(host.Call(selectorWritePrepare), noError);
    ASSERT_EQ(host.Call(selectorWriteStart), noError);
    void* const buffer = host.block().pixelBuffer;
    host.FillBand();
    EXPECT_EQ(host.Call(selectorWriteContinue), c.result);
    EXPECT_EQ(host.pixelBuffer(), c.exchangeOver ? nullptr : buffer);
    EXPECT_EQ(host.advances, c.advances);
    EXPECT_EQ(host.progress, c.progress);
    EXPECT_EQ((Band{host.block().area.top, host.block().area.bottom}), c.area);
    EXPECT_EQ(host.block().area.right, 1000);

    EXPECT_EQ(host.Call(selectorWriteFinish), noError);
    EXPECT_EQ(host.liveBuffers(), 0u);
    EXPECT_EQ(host.file().openCount, 0);
    EXPECT_TRUE(host.violations.empty());
    // The header announces the whole picture whatever reached the disk.
    EXPECT_EQ(host.file().bytes, ExpectedFile(host.picture(), 3, c.rowsOnDisk));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, Stops,
    ::testing::Values(
        // Only the header on disk; no fill needed.
        StopCase{"CancelBeforeFirstBand", 1, 0, 0, 0, errUserCancelled, 0, false, {}, {}, {0, 21}},
        // 1024 + 21 x 3000, filled with 488 zeros to 63 x 1024.
        StopCase{"CancelBeforeSecondBand", 2, 0, 0, 0, errUserCancelled, 21, false, {{21, 42}}, {{21, 50}}, {21, 42}},
        StopCase{"CancelBeforeLastBand", 3, 0, 0, 0, errUserCancelled, 42, false, {{21, 42}, {42, 50}},
                 {{21, 50}, {42, 50}}, {42, 50}},
        StopCase{"AdvanceFails", 0, 1, 0, 0, -9, 21, false, {{21, 42}}, {{21, 50}}, {21, 42}},
        StopCase{"AdvanceFailsLater", 0, 2, 0, 0, -9, 42, false, {{21, 42}, {42, 50}}, {{21, 50}, {42, 50}},
                 {42, 50}},
        StopCase{"HostClearsPixelBuffer", 0, 0, 1, 0, noError, 21, true, {{21, 42}}, {{21, 50}}, {21, 42}},
        // A failed band write moves on as if written but asks the host for
        // nothing more; the loop ends on the code at the next pass.
        StopCase{"FirstBandWriteFails", 0, 0, 0, static_cast<int64_t>(kHeaderWrites) + 1, pxr::kInjectedWriteError, 0, false, {},
                 {{21, 50}}, {21, 42}},
        // On the last band the exchange ends as after a good write.
        StopCase{"LastBandWriteFails", 0, 0, 0, static_cast<int64_t>(kHeaderWrites) + 3, pxr::kInjectedWriteError, 42, true,
                 {{21, 42}, {42, 50}}, {{21, 50}, {42, 50}, {50, 50}}, {50, 50}}),
    [](const auto& info) { return std::string(info.param.name); });

// A stopped write runs again from the band that area describes.
TEST(Stops, ContinueAgainAfterACancel) {
    ScriptedHost host;
    host.Describe(3, 3, 1000, 50);
    host.abortAt = 2;
    ASSERT_EQ(host.Call(selectorOptionsStart), noError);
    ASSERT_EQ(host.Call(selectorWriteStart), noError);
    host.FillBand();
    ASSERT_EQ(host.Call(selectorWriteContinue), errUserCancelled);
    EXPECT_EQ(host.Call(selectorWriteContinue), noError);
    EXPECT_EQ(host.pixelBuffer(), nullptr);
    EXPECT_EQ(host.Call(selectorWriteFinish), noError);
    EXPECT_EQ(host.file().bytes, ExpectedFile(host.picture(), 3, 50));
}

// A failing fill chunk in WriteFinish is reported; the rest of the fill,
// the release and the close happen all the same.
TEST(Finish, FailedFillStillReleasesAndCloses) {
    ScriptedHost host;
    host.Describe(3, 3, 1000, 50);
    host.faults().failPoint = FaultPoint::Write;
    host.faults().failNth = kHeaderWrites + 3 + 2;  // the second chunk of the fill
    const ScriptedHost::SaveResult r = host.Save();
    EXPECT_EQ(r.resume, noError);
    EXPECT_EQ(r.finish, errWriteFailed);
    EXPECT_EQ(host.liveBuffers(), 0u);
    EXPECT_EQ(host.file().openCount, 0);
    EXPECT_EQ(host.state().file, 0);
    const std::vector<int64_t> fill(host.writes.begin() + kHeaderWrites + 3, host.writes.end());
    EXPECT_EQ(std::accumulate(fill.begin(), fill.end(), int64_t{0}), 528);
    EXPECT_EQ(host.file().bytes.size(), 148u * 1024 - 32);
}

// The states a write passes through, and what WriteContinue and
// WriteFinish do in each.
TEST(Lifecycle, ContinueBeforeStartDoesNothing) {
    ScriptedHost host;
    host.Describe(3, 3, 10, 10);
    ASSERT_EQ(host.Call(selectorOptionsStart), noError);
    ASSERT_EQ(host.Call(selectorWritePrepare), noError);
    EXPECT_EQ(host.Call(selectorWriteContinue), noError);
    EXPECT_EQ(host.Call(selectorWriteFinish), noError);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"newHandle"}));
    EXPECT_EQ(host.faults().total, 0);
}

TEST(Lifecycle, ContinueAfterTheLastBandAndFinishTwice) {
    ScriptedHost host;
    host.Describe(3, 3, 1000, 50);
    ASSERT_EQ(host.Call(selectorOptionsStart), noError);
    ASSERT_EQ(host.Call(selectorWriteStart), noError);
    host.FillBand();
    ASSERT_EQ(host.Call(selectorWriteContinue), noError);
    const auto calls = host.calls;
    const auto libraryCalls = host.faults().total;
    EXPECT_EQ(host.Call(selectorWriteContinue), noError);  // Complete: nothing more
    EXPECT_EQ(host.calls, calls);
    EXPECT_EQ(host.faults().total, libraryCalls);

    EXPECT_EQ(host.Call(selectorWriteFinish), noError);
    const auto afterFinish = host.calls;
    const auto writesAfterFinish = host.writes.size();
    EXPECT_EQ(host.Call(selectorWriteFinish), noError);  // Released: nothing held
    EXPECT_EQ(host.calls, afterFinish);
    EXPECT_EQ(host.writes.size(), writesAfterFinish);
    EXPECT_EQ(host.frees, 1);
    EXPECT_EQ(host.file().bytes, ExpectedFile(host.picture(), 3, 50));
    EXPECT_EQ(host.Call(selectorWriteContinue), noError);
}

// Every way WriteStart can fail, and what it leaves: nothing opened for a
// picture no file can hold, the file kept open with what was written when
// the header fails, no buffer held after a refused one (an id the host
// handed out anyway is given back at once). A WriteContinue after it writes
// nothing, even with pixelBuffer pointed somewhere, and WriteFinish fills and
// closes what was opened.
struct StartFailure {
    std::string name;
    int16_t mode, count, columns, rows;
    std::function<void(ScriptedHost&)> setup;  // before the selectors
    bool optionsFirst;  // OptionsStart and WritePrepare before WriteStart
    bool pointed;       // pixelBuffer pointed somewhere before WriteStart, which clears it
    int16_t code;
    int64_t opens;      // FastOpen calls made, successful or not
    bool open;          // the file open after WriteStart
    size_t allocations;
    int64_t frees;      // buffers given back by WriteStart
    size_t length;      // of the file after WriteFinish
    bool wholeHeader;   // and it is the whole header of the picture
};

class WriteStartFailures : public ::testing::TestWithParam<StartFailure> {};

TEST_P(WriteStartFailures, LeaveNothingHeldAndFinish) {
    const StartFailure& c = GetParam();
    ScriptedHost host;
    host.Describe(c.mode, c.count, c.columns, c.rows);
    if (c.setup) c.setup(host);
    if (c.optionsFirst) {
        ASSERT_EQ(host.Call(selectorOptionsStart), noError);
        ASSERT_EQ(host.Call(selectorWritePrepare), noError);
    }
    if (c.pointed) host.block().pixelBuffer = &host;
    EXPECT_EQ(host.Call(selectorWriteStart), c.code);
    EXPECT_EQ(host.faults().Calls(FaultPoint::Open), c.opens);
    EXPECT_EQ(host.state().file != 0, c.open);
    EXPECT_EQ(host.allocations.size(), c.allocations);
    EXPECT_EQ(host.frees, c.frees);
    EXPECT_EQ(host.locks, 0);
    EXPECT_EQ(host.liveBuffers(), 0u);
    EXPECT_EQ(host.state().bandBufferId, nullptr);
    EXPECT_EQ(host.state().bandBuffer, nullptr);
    EXPECT_EQ(host.pixelBuffer(), nullptr);

    const int64_t libraryCalls = host.faults().total;
    const size_t writes = host.writes.size();
    EXPECT_EQ(host.Call(selectorWriteContinue), noError);
    host.block().pixelBuffer = &host;
    EXPECT_EQ(host.Call(selectorWriteContinue), noError);
    EXPECT_EQ(host.pixelBuffer(), nullptr) << "the exchange is over";
    EXPECT_EQ(host.abortCalls, 0);
    EXPECT_EQ(host.faults().total, libraryCalls);
    EXPECT_EQ(host.writes.size(), writes);
    if (!c.open) {
        EXPECT_TRUE(host.writes.empty());
    }

    EXPECT_EQ(host.Call(selectorWriteFinish), noError);
    if (c.opens == 0) {
        EXPECT_EQ(host.faults().total, 0);
    }
    if (!c.open) {
        EXPECT_EQ(host.faults().total, libraryCalls) << "nothing to fill or close";
    }
    EXPECT_EQ(host.frees, c.frees);
    EXPECT_EQ(host.state().file, 0);
    EXPECT_EQ(host.file().openCount, 0);
    EXPECT_EQ(host.file().bytes.size(), c.length);
    if (c.wholeHeader) {
        EXPECT_EQ(host.file().bytes, writetest::ExpectedHeader(c.columns, c.rows, 3));
    }
}

void FailAt(ScriptedHost& host, FaultPoint point, int64_t nth) {
    host.faults().failPoint = point;
    host.faults().failNth = nth;
}

StartFailure Unwritable(std::string name, int16_t mode, int16_t count, int16_t columns, int16_t rows) {
    return {std::move(name), mode, count, columns, rows, nullptr, false, false, errUnsupported, 0, false, 0, 0, 0, false};
}

StartFailure AllocationRefused(std::string name, bool handsOutId) {
    return {std::move(name), 3, 3, 1000, 50,
            [handsOutId](ScriptedHost& host) {
                host.allocateFailAt = 1;
                host.allocateCode = -108;
                host.allocateHandsOutId = handsOutId;
            },
            true, true, -108, 1, true, 1, handsOutId ? 1 : 0, 1024, true};
}

INSTANTIATE_TEST_SUITE_P(
    Ways, WriteStartFailures,
    ::testing::Values(
        // Pictures no file can hold are refused before a file is opened, as
        // at OptionsStart.
        Unwritable("ModeTwo", 2, 3, 10, 10), Unwritable("GrayNoChannels", 1, 0, 10, 10),
        Unwritable("RgbNegativeChannels", 3, -2, 10, 10), Unwritable("NoColumns", 3, 3, 0, 10),
        Unwritable("NegativeColumns", 1, 1, -5, 10), Unwritable("NegativeRows", 3, 3, 10, -1),
        Unwritable("MostNegativeRows", 3, 3, 10, -32768), Unwritable("ModeZero", 0, 1, 10, 10),
        StartFailure{"OpenFails", 3, 3, 10, 10, [](ScriptedHost& h) { FailAt(h, FaultPoint::Open, 1); }, true,
                     false, errBadFile, 1, false, 0, 0, 0, false},
        StartFailure{"HeaderSeekFails", 3, 3, 10, 10, [](ScriptedHost& h) { FailAt(h, FaultPoint::SetPosition, 1); },
                     true, false, pxr::kInjectedError, 1, true, 0, 0, 0, false},
        // A fill chunk: 32 bytes short, then filled up to 1024.
        StartFailure{"HeaderFillFails", 3, 3, 10, 10, [](ScriptedHost& h) { FailAt(h, FaultPoint::Write, 10); }, true,
                     false, errWriteFailed, 1, true, 0, 0, 1024, false},
        StartFailure{"HeaderWordFails", 3, 3, 10, 10, [](ScriptedHost& h) { FailAt(h, FaultPoint::Write, 16); }, true,
                     false, pxr::kInjectedWriteError, 1, true, 0, 0, 1024, false},
        AllocationRefused("BufferRefused", true), AllocationRefused("BufferRefusedWithoutAnId", false)),
    [](const auto& info) { return info.param.name; });

// A refused buffer still leaves the first band and its layout described.
TEST(Lifecycle, ARefusedBufferStillDescribesTheFirstBand) {
    ScriptedHost host;
    host.Describe(3, 3, 1000, 50);
    host.allocateFailAt = 1;
    host.allocateCode = -108;
    ASSERT_EQ(host.Call(selectorOptionsStart), noError);
    EXPECT_EQ(host.Call(selectorWriteStart), -108);
    EXPECT_EQ(host.block().area.top, 0);
    EXPECT_EQ(host.block().area.bottom, 21);
    EXPECT_EQ(host.block().area.right, 1000);
    EXPECT_EQ(host.block().rowStride, 3000);
    EXPECT_EQ(host.Call(selectorWriteFinish), noError);
}

// Without OptionsStart, WriteStart makes the document's record itself; when
// the host has no memory for it, nothing is opened.
TEST(Record, WriteStartMakesTheRecord) {
    ScriptedHost host;
    host.Describe(1, 2, 300, 40);
    ASSERT_EQ(host.Call(selectorWritePrepare), noError);
    ASSERT_EQ(host.Call(selectorWriteStart), noError);
    EXPECT_EQ(host.handles, 1);
    ASSERT_NE(host.info(), nullptr);
    EXPECT_EQ(host.info()->channelMask, 12);
    host.FillBand();
    EXPECT_EQ(host.Call(selectorWriteContinue), noError);
    EXPECT_EQ(host.Call(selectorWriteFinish), noError);
    EXPECT_EQ(host.file().bytes, ExpectedFile(host.picture(), 2, 40));
}

TEST(Record, WriteStartWithoutMemory) {
    ScriptedHost host;
    host.Describe(3, 3, 10, 10);
    host.failNewHandle = true;
    host.state().planes = 4;
    EXPECT_EQ(host.Call(selectorWriteStart), errOutOfMemory);
    EXPECT_EQ(host.block().documentInfo, nullptr);
    EXPECT_EQ(host.state().planes, 4);
    EXPECT_EQ(host.faults().total, 0);
    EXPECT_EQ(host.Call(selectorWriteFinish), noError);
    EXPECT_TRUE(host.file().bytes.empty());
}

// A record gone by WriteContinue leaves no picture size to go by: nothing
// is written and the exchange ends.
TEST(Record, ContinueWithoutTheRecord) {
    ScriptedHost host;
    host.Describe(3, 3, 1000, 50);
    ASSERT_EQ(host.Call(selectorOptionsStart), noError);
    ASSERT_EQ(host.Call(selectorWriteStart), noError);
    host.FillBand();
    host.block().documentInfo = nullptr;
    EXPECT_EQ(host.Call(selectorWriteContinue), errUnsupported);
    EXPECT_EQ(host.pixelBuffer(), nullptr);
    EXPECT_EQ(host.abortCalls, 0);
    EXPECT_EQ(host.writes.size(), kHeaderWrites);
    EXPECT_EQ(host.Call(selectorWriteFinish), noError);
    EXPECT_EQ(host.liveBuffers(), 0u);
    EXPECT_EQ(host.file().bytes, writetest::ExpectedHeader(1000, 50, 3));
}

// The bands are written from the plug-in's own buffer with the row size
// set at WriteStart, whatever the host leaves in rowStride and pixelBuffer
// between bands.
TEST(Record, BandsUseTheRowSizeOfWriteStart) {
    for (const int16_t rows : {100, 50}) {
        for (const int32_t hostStride : {1, 0, -300, 6000, 1 << 30}) {
            SCOPED_TRACE(testing::Message() << rows << " rows, rowStride " << hostStride);
            ScriptedHost host;
            const int16_t columns = rows == 100 ? 100 : 1000;
            host.Describe(3, 3, columns, rows);
            ASSERT_EQ(host.Call(selectorOptionsStart), noError);
            ASSERT_EQ(host.Call(selectorWriteStart), noError);
            host.FillBand();
            std::vector<uint8_t> decoy(16, 0xEE);
            host.Scribble(hostStride, decoy.data());
            EXPECT_EQ(host.Call(selectorWriteContinue), noError);
            EXPECT_EQ(host.Call(selectorWriteFinish), noError);
            EXPECT_TRUE(host.violations.empty());
            EXPECT_EQ(host.file().bytes, ExpectedFile(host.picture(), 3, rows));
            EXPECT_EQ(decoy, std::vector<uint8_t>(16, 0xEE));
        }
    }
}

// The largest picture the host's fields hold: its header's byte count
// (past 2^31) and its one-row band are computed without overflow.
TEST(Record, LargestPictureStarts) {
    ScriptedHost host;
    host.Describe(3, 4, 1, 1);  // a small pattern; only the header is written
    host.block().imageColumns = 32767;
    host.block().imageRows = 32767;
    ASSERT_EQ(host.Call(selectorOptionsStart), noError);
    ASSERT_EQ(host.Call(selectorWriteStart), noError);
    EXPECT_EQ(host.allocations, (std::vector<int32_t>{131068}));
    EXPECT_EQ(host.state().bandRowsMax, 1u);
    EXPECT_EQ(host.block().area.bottom, 1);
    EXPECT_EQ(host.block().area.right, 32767);
    EXPECT_EQ(host.Call(selectorWriteFinish), noError);
    EXPECT_EQ(host.file().bytes, writetest::ExpectedHeader(32767, 32767, 4));
}

}  // namespace
