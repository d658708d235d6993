// The mappings of a 12-bit file's stored words, as one table: every mapping
// of the words that matter, and the ways back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "SampleDepth.h"

namespace {

using pxr::client::Samples;

TEST(SampleDepth, StoredWordsToEveryMappingAndBack) {
    struct Case {
        uint16_t word;
        uint16_t wide;   // 16-bit integer
        uint8_t byte;    // the plug-in's narrowing
        float value;     // float
        uint16_t back;   // the word the float maps back to
    };
    const Case cases[] = {
        {0, 0, 0, 0.0f, 0},
        {1, 32, 0, 1.0f / 2048, 1},
        {8, 256, 1, 8.0f / 2048, 8},
        {1024, 32768, 128, 0.5f, 1024},
        {2047, 65504, 255, 2047.0f / 2048, 2047},
        {2048, 65535, 255, 1.0f, 2048},       // full intensity
        {3071, 65535, 255, 3071.0f / 2048, 3071},  // the top of the headroom
        {3072, 0, 0, -0.5f, 3072},            // the most below black
        {4095, 0, 0, -1.0f / 2048, 4095},     // just below black
        {4096, 0, 0, 0.0f, 0},                // no 12-bit value
        {40000, 0, 0, 0.0f, 0},
        {65535, 0, 0, 0.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(pxr::client::WordToWide(c.word), c.wide);
        EXPECT_EQ(pxr::client::WordToByte(c.word), c.byte);
        EXPECT_EQ(pxr::client::WordToFloat(c.word), c.value);
        EXPECT_EQ(pxr::client::FloatToWord(c.value), c.back);
        // The way back from 16 bits keeps the 0-2047 range whole.
        if (c.word < 2048) {
            EXPECT_EQ(pxr::client::WideToWord(c.wide), c.word);
        }
    }
    // Floats past either end are clamped, halves rounded, NaN is 0.
    EXPECT_EQ(pxr::client::FloatToWord(10.0f), 3071);
    EXPECT_EQ(pxr::client::FloatToWord(-10.0f), 3072);
    EXPECT_EQ(pxr::client::FloatToWord(0.6f / 2048), 1);
    EXPECT_EQ(pxr::client::FloatToWord(std::nanf("")), 0);
    // 16-bit integers: the top 11 bits back; 8-bit widened by 257, and back
    // rounded.
    EXPECT_EQ(pxr::client::WideToWord(65535), 2047);
    EXPECT_EQ(pxr::client::ByteToWide(255), 65535);
    EXPECT_EQ(pxr::client::WideToByte(128), 0);
    EXPECT_EQ(pxr::client::WideToByte(129), 1);
}

// Rows: the same mappings a row at a time, in place where the caller maps
// a row onto itself.
TEST(SampleDepth, RowsMapInPlaceBothWays) {
    const std::vector<uint16_t> words = {0, 2047, 2048, 3071, 3072, 65535};
    std::vector<uint8_t> row(words.size() * 2);
    std::memcpy(row.data(), words.data(), row.size());
    pxr::client::MapSamples(Samples::words, Samples::wide, row.data(), row.data(), words.size());
    std::vector<uint16_t> wide(words.size());
    std::memcpy(wide.data(), row.data(), row.size());
    EXPECT_EQ(wide, (std::vector<uint16_t>{0, 65504, 65535, 65535, 0, 0}));
    pxr::client::MapSamples(Samples::wide, Samples::bytes, row.data(), row.data(), words.size());
    EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + 6), (std::vector<uint8_t>{0, 255, 255, 255, 0, 0}));
    // Bytes widen back to front, so the row may grow in place.
    pxr::client::MapSamples(Samples::bytes, Samples::words, row.data(), row.data(), words.size());
    std::vector<uint16_t> back(words.size());
    std::memcpy(back.data(), row.data(), row.size());
    EXPECT_EQ(back, (std::vector<uint16_t>{0, 2047, 2047, 2047, 0, 0}));
}

}  // namespace
