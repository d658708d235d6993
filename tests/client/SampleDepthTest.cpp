// The mappings of a 12-bit file's stored words, as one table: every mapping
// of the words that matter, and the ways back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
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
        double light;      // linear light, through the sRGB curve
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0.0f, 0, 0.0},
        {1, 32, 1, 0, 1.0f / 2048, 1, 1.0 / 2048 / 12.92},  // the curve's linear segment
        {1023, 32736, 1023, 127, 1023.0f / 2048, 1023, 0.213589474},
        {1024, 32768, 1024, 128, 0.5f, 1024, 0.21404114},  // half grey, as GIMP exports it
        {2047, 65503, 2047, 255, 2047.0f / 2048, 2047, 0.998889578},
        {2048, 65535, 2048, 255, 1.0f, 2048, 1.0},           // white is white both ways
        {2049, 65535, 2048, 255, 2049.0f / 2048, 2049, 1.00111114},  // headroom: white, or light past 1
        {3071, 65535, 2048, 255, 3071.0f / 2048, 3071, 2.53524362},  // the top of the headroom
        {3072, 0, 0, 0, -0.5f, 3072, -0.5 / 12.92},                // the most below black
        {4095, 0, 0, 0, -1.0f / 2048, 4095, -1.0 / 2048 / 12.92},  // just below black
        {4096, 0, 0, 0, 0.0f, 0, 0.0},                             // no 12-bit value: black
        {65535, 0, 0, 0, 0.0f, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(pxr::client::WordToSixteen(c.word), c.sixteen);
        EXPECT_EQ(pxr::client::SixteenToWord(c.sixteen), c.kept);
        EXPECT_EQ(pxr::client::WordToByte(c.word), c.byte);
        EXPECT_EQ(pxr::client::WordToFloat(c.word), c.value);
        EXPECT_EQ(pxr::client::FloatToWord(c.value), c.back);
        EXPECT_NEAR(pxr::client::WordToLight(c.word), c.light, 1e-6 * std::max(1.0, c.light) + 1e-9);
        EXPECT_EQ(pxr::client::LightToWord(pxr::client::WordToLight(c.word)), c.back);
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

// Linear light both ways: every stored word, 16-bit and 8-bit value comes
// back; the curve from light agrees with the exact one everywhere; light
// past what an integer holds is clamped, NaN is 0.
TEST(SampleDepth, LinearLightKeepsEveryValueBothWays) {
    using namespace pxr::client;
    for (uint32_t word = 0; word < 4096; ++word)
        ASSERT_EQ(LightToWord(WordToLight(static_cast<uint16_t>(word))), word);
    for (uint32_t x = 0; x < 65536; ++x) {
        ASSERT_EQ(LightToSixteen(SixteenToLight(static_cast<uint16_t>(x))), x);
        ASSERT_FLOAT_EQ(SixteenToLight(static_cast<uint16_t>(x)), DisplayToLight(static_cast<float>(x) / 65535.0f));
    }
    for (uint32_t v = 0; v < 256; ++v) ASSERT_EQ(LightToByte(ByteToLight(static_cast<uint8_t>(v))), v);
    // From 1e-7 to past the headroom's top, in steps of a thousandth.
    for (double step = 1e-7; step < 3.0; step *= 1.001) {
        const auto light = static_cast<double>(static_cast<float>(step));
        const double exact = light > 0.0031308 ? 1.055 * std::pow(light, 1 / 2.4) - 0.055 : light * 12.92;
        const uint16_t word = LightToWord(static_cast<float>(light));
        ASSERT_LE(std::fabs((word < 3072 ? word : word - 4096.0) - std::min(exact * 2048, 3071.0)), 0.5 + 1e-2)
            << light;
        ASSERT_LE(std::fabs(LightToSixteen(static_cast<float>(light)) - std::min(exact, 1.0) * 65535), 0.5 + 1e-2)
            << light;
    }
    EXPECT_EQ(LightToWord(100.0f), 3071);
    EXPECT_EQ(LightToWord(-100.0f), 3072);
    EXPECT_EQ(LightToSixteen(-0.5f), 0);
    EXPECT_EQ(LightToSixteen(1.5f), 65535);
    EXPECT_EQ(LightToByte(std::nanf("")), 0);
    EXPECT_EQ(LightToWord(std::nanf("")), 0);
    // The stored encoding's floats straight to 16 and 8 bits, no 12-bit detour.
    EXPECT_EQ(FloatToSixteen(1000.0f / 65535), 1000);
    EXPECT_EQ(FloatToSixteen(1.0f), 65535);
    EXPECT_EQ(FloatToByte(128.0f / 255), 128);
}

// Every word of the picture's range comes back from 16 bits.
TEST(SampleDepth, EveryWordToWhiteSurvivesSixteenBits) {
    for (uint16_t word = 0; word <= 2048; ++word)
        ASSERT_EQ(pxr::client::SixteenToWord(pxr::client::WordToSixteen(word)), word);
}

// RGB rows of words into RGBX pixels: every word as WordToSixteen maps it,
// the fourth sample white, at every alignment of the output and widths
// around the pairs the row is mapped in; nothing past the row touched.
TEST(SampleDepth, RgbRowsOfWordsToRgbxPixelsMapEveryWord) {
    for (const size_t pixels : {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{5}, size_t{1366}, size_t{1367}}) {
        std::vector<uint16_t> words(3 * pixels);
        for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>((i * 2579) % 4096);
        for (const size_t shift : {size_t{0}, size_t{4}}) {  // out on a 16-byte boundary, or 8 past one
            SCOPED_TRACE(std::to_string(pixels) + " pixels, output shifted " + std::to_string(shift));
            std::vector<uint16_t> memory(4 * pixels + 16, 7);
            uint16_t* out = memory.data();
            while (reinterpret_cast<uintptr_t>(out) % 16 != 0) ++out;
            out += shift;
            pxr::client::WordsToSixteenRgbx(words.data(), out, pixels);
            for (size_t x = 0; x < pixels; ++x) {
                for (size_t c = 0; c < 3; ++c)
                    ASSERT_EQ(out[4 * x + c], pxr::client::WordToSixteen(words[3 * x + c])) << x << " " << c;
                ASSERT_EQ(out[4 * x + 3], 65535) << x;
            }
            EXPECT_EQ(out[4 * pixels], 7);
        }
    }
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
    // 16-bit integers to light and back in place, as the way to OpenEXR
    // and back takes them: no 12-bit detour.
    const std::vector<uint16_t> sixteenRow = {0, 1000, 32768, 65535};
    std::vector<uint8_t> wide(sixteenRow.size() * 4);
    std::memcpy(wide.data(), sixteenRow.data(), sixteenRow.size() * 2);
    pxr::client::MapSamples(Samples::sixteen, Samples::light, wide.data(), wide.data(), sixteenRow.size());
    float light[4];
    std::memcpy(light, wide.data(), sizeof light);
    EXPECT_FLOAT_EQ(light[1], pxr::client::DisplayToLight(1000.0f / 65535));
    EXPECT_EQ(light[3], 1.0f);
    pxr::client::MapSamples(Samples::light, Samples::sixteen, wide.data(), wide.data(), sixteenRow.size());
    std::vector<uint16_t> again(sixteenRow.size());
    std::memcpy(again.data(), wide.data(), again.size() * 2);
    EXPECT_EQ(again, sixteenRow);
}

// Rows to floats, apart from their source (the quick way) and widened in
// place (back to front): the same floats as the one-sample mappings, for
// every 16-bit word and every byte.
TEST(SampleDepth, RowsToFloatsApartAndInPlaceAgreeWithEverySample) {
    std::vector<uint16_t> words(65536);
    for (size_t w = 0; w < words.size(); ++w) words[w] = static_cast<uint16_t>(w);
    std::vector<uint8_t> bytes(256);
    for (size_t v = 0; v < bytes.size(); ++v) bytes[v] = static_cast<uint8_t>(v);
    struct Case {
        Samples from;
        const uint8_t* samples;
        size_t count;
    };
    for (const Case& c : {Case{Samples::words, reinterpret_cast<const uint8_t*>(words.data()), words.size()},
                          Case{Samples::bytes, bytes.data(), bytes.size()}}) {
        const size_t inBytes = c.count * static_cast<size_t>(pxr::client::SampleBytes(c.from));
        std::vector<float> apart(c.count), inPlace(c.count);
        pxr::client::Clipped apartClipped, inPlaceClipped;
        pxr::client::MapSamples(c.from, Samples::floats, c.samples, reinterpret_cast<uint8_t*>(apart.data()), c.count,
                                &apartClipped);
        std::memcpy(inPlace.data(), c.samples, inBytes);
        pxr::client::MapSamples(c.from, Samples::floats, reinterpret_cast<const uint8_t*>(inPlace.data()),
                                reinterpret_cast<uint8_t*>(inPlace.data()), c.count, &inPlaceClipped);
        // Words above 4095 hold no value: both ways count them.
        const uint64_t invalid = c.from == Samples::words ? 65536 - 4096 : 0;
        EXPECT_EQ(apartClipped.invalidWords, invalid);
        EXPECT_EQ(inPlaceClipped.invalidWords, invalid);
        for (size_t i = 0; i < c.count; ++i) {
            const float expected = c.from == Samples::words ? pxr::client::WordToFloat(words[i])
                                                            : pxr::client::ByteToFloat(bytes[i]);
            ASSERT_EQ(apart[i], expected) << i;
            ASSERT_EQ(inPlace[i], expected) << i;
        }
    }
}

}  // namespace
