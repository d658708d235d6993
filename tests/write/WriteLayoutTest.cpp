// OptionsStart's write layout and EstimateStart's size estimate.
#include <gtest/gtest.h>

#include <climits>
#include <tuple>

#include "ScriptedHost.h"

namespace {

using writetest::ScriptedHost;

constexpr int32_t kKeeps = -1;  // planes stays what it was
// What planes holds before each case: no layout gives it, and its mask is
// 0, as on a fresh state.
constexpr int32_t kPlanesBefore = 9;

struct LayoutCase {
    const char* name;
    int16_t colorMode;
    int16_t planeCount;
    int16_t columns;
    int16_t rows;
    int16_t result;
    int32_t planes;       // or kKeeps
    int32_t channelMask;  // from planes, kPlanesBefore when kept
    int32_t estimate;
};

class LayoutTable : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTable, OptionsAndEstimate) {
    const LayoutCase& c = GetParam();
    ScriptedHost host;
    host.state().planes = kPlanesBefore;
    host.Describe(c.colorMode, c.planeCount, c.columns, c.rows);
    int dummy = 0;
    host.block().pixelBuffer = &dummy;
    EXPECT_EQ(host.Call(selectorOptionsStart), c.result);
    EXPECT_EQ(host.pixelBuffer(), nullptr);
    EXPECT_EQ(host.state().planes, c.planes == kKeeps ? kPlanesBefore : c.planes);

    // The whole single-tile layout is written even for a refused picture.
    const PictureInfo* info = host.info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(host.handles, 1);
    EXPECT_EQ(info->height, c.rows);
    EXPECT_EQ(info->width, c.columns);
    EXPECT_EQ(info->tileHeight, c.rows);
    EXPECT_EQ(info->tileWidth, c.columns);
    EXPECT_EQ(info->tilesDown, 1);
    EXPECT_EQ(info->tilesAcross, 1);
    EXPECT_EQ(info->channelMask, c.channelMask);
    EXPECT_EQ(info->storage, 2);
    EXPECT_EQ(info->blockSize, 1024);
    EXPECT_EQ(info->fileSize, 0);
    EXPECT_EQ(info->wideSamples, 0);
    EXPECT_EQ(info->encoded, 0);

    host.block().pixelBuffer = &dummy;
    EXPECT_EQ(host.Call(selectorEstimateStart), noError);
    EXPECT_EQ(host.pixelBuffer(), nullptr);
    EXPECT_EQ(host.block().sizeEstimateMin, c.estimate);
    EXPECT_EQ(host.block().sizeEstimateMax, c.estimate);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutTable,
    ::testing::Values(
        LayoutCase{"GrayOne", 1, 1, 10, 10, noError, 1, 8, 100 + 1024},
        LayoutCase{"GrayTwo", 1, 2, 10, 10, noError, 2, 12, 200 + 1024},
        // The estimate counts the channels offered, not those kept.
        LayoutCase{"GrayThreeKeepsTwo", 1, 3, 10, 10, noError, 2, 12, 300 + 1024},
        LayoutCase{"RgbThree", 3, 3, 10, 10, noError, 3, 14, 300 + 1024},
        LayoutCase{"RgbFour", 3, 4, 256, 256, noError, 4, 15, 4 * 256 * 256 + 1024},
        LayoutCase{"RgbSevenKeepsFour", 3, 7, 10, 10, noError, 4, 15, 700 + 1024},
        LayoutCase{"RgbTwo", 3, 2, 10, 10, noError, 2, 12, 200 + 1024},
        LayoutCase{"Rgb640x480", 3, 3, 640, 480, noError, 3, 14, 3 * 640 * 480 + 1024},
        LayoutCase{"NoRows", 3, 3, 10, 0, noError, 3, 14, 1024},
        LayoutCase{"LargestGray", 1, 1, 32767, 32767, noError, 1, 8, 32767 * 32767 + 1024},
        LayoutCase{"LargestFitting", 1, 2, 32767, 32767, noError, 2, 12, 2 * 32767 * 32767 + 1024},
        // Estimates past the host's 32-bit fields report the largest they hold.
        LayoutCase{"TooLargeRgb", 3, 3, 32767, 32767, noError, 3, 14, INT_MAX},
        LayoutCase{"TooLargeRgba", 3, 4, 32767, 32767, noError, 4, 15, INT_MAX},
        LayoutCase{"TooLargeNegative", 3, 4, -32768, 32767, errUnsupported, kKeeps, 0, INT_MAX},
        LayoutCase{"ModeTwo", 2, 3, 10, 10, errUnsupported, kKeeps, 0, 300 + 1024},
        LayoutCase{"ModeZero", 0, 1, 10, 10, errUnsupported, kKeeps, 0, 100 + 1024},
        LayoutCase{"ModeFour", 4, 4, 10, 10, errUnsupported, kKeeps, 0, 400 + 1024},
        // Pictures no file can hold: no channels, no columns, negative rows.
        LayoutCase{"NoChannelsGray", 1, 0, 10, 10, errUnsupported, kKeeps, 0, 1024},
        LayoutCase{"NegativeChannelsRgb", 3, -1, 10, 10, errUnsupported, kKeeps, 0, -100 + 1024},
        LayoutCase{"NoColumns", 3, 3, 0, 10, errUnsupported, kKeeps, 0, 1024},
        LayoutCase{"NegativeColumns", 1, 1, -3, 10, errUnsupported, kKeeps, 0, -30 + 1024},
        LayoutCase{"NegativeRows", 3, 3, 10, -1, errUnsupported, kKeeps, 0, -30 + 1024}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused picture leaves planes as an earlier layout set it, and the mask
// follows that value.
TEST(Layout, RefusedPictureKeepsEarlierPlanes) {
    for (const auto& [mode, count, columns, rows] :
         {std::tuple<int16_t, int16_t, int16_t, int16_t>{2, 3, 10, 10}, {3, 0, 10, 10}, {3, 3, 0, 10}, {3, 3, 10, -1}}) {
        SCOPED_TRACE(testing::Message() << mode << "/" << count << "/" << columns << "x" << rows);
        ScriptedHost host;
        host.Describe(3, 3, 10, 10);
        ASSERT_EQ(host.Call(selectorOptionsStart), noError);
        host.Describe(mode, count, columns, rows);
        EXPECT_EQ(host.Call(selectorOptionsStart), errUnsupported);
        EXPECT_EQ(host.state().planes, 3);
        EXPECT_EQ(host.info()->channelMask, 14);
        EXPECT_EQ(host.info()->width, columns);
        EXPECT_EQ(host.info()->height, rows);
    }
}

// A record that a read filled from a 12-bit, packet-encoded file in 64 x 64
// tiles becomes the single-tile layout; the record itself is kept.
TEST(Layout, OverwritesARecordFilledByARead) {
    ScriptedHost host;
    host.state().params = &host.block();
    EnsurePictureInfo(&host.state());
    ASSERT_EQ(host.state().result, noError);
    *host.info() = PictureInfo{200, 300, 64, 64, 4, 5, 15, 1, 512, 99999, 1, 1};
    void* const record = *host.block().documentInfo;
    host.Describe(3, 4, 300, 200);
    EXPECT_EQ(host.Call(selectorOptionsStart), noError);
    EXPECT_EQ(*host.block().documentInfo, record);
    EXPECT_EQ(host.handles, 1);
    const PictureInfo& info = *host.info();
    EXPECT_EQ(info.height, 200);
    EXPECT_EQ(info.width, 300);
    EXPECT_EQ(info.tileHeight, 200);
    EXPECT_EQ(info.tileWidth, 300);
    EXPECT_EQ(info.tilesDown, 1);
    EXPECT_EQ(info.tilesAcross, 1);
    EXPECT_EQ(info.channelMask, 15);
    EXPECT_EQ(info.storage, 2);
    EXPECT_EQ(info.blockSize, 1024);
    EXPECT_EQ(info.fileSize, 0);
    EXPECT_EQ(info.wideSamples, 0);
    EXPECT_EQ(info.encoded, 0);
}

TEST(Layout, NoMemoryForTheRecord) {
    ScriptedHost host;
    host.state().planes = 3;
    host.failNewHandle = true;
    host.Describe(3, 4, 10, 10);
    EXPECT_EQ(host.Call(selectorOptionsStart), errOutOfMemory);
    EXPECT_EQ(host.block().documentInfo, nullptr);
    EXPECT_EQ(host.state().planes, 3);
}

// The estimate needs no record and makes none.
TEST(Estimate, NeedsNoRecord) {
    ScriptedHost host;
    host.Describe(3, 3, 10, 10);
    EXPECT_EQ(host.Call(selectorEstimateStart), noError);
    EXPECT_EQ(host.block().sizeEstimateMin, 1324);
    EXPECT_EQ(host.block().documentInfo, nullptr);
    EXPECT_TRUE(host.calls.empty());
}

}  // namespace
