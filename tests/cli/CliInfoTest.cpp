// pxr info: the header and the tile table, as text and as JSON.
#include "CliFixture.h"

#include <png.h>

#include <algorithm>

namespace pxr::clitest {
namespace {

// Every "  label: value" line of a description has its value in one column.
void ExpectAligned(const std::string& text) {
    // The value column is index 15: two spaces, the label with its colon, then padding. "  file
    // size:   " is 2 + 10 + 3 characters and "  converts to: " is 2 + 12 + 1, so a label longer
    // than twelve characters with its colon leaves no room for a space.
    for (const std::string& line : Lines(text)) {
        // Lines without the two-space indent, such as the file name that heads a description, have
        // no column to keep.
        if (line.rfind("  ", 0) != 0) continue;
        const size_t colon = line.find(':');
        // In a helper an ASSERT leaves only the helper, so the calling test goes on after a line
        // with no colon.
        ASSERT_NE(colon, std::string::npos) << line;
        EXPECT_EQ(line.find_first_not_of(' ', colon + 1), 15u) << line;
    }
}

// The picture is encoded with known options, and both forms of the description must repeat them.
// Width 250 in tiles of 100 takes 3 across (the last 50 wide) and height 150 in tiles of 64 takes
// 3 down (the last 22 high), which gives the 9 table entries expected below.
TEST_F(Cli, InfoDescribesHeaderAndTileTable) {
    const tk::Picture picture = tk::MakeTestPicture(250, 150, 3, true, 9);
    tk::EncodeOptions options;
    options.tileWidth = 100;
    options.tileHeight = 64;
    options.blockSize = 512;
    const tk::EncodedFile encoded = tk::EncodePicture(picture, options);
    WriteFile(P("tiled.pxr"), encoded.bytes);
    // The expected data range comes from the offsets the encoder reports, so the test holds
    // whatever order or place the tiles take in the file.
    const uint32_t low = *std::min_element(encoded.tileOffsets.begin(), encoded.tileOffsets.end());
    const uint32_t high = *std::max_element(encoded.tileOffsets.begin(), encoded.tileOffsets.end());

    const RunResult text = RunPxr({"info", P("tiled.pxr")});
    ASSERT_EQ(text.status, 0) << text.err;
    // The text form is searched for fragments only, so further lines may be added to it without
    // breaking this test; the JSON below is stricter.
    for (const std::string& expected :
         {std::string("file size:   ") + std::to_string(encoded.bytes.size()) + " bytes", std::string("250 x 150 pixels"),
          std::string("100 x 64, 3 across, 3 down"), std::string("channels:    3 (RGB, mask 14)"),
          std::string("bits:        12"), std::string("converts to: 16-bit samples (PNG, Netpbm; white 2048 as 65535), floats (OpenEXR), 12-bit (Pixar)"),
          std::string("storage:     packet-encoded (1)"),
          std::string("block size:  512"), std::string("9 entries, all inside the file"),
          "tile data:   " + std::to_string(low) + " to " + std::to_string(high) + ", all inside the file"})
        EXPECT_NE(text.out.find(expected), std::string::npos) << expected << "\n" << text.out;
    ExpectAligned(text.out);

    const RunResult json = RunPxr({"info", "--json", P("tiled.pxr")});
    ASSERT_EQ(json.status, 0) << json.err;
    // The whole output is compared, so the order of the keys, the lack of spaces and the final
    // newline are all fixed here. A key added to the JSON has to be added to this string too.
    EXPECT_EQ(json.out,
              "{\"file\":\"" + P("tiled.pxr") + "\",\"fileSize\":" + std::to_string(encoded.bytes.size()) +
                  ",\"width\":250,\"height\":150,\"tileWidth\":100,\"tileHeight\":64,\"tilesAcross\":3,"
                  "\"tilesDown\":3,\"channels\":3,\"channelMask\":14,\"bits\":12,\"storage\":\"packet-encoded\","
                  "\"storageWord\":1,\"blockSize\":512,\"convertsToBits\":16,\"tileTable\":{\"entries\":9,\"entriesInsideFile\":9,"
                  "\"allEntriesInsideFile\":true,\"dataOffsetMin\":" +
                  std::to_string(low) + ",\"dataOffsetMax\":" + std::to_string(high) +
                  ",\"dataOffsetsOutsideFile\":0}}\n");
}

// Builds a file by hand whose tile table is cut short, and checks that the counts and the offset
// range cover just the entries that are present, in JSON and in text.
TEST_F(Cli, InfoCountsEntriesPastTheFilesEnd) {
    // Nine tiles, but the file ends inside the fifth entry; of the four
    // entries present one points past the end.
    tk::Header header;
    // 30 x 30 pixels in 10 x 10 tiles make 3 x 3 tiles, so the table should have nine entries.
    header.height = 30, header.width = 30, header.tileHeight = 10, header.tileWidth = 10;
    header.channelMask = 1, header.storage = 2, header.blockSize = 0;
    tk::Bytes file = tk::HeaderFile(header, pixarTileTableOffset);
    // The offsets are out of order on purpose: the least (0) and the greatest (4000) sit in
    // entries 1 and 0, so the range must come from a scan rather than from the first and last
    // entries. Only 4000 lies past the end; 530 is still inside.
    tk::SetTileEntry(file, 0, 4000);
    tk::SetTileEntry(file, 1, 0);
    tk::SetTileEntry(file, 2, 530);
    tk::SetTileEntry(file, 3, 100);
    // The cut falls inside entry 4, counted from 0. Entries 0 to 3 are whole and the fifth is not,
    // so it does not count: 4 of 9. This must follow the SetTileEntry calls, which fill in entries
    // before the end is fixed.
    file.resize(tk::TileEntryOffset(4) + pixarTileByteCountOffset);
    WriteFile(P("short.pxr"), file);
    // Damaged: described all the same, the damage said, and exit 1.
    const std::string damage = "the file ends inside its tile table: 4 of 9 entries are inside it";
    // Here --json follows the file name, while other tests put it first; both orders must work.
    const RunResult json = RunPxr({"info", P("short.pxr"), "--json"});
    EXPECT_EQ(json.status, 1) << json.err;
    EXPECT_EQ(json.err, "pxr: " + P("short.pxr") + ": " + damage + "\n");
    // The search string runs to the closing brace and newline, so "error" must be the last member.
    // Its code is null because the reason is pxr's own finding and carries no error number.
    EXPECT_NE(json.out.find("\"bits\":8,\"storage\":\"plain\",\"storageWord\":2,\"blockSize\":0,"
                            "\"convertsToBits\":8,\"tileTable\":{\"entries\":9,\"entriesInsideFile\":4,\"allEntriesInsideFile\":false,"
                            "\"dataOffsetMin\":0,\"dataOffsetMax\":4000,\"dataOffsetsOutsideFile\":1},"
                            "\"error\":{\"reason\":\"" + damage + "\",\"code\":null}}\n"),
              std::string::npos)
        << json.out;
    const RunResult text = RunPxr({"info", P("short.pxr")});
    ExpectDescribedFailure(text, P("short.pxr"), damage, "9 entries, 4 inside the file");
    EXPECT_NE(text.out.find("tile data:   0 to 4000, 1 at or past its end"), std::string::npos) << text.out;
    // Reading it fails where the walk meets the bad entry.
    ExpectFailure(RunPxr({"convert", P("short.pxr"), P("out.pam")}), 1, P("short.pxr"), "(error -30501)");
}

// Each case damages a file in one way and names both the reason on stderr and a piece of the
// description that must still reach stdout.
TEST_F(Cli, InfoTellsWhatItCanOfDamagedFiles) {
    const tk::Picture picture = tk::MakeTestPicture(30, 20, 2, false, 4);
    // Plain storage makes the sizes predictable. 30 x 20 pixels in 10 x 10 tiles are 6 tiles, and
    // a tile of two 8-bit channels takes 10 x 10 x 2 = 200 bytes. Cutting 150 bytes off the end
    // therefore harms one tile only, as the first case expects.
    tk::EncodeOptions plain;
    plain.encoded = false;
    plain.tileWidth = 10;
    plain.tileHeight = 10;
    const tk::Bytes good = tk::EncodePicture(picture, plain).bytes;
    struct Case {
        const char* name;
        tk::Bytes bytes;
        std::string reason;     // on stderr, after the name
        std::string described;  // on stdout
    };
    // Entry 4 now points 10 bytes past the end, but the table itself is untouched. That is why
    // this case expects "6 entries, all inside the file" together with a misplaced tile.
    tk::Bytes offsetPast = good;
    tk::SetTileEntry(offsetPast, 4, static_cast<uint32_t>(good.size() + 10));
    // A mask of 0 selects no channels. The header is then refused with an error number, and its
    // fields are given on a single "header:" line instead of the usual ones.
    tk::Bytes badMask = good;
    tk::Put16(badMask, pixarChannelMaskOffset, 0);
    // The length has to be given because the literal holds NUL bytes, at which a plain C string
    // would end. The 16 bytes are the 8-byte PNG signature, a 4-byte chunk length of 13 and the
    // type IHDR, with none of the chunk's data.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    // Eight bytes, again with the length given because of the NULs: the 4-byte OpenEXR magic
    // number and the version field, with no attributes after them.
    const std::string exr("v/1\x01\x02\0\0\0", 8);
    const std::vector<Case> cases = {
        {"cut.pxr", tk::Bytes(good.begin(), good.end() - 150), "the file ends inside the rows of 1 tile",
         "cut short:   1 tile of plain rows end past the end of the file"},
        {"offset.pxr", offsetPast, "the tile table places 1 tile at or past the end of the file",
         "6 entries, all inside the file"},
        {"mask.pxr", badMask, "(error -30501)", "header:      30 x 20 pixels, tiles 10 x 10, channel mask 0, storage 2"},
        // Another format, whatever the name, is described as that format.
        {"picture.pxr", tk::Bytes(png.begin(), png.end()), "the file ends inside the PNG data",
         "file size:   16 bytes\n  format:      PNG\n"},
        // An OpenEXR header cut short tells no parts.
        {"cut.exr", tk::Bytes(exr.begin(), exr.end()), "the OpenEXR header is damaged",
         "file size:   8 bytes\n  format:      OpenEXR\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(P(c.name), c.bytes);
        ExpectDescribedFailure(RunPxr({"info", P(c.name)}), P(c.name), c.reason, c.described);
        // The same said in JSON, with the error as a member.
        const RunResult json = RunPxr({"info", "--json", P(c.name)});
        EXPECT_EQ(json.status, 1);
        // Only the start is compared, since the members after the size differ with the format and
        // the damage. The size must be right even for a damaged file.
        EXPECT_EQ(json.out.rfind("{\"file\":\"" + P(c.name) + "\",\"fileSize\":" + std::to_string(c.bytes.size()), 0), 0u)
            << json.out;
        EXPECT_NE(json.out.find(",\"error\":{\"reason\":"), std::string::npos) << json.out;
        // One object on stdout and one message on stderr, so a script can pair results with files
        // line by line.
        EXPECT_EQ(Lines(json.out).size(), 1u);
        EXPECT_EQ(Lines(json.err).size(), 1u);
    }
    // A whole file is whole: decoded, it reads; the cut one does not.
    ExpectFailure(RunPxr({"convert", P("cut.pxr"), P("cut.pam")}), 1, P("cut.pxr"), "(error -39)");
}

// A missing file in the middle of the list must not stop the run. It gets its own line in its own
// place, the files after it are still described, and the exit status is 1 for the whole run.
TEST_F(Cli, InfoDescribesManyFilesOneAfterAnother) {
    WritePixar("a.pxr", tk::MakeTestPicture(8, 6, 1, false, 1));
    WritePixar("b.pxr", tk::MakeTestPicture(5, 9, 4, true, 2));
    WriteFile(P("c.pam"), MakePam(Noise(3, 3, 3, 1)));
    const std::vector<std::string> args = {"info", "--json", P("a.pxr"), P("missing.pxr"), P("c.pam"), P("b.pxr")};
    const RunResult json = RunPxr(args);
    EXPECT_EQ(json.status, 1);
    const std::vector<std::string> lines = Lines(json.out);
    ASSERT_EQ(lines.size(), 4u) << json.out;
    EXPECT_EQ(lines[0].rfind("{\"file\":\"" + P("a.pxr") + "\",\"fileSize\":", 0), 0u);
    EXPECT_NE(lines[0].find("\"width\":8,\"height\":6,"), std::string::npos);
    // A file that cannot be opened has no "fileSize" member, only its name and the error.
    EXPECT_EQ(lines[1], "{\"file\":\"" + P("missing.pxr") + "\",\"error\":{\"reason\":\"no such file\",\"code\":null}}");
    EXPECT_NE(lines[2].find(",\"format\":\"pam\",\"width\":3,\"height\":3,\"channels\":3,"), std::string::npos)
        << lines[2];
    EXPECT_EQ(lines[3].rfind("{\"file\":\"" + P("b.pxr") + "\",\"fileSize\":", 0), 0u);
    EXPECT_NE(lines[3].find("\"channels\":4,\"channelMask\":15,\"bits\":12"), std::string::npos);
    EXPECT_EQ(Lines(json.err), (std::vector<std::string>{"pxr: " + P("missing.pxr") + ": no such file"}));
    // As text, one description after another; all whole: exit 0.
    const RunResult text = RunPxr({"info", P("a.pxr"), P("b.pxr")});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.err, "");
    // Where the second description starts. It divides the output in two, so the checks below can
    // tell which file a "picture:" line belongs to.
    const size_t second = text.out.find(P("b.pxr") + "\n");
    EXPECT_EQ(text.out.rfind(P("a.pxr") + "\n  file size:   ", 0), 0u);
    // If the first picture line is absent, find gives npos, the largest size_t, and the comparison
    // fails as it should. The ASSERT after it covers the case where the second name is absent.
    EXPECT_LT(text.out.find("picture:     8 x 6 pixels"), second);
    ASSERT_NE(second, std::string::npos);
    // The search starts at the second name, so a match can only come from the second description.
    EXPECT_NE(text.out.find("picture:     5 x 9 pixels", second), std::string::npos);
}

// PNG and Netpbm files are described from their headers with the keys a
// Pixar file's have where they apply (size, picture, channels, bits), and
// their own: interlacing, the PNG chunks, the Netpbm form and maxval.
TEST_F(Cli, InfoDescribesPngAndNetpbm) {
    PngCase palette;
    palette.width = 3;
    palette.height = 2;
    palette.colorType = PNG_COLOR_TYPE_PALETTE;
    // The depth is that of the palette indices, and "bits" is expected to report this 4 rather
    // than the 8 bits of the palette's colours.
    palette.bitDepth = 4;
    palette.interlaced = true;
    palette.samples = {0, 1, 2, 2, 1, 0};
    palette.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    // Two alpha values for three colours: PNG lets tRNS be shorter than the palette, and the
    // remaining entries are opaque. Having tRNS at all is what makes the expected channels 4
    // (RGBA) and not 3.
    palette.paletteAlpha = {0, 128};
    WritePng(P("palette.png"), palette);
    PngCase gray16;
    gray16.width = 2;
    gray16.height = 1;
    gray16.colorType = PNG_COLOR_TYPE_GRAY;
    gray16.bitDepth = 16;
    gray16.samples = {0, 65535};
    WritePng(P("gray16.png"), gray16);
    // A maxval of 1023 needs 10 bits, which is the "bits" expected below, although each sample
    // takes two bytes in the file. The 12 samples are 4 x 3 pixels.
    WriteFile(P("m1023.pgm"), MakeNetpbm('5', 4, 3, 1, 1023, std::vector<uint16_t>(12, 7)));
    // The header text here is the whole file, pixels included, because P1 writes them as digits.
    // The sizes and samples passed beside it are therefore left zero or empty.
    WriteFile(P("plain.pbm"), MakeNetpbm('1', 0, 0, 0, 0, {}, "P1 2 2\n1 0 0 1\n"));
    WriteFile(P("rgb.ppm"), MakeNetpbm('6', 2, 1, 3, 255, {1, 2, 3, 4, 5, 6}));
    // The header is spelled out so that the tuple type and the maxval of 1 are exactly those the
    // case below expects.
    WriteFile(P("bwa.pam"), MakeNetpbm('7', 1, 1, 2, 1, {1, 1},
                                       "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE_ALPHA\nENDHDR\n"));
    struct Case {
        const char* name;
        std::vector<std::string> lines;  // after the name and the file size
        std::string json;                // after "fileSize":N,
    };
    const std::vector<Case> cases = {
        {"palette.png",
         {"  format:      PNG, palette (colour type 3)", "  picture:     3 x 2 pixels", "  channels:    4 (RGBA)",
          "  bits:        4", "  interlaced:  yes (Adam7)", "  chunks:      IHDR, PLTE, tRNS, IDAT, IEND"},
         "\"format\":\"png\",\"width\":3,\"height\":2,\"channels\":4,\"bits\":4,\"interlaced\":true,\"colorType\":3,"
         "\"chunks\":[{\"type\":\"IHDR\",\"count\":1},{\"type\":\"PLTE\",\"count\":1},{\"type\":\"tRNS\",\"count\":1},"
         "{\"type\":\"IDAT\",\"count\":1},{\"type\":\"IEND\",\"count\":1}]}"},
        {"gray16.png",
         {"  format:      PNG, gray (colour type 0)", "  picture:     2 x 1 pixels", "  channels:    1 (gray)",
          "  bits:        16", "  interlaced:  no", "  chunks:      IHDR, IDAT, IEND"},
         "\"format\":\"png\",\"width\":2,\"height\":1,\"channels\":1,\"bits\":16,\"interlaced\":false,\"colorType\":0,"
         "\"chunks\":[{\"type\":\"IHDR\",\"count\":1},{\"type\":\"IDAT\",\"count\":1},{\"type\":\"IEND\",\"count\":1}]}"},
        {"m1023.pgm",
         {"  format:      PGM (P5, raw)", "  picture:     4 x 3 pixels", "  channels:    1 (gray)",
          "  bits:        10 (maxval 1023)", "  interlaced:  no"},
         "\"format\":\"pgm\",\"width\":4,\"height\":3,\"channels\":1,\"bits\":10,\"interlaced\":false,"
         "\"magic\":\"P5\",\"maxval\":1023}"},
        {"plain.pbm",
         {"  format:      PBM (P1, plain)", "  picture:     2 x 2 pixels", "  channels:    1 (gray)",
          "  bits:        1 (maxval 1)", "  interlaced:  no"},
         "\"format\":\"pbm\",\"width\":2,\"height\":2,\"channels\":1,\"bits\":1,\"interlaced\":false,"
         "\"magic\":\"P1\",\"maxval\":1}"},
        {"rgb.ppm",
         {"  format:      PPM (P6, raw)", "  picture:     2 x 1 pixels", "  channels:    3 (RGB)",
          "  bits:        8 (maxval 255)", "  interlaced:  no"},
         "\"format\":\"ppm\",\"width\":2,\"height\":1,\"channels\":3,\"bits\":8,\"interlaced\":false,"
         "\"magic\":\"P6\",\"maxval\":255}"},
        {"bwa.pam",
         {"  format:      PAM (P7), tuple type BLACKANDWHITE_ALPHA", "  picture:     1 x 1 pixels",
          "  channels:    2 (gray+alpha)", "  bits:        1 (maxval 1)", "  interlaced:  no"},
         "\"format\":\"pam\",\"width\":1,\"height\":1,\"channels\":2,\"bits\":1,\"interlaced\":false,"
         "\"magic\":\"P7\",\"maxval\":1,\"tupleType\":\"BLACKANDWHITE_ALPHA\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The size is taken from the disk because libpng decides how long the PNG files are.
        const std::string size = std::to_string(fs::file_size(P(c.name)));
        const RunResult text = RunPxr({"info", P(c.name)});
        EXPECT_EQ(text.status, 0) << text.err;
        EXPECT_EQ(text.err, "");
        // The complete list of lines is built and compared as a whole, so an extra, missing or
        // reordered line fails, unlike the fragment searches in the tests above.
        std::vector<std::string> expected = {P(c.name), "  file size:   " + size + " bytes"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(Lines(text.out), expected);
        ExpectAligned(text.out);
        const RunResult json = RunPxr({"info", "--json", P(c.name)});
        EXPECT_EQ(json.status, 0) << json.err;
        EXPECT_EQ(json.out, "{\"file\":\"" + P(c.name) + "\",\"fileSize\":" + size + "," + c.json + "\n");
        // From standard input: "-" in JSON, "standard input" in text, alike otherwise.
        RunOptions piped;
        piped.input = ReadFile(P(c.name));
        const RunResult fromPipe = RunPxr({"info", "--json", "-"}, piped);
        EXPECT_EQ(fromPipe.out, "{\"file\":\"-\",\"fileSize\":" + size + "," + c.json + "\n");
        // Only the heading changes. The size line stays in the list, so input from a pipe must
        // report the same byte count as the file on disk.
        expected[0] = "standard input";
        // With no name at all, info reads standard input, just as it does for "-".
        EXPECT_EQ(Lines(RunPxr({"info"}, piped).out), expected);
    }
    // A PNG cut short is described as far as it goes, with the error; a file
    // of no format pxr reads is named so, with no plug-in code.
    Bytes cut = ReadFile(P("gray16.png"));
    // The IEND chunk is 12 bytes: length, type and checksum of 4 each. Taking off 6 leaves its
    // length and half of its type, so the chunk list must stop at IDAT while the picture data
    // before it is complete.
    cut.resize(cut.size() - 6);
    WriteFile(P("cut.png"), cut);
    ExpectDescribedFailure(RunPxr({"info", P("cut.png")}), P("cut.png"), "before its IEND chunk",
                           "  chunks:      IHDR, IDAT\n");
    const RunResult cutJson = RunPxr({"info", "--json", P("cut.png")});
    EXPECT_NE(cutJson.out.find(",\"error\":{\"reason\":\"the file ends inside the PNG data, before its IEND chunk\",\"code\":null}}"),
              std::string::npos)
        << cutJson.out;
    WriteFile(P("notes.txt"), {'h', 'i'});
    const RunResult text = RunPxr({"info", P("notes.txt")});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.err, "pxr: " + P("notes.txt") + ": not a picture file pxr reads (Pixar, PNG, PAM, PGM, PPM, PNM, PBM or OpenEXR)\n");
}

// A name may hold any bytes but "/" and NUL: a newline, an escape sequence,
// bytes that are not UTF-8. Every line pxr prints stays one line that shows
// them escaped, and every JSON line parses, giving the name back.
TEST_F(Cli, NamesOfAnyBytesStayOnOneLineAndParse) {
    // Contains a newline, two bytes that cannot occur in UTF-8, a terminal colour sequence and a
    // valid two-byte UTF-8 letter.
    const std::string odd = "new\nline \xff\xfe \x1b[31m red \xc3\xa9.pxr";
    // The form expected in messages: the control characters and the invalid bytes become visible
    // escapes, while the valid UTF-8 letter is kept as it is.
    const std::string shown = "new\\nline \\xff\\xfe \\x1b[31m red \xc3\xa9.pxr";
    const tk::Picture picture = tk::MakeTestPicture(12, 8, 3, false, 1);
    tk::Bytes good = tk::EncodePicture(picture).bytes;
    WriteFile(P(odd), good);
    // Keeps the first 700 bytes, so the encoded picture must be longer than that for the iterator
    // to be valid and for the copy to be damaged.
    WriteFile(P("cut-" + odd), tk::Bytes(good.begin(), good.begin() + 700));

    // JSON: one line each, a parser takes every one and gives the bytes back.
    const RunResult json = RunPxr({"info", "--json", P(odd), P("cut-" + odd), P("missing-" + odd)});
    EXPECT_EQ(json.status, 1);
    ASSERT_EQ(Lines(json.out).size(), 3u) << json.out;
    RunOptions feed;
    feed.input = Bytes(json.out.begin(), json.out.end());
    const RunResult parsed = RunProgram(
        {"/usr/bin/python3", "-c",
         "import json, os, sys\n"
         "for line in sys.stdin.buffer:\n"
         "    line.decode('utf-8')\n"
         "    sys.stdout.buffer.write(os.fsencode(json.loads(line)['file']) + b'\\0')\n"},
        feed);
    ASSERT_EQ(parsed.status, 0) << parsed.err;
    // The NUL is built with a count because "\0" as a C string would add nothing.
    EXPECT_EQ(parsed.out, P(odd) + std::string(1, '\0') + P("cut-" + odd) + std::string(1, '\0') + P("missing-" + odd) +
                              std::string(1, '\0'));
    // The messages: one line each, the name escaped.
    const std::vector<std::string> errors = Lines(json.err);
    // Three files but two messages: the whole file has nothing to report on stderr.
    ASSERT_EQ(errors.size(), 2u) << json.err;
    // The path is put together from the directory and the escaped name, because P(odd) would hold
    // the raw bytes.
    EXPECT_EQ(errors[0].rfind("pxr: " + dir_.string() + "/cut-" + shown + ": ", 0), 0u) << errors[0];
    EXPECT_EQ(errors[1], "pxr: " + dir_.string() + "/missing-" + shown + ": no such file");

    // The same in text, in a failed conversion, in a check and in a usage error.
    const RunResult text = RunPxr({"info", P(odd)});
    EXPECT_EQ(text.out.rfind(dir_.string() + "/" + shown + "\n  file size:", 0), 0u) << text.out;
    const RunResult convert = RunPxr({"convert", P("cut-" + odd), P("out.pam")});
    ExpectFailure(convert, 1, dir_.string() + "/cut-" + shown, "(error -");
    const RunResult check = RunPxr({"check", P(odd), P("cut-" + odd)});
    const std::vector<std::string> verdicts = Lines(check.out);
    ASSERT_EQ(verdicts.size(), 2u) << check.out;
    EXPECT_EQ(verdicts[0], dir_.string() + "/" + shown + ": ok");
    EXPECT_EQ(verdicts[1].rfind(dir_.string() + "/cut-" + shown + ": FAILED: ", 0), 0u) << verdicts[1];
    // Beyond the exact lines above, no raw escape or invalid byte may appear anywhere. The
    // literals are char like c, so the comparison holds whether char is signed or not.
    for (const char c : check.out) EXPECT_TRUE(c != '\x1b' && c != '\xff' && c != '\xfe') << check.out;
    // The odd name is given as the command itself, to reach the usage error, which quotes it and
    // exits with 2.
    const RunResult usage = RunPxr({odd});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(Lines(usage.err)[0], "pxr: unknown command '" + shown + "'");
    for (const RunResult* r : {&json, &text, &convert, &check, &usage})
        for (const char c : r->err) EXPECT_TRUE(c != '\x1b' && c != '\xff' && c != '\xfe') << r->err;
}

// --stats reads every sample: per channel the least and greatest value as
// stored, and what integer outputs would clip, for every format read.
TEST_F(Cli, InfoStatsCountWhatOutputsWouldClip) {
    // White is 2048 and does not count as above it, so 2049 and 3071 are the two above. Words from
    // 3072 to 4095 stand for negative values, (word - 4096) / 2048, so 3072 is -0.5; with 3500 and
    // 4095 that makes three below black. 4096 and 65535 are past the 12-bit range.
    tk::Picture words(9, 1, 1, true);
    words.samples = {0, 2048, 2049, 3071, 3072, 4095, 3500, 4096, 65535};  // 2 above white, 3 below black, 2 invalid
    WritePixar("a.pxr", words);
    // OpenEXR keeps values above white and below black, so those counts must come out the same for
    // a.exr. The two invalid words have already become black in the conversion, hence 0 invalid
    // there and a greatest value that comes from 3071, not 65535.
    Convert("a.pxr", "a.exr", {"-q"});
    // Two RGB pixels, (0, 10, 20) and (255, 128, 7). The blue channel falls, so its least value 7
    // is in the second pixel, which shows that each channel is tracked on its own.
    WriteFile(P("b.pam"), MakePam(Pixels{2, 1, 3, {0, 10, 20, 255, 128, 7}}));
    // Ends with the brace that closes the "stats" object, which the b.pam case leaves open.
    const std::string none = "\"aboveWhite\":0,\"belowBlack\":0,\"invalidWords\":0}";
    struct Case {
        std::string file;
        std::string stats;  // the JSON object's "stats"
        std::vector<std::string> lines;  // of the text
    };
    const std::vector<Case> cases = {
        {"a.pxr", "{\"min\":[0],\"max\":[65535],\"aboveWhite\":2,\"belowBlack\":3,\"invalidWords\":2}",
         {"  values:      0 to 65535 (per channel, as stored)",
          "  clipping:    2 above white and 3 below black, by PNG, PAM, PGM, PPM, PNM and 8-bit Pixar output "
          "(OpenEXR and 12-bit Pixar keep them)",
          "  invalid:     2 words above 4095, read as black by every output but a 12-bit Pixar file"}},
        // Linear light: -0.5 / 12.92 and the light of 3071 / 2048, as the file holds them.
        {"a.exr",
         "{\"min\":[-0.038699690252542496],\"max\":[2.535243511199951],\"aboveWhite\":2,\"belowBlack\":3,"
         "\"invalidWords\":0}",
         {"  values:      -0.038699690252542496 to 2.535243511199951 (per channel, as stored)"}},
        {"b.pam", "{\"min\":[0,10,7],\"max\":[255,128,20]," + none,
         {"  values:      0 to 255, 10 to 128, 7 to 20 (per channel, as stored)", "  clipping:    none by any output"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const RunResult json = RunPxr({"info", "--json", "--stats", P(c.file)});
        ASSERT_EQ(json.status, 0) << json.err;
        // The pattern includes the outer closing brace and the newline, so "stats" has to be the
        // last member of the object.
        EXPECT_NE(json.out.find(",\"stats\":" + c.stats + "}\n"), std::string::npos) << json.out;
        const RunResult text = RunPxr({"info", "--stats", P(c.file)});
        ASSERT_EQ(text.status, 0) << text.err;
        for (const std::string& line : c.lines) EXPECT_NE(text.out.find(line + "\n"), std::string::npos) << text.out;
        EXPECT_EQ(text.out.find("  invalid:") != std::string::npos, c.file == "a.pxr") << "only where there are any";
        ExpectAligned(text.out);
    }
    // Without --stats nothing is read beyond the header.
    EXPECT_EQ(RunPxr({"info", "--json", P("a.pxr")}).out.find("\"stats\""), std::string::npos);
}

// The canonical form of a picture (width, height, channels, bits, then its
// samples row by row, each little-endian), as a digest is taken of it.
Bytes CanonicalForm(const tk::Picture& picture) {
    Bytes form;
    // Appends the low bytes of v, least significant first: put(45, 4) gives 2D 00 00 00. Working
    // by shifts keeps the result the same on a machine of either byte order.
    const auto put = [&form](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) form.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // The header is four 4-byte numbers, 16 bytes. A 45 x 30 picture with 3 channels at 12 bits
    // then adds 45 * 30 * 3 * 2 = 8100 bytes of samples, 8116 in all.
    for (uint32_t v : {static_cast<uint32_t>(picture.width), static_cast<uint32_t>(picture.height),
                       static_cast<uint32_t>(picture.planes), picture.wide ? 12u : 8u})
        put(v, 4);
    // Samples go in as stored, so words above 4095 keep their value here even though they are read
    // as black elsewhere.
    for (uint16_t sample : picture.samples) put(sample, picture.wide ? 2 : 1);
    return form;
}

// pxr check --digest: one SHA-256 per picture, however it is stored or
// converted, the one sha256sum gives of its canonical form; another for a
// changed sample. Words above 4095 are told in the verdict.
TEST_F(Cli, CheckDigestsThePictureNotItsStorage) {
    const tk::Picture deep = tk::MakeTestPicture(45, 30, 3, true, 5);
    tk::Picture changed = deep;
    // Flips the lowest bit of a single sample, the smallest change possible. It cannot carry a
    // word across the 4095 limit (4095 becomes 4094, 4096 becomes 4097), so the count of invalid
    // words told for deep also holds for changed.
    changed.samples[100] ^= 1;
    const tk::Picture eight = tk::MakeTestPicture(45, 30, 4, false, 6);
    tk::EncodeOptions plain, tiled;
    plain.encoded = false;
    // 45 x 30 in tiles of 16 x 8 gives 3 across and 4 down, with short tiles at the right and
    // bottom edges, so the digest has to put rows together across tiles.
    tiled.tileWidth = 16, tiled.tileHeight = 8;
    WritePixar("plain.pxr", deep, plain);
    WritePixar("encoded.pxr", deep);
    WritePixar("tiled.pxr", deep, tiled);
    Convert("tiled.pxr", "converted.pxr");
    WritePixar("changed.pxr", changed, tiled);
    WritePixar("eight.pxr", eight, tiled);
    Convert("eight.pxr", "eight.png");
    // Gives the expected digest from an outside program. sha256sum prints 64 hex digits and then
    // the file name, hence the substr. The file "form" is overwritten on each call, which is fine
    // because it is hashed before the call returns.
    const auto sha256sum = [&](const tk::Picture& picture) {
        WriteFile(P("form"), CanonicalForm(picture));
        const RunResult r = RunProgram({"sha256sum", P("form")});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out.substr(0, 64);
    };
    size_t invalid = 0;
    for (uint16_t word : deep.samples) invalid += word > 4095 ? 1 : 0;
    // Without at least one such word the note in the verdict would go untested, and told would
    // hold a count of 0.
    ASSERT_GT(invalid, 0u);
    const std::string told = " (" + std::to_string(invalid) + " words above 4095 read as black)";
    struct Case {
        std::string file;
        std::string digest;
        std::string after;  // what the verdict says after the digest
    };
    const std::vector<Case> cases = {
        {"plain.pxr", sha256sum(deep), told},
        {"encoded.pxr", sha256sum(deep), told},
        {"tiled.pxr", sha256sum(deep), told},
        {"converted.pxr", sha256sum(deep), told},
        {"changed.pxr", sha256sum(changed), told},
        {"eight.pxr", sha256sum(eight), ""},
        {"eight.png", sha256sum(eight), ""},  // the same picture in another format
    };
    // Compares the unchanged and the changed picture by position, so plain.pxr and changed.pxr
    // must stay at indexes 0 and 4 of the list.
    EXPECT_NE(cases[0].digest, cases[4].digest);
    std::vector<std::string> args{"check", "--digest"};
    std::string expected;
    for (const Case& c : cases) {
        args.push_back(P(c.file));
        expected += P(c.file) + ": ok " + c.digest + c.after + "\n";
    }
    // One run checks the whole list, so the output must hold one verdict for each file in the
    // order of the arguments, and nothing else.
    const RunResult r = RunPxr(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    // Without --digest the verdict tells the words above 4095 still.
    const RunResult plainCheck = RunPxr({"check", P("plain.pxr")});
    EXPECT_EQ(plainCheck.status, 0);
    EXPECT_EQ(plainCheck.out, P("plain.pxr") + ": ok" + told + "\n");
}

}  // namespace
}  // namespace pxr::clitest
