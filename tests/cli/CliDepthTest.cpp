// pxr convert keeps depth: a 12-bit Pixar file (headroom, values below
// black and words past 4095 included) goes to 16-bit PNG and PAM with the
// integer mapping and back to a 12-bit Pixar file with the words that
// mapping keeps; PXR to PXR keeps every stored word; --depth 8 gives the
// plug-in's narrowing and says so; --depth 16 widens 8-bit input.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <gtest/gtest.h>
#include <png.h>

#include <sstream>
#include <string>
#include <vector>

#include "CliFixture.h"
#include "SampleDepth.h"

namespace pxr::clitest {
namespace {

// A 16-bit picture as read back: samples interleaved, rows top to bottom.
struct Sixteen {
    int32_t width = 0, height = 0, channels = 0;
    std::vector<uint16_t> samples;
    bool operator==(const Sixteen&) const = default;
};

// P7 with MAXVAL 65535, as pxr writes 16-bit PAM files.
Sixteen ParseSixteenPam(const Bytes& bytes) {
    Sixteen w;
    const std::string text(bytes.begin(), bytes.end());
    const size_t end = text.find("ENDHDR\n");
    EXPECT_EQ(text.rfind("P7\n", 0), 0u);
    EXPECT_NE(end, std::string::npos);
    if (end == std::string::npos) return w;
    std::istringstream in(text.substr(3, end - 3));
    std::string key, value;
    int maxval = 0;
    while (in >> key >> value) {
        if (key == "WIDTH") w.width = std::stoi(value);
        else if (key == "HEIGHT") w.height = std::stoi(value);
        else if (key == "DEPTH") w.channels = std::stoi(value);
        else if (key == "MAXVAL") maxval = std::stoi(value);
    }
    EXPECT_EQ(maxval, 65535);
    const size_t count = static_cast<size_t>(w.width) * w.height * w.channels;
    EXPECT_EQ(bytes.size(), end + 7 + 2 * count) << "raster size";
    for (size_t i = 0; i < count && end + 8 + 2 * i < bytes.size(); ++i)
        w.samples.push_back(static_cast<uint16_t>(bytes[end + 7 + 2 * i] << 8 | bytes[end + 8 + 2 * i]));
    return w;
}

Sixteen ReadSixteenPng(const std::filesystem::path& path) {
    const PngFacts facts = ReadPngFile(path);
    EXPECT_EQ(facts.bitDepth, 16);
    Sixteen w{facts.pixels.width, facts.pixels.height, facts.pixels.channels, {}};
    for (size_t i = 0; i + 1 < facts.pixels.samples.size(); i += 2)
        w.samples.push_back(static_cast<uint16_t>(facts.pixels.samples[i] << 8 | facts.pixels.samples[i + 1]));
    return w;
}

// The stored words of a Pixar file as pxr writes it: one tile of plain rows
// of 12-bit samples from byte 1024 on (storage 3).
std::vector<uint16_t> WrittenWords(const Bytes& file, size_t count) {
    EXPECT_GE(file.size(), 1024 + 2 * count);
    EXPECT_EQ(PixarGet16(file.data() + pixarStorageOffset), 3u) << "12-bit samples, plain rows";
    std::vector<uint16_t> words;
    for (size_t i = 0; i < count && 1025 + 2 * i < file.size(); ++i)
        words.push_back(static_cast<uint16_t>(PixarGet16(file.data() + 1024 + 2 * i)));
    return words;
}

Sixteen SixteenOf(const tk::Picture& picture, uint16_t (*map)(uint16_t)) {
    Sixteen w{picture.width, picture.height, picture.planes, {}};
    for (uint16_t word : picture.samples) w.samples.push_back(map(word));
    return w;
}

uint16_t KeptWord(uint16_t word) { return client::SixteenToWord(client::WordToSixteen(word)); }

// Tiles of 16 x 8 over the 45 x 30 pictures below: the last column and row
// of tiles reach past the picture's edges.
tk::EncodeOptions EdgeTiles(bool encoded) {
    tk::EncodeOptions options;
    options.encoded = encoded;
    options.tileWidth = 16;
    options.tileHeight = 8;
    return options;
}

// What a PNG or Netpbm file (a) of a picture says it clipped, counted
// word by word.
std::string ClipNote(const tk::Picture& picture, const std::string& a) {
    size_t above = 0, below = 0, invalid = 0;
    for (uint16_t word : picture.samples) {
        above += word > 2048 && word < 3072 ? 1 : 0;
        below += word >= 3072 && word < 4096 ? 1 : 0;
        invalid += word > 4095 ? 1 : 0;
    }
    EXPECT_GT(above * below * invalid, 0u) << "a picture with something of each";
    return std::to_string(above) + " samples above white and " + std::to_string(below) + " below black are clipped (" +
           a + " holds 0 to white; .exr keeps them), and " + std::to_string(invalid) + " words above 4095 read as black\n";
}

// One picture of each channel count, plain and packet-encoded, in tiles
// whose last column and row reach past the picture's edges.
TEST_F(Cli, TwelveBitFilesKeepTheirDepthThroughPngPamAndPixar) {
    // A conversion that succeeds, saying that (after "pxr: OUT: ").
    const auto convert = [&](const std::string& in, const std::string& out, const std::string& said,
                             std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"convert", P(in), P(out)};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult r = RunPxr(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, said.empty() ? "" : "pxr: " + P(out) + ": " + said);
    };
    for (int planes = 1; planes <= 4; ++planes) {
        for (bool encoded : {false, true}) {
            SCOPED_TRACE(std::to_string(planes) + " channels, " + (encoded ? "encoded" : "plain"));
            const tk::Picture picture = tk::MakeTestPicture(45, 30, planes, true, 7 + planes);
            WritePixar("in.pxr", picture, EdgeTiles(encoded));
            const size_t count = picture.samples.size();

            convert("in.pxr", "out.png", ClipNote(picture, "a PNG"));
            EXPECT_EQ(ReadSixteenPng(P("out.png")), SixteenOf(picture, client::WordToSixteen));
            // (-q: 16-bit samples in a 12-bit file are noted as narrowed.)
            Convert("out.png", "back.pxr", {"-q"});
            EXPECT_EQ(WrittenWords(ReadFile(P("back.pxr")), count), SixteenOf(picture, KeptWord).samples);

            convert("in.pxr", "out.pam", ClipNote(picture, "a PAM"));
            EXPECT_EQ(ParseSixteenPam(ReadFile(P("out.pam"))), SixteenOf(picture, client::WordToSixteen));
            Convert("out.pam", "back.pxr", {"-q"});
            EXPECT_EQ(WrittenWords(ReadFile(P("back.pxr")), count), SixteenOf(picture, KeptWord).samples);

            // Every stored word, those past 4095 too.
            Convert("in.pxr", "copy.pxr");
            EXPECT_EQ(WrittenWords(ReadFile(P("copy.pxr")), count), picture.samples);

            // --depth 8: the plug-in's narrowing, and a note saying so.
            convert("in.pxr", "narrow.pam",
                    "the 12-bit samples of " + P("in.pxr") + " are narrowed to 8 bits\npxr: " + P("narrow.pam") + ": " +
                        ClipNote(picture, "a PAM"),
                    {"--depth", "8"});
            EXPECT_EQ(ParseNetpbm(ReadFile(P("narrow.pam"))), FromReference(picture));
        }
    }
}

// The float samples of an OpenEXR file, interleaved in the order of the
// channels Y, YA, RGB or RGBA; which it has in *names.
std::vector<float> ReadExr(const std::filesystem::path& path, std::string* names) {
    Imf::InputFile file(path.c_str());
    const Imath::Box2i window = file.header().dataWindow();
    const int width = window.max.x - window.min.x + 1, height = window.max.y - window.min.y + 1;
    names->clear();
    for (auto it = file.header().channels().begin(); it != file.header().channels().end(); ++it) {
        EXPECT_EQ(it.channel().type, Imf::FLOAT) << it.name();
        *names += it.name();
    }
    EXPECT_EQ(file.header().compression(), Imf::ZIP_COMPRESSION);
    const std::string order = names->size() <= 2 ? "YA" : "RGBA";
    const size_t channels = names->size();
    std::vector<float> values(static_cast<size_t>(width) * height * channels);
    Imf::FrameBuffer buffer;
    for (size_t c = 0; c < channels; ++c)
        buffer.insert(std::string(1, order[c]),
                      Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(values.data() + c), sizeof(float) * channels,
                                 sizeof(float) * channels * width));
    file.setFrameBuffer(buffer);
    file.readPixels(window.min.y, window.max.y);
    return values;
}

// A 12-bit file to OpenEXR as linear light, and back to a 12-bit file
// with every word below 4096 as it was (those past it read as 0).
TEST_F(Cli, TwelveBitFilesToOpenExrAndBack) {
    const char* const names[] = {"Y", "AY", "BGR", "ABGR"};  // as the file lists them, by name
    for (int planes = 1; planes <= 4; ++planes) {
        for (bool encoded : {false, true}) {
            SCOPED_TRACE(std::to_string(planes) + " channels, " + (encoded ? "encoded" : "plain"));
            const tk::Picture picture = tk::MakeTestPicture(45, 30, planes, true, 3 + planes);
            WritePixar("in.pxr", picture, EdgeTiles(encoded));
            Convert("in.pxr", "out.exr", {"-q"});  // the words above 4095 noted, as a test below shows
            std::string channels;
            const std::vector<float> values = ReadExr(P("out.exr"), &channels);
            EXPECT_EQ(channels, names[planes - 1]);
            std::vector<float> expected;
            for (uint16_t word : picture.samples) expected.push_back(client::WordToLight(word));
            EXPECT_EQ(values, expected);
            Convert("out.exr", "back.pxr", {"-q"});
            std::vector<uint16_t> kept;
            for (uint16_t word : picture.samples) kept.push_back(word < 4096 ? word : 0);
            EXPECT_EQ(WrittenWords(ReadFile(P("back.pxr")), kept.size()), kept);
        }
    }
    // Not to a pipe: the file's table of rows is written last.
    const RunResult piped = RunPxr({"convert", "--to", "exr", P("in.pxr"), "-"}, RunOptions{});
    EXPECT_EQ(piped.status, 1);
    EXPECT_NE(piped.err.find("an OpenEXR file cannot be written to a pipe"), std::string::npos) << piped.err;
}

// Gray from RGB keeps 16 bits, the luma of the 16-bit samples; 8-bit input
// stays 8-bit unless --depth 16 asks (257 x, and for Pixar those words).
TEST_F(Cli, DepthOfEightBitInputAndOfChannelChanges) {
    const Pixels rgb = Noise(9, 5, 3, 4);
    WriteFile(P("rgb.pam"), MakePam(rgb));
    Convert("rgb.pam", "same.pam");
    EXPECT_EQ(ParseNetpbm(ReadFile(P("same.pam"))), rgb);
    Convert("rgb.pam", "sixteen.pam", {"--depth", "16"});
    Sixteen expected{9, 5, 3, {}};
    for (uint8_t s : rgb.samples) expected.samples.push_back(client::ByteToSixteen(s));
    EXPECT_EQ(ParseSixteenPam(ReadFile(P("sixteen.pam"))), expected);
    Convert("rgb.pam", "sixteen.pxr", {"--depth", "16"});
    std::vector<uint16_t> words;
    for (uint16_t s : expected.samples) words.push_back(client::SixteenToWord(s));
    EXPECT_EQ(WrittenWords(ReadFile(P("sixteen.pxr")), words.size()), words);

    const std::vector<uint16_t> samples = {65535, 0, 0, 0, 65535, 0, 1000, 2000, 60000};
    WriteFile(P("rgb16.ppm"), MakeNetpbm('6', 3, 1, 3, 65535, samples));
    Convert("rgb16.ppm", "gray16.pgm");
    const Bytes gray = ReadFile(P("gray16.pgm"));
    const std::string header = "P5\n3 1\n65535\n";
    ASSERT_EQ(std::string(gray.begin(), gray.begin() + header.size()), header);
    const uint16_t lumas[] = {static_cast<uint16_t>((299u * 65535 + 500) / 1000),
                              static_cast<uint16_t>((587u * 65535 + 500) / 1000),
                              static_cast<uint16_t>((299u * 1000 + 587u * 2000 + 114u * 60000 + 500) / 1000)};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(gray[header.size() + 2 * i] << 8 | gray[header.size() + 2 * i + 1], lumas[i]) << "pixel " << i;
}

// What an integer output cannot hold is counted, one note per file: a
// 12-bit file's headroom and below black clipped, words above 4095 read as
// black; floats past an output's range too. A file's own note in a batch,
// none with -q, and the exit status stays 0.
TEST_F(Cli, WhatAnOutputCannotHoldIsCountedInOneNotePerFile) {
    tk::Picture words(9, 1, 1, true);
    words.samples = {0, 2048, 2049, 3071, 3072, 4095, 3500, 4096, 65535};  // 2 above white, 3 below black, 2 invalid
    WritePixar("a.pxr", words);
    const std::string kept = "; .exr keeps them), and 2 words above 4095 read as black\n";
    struct Case {
        std::string in, out;
        std::vector<std::string> extra;
        std::string err;  // what is said, after "pxr: OUT: "
    };
    const std::vector<Case> cases = {
        {"a.pxr", "b.png", {}, "2 samples above white and 3 below black are clipped (a PNG holds 0 to white" + kept},
        {"a.pxr", "b.pgm", {}, "2 samples above white and 3 below black are clipped (a PGM holds 0 to white" + kept},
        {"a.pxr", "b8.pam", {"--depth", "8"},
         "the 12-bit samples of " + P("a.pxr") + " are narrowed to 8 bits\npxr: " + P("b8.pam") +
             ": 2 samples above white and 3 below black are clipped (a PAM holds 0 to white" + kept},
        {"a.pxr", "b8.pxr", {"--depth", "8"},
         "the 12-bit samples of " + P("a.pxr") + " are narrowed to 8 bits\npxr: " + P("b8.pxr") +
             ": 2 samples above white and 3 below black are clipped (an 8-bit Pixar file holds 0 to white" + kept},
        {"a.pxr", "b.exr", {}, "2 words above 4095 read as black (they hold no 12-bit value)\n"},
        {"a.pxr", "b.pxr", {}, ""},  // every word kept
        {"b.exr", "c.ppm", {},
         "the 32-bit samples of " + P("b.exr") + " are narrowed to 16 bits\npxr: " + P("c.ppm") +
             ": 2 samples above white and 3 below black are clipped (a PPM holds 0 to white; .exr keeps them)\n"},
        // Within what 12 bits hold: only narrowed.
        {"b.exr", "c.pxr", {}, "the 32-bit samples of " + P("b.exr") + " are narrowed to 12 bits\n"},
        {"a.pxr", "q.png", {"-q"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in + " -> " + c.out);
        std::vector<std::string> args{"convert", P(c.in), P(c.out)};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = RunPxr(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.err.empty() ? "" : "pxr: " + P(c.out) + ": " + c.err);
    }
    // A batch says it of each file; one sample alone is one.
    tk::Picture one(2, 1, 1, true);
    one.samples = {2049, 100};
    WritePixar("one.pxr", one);
    const RunResult batch = RunPxr({"convert", "-j", "1", "--to", "pam", P("a.pxr"), P("one.pxr")});
    EXPECT_EQ(batch.status, 0) << batch.err;
    EXPECT_NE(batch.err.find("pxr: " + P("a.pam") + ": 2 samples above white and 3 below black are clipped"),
              std::string::npos)
        << batch.err;
    EXPECT_NE(batch.err.find("pxr: " + P("one.pam") +
                             ": 1 sample above white is clipped (a PAM holds 0 to white; .exr keeps them)\n"),
              std::string::npos)
        << batch.err;
}

}  // namespace
}  // namespace pxr::clitest
