// OpenEXR input whole: files of every layout made with OpenEXR's library
// in the test, read by pxr into an OpenEXR file of its own (floats in,
// floats out, no mapping of samples) and compared with the samples the
// fixture holds; luminance/chroma files against the library's own RGBA
// interface; what pxr does not read refused as not supported, what it
// leaves out said in notes; tiled files within the memory bound.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfRgbaFile.h>

#include <algorithm>
#include <cmath>

#include "CliFixture.h"
#include "ExrFixture.h"
#include "Sanitizers.h"

namespace pxr::clitest {
namespace {

using testkit::ExrChannel;
using testkit::ExrChannels;
using testkit::ExrPart;
using testkit::ExrPartOf;
using testkit::ExrSample;
using testkit::WriteExrParts;

// pxr's OpenEXR output: floats, interleaved in the order Y, YA, RGB, RGBA.
struct Floats {
    int width = 0, height = 0, channels = 0;
    std::vector<float> values;
};

Floats ReadFloats(const fs::path& path) {
    Imf::InputFile file(path.c_str());
    const Imath::Box2i window = file.header().dataWindow();
    Floats f;
    f.width = window.max.x - window.min.x + 1;
    f.height = window.max.y - window.min.y + 1;
    std::string names;
    for (auto it = file.header().channels().begin(); it != file.header().channels().end(); ++it) names += it.name();
    const std::string order = names.size() <= 2 ? "YA" : "RGBA";
    f.channels = static_cast<int>(names.size());
    f.values.resize(static_cast<size_t>(f.width * f.height * f.channels));
    Imf::FrameBuffer buffer;
    const size_t n = names.size();
    for (size_t c = 0; c < n; ++c)
        buffer.insert(std::string(1, order[c]),
                      Imf::Slice::Make(Imf::FLOAT, f.values.data() + c, window.min, f.width, f.height,
                                       sizeof(float) * n, sizeof(float) * n * static_cast<size_t>(f.width)));
    file.setFrameBuffer(buffer);
    file.readPixels(window.min.y, window.max.y);
    return f;
}

// The picture pxr should make of the first part: its display window, the
// samples of the channels read (read: their indices in the part) inside
// the data window, 0 outside.
Floats Expected(const ExrPart& part, const std::vector<size_t>& read) {
    Floats f;
    f.width = part.display.max.x - part.display.min.x + 1;
    f.height = part.display.max.y - part.display.min.y + 1;
    f.channels = static_cast<int>(read.size());
    for (int y = part.display.min.y; y <= part.display.max.y; ++y)
        for (int x = part.display.min.x; x <= part.display.max.x; ++x)
            for (size_t c : read)
                f.values.push_back(part.data.intersects(Imath::V2i(x, y)) ? ExrSample(part.channels[c], c, x, y) : 0.0f);
    return f;
}

struct ReadCase {
    const char* name;
    std::vector<ExrPart> parts;
    std::vector<size_t> read;          // of the first part's channels, in the row's order
    std::vector<std::string> notes;    // what follows "pxr: out.exr: ", IN for the input's name
};

std::vector<ReadCase> ReadCases() {
    std::vector<ReadCase> cases;
    ExrPart rgba = ExrPartOf(ExrChannels("ABGR"));  // the library lists channels by name
    rgba.compression = Imf::PIZ_COMPRESSION;
    cases.push_back({"rgba-half-piz", {rgba}, {3, 2, 1, 0}, {}});

    ExrPart tiled = ExrPartOf(ExrChannels("BGR", Imf::FLOAT));
    tiled.tileWidth = 8;
    tiled.tileHeight = 6;  // edge tiles in both directions
    cases.push_back({"rgb-float-tiles", {tiled}, {2, 1, 0}, {}});

    // Rows of tiles of 24 MiB of floats, gathered in a temporary file a few
    // tiles across at a time; the last tile across and the last row short.
    ExrPart gathered = ExrPartOf(ExrChannels("BGR"));
    gathered.data = gathered.display = {{0, 0}, {999, 2099}};
    gathered.tileWidth = 160;
    gathered.tileHeight = 2048;
    cases.push_back({"rgb-tiles-gathered", {gathered}, {2, 1, 0}, {}});

    ExrPart mipmap = tiled;
    mipmap.levels = Imf::MIPMAP_LEVELS;
    mipmap.compression = Imf::DWAA_COMPRESSION;
    mipmap.channels = ExrChannels("BGR", Imf::HALF);
    cases.push_back({"rgb-mipmap", {mipmap}, {2, 1, 0},
                     {"the smaller levels of IN's mipmap are left out (pxr reads the full-size level)"}});

    ExrPart gray = ExrPartOf(ExrChannels("AY", Imf::UINT));
    gray.compression = Imf::NO_COMPRESSION;
    cases.push_back({"ya-uint", {gray}, {1, 0}, {}});

    // The data window inside the display window: black, transparent where
    // there is alpha.
    ExrPart inside = ExrPartOf(ExrChannels("ABGR"));
    inside.display = {{-4, -3}, {35, 24}};
    cases.push_back({"window-inside-alpha", {inside}, {3, 2, 1, 0}, {}});
    ExrPart insideRgb = ExrPartOf(ExrChannels("BGR"));
    insideRgb.display = {{-4, -3}, {35, 24}};
    insideRgb.compression = Imf::RLE_COMPRESSION;
    cases.push_back({"window-inside", {insideRgb}, {2, 1, 0}, {}});

    // A data window past the display window on every side, tiled.
    ExrPart outside = ExrPartOf(ExrChannels("BGR"));
    outside.data = {{-5, -7}, {40, 30}};
    outside.display = {{2, 3}, {21, 15}};
    outside.tileWidth = outside.tileHeight = 16;
    cases.push_back({"window-outside-tiles", {outside}, {2, 1, 0},
                     {"the pixels of IN outside its display window are left out"}});

    // Channels and layers pxr does not read, and a second part.
    ExrPart layered = ExrPartOf({{"B"}, {"G"}, {"R"}, {"Z", Imf::FLOAT}, {"diffuse.B"}, {"diffuse.G"}, {"diffuse.R"}});
    layered.name = "beauty";
    ExrPart depth = ExrPartOf({{"Z", Imf::FLOAT}});
    depth.name = "depth";
    depth.deep = true;
    depth.compression = Imf::ZIPS_COMPRESSION;
    ExrPart matte = ExrPartOf(ExrChannels("A"));
    matte.name = "matte";
    cases.push_back({"parts-and-layers",
                     {layered, depth, matte},
                     {2, 1, 0},
                     {"the channel Z of IN is left out (pxr reads R, G and B)",
                      "the layer diffuse of IN (B, G and R) is left out",
                      "part 2 of 3 (depth) of IN is left out (pxr reads part 1; it is deep data)",
                      "part 3 of 3 (matte) of IN is left out (pxr reads part 1)"}});
    // The first flat part is read where deep data comes first.
    ExrPart flat = ExrPartOf(ExrChannels("Y"));
    flat.name = "flat";
    cases.push_back({"deep-first", {depth, flat}, {0},
                     {"part 1 of 2 (depth) of IN is left out (pxr reads part 2; it is deep data)"}});
    return cases;
}

std::string Replaced(std::string text, const std::string& name) {
    if (const size_t at = text.find("IN"); at != std::string::npos) text.replace(at, 2, name);
    return text;
}

TEST_F(Cli, OpenExrFilesOfEveryLayoutAreReadAsTheirDisplayWindow) {
    for (const ReadCase& c : ReadCases()) {
        SCOPED_TRACE(c.name);
        WriteExrParts(P("in.exr"), c.parts);
        const RunResult r = RunPxr({"convert", P("in.exr"), P("out.exr")});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> notes;
        for (const std::string& note : c.notes) notes.push_back("pxr: " + P("out.exr") + ": " + Replaced(note, P("in.exr")));
        EXPECT_EQ(Lines(r.err), notes);
        const ExrPart& part = c.parts[0].deep ? c.parts[1] : c.parts[0];
        const Floats got = ReadFloats(P("out.exr")), expected = Expected(part, c.read);
        EXPECT_EQ(got.width, expected.width);
        EXPECT_EQ(got.height, expected.height);
        EXPECT_EQ(got.channels, expected.channels);
        EXPECT_EQ(got.values, expected.values);
    }
}

// pxr info tells every part: its channels and their types, compression,
// windows, scanlines or tiles; the common keys are the picture pxr reads.
TEST_F(Cli, InfoDescribesEveryPartOfAnOpenExrFile) {
    ExrPart beauty = ExrPartOf({{"B"}, {"G"}, {"R", Imf::FLOAT}, {"Z", Imf::FLOAT}});
    beauty.name = "beauty";
    beauty.data = {{2, 3}, {21, 15}};
    beauty.compression = Imf::PIZ_COMPRESSION;
    ExrPart matte = ExrPartOf(ExrChannels("Y"));
    matte.name = "matte";
    matte.tileWidth = matte.tileHeight = 8;
    WriteExrParts(P("two.exr"), {beauty, matte});
    const RunResult text = RunPxr({"info", P("two.exr")});
    ASSERT_EQ(text.status, 0) << text.err;
    for (const char* line : {
             "  format:      OpenEXR, 2 parts (pxr reads part 1)",
             "  picture:     30 x 20 pixels",
             "  channels:    3 (RGB)",
             "  bits:        32",
             "  part:        1 of 2, \"beauty\", scanlines, 32 rows a block, 1 block, piz, increasing y (read)",
             "    channels:  B half, G half, R float, Z float",
             "    windows:   data (2, 3) to (21, 15), display (0, 0) to (29, 19)",
             "  part:        2 of 2, \"matte\", tiles 8 x 8, one level, 12 tiles, zip, increasing y",
             "    channels:  Y half",
         })
        EXPECT_NE(text.out.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << text.out;
    const RunResult json = RunPxr({"info", "--json", P("two.exr")});
    ASSERT_EQ(json.status, 0) << json.err;
    for (const char* member : {
             "\"format\":\"exr\",\"width\":30,\"height\":20,\"channels\":3,\"bits\":32,\"parts\":[",
             "{\"name\":\"beauty\",\"type\":\"scanlineimage\",\"read\":true,\"compression\":\"piz\","
             "\"lineOrder\":\"increasing y\",\"dataWindow\":{\"xMin\":2,\"yMin\":3,\"xMax\":21,\"yMax\":15},"
             "\"displayWindow\":{\"xMin\":0,\"yMin\":0,\"xMax\":29,\"yMax\":19},\"tiled\":false,\"rowsPerBlock\":32,"
             "\"tiles\":null,\"blocks\":1,\"channels\":[{\"name\":\"B\",\"type\":\"half\",\"xSampling\":1,\"ySampling\":1},",
             "{\"name\":\"matte\",\"type\":\"tiledimage\",\"read\":false,",
             "\"tiled\":true,\"rowsPerBlock\":null,\"tiles\":{\"width\":8,\"height\":8,\"levels\":\"one level\"},\"blocks\":12,",
         })
        EXPECT_NE(json.out.find(member), std::string::npos) << member << "\n" << json.out;
}

// Luminance/chroma (Y, RY, BY, as the RGBA interface writes them) come out
// in colour, as the library's RGBA interface reads them.
TEST_F(Cli, LuminanceChromaFilesAreReadInColour) {
    const int width = 38, height = 22;  // chroma is sampled every second pixel
    std::vector<Imf::Rgba> pixels(static_cast<size_t>(width * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<size_t>(y * width + x)] = Imf::Rgba(x / 37.0f, y / 21.0f, 0.25f, 0.5f + x / 80.0f);
    {
        Imf::RgbaOutputFile out(P("yc.exr").c_str(), width, height, Imf::WRITE_YCA);
        out.setFrameBuffer(pixels.data(), 1, width);
        out.writePixels(height);
    }
    Imf::RgbaInputFile in(P("yc.exr").c_str());
    in.setFrameBuffer(pixels.data(), 1, width);
    in.readPixels(0, height - 1);
    Convert("yc.exr", "out.exr");
    const Floats got = ReadFloats(P("out.exr"));
    ASSERT_EQ(got.channels, 4);
    std::vector<float> expected;
    bool coloured = false;
    for (const Imf::Rgba& p : pixels) {
        expected.insert(expected.end(), {p.r, p.g, p.b, p.a});
        coloured = coloured || std::fabs(p.r - p.b) > 0.1f;
    }
    EXPECT_TRUE(coloured);
    EXPECT_EQ(got.values, expected);
}

// What pxr does not read is refused as not supported, before the library
// builds anything for it (a deep file leaks nothing under the sanitizers);
// a tile that alone would decode past the bound, and a picture larger than
// --max-pixels, before anything is decoded.
TEST_F(Cli, WhatPxrDoesNotReadIsRefusedBeforeItIsDecoded) {
    ExrPart deep = ExrPartOf({{"Z", Imf::FLOAT}});
    deep.deep = true;
    deep.name = "deep";
    deep.compression = Imf::ZIPS_COMPRESSION;
    ExrPart deeper = deep;
    deeper.name = "deeper";
    ExrPart subsampled = ExrPartOf({{"B"}, {"G"}, {"R", Imf::HALF, 2}});
    ExrPart noColour = ExrPartOf({{"N.x"}, {"N.y"}, {"Z"}});
    // Written with one small tile, whose header then claims others.
    ExrPart tiled = ExrPartOf(ExrChannels("ABGR", Imf::FLOAT));
    tiled.data = tiled.display = {{0, 0}, {15, 15}};
    tiled.tileWidth = tiled.tileHeight = 16;
    ExrPart big = ExrPartOf(ExrChannels("Y"));
    big.data = big.display = {{0, 0}, {199, 99}};
    // The value of an attribute (or the size before it) written anew.
    struct Patch {
        const char* attribute;
        std::vector<int32_t> values;
        bool size = false;
    };
    struct Case {
        const char* name;
        std::vector<ExrPart> parts;
        std::vector<std::string> extra;
        const char* fragment;
        std::vector<Patch> patches = {};
        bool tiledFlag = false;  // the version's flag of a tiled file set
    };
    const Case cases[] = {
        {"deep", {deep}, {}, "this is deep OpenEXR data (a varying number of samples a pixel), which pxr does not support"},
        {"deep-parts", {deep, deeper}, {},
         "this is deep OpenEXR data (a varying number of samples a pixel) in every part, which pxr does not support"},
        {"subsampled", {subsampled}, {}, "the OpenEXR channel R is subsampled (2 x 2), which pxr does not support"},
        {"no-colour", {noColour}, {},
         "the OpenEXR picture has none of the channels Y, YA, RGB or RGBA (it holds N.x, N.y and Z), which pxr does not "
         "support"},
        // 4096 x 4096 floats of four channels in one tile: 512 MiB to decode.
        {"big-tile", {tiled}, {},
         "one tile of the OpenEXR file is 4096 x 4096 pixels, which take 512 MiB to decode, more than pxr decodes at "
         "once (64 MiB); it is refused before it is decoded",
         {{"dataWindow", {0, 0, 4095, 4095}}, {"displayWindow", {0, 0, 4095, 4095}}, {"tiles", {4096, 4096}}}},
        // The library makes its buffers for whole tiles, however small the picture.
        {"big-tile-small-picture", {tiled}, {},
         "one tile of the OpenEXR file is 8192 x 8192 pixels, which take 2048 MiB to decode", {{"tiles", {8192, 8192}}}},
        // Claims the library would take for memory to read into (found by fuzzing).
        {"attribute-past-the-end", {tiled}, {},
         "the OpenEXR header is damaged: its attribute compression claims 1073741824 bytes, more than the file holds",
         {{"compression", {1 << 30}, true}}},
        {"channel-list-shorter-than-claimed", {tiled}, {},
         "the OpenEXR header is damaged: its list of channels channels does not take its",
         {{"channels", {18 * 4 + 1 + 8}, true}}},
        // The library would read it as tiles, in tile rows of the tiles it claims.
        {"scanlines-flagged-tiled", {big}, {},
         "the OpenEXR header is damaged: its type (scanlineimage) and the file's flag of tiles disagree", {}, true},
        {"max-pixels", {big}, {"--max-pixels", "19999"},
         "the OpenEXR picture is 200 x 100 = 20000 pixels, more than --max-pixels allows (19999)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteExrParts(P("in.exr"), c.parts);
        if (!c.patches.empty() || c.tiledFlag) {
            Bytes bytes = ReadFile(P("in.exr"));
            if (c.tiledFlag) bytes[5] |= 0x02;
            for (const Patch& patch : c.patches) {
                const std::string key = std::string(patch.attribute) + '\0';
                auto at = std::search(bytes.begin(), bytes.end(), key.begin(), key.end());
                ASSERT_NE(at, bytes.end()) << patch.attribute;
                at = std::find(at + static_cast<std::ptrdiff_t>(key.size()), bytes.end(), '\0') + 1;  // the type's name
                if (!patch.size) at += 4;
                std::memcpy(&*at, patch.values.data(), patch.values.size() * 4);
            }
            WriteFile(P("in.exr"), bytes);
        }
        for (const char* command : {"convert", "check"}) {
            std::vector<std::string> args{command, P("in.exr")};
            if (std::string(command) == "convert") args.push_back(P("out.png"));
            args.insert(args.end(), c.extra.begin(), c.extra.end());
            const RunResult r = RunPxr(args);
            if (std::string(command) == "convert") {
                ExpectFailure(r, 1, P("in.exr"), c.fragment);
                EXPECT_FALSE(fs::exists(P("out.png")));
            } else {
                EXPECT_EQ(r.status, 1) << r.err;
                EXPECT_NE(r.out.find(c.fragment), std::string::npos) << r.out;
            }
        }
    }
}

// A file whose last block is cut short or whose block's bytes are garbage
// fails naming the file, on one thread and on the library's pool, and
// leaves no output behind.
TEST_F(Cli, DamagedBlocksOfScanlinesFailNamingTheFile) {
    ExrPart part = ExrPartOf(ExrChannels("BGR", Imf::FLOAT));
    part.data = part.display = {{0, 0}, {29, 39}};  // three blocks, the last of 8 rows
    WriteExrParts(P("whole.exr"), {part});
    const Bytes whole = ReadFile(P("whole.exr"));
    Bytes cut(whole.begin(), whole.end() - 100);
    Bytes garbage = whole;
    std::fill(garbage.end() - 60, garbage.end() - 20, uint8_t{0x5a});
    for (const Bytes* damaged : {&cut, &garbage}) {
        WriteFile(P("in.exr"), *damaged);
        for (const char* jobs : {"1", "3"}) {
            SCOPED_TRACE(std::string(damaged == &cut ? "cut" : "garbage") + " -j " + jobs);
            const RunResult r = RunPxr({"convert", "-j", jobs, P("in.exr"), P("out.png")});
            ExpectFailure(r, 1, P("in.exr"), "the OpenEXR data is damaged: ");
            EXPECT_FALSE(fs::exists(P("out.png")));
        }
    }
}

// A header that gives an attribute twice: pxr's reading of it takes the
// last data window, the library's core the first, which here would make it
// take 128 MiB for a block of one row. Nothing past the block the header's
// rows hold is decoded.
TEST_F(Cli, ABlockLargerThanItsRowsIsRefusedBeforeItIsDecoded) {
    ExrPart part = ExrPartOf(ExrChannels("AY", Imf::UINT));
    part.data = part.display = {{0, 0}, {11, 7}};
    // Stored just before dataWindow (the library writes attributes in the
    // order of their names), then renamed to it in the file's bytes.
    part.boxes["dataWindoX"] = {{0, 0}, {1 << 24, 0}};
    WriteExrParts(P("twice.exr"), {part});
    Bytes bytes = ReadFile(P("twice.exr"));
    const std::string stand = "dataWindoX";
    const auto at = std::search(bytes.begin(), bytes.end(), stand.begin(), stand.end());
    ASSERT_NE(at, bytes.end());
    at[stand.size() - 1] = 'w';
    WriteFile(P("in.exr"), bytes);
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        const RunResult r = RunPxr({"convert", "-j", jobs, P("in.exr"), P("out.png")});
        ExpectFailure(r, 1, P("in.exr"), "the OpenEXR data is damaged: a block claims 129 MiB, more than a block");
        EXPECT_FALSE(fs::exists(P("out.png")));
    }
}

// Tiled files read tile by tile: a 4096 x 4096 picture in tiles as tall as
// it (a row of tiles is the whole picture, 192 MiB of floats) or in small
// ones decodes within the bound.
TEST_F(Cli, TiledFilesAreReadWithinTheMemoryBound) {
    for (const int tileWidth : {16, 64}) {
        SCOPED_TRACE(tileWidth);
        ExrPart tall = ExrPartOf(ExrChannels("BGR"));
        tall.data = tall.display = {{0, 0}, {4095, 4095}};
        tall.tileWidth = tileWidth;
        tall.tileHeight = tileWidth == 16 ? 4096 : 64;
        tall.compression = Imf::DWAA_COMPRESSION;
        WriteExrParts(P("tall.exr"), {tall});
        const RunResult r = RunPxr({"check", P("tall.exr")});
        EXPECT_EQ(r.status, 0) << r.err;
#ifndef PXR_UNDER_ASAN
        EXPECT_LT(r.peakKiB, 128 * 1024);
#endif
    }
}

}  // namespace
}  // namespace pxr::clitest
