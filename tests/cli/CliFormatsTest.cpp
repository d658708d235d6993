// pxr convert between every pair of formats with exact pixels: Pixar in
// every layout, PNG of every colour type and depth, PAM and PNM of any
// maxval in plain and raw forms, every picture type into every format, files
// told by their bytes whatever their names, and what each format refuses.
#include "CliFixture.h"

#include <png.h>

#include <cmath>

namespace pxr::clitest {
namespace {

// ---------------------------------------------------------------- round trips

TEST_F(Cli, EveryChannelCountSurvivesEveryFormatChain) {
    // The names in files are converted one into the next, so a chain of n names makes n - 1 runs
    // of pxr. The last must be a PAM, PGM or PPM name, because the result is read back with
    // ReadPam, which parses Netpbm only.
    struct Chain {
        int channels;
        std::vector<std::string> files;  // the first is written from the picture as PAM
    };
    // No step may lose a channel: PGM holds one and PPM three, so they stand only in chains of 1
    // and 3 channels. A chain that dropped alpha would fail in Convert already, which wants
    // standard error empty, since pxr prints a note there.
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
        // The seed depends on the channel count (8, 15, 22 or 29), so chains of the same count
        // carry the same pixels. The odd size gives rows such as 37 x 3 = 111 bytes, which end on
        // no convenient boundary and would show up a padding mistake.
        const Pixels original = Noise(37, 23, chain.channels, static_cast<uint32_t>(chain.channels * 7 + 1));
        WriteFile(P(chain.files[0]), MakePam(original));
        // An ASSERT inside Convert ends Convert only, not this test. After a failed step the loop
        // goes on, and the later steps then report failures of their own, so the first message is
        // the one to read.
        for (size_t i = 1; i < chain.files.size(); ++i) Convert(chain.files[i - 1], chain.files[i]);
        EXPECT_EQ(ReadPam(chain.files.back()), original);
        // The chains reuse names such as b.pxr and c.pam. Without the removal, a step that wrote
        // nothing could pass on the file of an earlier chain.
        for (const auto& name : chain.files) fs::remove(P(name));
    }
}

// Pins the exact bytes pxr writes, not just that it can read them back. A change to the written
// header, the padding or the place of the samples has to be made here as well.
TEST_F(Cli, WrittenPixarFileIsOneTileOfPlainSamples) {
    const Pixels original = Noise(20, 10, 3, 5);
    WriteFile(P("a.ppm"), MakeNetpbm('6', 20, 10, 3, 255, std::vector<uint16_t>(original.samples.begin(),
                                                                                  original.samples.end())));
    Convert("a.ppm", "b.pxr");
    const Bytes file = ReadFile(P("b.pxr"));
    // This must be an ASSERT: the header read and the std::equal below index into the bytes
    // without a length check. The samples take 20 x 10 x 3 = 600 of the 2048 bytes; the rest is
    // header and padding.
    ASSERT_EQ(file.size(), 2048u);
    const PixarHeaderWords h = PixarGetHeader(file.data());
    EXPECT_EQ(h.magic, 0xE880u);
    // Both arrays keep the same order, height before width. The tile is as large as the picture,
    // 10 x 20, and the channel mask 14 is 8 + 4 + 2, the three bits that mark channels in a
    // three-channel file; the bit 1 is added only for a fourth.
    const int words[] = {h.height, h.width, h.tileHeight, h.tileWidth, h.channelMask, h.storage, h.blockSize};
    const int expected[] = {10, 20, 10, 20, 14, 2, 1024};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(words[i], expected[i]) << "header word " << i;
    // The samples follow one another pixel by pixel and row by row, just as in the PPM, with no
    // gap at the end of a row. One run of 600 bytes can therefore be compared at once.
    EXPECT_TRUE(std::equal(original.samples.begin(), original.samples.end(), file.begin() + pixarWrittenDataOffset));
}

// Each layout is converted twice from the same source, to PAM and to Pixar, and both results are
// held against the reference decoder of the test kit. A fault in pxr's own reader thus can't hide
// behind a matching fault in its writer.
TEST_F(Cli, ReadsEveryPixarLayoutAndRewritesItInTheWrittenForm) {
    struct Layout {
        int planes;
        bool wide;
        bool encoded;
        int tileWidth, tileHeight;
    };
    // Most tile sizes given do not divide 45 x 30, so edge tiles hang over the picture. Tiles of
    // 16 x 8 make 3 columns and 4 rows, of which the last column has 13 pixels inside and the last
    // row 6 lines; 10 x 7 makes 5 by 5, and 7 x 30 makes 7 columns in a single row.
    const Layout layouts[] = {
        {3, false, true, 0, 0},  {4, true, true, 16, 8},   {1, false, false, 10, 7},
        {2, true, false, 0, 0},  {3, true, true, 45, 11},  {1, false, true, 7, 30},
    };
    // --depth 8: the plug-in's narrowing of 12-bit samples, as hosts see it.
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
        // The -q is needed for the wide layouts: narrowing to 8 bits prints a note, and Convert
        // fails on anything in standard error. For the 8-bit layouts both options change nothing.
        Convert("in.pxr", "out.pam", {"--depth", "8", "-q"});
        EXPECT_EQ(ReadPam("out.pam"), FromReference(picture));
        // Rewritten (not in place: pxr refuses to write over its input).
        Convert("in.pxr", "re.pxr", {"--depth", "8", "-q"});
        // Whatever the tiles, depth and packing of the source, the rewritten file must be one tile
        // of plain 8-bit samples. The JSON is searched as text, so the order of these keys and the
        // lack of spaces between them count too.
        const RunResult info = RunPxr({"info", P("re.pxr"), "--json"});
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("\"tilesAcross\":1,\"tilesDown\":1"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("\"bits\":8,\"storage\":\"plain\""), std::string::npos) << info.out;
        // No --depth here: re.pxr holds 8-bit samples already, so nothing is narrowed and no note
        // can upset Convert.
        Convert("re.pxr", "again.pam");
        EXPECT_EQ(ReadPam("again.pam"), FromReference(picture));
    }
}

TEST_F(Cli, ExtensionsAreMatchedInAnyCase) {
    // Two channels fit PAM, Pixar and PNG alike, so the picture comes through all three unchanged
    // if every mixed-case name picks its format. The extension matters most for the output, as
    // inputs are recognised by their bytes first.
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
    // The counter is wider than the values on purpose. The last value is 65534, and the next step
    // gives 65541; a uint16_t would wrap to 5 there and the loop would never end.
    for (uint32_t v = 0; v <= 65535; v += 7) values.push_back(static_cast<uint16_t>(v));
    // Narrowing from 16 to 8 bits divides by 257, and as 257 is odd no value lies exactly halfway.
    // The pairs straddle the turning points: 128 / 257 is 0.498 and gives 0, 129 / 257 is 0.502
    // and gives 1; 32767 gives 127 and 32768 gives 128.
    for (uint16_t v : {128, 129, 385, 386, 32767, 32768, 32896, 65407, 65408, 65535}) values.push_back(v);
    PngCase fixture;
    // All values lie in one row: 9363 from the loop and the 10 added by hand, so the picture is
    // 9373 pixels wide. Index i in the output then belongs to values[i].
    fixture.width = static_cast<int32_t>(values.size());
    fixture.height = 1;
    fixture.colorType = PNG_COLOR_TYPE_GRAY;
    fixture.bitDepth = 16;
    fixture.samples = values;
    WritePng(P("gray16.png"), fixture);
    Convert("gray16.png", "gray16.pam", {"--depth", "8", "-q"});
    const Pixels out = ReadPam("gray16.pam");
    // Checked before the loop, which indexes both vectors by the size of one.
    ASSERT_EQ(out.samples.size(), values.size());
    // The ASSERT in the loop stops at the first wrong value, so a broken rounding rule gives one
    // message and not thousands.
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(out.samples[i], std::lround(values[i] * 255.0 / 65535.0)) << "value " << values[i];

    // RGBA at 16 bits keeps its four channels.
    PngCase rgba;
    rgba.width = 2;
    rgba.height = 1;
    rgba.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    rgba.bitDepth = 16;
    // Two pixels of four samples each. Alpha follows the same rounding as colour: 65535 becomes
    // 255 in the first pixel and 385 becomes 1 in the second. The way leads through a Pixar file,
    // so its fourth channel is covered too.
    rgba.samples = {0, 128, 129, 65535, 32768, 32767, 386, 385};
    WritePng(P("rgba16.png"), rgba);
    Convert("rgba16.png", "rgba16.pxr", {"--depth", "8", "-q"});
    Convert("rgba16.pxr", "rgba16.pam");
    EXPECT_EQ(ReadPam("rgba16.pam"), (Pixels{2, 1, 4, {0, 0, 1, 255, 128, 127, 2, 1}}));
}

// Samples of more than 8 bits are narrowed with a one-line note naming
// both files, once per run; none with -q, none for 8 bits or fewer, none
// when the conversion fails.
TEST_F(Cli, NarrowedSamplesGetANote) {
    PngCase png16;
    png16.width = 2;
    png16.height = 1;
    png16.colorType = PNG_COLOR_TYPE_RGB;
    png16.bitDepth = 16;
    png16.samples = {0, 1, 2, 65535, 65534, 300};
    WritePng(P("rgb16.png"), png16);
    // The copy keeps the 2 x 1 size of png16 and changes only type, depth and samples. Gray has
    // one sample per pixel, so two samples are enough, and 15 is the largest that 4 bits hold.
    PngCase png4 = png16;
    png4.colorType = PNG_COLOR_TYPE_GRAY;
    png4.bitDepth = 4;
    png4.samples = {0, 15};
    WritePng(P("gray4.png"), png4);
    WriteFile(P("m1023.pgm"), MakeNetpbm('5', 2, 1, 1, 1023, {0, 1023}));
    // With a header text given and no samples, that text is the whole file. Plain PGM has its
    // samples as decimal numbers, so they can simply stand in it.
    WriteFile(P("m65535.pgm"), MakeNetpbm('2', 0, 0, 0, 0, {}, "P2 2 1 65535\n0 65535\n"));
    WriteFile(P("m15.pgm"), MakeNetpbm('5', 2, 1, 1, 15, {0, 15}));
    WriteFile(P("m255.pam"), MakePam(Noise(2, 2, 3, 1)));
    WritePixar("wide.pxr", tk::MakeTestPicture(9, 4, 3, true, 1));
    WritePixar("narrow.pxr", tk::MakeTestPicture(9, 4, 3, false, 1));
    // bits is the depth the note names for the input. For a Netpbm file it comes from the maxval,
    // so 1023 counts as 10 bits although each sample takes two bytes in the file.
    struct Case {
        const char* in;
        const char* out;
        int bits;    // 0: no note
        int keptTo;  // the bits the default depth narrows to (a 12-bit file of 16-bit samples); 0: none
    };
    // Only 16-bit samples going into a Pixar file are narrowed by default, as that file holds 12
    // bits at most. Ten bits into PNG and 12 bits into PNG or Pixar fit, so they pass in silence
    // until --depth 8 is given.
    const Case cases[] = {
        {"rgb16.png", "a.pam", 16, 0}, {"rgb16.png", "a.pxr", 16, 12}, {"m1023.pgm", "a.png", 10, 0},
        {"m65535.pgm", "a.pgm", 16, 0}, {"wide.pxr", "a.png", 12, 0},  {"wide.pxr", "a.pxr", 12, 0},
        {"gray4.png", "a.pam", 0, 0},  {"m15.pgm", "a.pxr", 0, 0},    {"m255.pam", "a.png", 0, 0},
        {"narrow.pxr", "a.pam", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in) + " -> " + c.out);
        // By default the depth is kept and nothing is said, but where 16-bit
        // samples become a 12-bit file's; --depth 8 narrows.
        const RunResult kept = RunPxr({"convert", P(c.in), P(c.out)});
        EXPECT_EQ(kept.status, 0) << kept.err;
        // The whole of standard error is compared, so a second line or a repeated note fails as
        // well. For rgb16.png into a.pxr the text ends in "narrowed to 12 bits"; in the run with
        // --depth 8 the same pair ends in "narrowed to 8 bits".
        EXPECT_EQ(kept.err, c.keptTo == 0 ? std::string()
                                          : "pxr: " + P(c.out) + ": the " + std::to_string(c.bits) + "-bit samples of " +
                                                P(c.in) + " are narrowed to " + std::to_string(c.keptTo) + " bits\n");
        const RunResult r = RunPxr({"convert", "--depth", "8", P(c.in), P(c.out)});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.bits == 0 ? std::string()
                                     : "pxr: " + P(c.out) + ": the " + std::to_string(c.bits) + "-bit samples of " +
                                           P(c.in) + " are narrowed to 8 bits\n");
        const RunResult quiet = RunPxr({"convert", "-q", "--depth", "8", P(c.in), P(c.out)});
        EXPECT_EQ(quiet.status, 0);
        EXPECT_EQ(quiet.err, "");
    }
    // A batch says it once, naming the first; the alpha note is another kind.
    PngCase rgba16 = png16;
    rgba16.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    rgba16.samples = {0, 1, 2, 3, 65535, 65534, 300, 9};
    WritePng(P("rgba16.png"), rgba16);
    // One job keeps the files in the order given, so the note names rgb16.png and the lines can be
    // compared as one string. The second file is narrowed too but gets only its alpha note. The
    // directory d does not exist yet; pxr has to make it.
    const RunResult batch =
        RunPxr({"convert", "--depth", "8", "-j", "1", "--to", "ppm", "-o", P("d"), P("rgb16.png"), P("rgba16.png")});
    EXPECT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ(batch.err, "pxr: " + P("d/rgb16.ppm") + ": the 16-bit samples of " + P("rgb16.png") +
                             " are narrowed to 8 bits\npxr: " + P("d/rgba16.ppm") +
                             ": the alpha channel is dropped (a PPM file holds none)\n2 converted, 0 failed\n");
    // A failure is said alone.
    Bytes cut = ReadFile(P("rgb16.png"));
    // IEND takes the last 12 bytes, so dropping 20 also cuts 8 bytes off the chunk before it and
    // leaves the picture data itself incomplete.
    cut.resize(cut.size() - 20);
    WriteFile(P("cut16.png"), cut);
    // An empty fragment is found in any text, so the wording is left open. What counts are the
    // other checks of ExpectFailure: exactly one line, beginning with the name of the input, and
    // no temporary file.
    ExpectFailure(RunPxr({"convert", P("cut16.png"), P("b.pam")}), 1, P("cut16.png"), "");
}

TEST_F(Cli, PngColourTypesExpandToGrayRgbAndAlpha) {
    struct Case {
        const char* name;
        PngCase fixture;
        Pixels expected;
        const char* tupleType;
    };
    // Sets what every case needs; palette, transparency, colour key and interlacing keep their
    // defaults and are filled in by the blocks below. For palette images the samples are indexes,
    // not colours.
    auto makePng = [](int type, int depth, int32_t w, int32_t h, std::vector<uint16_t> samples) {
        PngCase s;
        s.colorType = type;
        s.bitDepth = depth;
        s.width = w;
        s.height = h;
        s.samples = std::move(samples);
        return s;
    };
    std::vector<Case> cases;
    {
        // The indexes are out of order on purpose: 2, 0, 1 must give the third, first and second
        // palette entry. Output that copied the palette in its own order would fail.
        PngCase s = makePng(PNG_COLOR_TYPE_PALETTE, 8, 3, 1, {2, 0, 1});
        s.palette = {10, 20, 30, 40, 50, 60, 70, 80, 90};
        cases.push_back({"palette", s, {3, 1, 3, {70, 80, 90, 10, 20, 30, 40, 50, 60}}, "RGB"});
    }
    {
        // Four 2-bit indexes share one byte. The alpha table is shorter than the palette, which
        // PNG allows: entries without a value count as 255, and the whole picture gains an alpha
        // channel.
        PngCase s = makePng(PNG_COLOR_TYPE_PALETTE, 2, 4, 1, {0, 1, 2, 3});
        s.palette = {1, 2, 3, 4, 5, 6, 7, 8, 9, 250, 251, 252};
        s.paletteAlpha = {0, 128};  // indexes 2 and 3 stay opaque
        cases.push_back(
            {"palette+tRNS", s, {4, 1, 4, {1, 2, 3, 0, 4, 5, 6, 128, 7, 8, 9, 255, 250, 251, 252, 255}}, "RGB_ALPHA"});
    }
    // Nine pixels of one bit need a second byte, of which only the top bit is used. The samples
    // are stretched to the full range, so 1 becomes 255.
    cases.push_back({"gray 1-bit", makePng(PNG_COLOR_TYPE_GRAY, 1, 9, 1, {0, 1, 1, 0, 1, 0, 0, 0, 1}),
                     {9, 1, 1, {0, 255, 255, 0, 255, 0, 0, 0, 255}}, "GRAYSCALE"});
    // Four bits are stretched by 17, as 15 x 17 = 255: 7 gives 119 and 8 gives 136. Three pixels
    // fill a byte and a half, so the second row has to start on a fresh byte and not in the spare
    // half.
    cases.push_back({"gray 4-bit", makePng(PNG_COLOR_TYPE_GRAY, 4, 3, 2, {0, 1, 7, 8, 14, 15}),
                     {3, 2, 1, {0, 17, 119, 136, 238, 255}}, "GRAYSCALE"});
    {
        // The colour key makes pixels of one gray value transparent. The pixel of value 9 gets
        // alpha 0 and keeps its 9; the others get 255.
        PngCase s = makePng(PNG_COLOR_TYPE_GRAY, 8, 3, 1, {5, 9, 200});
        s.colorKey = true;
        s.keyGray = 9;
        cases.push_back({"gray+key", s, {3, 1, 2, {5, 255, 9, 0, 200, 255}}, "GRAYSCALE_ALPHA"});
    }
    {
        // With RGB the key matches only when all three samples do. The second pixel matches and
        // turns transparent but keeps its colour.
        PngCase s = makePng(PNG_COLOR_TYPE_RGB, 8, 2, 1, {1, 2, 3, 4, 5, 6});
        s.colorKey = true;
        s.keyRed = 4, s.keyGreen = 5, s.keyBlue = 6;
        cases.push_back({"RGB+key", s, {2, 1, 4, {1, 2, 3, 255, 4, 5, 6, 0}}, "RGB_ALPHA"});
    }
    cases.push_back({"gray+alpha", makePng(PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2, 1, {1, 2, 3, 4}), {2, 1, 2, {1, 2, 3, 4}},
                     "GRAYSCALE_ALPHA"});
    {
        // Neither this size nor the 5 x 7 below is a multiple of 8, the block that PNG interlacing
        // works in, so several passes end in partial blocks. Noise makes a misplaced pixel
        // visible.
        const Pixels noise = Noise(19, 17, 3, 4);
        PngCase s = makePng(PNG_COLOR_TYPE_RGB, 8, 19, 17, std::vector<uint16_t>(noise.samples.begin(), noise.samples.end()));
        s.interlaced = true;
        cases.push_back({"interlaced RGB", s, noise, "RGB"});
    }
    {
        const Pixels noise = Noise(5, 7, 4, 8);
        PngCase s = makePng(PNG_COLOR_TYPE_RGB_ALPHA, 8, 5, 7,
                         std::vector<uint16_t>(noise.samples.begin(), noise.samples.end()));
        s.interlaced = true;
        cases.push_back({"interlaced RGBA", s, noise, "RGB_ALPHA"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WritePng(P("in.png"), c.fixture);
        Convert("in.png", "out.pam");
        std::string tupleType;
        // ReadPam also hands back the tuple type, which is compared apart from the pixels: a wrong
        // TUPLTYPE line could go with correct samples.
        EXPECT_EQ(ReadPam("out.pam", &tupleType), c.expected);
        EXPECT_EQ(tupleType, c.tupleType);
    }
}

TEST_F(Cli, PngOutputMatchesTheChannelsAndTheLevel) {
    const int kTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                          PNG_COLOR_TYPE_RGB_ALPHA};
    for (int channels = 1; channels <= 4; ++channels) {
        SCOPED_TRACE(channels);
        const Pixels original = Noise(31, 12, channels, static_cast<uint32_t>(channels));
        WriteFile(P("in.pam"), MakePam(original));
        Convert("in.pam", "out.png");
        const PngFacts facts = ReadPngFile(P("out.png"));
        // PNG colour types are not in order of channel count, hence the table: one channel is
        // gray, two gray with alpha, three RGB, four RGB with alpha.
        EXPECT_EQ(facts.colorType, kTypes[channels - 1]);
        EXPECT_EQ(facts.bitDepth, 8);
        EXPECT_FALSE(facts.interlaced);
        EXPECT_EQ(facts.pixels, original);
    }
    // A smooth picture: stored as it is at level 0, much smaller at 9.
    Pixels smooth{256, 64, 3, Bytes(256 * 64 * 3)};
    // i / 3 is the number of the pixel, so its three samples are equal, and as the picture is 256
    // wide every row is the same ramp from 0 to 255. That compresses very well, which the size
    // check at level 9 relies on.
    for (size_t i = 0; i < smooth.samples.size(); ++i) smooth.samples[i] = static_cast<uint8_t>((i / 3) % 256);
    WriteFile(P("smooth.pam"), MakePam(smooth));
    Convert("smooth.pam", "0.png", {"--level", "0"});
    // Written with an equals sign, while the line above passes the level as an argument of its
    // own, so both spellings are exercised.
    Convert("smooth.pam", "9.png", {"--level=9"});
    Convert("smooth.pam", "default.png");
    for (const char* name : {"0.png", "9.png", "default.png"}) EXPECT_EQ(ReadPngFile(P(name)).pixels, smooth) << name;
    // Uncompressed, the file must be larger than its 49152 sample bytes, since each row also
    // carries a filter byte and the chunks have their own frame. At level 9 it must be less than a
    // tenth of that file.
    EXPECT_GT(fs::file_size(P("0.png")), smooth.samples.size());
    EXPECT_LT(fs::file_size(P("9.png")) * 10, fs::file_size(P("0.png")));
}

// A picture of many strips, deflated on one thread or several, alone or in
// a batch that shares the threads out: the same bytes every time.
TEST_F(Cli, PngOutputIsTheSameBytesForAnyNumberOfThreads) {
    const Pixels original = Noise(300, 700, 3, 11);  // 615 KB of rows: five strips
    WriteFile(P("in.pam"), MakePam(original));
    Convert("in.pam", "1.png", {"-j", "1"});
    // Only this file is compared with the original pixels. The later ones need only have the same
    // bytes, and are then right as well.
    EXPECT_EQ(ReadPngFile(P("1.png")).pixels, original);
    const Bytes one = ReadFile(P("1.png"));
    // The counts run below and above the number of strips: with 16 jobs some threads have no strip
    // to work on. The comparison is inside EXPECT_TRUE so that a failure does not print hundreds
    // of kilobytes.
    for (const char* jobs : {"2", "3", "16"}) {
        Convert("in.pam", "n.png", {"-j", jobs});
        EXPECT_TRUE(ReadFile(P("n.png")) == one) << "-j " << jobs;
    }
    fs::create_directory(P("out"));
    // Two inputs of equal content under different names let both outputs be held against the same
    // reference, while two files and their strips compete for four threads.
    fs::copy_file(P("in.pam"), P("copy.pam"));
    const RunResult batch = RunPxr({"convert", "-q", "-j", "4", "--to", "png", "-o", P("out"), P("in.pam"), P("copy.pam")});
    ASSERT_EQ(batch.status, 0) << batch.err;
    EXPECT_TRUE(ReadFile(P("out/in.png")) == one);
    EXPECT_TRUE(ReadFile(P("out/copy.png")) == one);
}

TEST_F(Cli, DamagedPngIsRefused) {
    const Pixels original = Noise(40, 40, 3, 2);
    WriteFile(P("in.pam"), MakePam(original));
    // Level 0 stores the 4800 sample bytes nearly as they are, so almost the whole file is picture
    // data. That puts the middle of the file, where it is cut and altered below, surely inside the
    // IDAT data.
    Convert("in.pam", "good.png", {"--level", "0"});
    Bytes png = ReadFile(P("good.png"));
    // Cut in the middle, and inside the last chunk (IEND: its length, type
    // and CRC are the last 12 bytes), after every row is whole.
    for (const size_t keep : {png.size() / 2, png.size() - 1, png.size() - 4, png.size() - 8, png.size() - 11}) {
        // The cuts near the end leave IEND without the last byte of its CRC, without the CRC, with
        // its length alone, and with one byte of its length. All rows can be decoded by then, so a
        // reader that stops after the last row would accept these files.
        SCOPED_TRACE("cut to " + std::to_string(keep) + " of " + std::to_string(png.size()) + " bytes");
        WriteFile(P("cut.png"), Bytes(png.begin(), png.begin() + static_cast<long>(keep)));
        ExpectFailure(RunPxr({"convert", P("cut.png"), P("out.pam")}), 1, P("cut.png"), "ends inside the PNG data");
        // check puts its verdict on standard output, unlike convert, which reports on standard
        // error. Both must give the same reason.
        const RunResult checked = RunPxr({"check", P("cut.png")});
        EXPECT_EQ(checked.status, 1);
        EXPECT_EQ(checked.out, P("cut.png") + ": FAILED: the file ends inside the PNG data\n");
    }
    Bytes flipped = png;
    // XOR with a value other than zero is sure to change the byte, whatever it was. The length of
    // the file stays the same, so the message must speak of damage and not of an early end.
    flipped[png.size() / 2] ^= 0x55;  // inside IDAT: its CRC no longer holds
    WriteFile(P("crc.png"), flipped);
    ExpectFailure(RunPxr({"convert", P("crc.png"), P("out.pam")}), 1, P("crc.png"), "PNG data is damaged");
    // Bytes that start like nothing known: the name says PNG, and the PNG
    // decoder says what is wrong.
    WriteFile(P("not.png"), Bytes(64, 0x5A));
    ExpectFailure(RunPxr({"convert", P("not.png"), P("out.pam")}), 1, P("not.png"), "not a PNG file");
    EXPECT_FALSE(fs::exists(P("out.pam")));
}

// ---------------------------------------------------------------- PAM, PGM, PPM

TEST_F(Cli, NetpbmHeadersAndMaxvalsAreRead) {
    struct Case {
        const char* name;
        Bytes file;
        Pixels expected;
    };
    // Gives the expected 8-bit value, with halves rounded up: at maxval 2 the sample 1 is 127.5
    // and becomes 128, and at maxval 1000 so does 500, while 499 becomes 127.
    auto scaled = [](std::vector<uint16_t> samples, int maxval) {
        Bytes out;
        for (uint16_t s : samples) out.push_back(static_cast<uint8_t>(std::lround(s * 255.0 / maxval)));
        return out;
    };
    const std::vector<uint16_t> small = {0, 1, 2, 3, 4, 5, 6, 7};
    const std::vector<uint16_t> wide = {0, 128, 129, 257, 32767, 32768, 65534, 65535, 1000, 999, 500, 1};
    const std::vector<uint16_t> thousand = {0, 1, 2, 499, 500, 501, 998, 1000};
    // In "P6 on one line" the samples 35, 10 and 32 are the codes of '#', newline and space: after
    // the one blank that ends the header they are data, not a comment. In "P4 10 wide" each row
    // takes two bytes; 0xA5 is 10100101 and gives 0, 255, 0, 255, 255, 0, 255, 0, and of the
    // second byte only the top two bits count, though 0x7F has the others set.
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
        // Bitmaps as PAM writes them: 0 black, 1 white (unlike PBM), as gray.
        {"P7 BLACKANDWHITE", MakeNetpbm('7', 3, 1, 1, 1, {0, 1, 0},
                                        "P7\nWIDTH 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n"),
         {3, 1, 1, {0, 255, 0}}},
        {"P7 BLACKANDWHITE_ALPHA", MakeNetpbm('7', 2, 1, 2, 1, {1, 0, 0, 1},
                                              "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE_ALPHA\nENDHDR\n"),
         {2, 1, 2, {255, 0, 0, 255}}},
        {"P7 RGB_ALPHA", MakeNetpbm('7', 1, 1, 4, 255, {9, 8, 7, 6},
                                    "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"),
         {1, 1, 4, {9, 8, 7, 6}}},
        // Bitmaps: 1 is black. P1 digits need no space between them; P4
        // rows start on a byte, the bits past the width unused.
        {"P1", MakeNetpbm('1', 0, 0, 0, 0, {}, "P1\n# a bitmap\n5 2\n10 1 0\n0 01101\n"),
         {5, 2, 1, {0, 255, 0, 255, 255, 255, 0, 0, 255, 0}}},
        {"P4 10 wide", MakeNetpbm('4', 0, 0, 0, 0, {}, "P4\n10 2\n\xA5\xC0\x01\x7F"),
         {10, 2, 1, {0, 255, 0, 255, 255, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 0, 255, 0}}},
        // Plain gray and colour, as decimal text with comments, any maxval.
        {"P2 maxval 15", MakeNetpbm('2', 0, 0, 0, 0, {}, "P2 3 2 15\n0 15 7\n# row two\n8\n1 14\n"),
         {3, 2, 1, scaled({0, 15, 7, 8, 1, 14}, 15)}},
        {"P2 maxval 65535", MakeNetpbm('2', 0, 0, 0, 0, {}, "P2\n2 1\n65535\n32768 129\n"),
         {2, 1, 1, scaled({32768, 129}, 65535)}},
        {"P3", MakeNetpbm('3', 0, 0, 0, 0, {}, "P3 2 1 255 1 2 3\t4 5 6"), {2, 1, 3, {1, 2, 3, 4, 5, 6}}},
    };
    // Every variant is written as in.pam, so the magic number in the file has to pick the reader,
    // not the name. Samples above 8 bits need --depth 8 and -q to get through Convert without a
    // note.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(P("in.pam"), c.file);
        Convert("in.pam", "out.pxr", {"--depth", "8", "-q"});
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
    // The row in a message is the first incomplete one. "short raster" needs 12 bytes a row and
    // has 40, so three rows are whole and row 4 is cut; "raw PBM cut short" needs two bytes a row
    // and has four, so row 3 is missing. "huge promise" announces 3.6 billion bytes and holds
    // three: the missing data must be reported, although 60000 columns are also more than a Pixar
    // file takes.
    const std::vector<Case> cases = {
        {"short raster", MakeNetpbm('6', 4, 4, 3, 255, std::vector<uint16_t>(40, 1)), "ends inside the pixel data (row 4 of 4)"},
        {"huge promise", MakeNetpbm('5', 60000, 60000, 1, 255, {1, 2, 3}), "ends inside the pixel data"},
        {"maxval 0", MakeNetpbm('5', 1, 1, 1, 255, {1}, "P5 1 1 0\n"), "maxval 0"},
        {"maxval 65536", MakeNetpbm('5', 1, 1, 1, 255, {1}, "P5 1 1 65536\n"), "maxval 65536"},
        {"zero width", MakeNetpbm('5', 0, 1, 1, 255, {}), "no pixels"},
        {"plain PGM cut short", MakeNetpbm('2', 0, 0, 0, 0, {}, "P2 2 2 255\n1 2 3"), "ends inside the pixel data (row 2 of 2)"},
        {"plain PGM with a word", MakeNetpbm('2', 0, 0, 0, 0, {}, "P2 2 1 255\n1 x"), "something other than numbers (row 1 of 1)"},
        {"plain PGM too large", MakeNetpbm('2', 0, 0, 0, 0, {}, "P2 1 1 65535\n70000\n"), "larger than 65535"},
        {"plain PBM with a 2", MakeNetpbm('1', 0, 0, 0, 0, {}, "P1 2 1\n12"), "other than 0 and 1"},
        {"raw PBM cut short", MakeNetpbm('4', 0, 0, 0, 0, {}, "P4 9 3\n\x01\x02\x03\x04"), "ends inside the pixel data (row 3 of 3)"},
        {"other magic", MakeNetpbm('5', 1, 1, 1, 255, {}, "GIF89a"), "this is a GIF file, which pxr does not read"},
        {"no magic at all", MakeNetpbm('5', 1, 1, 1, 255, {}, "PX nothing"), "not a PAM, PBM, PGM or PPM file"},
        {"unknown tuple type", MakeNetpbm('7', 1, 1, 1, 1, {1}, "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE CMYK\nENDHDR\n"),
         "the PAM tuple type CMYK is not supported"},
        {"bitmap of maxval 255", MakeNetpbm('7', 1, 1, 1, 255, {1}, "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE\nENDHDR\n"),
         "BLACKANDWHITE needs MAXVAL 1, not 255"},
        {"bitmap with alpha of depth 1", MakeNetpbm('7', 1, 1, 1, 1, {1}, "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE_ALPHA\nENDHDR\n"),
         "does not match"},
        {"depth against tuple type", MakeNetpbm('7', 1, 1, 3, 255, {1, 2, 3}, "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n"),
         "does not match"},
        {"no ENDHDR", MakeNetpbm('7', 1, 1, 1, 255, {}, "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n"), "ENDHDR"},
        {"no MAXVAL", MakeNetpbm('7', 1, 1, 1, 255, {1}, "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nENDHDR\n"), "lacks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The .pgm name makes pxr treat bytes it can't place as Netpbm, so "PX nothing" gets the
        // message of that reader.
        WriteFile(P("in.pgm"), c.file);
        ExpectFailure(RunPxr({"convert", P("in.pgm"), P("out.pxr")}), 1, P("in.pgm"), c.fragment);
        EXPECT_FALSE(fs::exists(P("out.pxr")));
    }
}

// ---------------------------------------------------------------- every type into every format

// What a format holds of a picture: gray repeated into RGB, RGB to its
// Rec. 601 luma rounded half up, alpha dropped where the format has none.
Pixels AsStored(const Pixels& in, int channels) {
    Pixels out{in.width, in.height, channels, {}};
    for (size_t i = 0; i < in.samples.size(); i += static_cast<size_t>(in.channels)) {
        const uint8_t* px = &in.samples[i];
        const bool grayIn = in.channels <= 2;
        // The weights add up to 1000 and the 500 rounds to the nearest value, so equal samples
        // give back their own value: white is (255000 + 500) / 1000 = 255. One step of red is 799
        // / 1000 and gives 0, one step of green is 1087 / 1000 and gives 1.
        const uint32_t luma = grayIn ? px[0] : (299u * px[0] + 587u * px[1] + 114u * px[2] + 500u) / 1000u;
        if (channels <= 2) out.samples.push_back(static_cast<uint8_t>(luma));
        else for (int c = 0; c < 3; ++c) out.samples.push_back(grayIn ? px[0] : px[c]);
        // The last sample of a pixel is its alpha only if the input has 2 or 4 channels. Callers
        // may therefore ask for 2 or 4 channels only of such a picture; from gray or RGB this
        // would copy a colour sample as alpha.
        if (channels == 2 || channels == 4) out.samples.push_back(px[in.channels - 1]);
    }
    return out;
}

TEST_F(Cli, EveryPictureTypeConvertsToEveryFormat) {
    struct Row {
        const char* format;
        int stored[4];  // channels written for 1, 2, 3 and 4 coming in
        const char* magic;  // how the file starts, per picture type: "" for any
    };
    const Row table[] = {
        {"pxr", {1, 2, 3, 4}, ""},
        {"png", {1, 2, 3, 4}, ""},
        {"pam", {1, 2, 3, 4}, "P7"},
        {"pgm", {1, 1, 1, 1}, "P5"},
        {"ppm", {3, 3, 3, 3}, "P6"},
        {"pnm", {1, 1, 3, 3}, ""},
    };
    // Colours whose luma lands on every kind of rounding, and noise.
    Pixels base = Noise(23, 9, 4, 3);
    // The fourth number is alpha and must not affect the luma. {5, 0, 0} comes to 1.495 and rounds
    // down to 1, {0, 0, 3} to 0.342 and gives 0, and {254, 1, 128} to 91.125 and gives 91.
    const uint8_t edges[][4] = {{255, 255, 255, 0}, {0, 0, 0, 255}, {1, 0, 0, 7}, {0, 1, 0, 9},
                                {0, 0, 3, 1},       {5, 0, 0, 0},   {254, 1, 128, 200}};
    for (size_t e = 0; e < std::size(edges); ++e) std::copy(edges[e], edges[e] + 4, base.samples.begin() + 4 * e);
    for (const Row& row : table) {
        for (int channels = 1; channels <= 4; ++channels) {
            for (const char* source : {"in.pam", "in.pxr"}) {
                const std::string out = std::string("out.") + row.format;
                SCOPED_TRACE(std::string(source) + ", " + std::to_string(channels) + " channels -> " + out);
                const Pixels picture = AsStored(base, channels);
                WriteFile(P("in.pam"), MakePam(picture));
                // The Pixar source is made from the same PAM, so both sources hold the same pixels
                // and share one expected result.
                if (std::string(source) == "in.pxr") Convert("in.pam", "in.pxr");
                // RunPxr and not Convert, because dropping alpha prints a note and Convert would
                // take that for a failure.
                const RunResult r = RunPxr({"convert", P(source), P(out)});
                ASSERT_EQ(r.status, 0) << r.err;
                const int stored = row.stored[channels - 1];
                // Alpha is lost when the picture has it, with 2 or 4 channels, and the format
                // stores 1 or 3. RGB into PGM loses colour but no alpha, so it must stay silent.
                const bool alphaDropped = (channels == 2 || channels == 4) && (stored == 1 || stored == 3);
                EXPECT_EQ(r.err, alphaDropped ? "pxr: " + P(out) + ": the alpha channel is dropped (a " +
                                                    std::string(row.format == std::string("pnm") ? "PNM"
                                                                : row.format == std::string("pgm") ? "PGM"
                                                                                                   : "PPM") +
                                                    " file holds none)\n"
                                              : "");
                // The reduction is applied to the picture as it went in, not to base. For a gray
                // picture going into PPM this repeats the gray value three times and drops the
                // alpha, if there is one.
                const Pixels expected = AsStored(picture, stored);
                const Bytes bytes = ReadFile(P(out));
                std::string magic = row.magic;
                // PNM is the one format whose magic number depends on the picture: gray is written
                // as P5 and colour as P6.
                if (std::string(row.format) == "pnm") magic = stored == 1 ? "P5" : "P6";
                if (!magic.empty()) {
                    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 2), magic);
                }
                if (std::string(row.format) == "png") {
                    EXPECT_EQ(ReadPngFile(P(out)).pixels, expected);
                } else if (std::string(row.format) == "pxr") {
                    // The Pixar file is turned into PAM to be compared; it can hold all four
                    // channel counts, so this second step loses nothing.
                    Convert(out, "back.pam");
                    EXPECT_EQ(ReadPam("back.pam"), expected);
                } else {
                    EXPECT_EQ(ParseNetpbm(bytes), expected);
                }
                // With -q the note is not given.
                if (alphaDropped) {
                    const RunResult quiet = RunPxr({"convert", "-q", P(source), P(out)});
                    EXPECT_EQ(quiet.status, 0);
                    EXPECT_EQ(quiet.err, "");
                }
            }
        }
    }
}

// ---------------------------------------------------------------- told by their bytes

TEST_F(Cli, FilesAreReadForWhatTheirBytesSay) {
    // Four channels are held by PAM, Pixar and PNG alike, so each of the three files must convert
    // back to this same picture.
    const Pixels picture = Noise(6, 5, 4, 9);
    WriteFile(P("a.pam"), MakePam(picture));
    Convert("a.pam", "a.pxr");
    Convert("a.pam", "a.png");
    const Bytes pixar = ReadFile(P("a.pxr")), png = ReadFile(P("a.png")), pam = ReadFile(P("a.pam"));
    struct Case {
        const char* name;
        Bytes bytes;
        std::string fragment;  // of the failure; empty: it converts
    };
    const std::string gif = "GIF89a\x01\x00\x01\x00\x00\x00\x00;";
    // The last two cases have the same bytes and differ only in name. When the bytes match no
    // known format, the extension decides which reader explains the failure; without one, the
    // message lists what pxr can read.
    const std::vector<Case> cases = {
        {"png-named.pxr", png, ""},
        {"pixar-named.png", pixar, ""},
        {"pam-named.png", pam, ""},
        {"pixar-named.pam", pixar, ""},
        {"no-extension", pixar, ""},
        {"png.dat", png, ""},
        {"gif-named.pxr", Bytes(gif.begin(), gif.end()), "this is a GIF file, which pxr does not read"},
        {"jpeg-named.png", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0}, "this is a JPEG file"},
        {"tiff-named.ppm", {'I', 'I', '*', 0, 8, 0, 0, 0}, "this is a TIFF file"},
        {"zip-named.pam", {'P', 'K', 3, 4, 20, 0}, "this is a zip archive"},
        {"noise.pxr", Bytes(2000, 0x11), "the file does not start with the Pixar magic number (error -30501)"},
        {"noise", Bytes(2000, 0x11), "not a picture file pxr reads (Pixar, PNG, PAM, PGM, PPM, PNM, PBM or OpenEXR)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(P(c.name), c.bytes);
        const RunResult r = RunPxr({"convert", P(c.name), P("out.pam")});
        if (c.fragment.empty()) {
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(ReadPam("out.pam"), picture);
        } else {
            ExpectFailure(r, 1, P(c.name), c.fragment);
            EXPECT_FALSE(fs::exists(P("out.pam")));
        }
        // Removed after each case, so that the check for no output in a failing case can't trip
        // over the file of an earlier success.
        fs::remove(P("out.pam"));
    }
}

}  // namespace
}  // namespace pxr::clitest
