// pxr as a user runs it: conversions between every pair of formats with
// exact pixels, info, and the failures (bad input, full disk, Ctrl-C) that
// must leave no output behind.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CliHarness.h"
#include "PixarEncoder.h"

namespace pxr::clitest {
namespace {

namespace fs = std::filesystem;
namespace tk = pxr::testkit;

// Each test runs pxr as a child process in a temporary directory of its own: P makes the paths,
// Convert and WritePixar produce files, ReadPam brings pixels back and ExpectFailure checks a
// refusal. The helpers that use ASSERT_ macros return void, as those macros need. A fatal failure
// in one leaves the helper but not the test that called it, so the test goes on and may report
// follow-up failures.
class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string, and
        // the directory's real name is known only after the call. dir_ is therefore set last.
        std::string pattern = (fs::temp_directory_path() / "pxr-cli-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // The error_code overloads do not throw, so trouble while cleaning up never turns into a
        // test failure.
        std::error_code ignored;
        // Gives the owner back read, write and search rights in case a test took them away;
        // without them remove_all could not empty the directory. The add option leaves the other
        // mode bits as they are.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(dir_, ignored);
    }

    // The name may contain a subdirectory, even one that does not exist: P("nowhere/out.pxr") only
    // builds the string and touches nothing on disk.
    std::string P(const std::string& name) const { return (dir_ / name).string(); }

    // pxr convert, expecting success.
    void Convert(const std::string& in, const std::string& out, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"convert", P(in), P(out)};
        // Extra options go after both files, so conversions that pass any also show that pxr takes
        // options behind its operands.
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult r = RunPxr(args);
        ASSERT_EQ(r.status, 0) << in << " -> " << out << ": " << r.err;
        // A successful conversion has to be silent on standard error; a mere warning fails here
        // too.
        ASSERT_EQ(r.err, "");
    }

    // Parses whatever Netpbm file the name leads to, so it serves for .pgm and .ppm results as
    // well. tupleType, when given, goes on to ParseNetpbm to receive the TUPLTYPE text; null means
    // the caller does not care.
    Pixels ReadPam(const std::string& name, std::string* tupleType = nullptr) {
        return ParseNetpbm(ReadFile(P(name)), tupleType);
    }

    // The bytes come from the test kit's encoder and not from pxr. That keeps the reading tests
    // independent of pxr's own writer: an error that the writer and the reader shared would cancel
    // out in a round trip.
    void WritePixar(const std::string& name, const tk::Picture& picture, const tk::EncodeOptions& options = {}) {
        WriteFile(P(name), tk::EncodePicture(picture, options).bytes);
    }

    bool NoTemporaryFiles() const {
        // Looks for the marker anywhere in a name, since an unfinished output carries it together
        // with other characters. A change to the naming of temporary files in pxr must be made
        // here too, or this check passes without testing anything.
        for (const std::string& name : Listing(dir_))
            if (name.find(".pxr-tmp-") != std::string::npos) return false;
        return true;
    }

    // A failed run: the status, exactly one line naming the file, and no
    // temporary file left behind.
    void ExpectFailure(const RunResult& r, int status, const std::string& file, const std::string& fragment) {
        EXPECT_EQ(r.status, status) << r.err;
        const std::vector<std::string> lines = Lines(r.err);
        // Fatal on purpose: with no line at all, lines[0] below would read past the end of the
        // vector.
        ASSERT_EQ(lines.size(), 1u) << r.err;
        // rfind with position 0 can match only at the very start, so this is a "starts with" test.
        // The file argument is the name pxr must blame, which may be the input, the output or the
        // plug-in.
        EXPECT_EQ(lines[0].rfind("pxr: " + file + ": ", 0), 0u) << lines[0];
        // An empty fragment is found in any text; a caller passes "" when the wording depends on
        // the system and only the blamed file matters.
        EXPECT_NE(lines[0].find(fragment), std::string::npos) << lines[0];
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(NoTemporaryFiles());
    }

    fs::path dir_;
};

// The wanted pixels are worked out by the test kit from the picture itself, without pxr or a file
// in between. For a wide picture they are the 8-bit samples that pxr has to arrive at.
Pixels FromReference(const tk::Picture& picture) {
    return Pixels{picture.width, picture.height, picture.planes, tk::ReferenceDecode(picture)};
}

// ---------------------------------------------------------------- round trips

TEST_F(Cli, EveryChannelCountSurvivesEveryFormatChain) {
    struct Chain {
        int channels;
        std::vector<std::string> files;  // the first is written from the picture as PAM
    };
    // PGM stands only in one-channel chains and PPM only in three-channel ones, because those
    // formats hold no other count. The longer chains pass through Pixar and PNG more than once, so
    // a loss that shows only on a second pass is caught as well.
    const std::vector<Chain> chains = {
        {1, {"a.pam", "b.pxr", "c.pam"}},      {2, {"a.pam", "b.pxr", "c.pam"}},
        {3, {"a.pam", "b.pxr", "c.pam"}},      {4, {"a.pam", "b.pxr", "c.pam"}},
        {1, {"a.pam", "b.png", "c.pam"}},      {2, {"a.pam", "b.png", "c.pam"}},
        {3, {"a.pam", "b.png", "c.pxr", "d.png", "e.pam"}},
        {4, {"a.pam", "b.pxr", "c.png", "d.pxr", "e.pam"}},
        {1, {"a.pam", "b.pgm", "c.pxr", "d.pgm", "e.png", "f.pgm"}},
        {3, {"a.pam", "b.ppm", "c.pxr", "d.ppm", "e.png", "f.ppm"}},
    };
    for (const Chain& chain : chains) {
        SCOPED_TRACE(std::to_string(chain.channels) + " channels via " + chain.files[1]);
        // An odd width and height, 37 x 23, so that rows and tiles do not happen to end on round
        // byte counts.
        const Pixels original = Noise(37, 23, chain.channels, static_cast<uint32_t>(chain.channels * 7 + 1));
        WriteFile(P(chain.files[0]), MakePam(original));
        // Every file is the input of the next step, so the one comparison after the loop covers
        // the whole chain: a single sample changed anywhere on the way shows in the last file.
        for (size_t i = 1; i < chain.files.size(); ++i) Convert(chain.files[i - 1], chain.files[i]);
        EXPECT_EQ(ReadPam(chain.files.back()), original);
        // The chains share names such as b.pxr. A file left over from the chain before could stand
        // in for one that a conversion failed to write.
        for (const auto& name : chain.files) fs::remove(P(name));
    }
}

TEST_F(Cli, WrittenPixarFileIsOneTileOfPlainSamples) {
    const Pixels original = Noise(20, 10, 3, 5);
    WriteFile(P("a.ppm"), MakeNetpbm('6', 20, 10, 3, 255, std::vector<uint16_t>(original.samples.begin(),
                                                                                  original.samples.end())));
    Convert("a.ppm", "b.pxr");
    const Bytes file = ReadFile(P("b.pxr"));
    // 1024 bytes come before the samples, which take 20 * 10 * 3 = 600 bytes; 1624 is then filled
    // up to the next multiple of 1024, 2048. The check is fatal because everything below indexes
    // into the file.
    ASSERT_EQ(file.size(), 2048u);
    // Reads a 16-bit word with the low byte first: the bytes 0x80, 0xE8 give 0xE880. The shift
    // binds tighter than the |, so no parentheses are needed.
    auto word = [&](size_t at) { return file[at] | file[at + 1] << 8; };
    EXPECT_EQ(word(0), 0xE880);
    // In file order from byte 416: height, width, tile height, tile width, channel mask, storage
    // word and block size. The tile is as large as the picture, 14 is the mask of RGB, and storage
    // word 2 is what info reports as plain 8-bit samples.
    const int expected[] = {10, 20, 10, 20, 14, 2, 1024};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(word(416 + 2 * i), expected[i]) << "header word " << i;
    // With one tile of the picture's own width there is no padding between rows, so the samples
    // can be compared as one run from byte 1024.
    EXPECT_TRUE(std::equal(original.samples.begin(), original.samples.end(), file.begin() + 1024));
}

TEST_F(Cli, ReadsEveryPixarLayoutAndRewritesItInTheWrittenForm) {
    struct Layout {
        int planes;
        bool wide;
        bool encoded;
        int tileWidth, tileHeight;
    };
    // The tile sizes mostly do not divide 45 x 30, so tiles at the right and lower edges are only
    // partly covered. Tiles of 16 x 8 make 3 across and 4 down, the last column of tiles holding
    // 13 picture columns; tiles of 7 x 30 make 7 across, the last holding 3.
    const Layout layouts[] = {
        {3, false, true, 0, 0},  {4, true, true, 16, 8},   {1, false, false, 10, 7},
        {2, true, false, 0, 0},  {3, true, true, 45, 11},  {1, false, true, 7, 30},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(std::to_string(l.planes) + " planes, wide " + std::to_string(l.wide) + ", encoded " +
                     std::to_string(l.encoded) + ", tiles " + std::to_string(l.tileWidth) + "x" +
                     std::to_string(l.tileHeight));
        const tk::Picture picture = tk::MakeTestPicture(45, 30, l.planes, l.wide, 3);
        tk::EncodeOptions options;
        options.encoded = l.encoded;
        options.tileWidth = l.tileWidth;
        options.tileHeight = l.tileHeight;
        options.outside = 77;
        WritePixar("in.pxr", picture, options);
        Convert("in.pxr", "out.pam");
        EXPECT_EQ(ReadPam("out.pam"), FromReference(picture));
        // Rewritten in place: read whole before the output replaces it.
        Convert("in.pxr", "in.pxr");
        const RunResult info = RunPxr({"info", P("in.pxr"), "--json"});
        ASSERT_EQ(info.status, 0) << info.err;
        // Whatever the layout was before, pxr writes a single tile of plain 8-bit samples, so
        // these two fragments are the same for every case, the wide and the encoded ones included.
        EXPECT_NE(info.out.find("\"tilesAcross\":1,\"tilesDown\":1"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("\"bits\":8,\"storage\":\"plain\""), std::string::npos) << info.out;
        Convert("in.pxr", "again.pam");
        // Wide samples were reduced to 8 bits by the first conversion. Reading the rewritten file
        // must give the same values again, with no second rounding.
        EXPECT_EQ(ReadPam("again.pam"), FromReference(picture));
    }
}

// The extension alone chooses the format of an output, so a case-sensitive match would end in a
// usage error. Two channels are used because Pixar, PNG and PAM can all hold them.
TEST_F(Cli, ExtensionsAreMatchedInAnyCase) {
    const Pixels original = Noise(9, 4, 2, 11);
    WriteFile(P("A.PAM"), MakePam(original));
    Convert("A.PAM", "B.PxR");
    Convert("B.PxR", "c.Png");
    Convert("c.Png", "d.pAm");
    EXPECT_EQ(ReadPam("d.pAm"), original);
}

// ---------------------------------------------------------------- PNG

TEST_F(Cli, SixteenBitPngSamplesRoundToEightBits) {
    // Every seventh value of the 16-bit range, and the halfway points.
    std::vector<uint16_t> values;
    // The counter is 32 bits wide because a uint16_t is never above 65535: from 65534, the last
    // multiple of 7, it would wrap to 5 and the loop would not end.
    for (uint32_t v = 0; v <= 65535; v += 7) values.push_back(static_cast<uint16_t>(v));
    // One 8-bit step is 65535 / 255 = 257, so 128 / 257 = 0.498 rounds to 0 and 129 / 257 = 0.502
    // to 1; 385 and 386 do the same between 1 and 2. As 257 is odd no value lies exactly on a
    // half, and how lround treats ties does not matter.
    for (uint16_t v : {128, 129, 385, 386, 32767, 32768, 32896, 65407, 65408, 65535}) values.push_back(v);
    PngSpec fixture;
    fixture.width = static_cast<int32_t>(values.size());
    fixture.height = 1;
    fixture.colorType = PNG_COLOR_TYPE_GRAY;
    fixture.bitDepth = 16;
    fixture.samples = values;
    WritePng(P("gray16.png"), fixture);
    Convert("gray16.png", "gray16.pam");
    const Pixels out = ReadPam("gray16.pam");
    // Fatal, because the loop indexes out.samples by the positions of values.
    ASSERT_EQ(out.samples.size(), values.size());
    // Asks for true rounding. Keeping just the high byte would turn 129 into 0 where 1 is wanted.
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(out.samples[i], std::lround(values[i] * 255.0 / 65535.0)) << "value " << values[i];

    // RGBA at 16 bits keeps its four channels.
    PngSpec rgba;
    rgba.width = 2;
    rgba.height = 1;
    rgba.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    rgba.bitDepth = 16;
    rgba.samples = {0, 128, 129, 65535, 32768, 32767, 386, 385};
    WritePng(P("rgba16.png"), rgba);
    // Goes through a Pixar file on the way, so the alpha channel has to survive there as well as
    // in the PNG reader.
    Convert("rgba16.png", "rgba16.pxr");
    Convert("rgba16.pxr", "rgba16.pam");
    // The parentheses around the Pixels value are needed: the preprocessor does not treat braces
    // as grouping, and the commas inside would split the macro's arguments.
    EXPECT_EQ(ReadPam("rgba16.pam"), (Pixels{2, 1, 4, {0, 0, 1, 255, 128, 127, 2, 1}}));
}

TEST_F(Cli, PngColourTypesExpandToGrayRgbAndAlpha) {
    struct Case {
        const char* name;
        PngSpec fixture;
        Pixels expected;
        const char* tupleType;
    };
    // Sets what every PNG needs; palette, colour key and interlacing keep their defaults until a
    // case fills them in afterwards.
    auto makePng = [](int type, int depth, int32_t w, int32_t h, std::vector<uint16_t> samples) {
        PngSpec s;
        s.colorType = type;
        s.bitDepth = depth;
        s.width = w;
        s.height = h;
        s.samples = std::move(samples);
        return s;
    };
    std::vector<Case> cases;
    {
        PngSpec s = makePng(PNG_COLOR_TYPE_PALETTE, 8, 3, 1, {2, 0, 1});
        // The palette is a flat list of RGB triples, so index 2 means the entries 6 to 8, which
        // are 70, 80, 90. The indexes are out of order so that a reader that ignored them would be
        // noticed.
        s.palette = {10, 20, 30, 40, 50, 60, 70, 80, 90};
        cases.push_back({"palette", s, {3, 1, 3, {70, 80, 90, 10, 20, 30, 40, 50, 60}}, "RGB"});
    }
    {
        // At 2 bits all four indexes share one byte. Because some entries carry alpha, the whole
        // picture becomes RGB_ALPHA, the opaque pixels with 255.
        PngSpec s = makePng(PNG_COLOR_TYPE_PALETTE, 2, 4, 1, {0, 1, 2, 3});
        s.palette = {1, 2, 3, 4, 5, 6, 7, 8, 9, 250, 251, 252};
        s.paletteAlpha = {0, 128};  // indexes 2 and 3 stay opaque
        cases.push_back(
            {"palette+tRNS", s, {4, 1, 4, {1, 2, 3, 0, 4, 5, 6, 128, 7, 8, 9, 255, 250, 251, 252, 255}}, "RGB_ALPHA"});
    }
    // Nine columns at one bit each, so the last sample sits alone in a second byte. A set bit has
    // to become 255, not 1.
    cases.push_back({"gray 1-bit", makePng(PNG_COLOR_TYPE_GRAY, 1, 9, 1, {0, 1, 1, 0, 1, 0, 0, 0, 1}),
                     {9, 1, 1, {0, 255, 255, 0, 255, 0, 0, 0, 255}}, "GRAYSCALE"});
    // Four-bit samples are spread over the full range by 255 / 15 = 17: 7 becomes 119 and 14
    // becomes 238. Three columns take 12 bits, so each row ends in the middle of a byte and the
    // second must start on a fresh one.
    cases.push_back({"gray 4-bit", makePng(PNG_COLOR_TYPE_GRAY, 4, 3, 2, {0, 1, 7, 8, 14, 15}),
                     {3, 2, 1, {0, 17, 119, 136, 238, 255}}, "GRAYSCALE"});
    {
        // A colour key turns gray into gray with alpha. The sample equal to the key, 9, gets alpha
        // 0 but keeps its gray value; the others get 255.
        PngSpec s = makePng(PNG_COLOR_TYPE_GRAY, 8, 3, 1, {5, 9, 200});
        s.colorKey = true;
        s.keyGray = 9;
        cases.push_back({"gray+key", s, {3, 1, 2, {5, 255, 9, 0, 200, 255}}, "GRAYSCALE_ALPHA"});
    }
    {
        PngSpec s = makePng(PNG_COLOR_TYPE_RGB, 8, 2, 1, {1, 2, 3, 4, 5, 6});
        s.colorKey = true;
        // All three components have to match for a pixel to become transparent, as 4, 5, 6 does
        // here. Its colour stays in the output.
        s.keyRed = 4, s.keyGreen = 5, s.keyBlue = 6;
        cases.push_back({"RGB+key", s, {2, 1, 4, {1, 2, 3, 255, 4, 5, 6, 0}}, "RGB_ALPHA"});
    }
    cases.push_back({"gray+alpha", makePng(PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2, 1, {1, 2, 3, 4}), {2, 1, 2, {1, 2, 3, 4}},
                     "GRAYSCALE_ALPHA"});
    {
        // Interlacing changes only the order in which the PNG stores its pixels, so the expected
        // picture is the noise itself. Noise shows any pixel put in the wrong place, which a flat
        // picture would hide.
        const Pixels noise = Noise(19, 17, 3, 4);
        PngSpec s = makePng(PNG_COLOR_TYPE_RGB, 8, 19, 17, std::vector<uint16_t>(noise.samples.begin(), noise.samples.end()));
        s.interlaced = true;
        cases.push_back({"interlaced RGB", s, noise, "RGB"});
    }
    {
        // At 5 x 7 the first two Adam7 passes hold a single pixel each, which tests the bounds of
        // the passes.
        const Pixels noise = Noise(5, 7, 4, 8);
        PngSpec s = makePng(PNG_COLOR_TYPE_RGB_ALPHA, 8, 5, 7,
                         std::vector<uint16_t>(noise.samples.begin(), noise.samples.end()));
        s.interlaced = true;
        cases.push_back({"interlaced RGBA", s, noise, "RGB_ALPHA"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WritePng(P("in.png"), c.fixture);
        Convert("in.png", "out.pam");
        std::string tupleType;
        EXPECT_EQ(ReadPam("out.pam", &tupleType), c.expected);
        // The tuple type is compared apart from the pixels because Pixels holds samples and sizes
        // but not the name that the PAM header gives them.
        EXPECT_EQ(tupleType, c.tupleType);
    }
}

TEST_F(Cli, PngOutputMatchesTheChannelsAndTheLevel) {
    // Indexed by the channel count less one: 1 is gray, 2 gray with alpha, 3 RGB, 4 RGB with
    // alpha.
    const int kTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                          PNG_COLOR_TYPE_RGB_ALPHA};
    for (int channels = 1; channels <= 4; ++channels) {
        SCOPED_TRACE(channels);
        const Pixels original = Noise(31, 12, channels, static_cast<uint32_t>(channels));
        WriteFile(P("in.pam"), MakePam(original));
        Convert("in.pam", "out.png");
        // The PNG is read by the test's own reader, which also gives the header's facts; a
        // conversion back by pxr would show only the pixels.
        const PngFacts facts = ReadPngFile(P("out.png"));
        EXPECT_EQ(facts.colorType, kTypes[channels - 1]);
        EXPECT_EQ(facts.bitDepth, 8);
        EXPECT_FALSE(facts.interlaced);
        EXPECT_EQ(facts.pixels, original);
    }
    // A smooth picture: stored as it is at level 0, much smaller at 9.
    Pixels smooth{256, 64, 3, Bytes(256 * 64 * 3)};
    // i / 3 is the pixel's number, and a row has 256 pixels, so every row is the same ramp from 0
    // to 255 with three equal channels. Such repetition compresses very well, which the size
    // checks below rely on.
    for (size_t i = 0; i < smooth.samples.size(); ++i) smooth.samples[i] = static_cast<uint8_t>((i / 3) % 256);
    WriteFile(P("smooth.pam"), MakePam(smooth));
    // The level is given as a separate word here and after an equals sign in the next call, so
    // both spellings are tried.
    Convert("smooth.pam", "0.png", {"--level", "0"});
    Convert("smooth.pam", "9.png", {"--level=9"});
    Convert("smooth.pam", "default.png");
    for (const char* name : {"0.png", "9.png", "default.png"}) EXPECT_EQ(ReadPngFile(P(name)).pixels, smooth) << name;
    // Level 0 stores the data uncompressed, so the file must exceed the 256 * 64 * 3 = 49152 bytes
    // of samples by its chunks and filter bytes.
    EXPECT_GT(fs::file_size(P("0.png")), smooth.samples.size());
    EXPECT_LT(fs::file_size(P("9.png")) * 10, fs::file_size(P("0.png")));
}

TEST_F(Cli, DamagedPngIsRefused) {
    const Pixels original = Noise(40, 40, 3, 2);
    WriteFile(P("in.pam"), MakePam(original));
    // Uncompressed, the 4800 bytes of samples make up nearly all of the file, so its middle falls
    // into pixel data for both kinds of damage below.
    Convert("in.pam", "good.png", {"--level", "0"});
    Bytes png = ReadFile(P("good.png"));
    Bytes cut(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
    WriteFile(P("cut.png"), cut);
    ExpectFailure(RunPxr({"convert", P("cut.png"), P("out.pam")}), 1, P("cut.png"), "ends inside the PNG data");
    Bytes flipped = png;
    flipped[png.size() / 2] ^= 0x55;  // inside IDAT: its CRC no longer holds
    WriteFile(P("crc.png"), flipped);
    ExpectFailure(RunPxr({"convert", P("crc.png"), P("out.pam")}), 1, P("crc.png"), "PNG data is damaged");
    // Good PAM bytes under a .png name: the extension picks the reader, and the reader has to
    // notice the wrong signature.
    WriteFile(P("not.png"), MakePam(original));
    ExpectFailure(RunPxr({"convert", P("not.png"), P("out.pam")}), 1, P("not.png"), "not a PNG file");
    // The three runs share this output name, so one check at the end covers them all.
    EXPECT_FALSE(fs::exists(P("out.pam")));
}

// ---------------------------------------------------------------- PAM, PGM, PPM

TEST_F(Cli, NetpbmHeadersAndMaxvalsAreRead) {
    struct Case {
        const char* name;
        Bytes file;
        Pixels expected;
    };
    // The rule the reader has to follow, round(s * 255 / maxval): with maxval 7 a sample of 1 is
    // 36.4 and gives 36, and 2 is 72.9 and gives 73.
    auto scaled = [](std::vector<uint16_t> samples, int maxval) {
        Bytes out;
        for (uint16_t s : samples) out.push_back(static_cast<uint8_t>(std::lround(s * 255.0 / maxval)));
        return out;
    };
    const std::vector<uint16_t> small = {0, 1, 2, 3, 4, 5, 6, 7};
    const std::vector<uint16_t> wide = {0, 128, 129, 257, 32767, 32768, 65534, 65535, 1000, 999, 500, 1};
    // With maxval 1000, 499 scales to 127.2 and gives 127, while 500 is exactly 127.5 and goes up
    // to 128. A maxval above 255 also means two bytes per sample.
    const std::vector<uint16_t> thousand = {0, 1, 2, 499, 500, 501, 998, 1000};
    // A header text as last argument replaces the usual header. In "P6 on one line" the samples
    // 35, 10, 32 are the codes of '#', newline and space: after maxval a single whitespace byte
    // ends the header, and a reader that skipped more would eat pixels. In the commented P7 the
    // line #TUPLTYPE GRAYSCALE must be ignored, as it would contradict the depth of 3.
    std::vector<Case> cases = {
        {"P5 maxval 7", MakeNetpbm('5', 4, 2, 1, 7, small), {4, 2, 1, scaled(small, 7)}},
        {"P5 maxval 2", MakeNetpbm('5', 3, 1, 1, 2, {0, 1, 2}), {3, 1, 1, {0, 128, 255}}},
        {"P6 maxval 65535", MakeNetpbm('6', 2, 2, 3, 65535, wide), {2, 2, 3, scaled(wide, 65535)}},
        {"P7 maxval 1000 gray+alpha", MakeNetpbm('7', 2, 2, 2, 1000, thousand), {2, 2, 2, scaled(thousand, 1000)}},
        {"P5 with comments", MakeNetpbm('5', 3, 2, 1, 255, {1, 2, 3, 4, 5, 6}, "P5\n# made by hand\n3 # width\n2\n#max\n255\n"),
         {3, 2, 1, {1, 2, 3, 4, 5, 6}}},
        {"P6 on one line", MakeNetpbm('6', 1, 1, 3, 255, {35, 10, 32}, "P6 1 1 255\n"), {1, 1, 3, {35, 10, 32}}},
        {"P7 with comments, no tuple type",
         MakeNetpbm('7', 2, 1, 3, 255, {1, 2, 3, 4, 5, 6},
                    "P7\n# comment\nWIDTH 2\nHEIGHT 1\n\nDEPTH 3\n#TUPLTYPE GRAYSCALE\nMAXVAL 255\nENDHDR\n"),
         {2, 1, 3, {1, 2, 3, 4, 5, 6}}},
        {"P7 RGB_ALPHA", MakeNetpbm('7', 1, 1, 4, 255, {9, 8, 7, 6},
                                    "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"),
         {1, 1, 4, {9, 8, 7, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // P5 and P6 files get the .pam name too, so the magic number in the file, not the
        // extension, must decide how the header is read.
        WriteFile(P("in.pam"), c.file);
        Convert("in.pam", "out.pxr");
        Convert("out.pxr", "out.pam");
        EXPECT_EQ(ReadPam("out.pam"), c.expected);
    }
}

TEST_F(Cli, MalformedNetpbmIsRefused) {
    struct Case {
        const char* name;
        Bytes file;
        const char* fragment;
    };
    // The short raster has 40 of 48 samples: rows take 12, so three are whole and the fourth
    // breaks off, hence "row 4 of 4". The huge promise announces 3.6 billion samples and brings
    // three; it has to fail for its missing data, naming the input, although the size is also
    // beyond what the Pixar output could take.
    const std::vector<Case> cases = {
        {"short raster", MakeNetpbm('6', 4, 4, 3, 255, std::vector<uint16_t>(40, 1)), "ends inside the pixel data (row 4 of 4)"},
        {"huge promise", MakeNetpbm('5', 60000, 60000, 1, 255, {1, 2, 3}), "ends inside the pixel data"},
        {"maxval 0", MakeNetpbm('5', 1, 1, 1, 255, {1}, "P5 1 1 0\n"), "maxval 0"},
        {"maxval 65536", MakeNetpbm('5', 1, 1, 1, 255, {1}, "P5 1 1 65536\n"), "maxval 65536"},
        {"zero width", MakeNetpbm('5', 0, 1, 1, 255, {}), "no pixels"},
        {"plain PGM", MakeNetpbm('5', 1, 1, 1, 255, {}, "P2 1 1 255\n1\n"), "plain (ASCII)"},
        {"other magic", MakeNetpbm('5', 1, 1, 1, 255, {}, "GIF89a"), "not a PAM, PGM or PPM file"},
        {"unknown tuple type", MakeNetpbm('7', 1, 1, 1, 1, {1}, "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n"),
         "BLACKANDWHITE"},
        {"depth against tuple type", MakeNetpbm('7', 1, 1, 3, 255, {1, 2, 3}, "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n"),
         "does not match"},
        {"no ENDHDR", MakeNetpbm('7', 1, 1, 1, 255, {}, "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n"), "ENDHDR"},
        {"no MAXVAL", MakeNetpbm('7', 1, 1, 1, 255, {1}, "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nENDHDR\n"), "lacks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(P("in.pgm"), c.file);
        ExpectFailure(RunPxr({"convert", P("in.pgm"), P("out.pxr")}), 1, P("in.pgm"), c.fragment);
        EXPECT_FALSE(fs::exists(P("out.pxr")));
    }
}

TEST_F(Cli, PgmAndPpmTakeOnlyTheirChannelCounts) {
    struct Case {
        int channels;
        const char* out;
    };
    // PGM takes one channel and PPM three; the cases lie on both sides of each count. The input is
    // fine in itself, so the message must name the output.
    for (const Case c : {Case{3, "out.pgm"}, Case{2, "out.pgm"}, Case{4, "out.ppm"}, Case{1, "out.ppm"}}) {
        SCOPED_TRACE(c.out + std::to_string(c.channels));
        WriteFile(P("in.pam"), MakePam(Noise(3, 3, c.channels, 1)));
        ExpectFailure(RunPxr({"convert", P("in.pam"), P(c.out)}), 1, P(c.out), "write a .pam file instead");
        EXPECT_FALSE(fs::exists(P(c.out)));
    }
}

// ---------------------------------------------------------------- info

TEST_F(Cli, InfoDescribesHeaderAndTileTable) {
    // 250 x 150 in tiles of 100 x 64 needs 3 across and 3 down, the last ones partly covered,
    // which gives the 9 table entries expected below. The true argument makes the samples wide,
    // reported as 12 bits.
    const tk::Picture picture = tk::MakeTestPicture(250, 150, 3, true, 9);
    tk::EncodeOptions options;
    options.tileWidth = 100;
    options.tileHeight = 64;
    options.blockSize = 512;
    const tk::EncodedFile encoded = tk::EncodePicture(picture, options);
    WriteFile(P("tiled.pxr"), encoded.bytes);
    // The lowest and highest offsets are searched for rather than taken from the first and last
    // tile, so the test does not depend on the order in which the encoder places tile data.
    const uint32_t low = *std::min_element(encoded.tileOffsets.begin(), encoded.tileOffsets.end());
    const uint32_t high = *std::max_element(encoded.tileOffsets.begin(), encoded.tileOffsets.end());

    const RunResult text = RunPxr({"info", P("tiled.pxr")});
    ASSERT_EQ(text.status, 0) << text.err;
    for (const std::string& expected :
         {std::string("file size:   ") + std::to_string(encoded.bytes.size()) + " bytes", std::string("250 x 150 pixels"),
          std::string("100 x 64, 3 across, 3 down"), std::string("channels:    3 (RGB, mask 14)"),
          std::string("bits:        12"), std::string("storage:     packet-encoded (1)"),
          std::string("block size:  512"), std::string("9 entries, all inside the file"),
          "data offsets: " + std::to_string(low) + " to " + std::to_string(high) + ", all inside the file"})
        EXPECT_NE(text.out.find(expected), std::string::npos) << expected << "\n" << text.out;

    const RunResult json = RunPxr({"info", "--json", P("tiled.pxr")});
    ASSERT_EQ(json.status, 0) << json.err;
    // Compared whole, so the order of the keys and the final newline count too. The path goes into
    // the expected text as it stands, which works as long as the temporary directory's name has no
    // character that JSON must escape.
    EXPECT_EQ(json.out,
              "{\"file\":\"" + P("tiled.pxr") + "\",\"fileSize\":" + std::to_string(encoded.bytes.size()) +
                  ",\"width\":250,\"height\":150,\"tileWidth\":100,\"tileHeight\":64,\"tilesAcross\":3,"
                  "\"tilesDown\":3,\"channels\":3,\"channelMask\":14,\"bits\":12,\"storage\":\"packet-encoded\","
                  "\"storageWord\":1,\"blockSize\":512,\"tileTable\":{\"entries\":9,\"entriesInsideFile\":9,"
                  "\"allEntriesInsideFile\":true,\"dataOffsetMin\":" +
                  std::to_string(low) + ",\"dataOffsetMax\":" + std::to_string(high) +
                  ",\"dataOffsetsOutsideFile\":0}}\n");
}

TEST_F(Cli, InfoCountsEntriesPastTheFilesEnd) {
    // Nine tiles, but the file ends inside the fifth entry; of the four
    // entries present one points past the end.
    tk::Header header;
    // 30 x 30 in tiles of 10 x 10 makes the nine entries that the table should have.
    header.height = 30, header.width = 30, header.tileHeight = 10, header.tileWidth = 10;
    header.channelMask = 1, header.storage = 2, header.blockSize = 0;
    tk::Bytes file = tk::HeaderFile(header, 512);
    // The file ends at byte 548, so of the offsets 4000, 0, 530 and 100 only 4000 lies outside.
    // Offsets 0 and 100 point into the header but still count as inside, which is why the reported
    // minimum is 0.
    tk::SetTileEntry(file, 0, 4000);
    tk::SetTileEntry(file, 1, 0);
    tk::SetTileEntry(file, 2, 530);
    tk::SetTileEntry(file, 3, 100);
    // The table starts at byte 512 with 8 bytes per entry: four whole entries end at 544, and 4
    // more bytes leave half of the fifth. Cutting comes after the entries are set, so that the
    // final length is exact.
    file.resize(512 + 8 * 4 + 4);
    WriteFile(P("short.pxr"), file);
    const RunResult json = RunPxr({"info", P("short.pxr"), "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"bits\":8,\"storage\":\"plain\",\"storageWord\":2,\"blockSize\":0,"
                            "\"tileTable\":{\"entries\":9,\"entriesInsideFile\":4,\"allEntriesInsideFile\":false,"
                            "\"dataOffsetMin\":0,\"dataOffsetMax\":4000,\"dataOffsetsOutsideFile\":1}}"),
              std::string::npos)
        << json.out;
    const RunResult text = RunPxr({"info", P("short.pxr")});
    EXPECT_NE(text.out.find("9 entries, 4 inside the file"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("data offsets: 0 to 4000, 1 at or past its end"), std::string::npos) << text.out;
    // Reading it fails where the walk meets the bad entry.
    ExpectFailure(RunPxr({"convert", P("short.pxr"), P("out.pam")}), 1, P("short.pxr"), "(error -30501)");
}

// ---------------------------------------------------------------- failures

TEST_F(Cli, MalformedPixarInputFailsWithOneLineAndNoOutput) {
    const tk::Picture picture = tk::MakeTestPicture(40, 30, 3, false, 2);
    tk::EncodeOptions plain;
    // Plain samples make every position in the data computable, which the truncation case needs.
    plain.encoded = false;
    const tk::Bytes good = tk::EncodePicture(picture, plain).bytes;

    struct Case {
        const char* name;
        tk::Bytes file;
        int code;
    };
    std::vector<Case> cases;
    {
        tk::Bytes f = good;
        f[0] = 0x81;
        cases.push_back({"bad magic", f, -30501});
    }
    // Keeps the first 1024 bytes, 12 whole rows of 40 * 3 = 120 bytes, and 7 bytes of the
    // thirteenth row. Data that ends early has a code of its own, -39, while a file too short for
    // its header counts as malformed like the other cases.
    cases.push_back({"truncated data", tk::Bytes(good.begin(), good.begin() + 1024 + 40 * 3 * 12 + 7), -39});
    cases.push_back({"shorter than a header", tk::Bytes(good.begin(), good.begin() + 511), -30501});
    {
        tk::Bytes f = good;
        // Points one byte beyond the end of the file, the nearest offset that is clearly outside.
        tk::SetTileEntry(f, 0, static_cast<uint32_t>(f.size() + 1));
        cases.push_back({"tile offset past the end", f, -30501});
    }
    {
        // Built by hand, since the encoder writes only good packets: one 2 x 2 tile whose table
        // entry points to byte 1024, where the packet is then written.
        tk::Header h;
        h.height = 2, h.width = 2, h.tileHeight = 2, h.tileWidth = 2;
        h.channelMask = 8, h.storage = 0, h.blockSize = 1024;
        tk::Bytes f = tk::HeaderFile(h, 1024);
        tk::SetTileEntry(f, 0, 1024);
        tk::PacketWriter(f, 1, false, 1024).Header(9, 1).Byte(1).Byte(2);
        f.resize(2048, 0);
        cases.push_back({"unknown packet type", f, -30501});
    }
    {
        tk::Bytes f = good;
        tk::Put16(f, 426, 4);  // storage 4
        cases.push_back({"storage above 3", f, -30501});
    }
    for (const Case& c : cases) {
        // Runs without an old output first and then with one. A failed conversion must neither
        // create the file nor touch the one that was there.
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (existing ? ", output exists" : ""));
            WriteFile(P("bad.pxr"), c.file);
            if (existing) WriteFile(P("out.png"), {'k', 'e', 'e', 'p'});
            const RunResult r = RunPxr({"convert", P("bad.pxr"), P("out.png")});
            ExpectFailure(r, 1, P("bad.pxr"), "(error " + std::to_string(c.code) + ")");
            // The first newline is also the last character, so the message is one line and
            // properly ended.
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);
            if (existing) EXPECT_EQ(ReadFile(P("out.png")), (Bytes{'k', 'e', 'e', 'p'}));
            else EXPECT_FALSE(fs::exists(P("out.png")));
            // Clears the old output, or the next case's run without one would find it.
            fs::remove(P("out.png"));
        }
    }
    // bad.pxr still holds the last case, storage 4, so info has to refuse the same header as
    // convert.
    ExpectFailure(RunPxr({"info", P("bad.pxr")}), 1, P("bad.pxr"), "(error -30501)");
}

TEST_F(Cli, UsageErrorsExitWithTwo) {
    WriteFile(P("a.pam"), MakePam(Noise(2, 2, 1, 1)));
    // Several of these name files that do not exist, such as a.gif and a.pxr. Status 2 is wanted
    // all the same, so the arguments have to be checked before any file is opened.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"convert", P("a.pam")},
        {"convert", P("a.pam"), P("b.pam"), P("c.pam")},
        {"convert", P("a.pam"), P("b.bmp")},
        {"convert", P("a.pam"), P("noextension")},
        {"convert", P("a.gif"), P("b.pam")},
        {"convert", P("a.pam"), P("b.png"), "--level", "10"},
        {"convert", P("a.pam"), P("b.png"), "--level"},
        {"convert", P("a.pam"), P("b.png"), "--level=x"},
        {"convert", P("a.pam"), P("b.png"), "--bogus"},
        {"convert", P("a.pam"), P("b.png"), "--json"},
        {"convert", P("a.pam"), P("b.pxr"), "--plugin"},
        {"info"},
        {"info", P("a.pxr"), P("b.pxr")},
        {"info", P("a.pxr"), "--quiet"},
        {"--version", "extra"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args) joined += " " + a;
        SCOPED_TRACE(joined);
        const RunResult r = RunPxr(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("pxr: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("\nusage: pxr convert IN OUT"), std::string::npos) << r.err;
        // Only the input is there afterwards: a usage error must not leave so much as an empty
        // output, even where the output name itself was good.
        EXPECT_EQ(Listing(dir_), std::set<std::string>{"a.pam"});
    }
}

TEST_F(Cli, InputsThatAreNoPicturesAreNamed) {
    fs::create_directory(P("folder.pam"));
    WriteFile(P("empty.pam"), {});
    WriteFile(P("empty.pxr"), {});
    struct Case {
        std::vector<std::string> args;
        std::string file;
        const char* fragment;
    };
    // The last case has two faults, an empty input and an output directory that does not exist.
    // The input is the one to be named, so it has to be looked at before the output is created.
    const std::vector<Case> cases = {
        {{"convert", P("missing.pam"), P("out.pxr")}, P("missing.pam"), "no such file"},
        {{"convert", P("missing.pxr"), P("out.pam")}, P("missing.pxr"), "no such file"},
        {{"convert", P("folder.pam"), P("out.pxr")}, P("folder.pam"), "is a directory"},
        {{"convert", P("empty.pam"), P("out.pxr")}, P("empty.pam"), "the file is empty"},
        {{"convert", P("empty.pxr"), P("out.pam")}, P("empty.pxr"), "the file is empty"},
        {{"info", P("empty.pxr")}, P("empty.pxr"), "the file is empty"},
        {{"info", P("missing.pxr")}, P("missing.pxr"), "no such file"},
        {{"convert", P("empty.pam"), P("nowhere/out.pxr")}, P("empty.pam"), "the file is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        ExpectFailure(RunPxr(c.args), 1, c.file, c.fragment);
        EXPECT_FALSE(fs::exists(P("out.pxr")) || fs::exists(P("out.pam")));
    }
}

TEST_F(Cli, UnreadableInputAndUnwritableDirectoryAreReported) {
    // pxr runs as an ordinary user here, for whom the modes below bind.
    fs::permissions(dir_, fs::perms::all);
    RunOptions user;
    user.unprivileged = true;
    WriteFile(P("locked.pam"), MakePam(Noise(2, 2, 1, 1)));
    WriteFile(P("locked.pxr"), tk::EncodePicture(tk::MakeTestPicture(2, 2, 1, false)).bytes);
    fs::permissions(P("locked.pam"), fs::perms::none);
    fs::permissions(P("locked.pxr"), fs::perms::none);
    for (const char* in : {"locked.pam", "locked.pxr"})
        ExpectFailure(RunPxr({"convert", P(in), P("out.png")}, user), 1, P(in), "permission denied");
    WriteFile(P("a.pam"), MakePam(Noise(2, 2, 1, 1)));
    // Readable by everybody, whatever the umask, so that the failures below can come only from the
    // output side.
    fs::permissions(P("a.pam"), fs::perms::all);
    fs::create_directory(P("ro"));
    // Mode 755: the ordinary user may list and enter the directory but not create anything in it.
    // The message speaks of creating a file there because the temporary file is made next to the
    // output.
    fs::permissions(P("ro"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    for (const char* out : {"ro/out.pxr", "ro/out.pam"}) {
        ExpectFailure(RunPxr({"convert", P("a.pam"), P(out)}, user), 1, P(out),
                      "cannot create a file in " + P("ro") + ": permission denied");
        EXPECT_TRUE(fs::is_empty(P("ro")));
    }
}

TEST_F(Cli, OutputsThatCannotBeCreatedAreReported) {
    WriteFile(P("a.pam"), MakePam(Noise(2, 2, 3, 1)));
    fs::create_directory(P("folder.png"));
    ExpectFailure(RunPxr({"convert", P("a.pam"), P("nowhere/out.pxr")}), 1, P("nowhere/out.pxr"),
                  "cannot create a file in " + P("nowhere"));
    ExpectFailure(RunPxr({"convert", P("a.pam"), P("folder.png")}), 1, P("folder.png"), "is a directory");
    // The missing directory was not created, the directory named folder.png was not replaced, and
    // nothing else was left behind.
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"a.pam", "folder.png"}));
}

TEST_F(Cli, PixarRefusesMoreThan32767RowsOrColumns) {
    // One past the limit in width, then in height, then exactly on it, so that an off-by-one in
    // either direction shows.
    WriteFile(P("wide.pgm"), MakeNetpbm('5', 32768, 1, 1, 255, std::vector<uint16_t>(32768, 3)));
    WriteFile(P("tall.pgm"), MakeNetpbm('5', 1, 32768, 1, 255, std::vector<uint16_t>(32768, 3)));
    WriteFile(P("edge.pgm"), MakeNetpbm('5', 32767, 1, 1, 255, std::vector<uint16_t>(32767, 3)));
    for (const char* in : {"wide.pgm", "tall.pgm"}) {
        SCOPED_TRACE(in);
        // The PGM itself is valid at this size; only the Pixar format refuses it, so the output is
        // named.
        ExpectFailure(RunPxr({"convert", P(in), P("out.pxr")}), 1, P("out.pxr"), "at most 32767 rows and 32767 columns");
        EXPECT_FALSE(fs::exists(P("out.pxr")));
    }
    Convert("edge.pgm", "edge.pxr");
    Convert("edge.pxr", "edge2.pgm");
    // Compares whole files and not just pixels, so pxr's PGM header must match the one that
    // MakeNetpbm writes byte for byte.
    EXPECT_EQ(ReadFile(P("edge2.pgm")), ReadFile(P("edge.pgm")));

    // A valid header for 40000 rows: the plug-in reads at most 32767.
    tk::Header header;
    // 40000 fits an unsigned 16-bit word but not a signed one, whose largest value is 32767. Taken
    // as signed it would turn negative instead of giving the size that the message must show.
    header.height = 40000, header.width = 10, header.tileHeight = 100, header.tileWidth = 10;
    tk::Bytes tall = tk::HeaderFile(header, 1024);
    tk::SetTileEntry(tall, 0, 1024);
    tall.resize(1024 + 400000, 9);
    WriteFile(P("tall.pxr"), tall);
    // convert and info have to refuse the file with the same words; the size is given as columns x
    // rows.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"convert", P("tall.pxr"), P("tall.pam")},
                                                 std::vector<std::string>{"info", P("tall.pxr")}})
        ExpectFailure(RunPxr(args), 1, P("tall.pxr"),
                      "the picture is 10 x 40000 pixels; at most 32767 rows and 32767 columns can be read (error -30501)");
    EXPECT_FALSE(fs::exists(P("tall.pam")));
}

TEST_F(Cli, CancelLeavesNoOutputAndExits130) {
    const tk::Picture picture = tk::MakeTestPicture(300, 200, 3, false, 4);
    WritePixar("in.pxr", picture);
    WriteFile(P("in.pam"), MakePam(FromReference(picture)));
    struct Case {
        const char* in;
        const char* out;
        int afterReports;  // progress reports of the plug-in before the "Ctrl-C"
    };
    // Reading reports once per row, writing once per band.
    const Case cases[] = {
        {"in.pxr", "out.pam", 0}, {"in.pxr", "out.pam", 57}, {"in.pxr", "out.pxr", 199}, {"in.pam", "out.pxr", 1},
        {"in.pam", "out.pxr", 0}, {"in.pam", "out.png", 0},  {"in.pam", "out.ppm", 0},
    };
    for (const Case& c : cases) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(c.in) + " -> " + c.out + " after " + std::to_string(c.afterReports) +
                         (existing ? ", output exists" : ""));
            if (existing) WriteFile(P(c.out), {'o', 'l', 'd'});
            RunOptions options;
            options.env = {{"PXR_TEST_CANCEL_AFTER_ROWS", std::to_string(c.afterReports)}};
            const RunResult r = RunPxr({"convert", P(c.in), P(c.out)}, options);
            // 130 is 128 plus 2, the number of SIGINT, which is how shells report a program ended
            // by Ctrl-C.
            EXPECT_EQ(r.status, 130);
            // The output is named even when the stop comes while the input is still being read.
            // The text is compared whole, so nothing may follow it.
            EXPECT_EQ(r.err, "pxr: " + P(c.out) + ": cancelled\n");
            EXPECT_TRUE(NoTemporaryFiles());
            if (existing) EXPECT_EQ(ReadFile(P(c.out)), (Bytes{'o', 'l', 'd'}));
            else EXPECT_FALSE(fs::exists(P(c.out)));
            fs::remove(P(c.out));
        }
    }
    // With more reports allowed than the conversion makes, nothing stops it.
    RunOptions late;
    // Reading makes 200 reports, far fewer than 100000. This shows that the variable alone does
    // not disturb a conversion, and so that the cancellations above came from the count.
    late.env = {{"PXR_TEST_CANCEL_AFTER_ROWS", "100000"}};
    const RunResult r = RunPxr({"convert", P("in.pxr"), P("out.pam")}, late);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadPam("out.pam"), FromReference(picture));
}

TEST_F(Cli, FullDiskLeavesNoTruncatedFile) {
    const Pixels big = Noise(300, 300, 3, 6);  // 270000 bytes in every format
    WriteFile(P("in.pam"), MakePam(big));
    Convert("in.pam", "in.pxr");
    for (const char* in : {"in.pam", "in.pxr"}) {
        for (const char* out : {"out.pxr", "out.pam", "out.ppm", "out.png"}) {
            for (const bool existing : {false, true}) {
                SCOPED_TRACE(std::string(in) + " -> " + out + (existing ? ", output exists" : ""));
                if (existing) WriteFile(P(out), {'o', 'l', 'd'});
                RunOptions options;
                // 64 KiB is less than a quarter of the 270000 bytes, so writing breaks off well
                // after it has begun. The limit is set for this run alone; the inputs above were
                // written without it.
                options.fileSizeLimit = 64 * 1024;
                // Level 0 keeps the PNG from shrinking below the limit. The other formats are
                // given the option as well and must accept it.
                const std::vector<std::string> args = {"convert", P(in), P(out), "--level", "0"};
                // Status 1 means that pxr met the limit as an ordinary write error and cleaned up,
                // rather than being ended by a signal.
                ExpectFailure(RunPxr(args, options), 1, P(out), "");
                if (existing) EXPECT_EQ(ReadFile(P(out)), (Bytes{'o', 'l', 'd'}));
                else EXPECT_FALSE(fs::exists(P(out)));
                fs::remove(P(out));
            }
        }
    }
}

TEST_F(Cli, PluginComesFromTheOptionOrTheEnvironment) {
    WriteFile(P("a.pam"), MakePam(Noise(4, 4, 3, 1)));
    const std::string missing = P("no-such-plugin.so");
    ExpectFailure(RunPxr({"convert", P("a.pam"), P("b.pxr"), "--plugin", missing}), 1, missing,
                  "cannot load the Pixar plug-in");
    RunOptions badEnv;
    badEnv.env = {{"PXR_PLUGIN", missing}};
    // The input is a PAM, yet the missing plug-in is what gets reported: info has to load the
    // plug-in before it judges the file.
    ExpectFailure(RunPxr({"info", P("a.pam")}, badEnv), 1, missing, "cannot load the Pixar plug-in");
    // The option wins over the environment.
    const RunResult r = RunPxr({"convert", P("a.pam"), P("b.pxr"), "--plugin=" PXR_TEST_PLUGIN}, badEnv);
    EXPECT_EQ(r.status, 0) << r.err;
    // Without Pixar on either side no plug-in is needed.
    const RunResult noPlugin = RunPxr({"convert", P("a.pam"), P("c.png"), "--plugin", missing});
    EXPECT_EQ(noPlugin.status, 0) << noPlugin.err;
}

TEST_F(Cli, HelpAndVersionTellWhatThereIs) {
    for (const char* spelling : {"--help", "help", "-h"}) {
        SCOPED_TRACE(spelling);
        const RunResult r = RunPxr({spelling});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // A selection of what a user has to find in the help: both commands, the options, the
        // extensions, the PAM tuple types and the exit status of a cancelled run. Rewording the
        // help is free as long as these stay.
        for (const char* word : {"pxr convert IN OUT", "pxr info FILE.pxr", "--level N", "--quiet", "--plugin PATH",
                                 "--json", "--version", ".pxr", ".png", ".pam", ".pgm", ".ppm", "GRAYSCALE_ALPHA",
                                 "RGB_ALPHA", "130"})
            EXPECT_NE(r.out.find(word), std::string::npos) << word;
        EXPECT_EQ(r.out.find("not available"), std::string::npos) << "this build has PNG";
    }
    const RunResult version = RunPxr({"--version"});
    EXPECT_EQ(version.status, 0);
    // The version is a macro holding a string literal, joined to its neighbours by the compiler.
    // The whole output is compared, so --version may print nothing else.
    EXPECT_EQ(version.out, "pxr " PXR_TEST_VERSION "\n");
}

}  // namespace
}  // namespace pxr::clitest
