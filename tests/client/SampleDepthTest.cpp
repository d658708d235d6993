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
        uint16_t sixteen;  // 16-bit integer
        uint16_t kept;     // the word that 16-bit integer maps back to
        uint8_t byte;      // the plug-in's narrowing
        float value;       // float
        uint16_t back;     // the word the float maps back to
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0.0f, 0},
        {1, 32, 1, 0, 1.0f / 2048, 1},
        {1023, 32736, 1023, 127, 1023.0f / 2048, 1023},
        {1024, 32768, 1024, 128, 0.5f, 1024},
        {2047, 65503, 2047, 255, 2047.0f / 2048, 2047},
        {2048, 65535, 2048, 255, 1.0f, 2048},           // white is white both ways
        {2049, 65535, 2048, 255, 2049.0f / 2048, 2049},  // headroom: white
        {3071, 65535, 2048, 255, 3071.0f / 2048, 3071},  // the top of the headroom
        {3072, 0, 0, 0, -0.5f, 3072},                    // the most below black
        {4095, 0, 0, 0, -1.0f / 2048, 4095},             // just below black
        {4096, 0, 0, 0, 0.0f, 0},                        // no 12-bit value: black
        {65535, 0, 0, 0, 0.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(pxr::client::WordToSixteen(c.word), c.sixteen);
        EXPECT_EQ(pxr::client::SixteenToWord(c.sixteen), c.kept);
        EXPECT_EQ(pxr::client::WordToByte(c.word), c.byte);
        EXPECT_EQ(pxr::client::WordToFloat(c.word), c.value);
        EXPECT_EQ(pxr::client::FloatToWord(c.value), c.back);
    }
    // Floats past either end are clamped, halves rounded, NaN is 0.
    EXPECT_EQ(pxr::client::FloatToWord(10.0f), 3071);
    EXPECT_EQ(pxr::client::FloatToWord(-10.0f), 3072);
    EXPECT_EQ(pxr::client::FloatToWord(0.6f / 2048), 1);
    EXPECT_EQ(pxr::client::FloatToWord(std::nanf("")), 0);
    // 16-bit integers back to words rounded (x / 32), white to white;
    // 8-bit ones widened by 257, to words through that, and back rounded.
    EXPECT_EQ(pxr::client::SixteenToWord(15), 0);
    EXPECT_EQ(pxr::client::SixteenToWord(16), 1);
    EXPECT_EQ(pxr::client::SixteenToWord(65504), 2047);
    EXPECT_EQ(pxr::client::ByteToSixteen(255), 65535);
    EXPECT_EQ(pxr::client::ByteToWord(255), 2048);
    EXPECT_EQ(pxr::client::ByteToWord(128), 1028);
    EXPECT_EQ(pxr::client::SixteenToByte(128), 0);
    EXPECT_EQ(pxr::client::SixteenToByte(129), 1);
}

// Every word of the picture's range comes back from 16 bits.
TEST(SampleDepth, EveryWordToWhiteSurvivesSixteenBits) {
    for (uint16_t word = 0; word <= 2048; ++word)
        ASSERT_EQ(pxr::client::SixteenToWord(pxr::client::WordToSixteen(word)), word);
}

// Rows: the same mappings a row at a time, in place where the caller maps
// a row onto itself.
TEST(SampleDepth, RowsMapInPlaceBothWays) {
    const std::vector<uint16_t> words = {0, 2047, 2048, 3071, 3072, 65535};
    std::vector<uint8_t> row(words.size() * 2);
    std::memcpy(row.data(), words.data(), row.size());
    pxr::client::MapSamples(Samples::words, Samples::sixteen, row.data(), row.data(), words.size());
    std::vector<uint16_t> sixteen(words.size());
    std::memcpy(sixteen.data(), row.data(), row.size());
    EXPECT_EQ(sixteen, (std::vector<uint16_t>{0, 65503, 65535, 65535, 0, 0}));
    pxr::client::MapSamples(Samples::sixteen, Samples::bytes, row.data(), row.data(), words.size());
    EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + 6), (std::vector<uint8_t>{0, 255, 255, 255, 0, 0}));
    // Bytes widen back to front, so the row may grow in place.
    pxr::client::MapSamples(Samples::bytes, Samples::words, row.data(), row.data(), words.size());
    std::vector<uint16_t> back(words.size());
    std::memcpy(back.data(), row.data(), row.size());
    EXPECT_EQ(back, (std::vector<uint16_t>{0, 2048, 2048, 2048, 0, 0}));
}

}  // namespace
