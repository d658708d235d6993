// pxr.exe from the mingw build, under wine: what only the Windows code does
// (UTF-16 arguments and file names, the exclusive create and the replacing
// rename, PNG read through WIC) on the same files as natively; the console's
// Ctrl-C hook is WineOutputSafetyTest's.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "CliHarness.h"
#include "PixarEncoder.h"
#include "TempDir.h"

namespace pxr::clitest {
namespace {

namespace fs = std::filesystem;
namespace tk = pxr::testkit;

class WineCli : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::is_regular_file(PXR_WINDOWS_PXR)) << PXR_WINDOWS_PXR << " is not built";
    }

    // pxr.exe in our directory, given names relative to it.
    RunResult Exe(const std::vector<std::string>& args, RunOptions options = {}) {
        std::vector<std::string> argv{"wine", PXR_WINDOWS_PXR};
        argv.insert(argv.end(), args.begin(), args.end());
        options.workingDirectory = dir_.string();
        RunResult result = RunProgram(argv, options);
        // Windows ends lines with CR LF; wine's own notes are not pxr's.
        std::string err;
        for (std::string line : Lines(result.err)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind("wine: ", 0) != 0) err += line + "\n";
        }
        result.err = err;
        return result;
    }
    fs::path P(const std::string& name) const { return dir_ / fs::u8path(name); }
    bool NoTemporaryFiles() const {
        for (const std::string& name : Listing(dir_))
            if (name.find(".pxr-tmp-") != std::string::npos) return false;
        return true;
    }

    pxr::testkit::TempDir temp_{"pxr-wine"};
    fs::path dir_ = temp_.path();
};

TEST_F(WineCli, UnicodeNamesConvertAndReplaceTheTarget) {
    const tk::Picture picture = tk::MakeTestPicture(70, 40, 4, true, 5);
    tk::EncodeOptions options;
    options.tileWidth = 32;
    options.tileHeight = 16;
    WriteFile(P("bild-ü€.pxr"), tk::EncodePicture(picture, options).bytes);
    WriteFile(P("ausgabe-ß.pam"), {'o', 'l', 'd'});
    // At 8 bits, the reference decode's samples (12-bit depth is kept by the wine comparisons).
    RunResult r = Exe({"convert", "--depth", "8", "bild-ü€.pxr", "ausgabe-ß.pam"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Pixels expected{70, 40, 4, tk::ReferenceDecode(picture)};
    EXPECT_EQ(ParseNetpbm(ReadFile(P("ausgabe-ß.pam"))), expected);

    r = Exe({"convert", "ausgabe-ß.pam", "zurück.PXR", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    // RGBA as PPM: the alpha channel is dropped, with a note.
    r = Exe({"convert", "zurück.PXR", "noch-einmal.ppm"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "pxr: noch-einmal.ppm: the alpha channel is dropped (a PPM file holds none)\n");
    Pixels rgb{70, 40, 3, {}};
    for (size_t i = 0; i < expected.samples.size(); i += 4)
        rgb.samples.insert(rgb.samples.end(), expected.samples.begin() + static_cast<long>(i),
                           expected.samples.begin() + static_cast<long>(i) + 3);
    EXPECT_EQ(ParseNetpbm(ReadFile(P("noch-einmal.ppm"))), rgb);
    r = Exe({"info", "zurück.PXR", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("{\"file\":\"zurück.PXR\",\"fileSize\":12288,\"width\":70,\"height\":40,"), std::string::npos)
        << r.out;
    // The same file as the native pxr writes.
    const RunResult native = RunPxr({"convert", P("ausgabe-ß.pam").string(), P("native.pxr").string()});
    ASSERT_EQ(native.status, 0) << native.err;
    EXPECT_EQ(ReadFile(P("zurück.PXR")), ReadFile(P("native.pxr")));
    EXPECT_TRUE(NoTemporaryFiles());
}

// (Ctrl-C, with an old out.pam left as it was, is WineOutputSafety's.)
TEST_F(WineCli, FailuresLeaveTheTargetAlone) {
    const tk::Picture picture = tk::MakeTestPicture(50, 90, 3, false, 1);
    tk::Bytes file = tk::EncodePicture(picture).bytes;
    WriteFile(P("in.pxr"), file);
    file.resize(file.size() / 2);
    WriteFile(P("cut.pxr"), file);
    WriteFile(P("out.pam"), {'o', 'l', 'd'});

    RunResult r = Exe({"convert", "cut.pxr", "out.pam"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("pxr: cut.pxr: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("(error -"), std::string::npos) << r.err;

    r = Exe({"convert", "missing.pxr", "out.pam"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pxr: missing.pxr: no such file\n");

    r = Exe({"convert", "in.pxr", "out.bmp"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(ReadFile(P("out.pam")), (Bytes{'o', 'l', 'd'}));
    EXPECT_TRUE(NoTemporaryFiles());
}

// ---------------------------------------------------------------- PNG through WIC

// A PNG fixture of random samples (palette indexes for a palette).
PngCase RandomPng(int colorType, int depth, int32_t width, int32_t height, uint32_t seed) {
    static const int kSamples[] = {1, 0, 3, 1, 2, 0, 4};  // per pixel, by colour type
    PngCase png;
    png.colorType = colorType;
    png.bitDepth = depth;
    png.width = width;
    png.height = height;
    std::mt19937 random(seed);
    const uint32_t values = colorType == PNG_COLOR_TYPE_PALETTE ? (1u << depth) - (depth > 1 ? 1 : 0) : 1u << depth;
    png.samples.resize(static_cast<size_t>(width) * height * kSamples[colorType]);
    for (uint16_t& v : png.samples) v = static_cast<uint16_t>(random() % values);
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png.palette.resize(3 * values);
        for (uint8_t& v : png.palette) v = static_cast<uint8_t>(random());
    }
    return png;
}

// Colour-key fixtures: every third pixel takes the key.
PngCase Keyed(PngCase png) {
    png.colorKey = true;
    const size_t samples = png.colorType == PNG_COLOR_TYPE_GRAY ? 1 : 3;
    png.keyGray = png.keyRed = png.samples[0];
    if (samples == 3) png.keyGreen = png.samples[1], png.keyBlue = png.samples[2];
    for (size_t i = 0; i + samples <= png.samples.size(); i += 3 * samples)
        for (size_t c = 0; c < samples; ++c) png.samples[i + c] = png.samples[c];
    return png;
}

TEST_F(WineCli, EveryKindOfPngGivesTheNativePixarBytes) {
    struct Case {
        std::string name;
        PngCase png;
    };
    std::vector<Case> cases;
    uint32_t seed = 1;
    const auto add = [&](const char* what, int depth, PngCase png) {
        std::string name = what;
        name += ' ';
        name += std::to_string(depth);
        cases.push_back({name, std::move(png)});
    };
    for (int depth : {1, 2, 4, 8, 16}) add("gray", depth, RandomPng(PNG_COLOR_TYPE_GRAY, depth, 37, 23, seed++));
    for (int depth : {8, 16}) {
        add("gray+key", depth, Keyed(RandomPng(PNG_COLOR_TYPE_GRAY, depth, 37, 23, seed++)));
        add("gray+alpha", depth, RandomPng(PNG_COLOR_TYPE_GRAY_ALPHA, depth, 37, 23, seed++));
        add("RGB", depth, RandomPng(PNG_COLOR_TYPE_RGB, depth, 37, 23, seed++));
        add("RGB+key", depth, Keyed(RandomPng(PNG_COLOR_TYPE_RGB, depth, 37, 23, seed++)));
        add("RGBA", depth, RandomPng(PNG_COLOR_TYPE_RGB_ALPHA, depth, 37, 23, seed++));
    }
    for (int depth : {1, 2, 4, 8}) add("palette", depth, RandomPng(PNG_COLOR_TYPE_PALETTE, depth, 37, 23, seed++));
    for (int depth : {2, 8}) {
        // tRNS shorter than the palette: the entries past it stay opaque.
        PngCase png = RandomPng(PNG_COLOR_TYPE_PALETTE, depth, 37, 23, seed++);
        png.paletteAlpha = {0, 77, 200};
        add("palette+tRNS", depth, png);
    }
    {
        PngCase png = RandomPng(PNG_COLOR_TYPE_RGB, 8, 37, 23, seed++);
        png.interlaced = true;
        cases.push_back({"interlaced RGB 8", png});
        png = RandomPng(PNG_COLOR_TYPE_GRAY_ALPHA, 16, 37, 23, seed++);
        png.interlaced = true;
        cases.push_back({"interlaced gray+alpha 16", png});
    }
    {
        // Every 16-bit value once: each one rounds as libpng rounds it.
        PngCase png = RandomPng(PNG_COLOR_TYPE_GRAY, 16, 256, 256, seed++);
        for (size_t i = 0; i < png.samples.size(); ++i) png.samples[i] = static_cast<uint16_t>(i);
        cases.push_back({"every 16-bit gray value", png});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WritePng(P("in.png"), c.png);
        // Kept deep (16-bit PNG as 12-bit words) and narrowed with --depth 8.
        for (const std::string depth : {"16", "8"}) {
            SCOPED_TRACE("--depth " + depth);
            std::vector<std::string> native = {"convert", "-q", P("in.png").string(), P("native.pxr").string()};
            std::vector<std::string> exe = {"convert", "in.png", "win.pxr"};
            if (depth == "8") {
                native.insert(native.begin() + 1, {"--depth", "8"});
                exe.insert(exe.begin() + 1, {"--depth", "8"});
            }
            const RunResult ran = RunPxr(native);
            ASSERT_EQ(ran.status, 0) << ran.err;
            const RunResult r = Exe(exe);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(ReadFile(P("win.pxr")), ReadFile(P("native.pxr")));
        }
    }
}

// OpenEXR through tinyexr in pxr.exe: it writes the linear light pxr
// writes, which pxr reads back to the same words, and reads pxr's files to
// the same words, gray to RGBA; a tiled file is refused as what it does
// not read.
TEST_F(WineCli, OpenExrBothWaysAsNatively) {
    for (int planes = 1; planes <= 4; ++planes) {
        SCOPED_TRACE(std::to_string(planes) + " channels");
        WriteFile(P("in.pxr"), tk::EncodePicture(tk::MakeTestPicture(45, 30, planes, true, 11 + planes)).bytes);
        const auto native = [&](const std::string& in, const std::string& out) {
            const RunResult r = RunPxr({"convert", "-q", P(in).string(), P(out).string()});
            ASSERT_EQ(r.status, 0) << r.err;
        };
        const auto exe = [&](const std::string& in, const std::string& out) {
            const RunResult r = Exe({"convert", "-q", in, out});
            ASSERT_EQ(r.status, 0) << r.err;
        };
        native("in.pxr", "native.exr");
        native("native.exr", "native-back.pxr");
        exe("in.pxr", "win.exr");
        native("win.exr", "win-back.pxr");
        EXPECT_EQ(ReadFile(P("win-back.pxr")), ReadFile(P("native-back.pxr")));
        exe("native.exr", "win-read.pxr");
        EXPECT_EQ(ReadFile(P("win-read.pxr")), ReadFile(P("native-back.pxr")));
        // Both files give the same 16-bit picture.
        native("win.exr", "win.pam");
        native("native.exr", "native.pam");
        EXPECT_EQ(ReadFile(P("win.pam")), ReadFile(P("native.pam")));
    }
    // pxr.exe reads single-part scanline files: a tiled one is refused so.
    Bytes tiled = ReadFile(P("native.exr"));
    tiled[5] |= 0x02;  // the version's tiled flag
    WriteFile(P("tiled.exr"), tiled);
    const RunResult r = Exe({"convert", "tiled.exr", "t.pxr"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("this OpenEXR file is tiled, which pxr.exe does not read"), std::string::npos) << r.err;
}

// One PNG writer on both platforms: the same bytes for the same picture and
// level, at 8 and 16 bits, every channel count (gray+alpha as gray+alpha),
// a picture of many strips among them.
TEST_F(WineCli, PngOutputIsTheNativeBytes) {
    struct Case {
        int channels;
        const char* depth;
        int32_t side;
    };
    const Case cases[] = {{1, "8", 45}, {2, "8", 45}, {3, "8", 45}, {4, "8", 45}, {2, "16", 45}, {4, "16", 45},
                          {3, "16", 400}};
    for (const Case& c : cases) {
        const tk::Picture picture = tk::MakeTestPicture(c.side, c.side * 3 / 4, c.channels, true, 10 + c.channels);
        tk::EncodeOptions tiles;
        tiles.tileWidth = 16;
        tiles.tileHeight = 8;
        WriteFile(P("in.pxr"), tk::EncodePicture(picture, tiles).bytes);
        for (const char* level : {"default", "0", "1", "9"}) {
            SCOPED_TRACE(::testing::Message() << c.channels << " channels, --depth " << c.depth << ", " << c.side
                                              << " wide, level " << level);
            std::vector<std::string> native = {"convert", "-q", "--depth", c.depth, P("in.pxr").string(),
                                               P("native.png").string()};
            std::vector<std::string> exe = {"convert", "--depth", c.depth, "in.pxr", "win.png"};
            if (std::string(level) != "default") {
                native.insert(native.end(), {"--level", level});
                exe.insert(exe.end(), {"--level", level});
            }
            const RunResult ran = RunPxr(native);
            ASSERT_EQ(ran.status, 0) << ran.err;
            const RunResult r = Exe(exe);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(ReadFile(P("win.png")), ReadFile(P("native.png")));
            static const int kColourTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                               PNG_COLOR_TYPE_RGB_ALPHA};
            EXPECT_EQ(ReadPngFile(P("win.png")).colorType, kColourTypes[c.channels - 1]);
        }
    }
    // The command's help says so, its lines wrapped as they fall.
    const RunResult help = Exe({"convert", "--help"});
    std::string words;
    for (const char c : help.out) {
        const bool space = c == ' ' || c == '\n' || c == '\r';
        if (!space) words += c;
        else if (!words.empty() && words.back() != ' ') words += ' ';
    }
    EXPECT_NE(words.find("PNG compression 0-9 for PNG output (default: 6 where it pays, 1 where noise defeats it)"),
              std::string::npos)
        << help.out;
}

TEST_F(WineCli, DamagedPngIsRefusedAsNatively) {
    WriteFile(P("in.pam"), MakePam(Noise(40, 40, 3, 2)));
    ASSERT_EQ(RunPxr({"convert", P("in.pam").string(), P("good.png").string(), "--level", "0"}).status, 0);
    const Bytes png = ReadFile(P("good.png"));
    WriteFile(P("cut.png"), Bytes(png.begin(), png.begin() + static_cast<long>(png.size() / 2)));
    Bytes flipped = png;
    flipped[png.size() / 2] ^= 0x55;  // inside IDAT: its CRC no longer holds
    WriteFile(P("crc.png"), flipped);
    WriteFile(P("header.png"), Bytes(png.begin(), png.begin() + 20));
    WriteFile(P("not.png"), Bytes(64, 0x5A));  // bytes of no known format, named PNG
    WriteFile(P("out.pam"), {'o', 'l', 'd'});
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {{"cut.png", "the file ends inside the PNG data"},
                 {"header.png", "the file ends inside the PNG data"},
                 {"crc.png", "the PNG data is damaged: "},
                 {"not.png", "not a PNG file"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const RunResult r = Exe({"convert", c.file, "out.pam"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(std::string("pxr: ") + c.file + ": " + c.reason, 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
    EXPECT_EQ(ReadFile(P("out.pam")), (Bytes{'o', 'l', 'd'}));
    EXPECT_TRUE(NoTemporaryFiles());
}

// PNG files damaged in every part of their chunks get the same verdict from
// pxr.exe, which checks the chunks before WIC decodes the picture, as from
// libpng natively: cut inside each field of each chunk (IEND too), a byte of
// each field changed, an ancillary chunk with a bad CRC (passed over), bytes
// after IEND (not looked at). All go through one check command on each side.
TEST_F(WineCli, DamagedPngChunksGetTheNativeVerdicts) {
    WriteFile(P("in.pam"), MakePam(Noise(24, 20, 3, 4)));
    ASSERT_EQ(RunPxr({"convert", "-q", P("in.pam").string(), P("good.png").string(), "--level", "1"}).status, 0);
    const Bytes png = ReadFile(P("good.png"));
    // The chunks' offsets: IHDR, IDAT, IEND as the writer makes them.
    std::vector<size_t> starts;
    for (size_t at = 8; at + 12 <= png.size();) {
        starts.push_back(at);
        at += 12 + (uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 | png[at + 3]);
    }
    ASSERT_EQ(starts.size(), 3u);
    std::vector<std::string> names;
    const auto add = [&](const std::string& what, const Bytes& bytes) {
        names.push_back(what + ".png");
        WriteFile(P(names.back()), bytes);
    };
    for (size_t i = 0; i < starts.size(); ++i) {
        const size_t at = starts[i], end = i + 1 < starts.size() ? starts[i + 1] : png.size();
        // Within the length, the type, the data (none in IEND), the CRC.
        std::vector<size_t> inside = {at + 2, at + 6, end - 2};
        if (end - at > 12) inside.push_back(at + 9);
        for (const size_t where : inside) {
            add("cut" + std::to_string(where), Bytes(png.begin(), png.begin() + static_cast<long>(where)));
            Bytes changed = png;
            changed[where] ^= 0x10;
            add("changed" + std::to_string(where), changed);
        }
    }
    {
        // tEXt before IDAT with a CRC that does not hold; and garbage after IEND.
        Bytes text = {0, 0, 0, 3, 't', 'E', 'X', 't', 'a', 0, 'b', 1, 2, 3, 4};
        Bytes withText(png.begin(), png.begin() + static_cast<long>(starts[1]));
        withText.insert(withText.end(), text.begin(), text.end());
        withText.insert(withText.end(), png.begin() + static_cast<long>(starts[1]), png.end());
        add("ancillary-crc", withText);
        Bytes trailing = png;
        trailing.insert(trailing.end(), {'j', 'u', 'n', 'k'});
        add("after-iend", trailing);
    }
    std::vector<std::string> native = {"check"}, exe = {"check"};
    for (const std::string& name : names) {
        native.push_back(P(name).string());
        exe.push_back(name);
    }
    const RunResult ours = Exe(exe);
    const RunResult theirs = RunPxr(native);
    // Each line: the name, then "ok" or "FAILED: ...".
    const auto verdicts = [](const std::string& out) {
        std::map<std::string, std::string> said;
        for (const std::string& line : Lines(out)) {
            const size_t colon = line.find(": ");
            if (colon == std::string::npos) continue;
            const std::string path = line.substr(0, colon);
            said[path.substr(path.find_last_of("/\\") + 1)] = line.compare(colon + 2, 2, "ok") == 0 ? "ok" : "FAILED";
        }
        return said;
    };
    EXPECT_EQ(verdicts(ours.out).size(), names.size()) << ours.out;
    EXPECT_EQ(verdicts(ours.out), verdicts(theirs.out)) << ours.out << "\n" << theirs.out << theirs.err;
    EXPECT_EQ(ours.status, theirs.status);
}

// Standard input and output in binary, and a batch on two workers: the
// Windows side of the descriptors, the console and the threads.
TEST_F(WineCli, PipesAndBatchesWork) {
    const tk::Picture picture = tk::MakeTestPicture(30, 20, 3, true, 4);
    WriteFile(P("a.pxr"), tk::EncodePicture(picture).bytes);
    const Pixels expected{30, 20, 3, tk::ReferenceDecode(picture)};
    // Bytes a text-mode stream would change: CR LF, ^Z.
    const Pixels awkward{4, 1, 3, {'\r', '\n', 0x1A, '\n', '\r', '\n', 0, 0x1A, 0x1A, '\r', '\r', '\n'}};
    WriteFile(P("awkward.pam"), MakePam(awkward));
    RunOptions piped;
    piped.input = ReadFile(P("a.pxr"));
    RunResult r = Exe({"convert", "--depth", "8", "-", "-", "--to", "pam"}, piped);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ParseNetpbm(Bytes(r.out.begin(), r.out.end())), expected);
    piped.input = ReadFile(P("awkward.pam"));
    r = Exe({"convert", "-", "-", "--to", "pxr"}, piped);
    ASSERT_EQ(r.status, 0) << r.err;
    WriteFile(P("awkward.pxr"), Bytes(r.out.begin(), r.out.end()));
    // Standard output redirected to a file by a shell: a Pixar file is written there with positions.
    r = RunProgram({"/bin/sh", "-c",
                    "cd '" + dir_.string() + "' && wine '" PXR_WINDOWS_PXR "' convert awkward.pam - --to pxr > redirected.pxr"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(P("redirected.pxr")), ReadFile(P("awkward.pxr")));
    r = Exe({"convert", "awkward.pxr", "-", "--to", "pam"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ParseNetpbm(Bytes(r.out.begin(), r.out.end())), awkward);
    // WIC moves about in a PNG: from a pipe it is held in a temporary file.
    r = Exe({"convert", "awkward.pxr", "-", "--to", "png"});
    ASSERT_EQ(r.status, 0) << r.err;
    piped.input = Bytes(r.out.begin(), r.out.end());
    r = Exe({"convert", "-", "-", "--to", "pam"}, piped);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ParseNetpbm(Bytes(r.out.begin(), r.out.end())), awkward);

    r = Exe({"convert", "--depth", "8", "--to", "ppm", "-j", "2", "-o", "out", "a.pxr", "awkward.pam", "missing.pam"});
    EXPECT_EQ(r.status, 1);
    // a.pxr's 12-bit samples are narrowed at --depth 8, with the note, whenever it is done,
    // and what that clips is counted.
    std::vector<std::string> said = Lines(r.err);
    ASSERT_EQ(said.size(), 4u) << r.err;
    EXPECT_EQ(said.back(), "2 converted, 1 failed");
    said.pop_back();
    std::sort(said.begin(), said.end());
    EXPECT_EQ(said[0], "pxr: missing.pam: no such file");
    EXPECT_EQ(said[1].rfind("pxr: out/a.ppm: ", 0), 0u) << said[1];
    EXPECT_NE(said[1].find(" are clipped (a PPM holds 0 to white; "), std::string::npos) << said[1];
    EXPECT_EQ(said[2], "pxr: out/a.ppm: the 12-bit samples of a.pxr are narrowed to 8 bits");
    EXPECT_EQ(ParseNetpbm(ReadFile(P("out/a.ppm"))), expected);
    EXPECT_EQ(ParseNetpbm(ReadFile(P("out/awkward.ppm"))), awkward);
    r = Exe({"check", "-j", "2", "out/a.ppm", "a.pxr"});
    EXPECT_EQ(r.status, 0) << r.err;
    // a.pxr's words above 4095 are told, as natively.
    const std::string native = RunPxr({"check", P("a.pxr").string()}).out;
    const std::string told = native.substr(native.find(": ok") + 4, native.size() - native.find(": ok") - 5);
    EXPECT_NE(told, "");
    EXPECT_EQ(r.out, "out/a.ppm: ok\r\na.pxr: ok" + told + "\r\n");
}

// A walk that reaches a folder whose whole path Windows does not read (past
// 247 characters) names it, failed, and goes on with the rest.
TEST_F(WineCli, AWalkNamesTheFolderWindowsCannotRead) {
    const tk::Bytes pixar = tk::EncodePicture(tk::MakeTestPicture(4, 3, 1, false, 2)).bytes;
    std::string deep = "tree";
    while (("Z:" + (dir_ / deep).string()).size() <= 247) deep += "/" + std::string(40, 'd');
    fs::create_directories(P(deep));
    WriteFile(P("tree/top.pxr"), pixar);
    WriteFile(P(deep + "/below.pxr"), pixar);
    const RunResult r = Exe({"check", "-r", "tree"});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> verdicts = Lines(r.out);
    ASSERT_EQ(verdicts.size(), 2u) << r.out;
    EXPECT_EQ(verdicts[0].rfind(deep + ": FAILED: cannot read the directory: its path is ", 0), 0u) << verdicts[0];
    EXPECT_NE(verdicts[0].find(" characters long, and Windows reads directories of up to 247"), std::string::npos);
    EXPECT_EQ(verdicts[1], "tree/top.pxr: ok\r");
}

// Targets as the Linux build names them, with the folders kept as given:
// a folder named with "\\" stays so in the target's name, -o DIR gets "/"
// before the name, and a walk is mirrored under it.
TEST_F(WineCli, TargetsKeepTheirFoldersAsGiven) {
    const Bytes pam = MakePam(Noise(3, 2, 4, 1));
    fs::create_directories(P("tree/sub-ü"));
    WriteFile(P("tree/a.b.pam"), pam);
    WriteFile(P("tree/sub-ü/c.pam"), pam);
    // -j 1: the note names the first file's target.
    RunResult r = Exe({"convert", "-j", "1", "-r", "--to", "ppm", "-o", "out\\x", "tree"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "pxr: out\\x/a.b.ppm: the alpha channel is dropped (a PPM file holds none)\n2 converted, 0 failed\n");
    EXPECT_TRUE(fs::is_regular_file(P("out/x/a.b.ppm")));
    EXPECT_TRUE(fs::is_regular_file(P("out/x/sub-ü/c.ppm")));
    r = Exe({"convert", "-j", "1", "--to", "ppm", "tree\\sub-ü\\c.pam", "tree/a.b.pam"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "pxr: tree\\sub-ü\\c.ppm: the alpha channel is dropped (a PPM file holds none)\n2 converted, 0 failed\n");
    EXPECT_TRUE(fs::is_regular_file(P("tree/sub-ü/c.ppm")));
    EXPECT_TRUE(fs::is_regular_file(P("tree/a.b.ppm")));
}

// From cmd, which leaves wildcards to the program, pxr.exe expands them as
// Windows programs do: names in UTF-16, the folder kept, in name order; a
// pattern that matches nothing stays, and is named as no such file.
TEST_F(WineCli, WildcardsInOperandsAreExpandedUnderCmd) {
    const tk::Bytes pixar = tk::EncodePicture(tk::MakeTestPicture(6, 4, 3, false, 1)).bytes;
    fs::create_directory(P("sub"));
    for (const char* name : {"b-ü€.pxr", "a.pxr", "sub/d.pxr"}) WriteFile(P(name), pixar);
    WriteFile(P("c.pam"), {'P', '7'});
    std::string exe = "Z:" + fs::absolute(PXR_WINDOWS_PXR).string();
    for (char& c : exe)
        if (c == '/') c = '\\';
    RunOptions options;
    options.workingDirectory = dir_.string();
    const RunResult r =
        RunProgram({"wine", "cmd", "/c", exe, "check", "-j", "1", "*.pxr", "sub\\*.pxr", "none*.pxr"}, options);
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<std::string> verdicts;
    for (std::string line : Lines(r.out)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        verdicts.push_back(line);
    }
    EXPECT_EQ(verdicts, (std::vector<std::string>{"a.pxr: ok", "b-ü€.pxr: ok", "sub\\d.pxr: ok",
                                                  "none*.pxr: FAILED: no such file"}))
        << r.out << r.err;
    // Options and what follows "--" unexpanded are taken as they are; a
    // conversion of every match.
    const RunResult converted = RunProgram({"wine", "cmd", "/c", exe, "convert", "-q", "--to", "pam", "*.pxr"}, options);
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_TRUE(fs::exists(P("a.pam")));
    EXPECT_TRUE(fs::exists(P("b-ü€.pam")));
}

// What the native tests of a hostile world show, where Windows differs:
// an allocation a plain header asks for, a standard handle that is missing.
TEST_F(WineCli, HostileSurroundingsAsNatively) {
    const tk::Picture picture = tk::MakeTestPicture(20, 10, 3, false, 4);
    WriteFile(P("good.pxr"), tk::EncodePicture(picture).bytes);
    const std::string claim = "P3\n2147483647 1\n255\n1 2 3 4 5 6\n";
    WriteFile(P("a.ppm"), Bytes(claim.begin(), claim.end()));
    for (const char* jobs : {"1", "2"}) {
        const RunResult r = Exe({"convert", "--to", "pgm", "-j", jobs, "-o", "out", "a.ppm", "good.pxr"});
        EXPECT_EQ(r.status, 1) << jobs;
        EXPECT_EQ(r.err, "pxr: a.ppm: the file ends inside the pixel data (row 1 of 1)\n1 converted, 1 failed\n");
        EXPECT_EQ(Listing(P("out")), std::set<std::string>{"good.pgm"});
        fs::remove_all(P("out"));
    }
    // Standard error missing: the alpha note goes nowhere, not into the file.
    const Pixels rgba = Noise(2, 1, 4, 5);
    WriteFile(P("rgba.pam"), MakePam(rgba));
    RunOptions closed;
    closed.closed = {2};
    EXPECT_EQ(Exe({"convert", "rgba.pam", "o.ppm"}, closed).status, 0);
    const Pixels rgb{2, 1, 3, {rgba.samples[0], rgba.samples[1], rgba.samples[2], rgba.samples[4], rgba.samples[5],
                               rgba.samples[6]}};
    EXPECT_EQ(ParseNetpbm(ReadFile(P("o.ppm"))), rgb);
    // Standard output missing: the report is lost, and said to be.
    closed.closed = {1};
    const RunResult info = Exe({"info", "good.pxr"}, closed);
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.err, "pxr: standard output: the report could not be written: it is closed\n");
}

}  // namespace
}  // namespace pxr::clitest
