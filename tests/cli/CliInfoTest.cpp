// pxr info: the header and the tile table, as text and as JSON.
#include "CliFixture.h"

#include <algorithm>

namespace pxr::clitest {
namespace {

TEST_F(Cli, InfoDescribesHeaderAndTileTable) {
    const tk::Picture picture = tk::MakeTestPicture(250, 150, 3, true, 9);
    tk::EncodeOptions options;
    options.tileWidth = 100;
    options.tileHeight = 64;
    options.blockSize = 512;
    const tk::EncodedFile encoded = tk::EncodePicture(picture, options);
    WriteFile(P("tiled.pxr"), encoded.bytes);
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
    header.height = 30, header.width = 30, header.tileHeight = 10, header.tileWidth = 10;
    header.channelMask = 1, header.storage = 2, header.blockSize = 0;
    tk::Bytes file = tk::HeaderFile(header, pixarTileTableOffset);
    tk::SetTileEntry(file, 0, 4000);
    tk::SetTileEntry(file, 1, 0);
    tk::SetTileEntry(file, 2, 530);
    tk::SetTileEntry(file, 3, 100);
    file.resize(tk::TileEntryOffset(4) + pixarTileByteCountOffset);
    WriteFile(P("short.pxr"), file);
    // Damaged: described all the same, the damage said, and exit 1.
    const std::string damage = "the file ends inside its tile table: 4 of 9 entries are inside it";
    const RunResult json = RunPxr({"info", P("short.pxr"), "--json"});
    EXPECT_EQ(json.status, 1) << json.err;
    EXPECT_EQ(json.err, "pxr: " + P("short.pxr") + ": " + damage + "\n");
    EXPECT_NE(json.out.find("\"bits\":8,\"storage\":\"plain\",\"storageWord\":2,\"blockSize\":0,"
                            "\"tileTable\":{\"entries\":9,\"entriesInsideFile\":4,\"allEntriesInsideFile\":false,"
                            "\"dataOffsetMin\":0,\"dataOffsetMax\":4000,\"dataOffsetsOutsideFile\":1},"
                            "\"error\":{\"reason\":\"" + damage + "\",\"code\":null}}\n"),
              std::string::npos)
        << json.out;
    const RunResult text = RunPxr({"info", P("short.pxr")});
    ExpectDescribedFailure(text, P("short.pxr"), damage, "9 entries, 4 inside the file");
    EXPECT_NE(text.out.find("data offsets: 0 to 4000, 1 at or past its end"), std::string::npos) << text.out;
    // Reading it fails where the walk meets the bad entry.
    ExpectFailure(RunPxr({"convert", P("short.pxr"), P("out.pam")}), 1, P("short.pxr"), "(error -30501)");
}

TEST_F(Cli, InfoTellsWhatItCanOfDamagedFiles) {
    const tk::Picture picture = tk::MakeTestPicture(30, 20, 2, false, 4);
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
    tk::Bytes offsetPast = good;
    tk::SetTileEntry(offsetPast, 4, static_cast<uint32_t>(good.size() + 10));
    tk::Bytes badMask = good;
    tk::Put16(badMask, pixarChannelMaskOffset, 0);
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    const std::vector<Case> cases = {
        {"cut.pxr", tk::Bytes(good.begin(), good.end() - 150), "the file ends inside the rows of 1 tile",
         "cut short:   1 tile of plain rows end past the end of the file"},
        {"offset.pxr", offsetPast, "the tile table places 1 tile at or past the end of the file",
         "6 entries, all inside the file"},
        {"mask.pxr", badMask, "(error -30501)", "header:      30 x 20 pixels, tiles 10 x 10, channel mask 0, storage 2"},
        {"picture.pxr", tk::Bytes(png.begin(), png.end()), "this is a PNG file, not a Pixar file (error -30501)",
         "file size:   16 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(P(c.name), c.bytes);
        ExpectDescribedFailure(RunPxr({"info", P(c.name)}), P(c.name), c.reason, c.described);
        // The same said in JSON, with the error as a member.
        const RunResult json = RunPxr({"info", "--json", P(c.name)});
        EXPECT_EQ(json.status, 1);
        EXPECT_EQ(json.out.rfind("{\"file\":\"" + P(c.name) + "\",\"fileSize\":" + std::to_string(c.bytes.size()), 0), 0u)
            << json.out;
        EXPECT_NE(json.out.find(",\"error\":{\"reason\":"), std::string::npos) << json.out;
        EXPECT_EQ(Lines(json.out).size(), 1u);
        EXPECT_EQ(Lines(json.err).size(), 1u);
    }
    // A whole file is whole: decoded, it reads; the cut one does not.
    ExpectFailure(RunPxr({"convert", P("cut.pxr"), P("cut.pam")}), 1, P("cut.pxr"), "(error -39)");
}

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
    EXPECT_EQ(lines[1], "{\"file\":\"" + P("missing.pxr") + "\",\"error\":{\"reason\":\"no such file\",\"code\":null}}");
    EXPECT_NE(lines[2].find("\"error\":{\"reason\":\"this is a PAM file, not a Pixar file\",\"code\":-30501}"),
              std::string::npos);
    EXPECT_EQ(lines[3].rfind("{\"file\":\"" + P("b.pxr") + "\",\"fileSize\":", 0), 0u);
    EXPECT_NE(lines[3].find("\"channels\":4,\"channelMask\":15,\"bits\":12"), std::string::npos);
    EXPECT_EQ(Lines(json.err), (std::vector<std::string>{"pxr: " + P("missing.pxr") + ": no such file",
                                                         "pxr: " + P("c.pam") + ": this is a PAM file, not a Pixar file (error -30501)"}));
    // As text, one description after another; all whole: exit 0.
    const RunResult text = RunPxr({"info", P("a.pxr"), P("b.pxr")});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.err, "");
    const size_t second = text.out.find(P("b.pxr") + "\n");
    EXPECT_EQ(text.out.rfind(P("a.pxr") + "\n  file size:   ", 0), 0u);
    EXPECT_LT(text.out.find("picture:     8 x 6 pixels"), second);
    ASSERT_NE(second, std::string::npos);
    EXPECT_NE(text.out.find("picture:     5 x 9 pixels", second), std::string::npos);
}

// A name may hold any bytes but "/" and NUL: a newline, an escape sequence,
// bytes that are not UTF-8. Every line pxr prints stays one line that shows
// them escaped, and every JSON line parses, giving the name back.
TEST_F(Cli, NamesOfAnyBytesStayOnOneLineAndParse) {
    const std::string odd = "new\nline \xff\xfe \x1b[31m red \xc3\xa9.pxr";
    const std::string shown = "new\\nline \\xff\\xfe \\x1b[31m red \xc3\xa9.pxr";
    const tk::Picture picture = tk::MakeTestPicture(12, 8, 3, false, 1);
    tk::Bytes good = tk::EncodePicture(picture).bytes;
    WriteFile(P(odd), good);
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
    EXPECT_EQ(parsed.out, P(odd) + std::string(1, '\0') + P("cut-" + odd) + std::string(1, '\0') + P("missing-" + odd) +
                              std::string(1, '\0'));
    // The messages: one line each, the name escaped.
    const std::vector<std::string> errors = Lines(json.err);
    ASSERT_EQ(errors.size(), 2u) << json.err;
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
    for (const char c : check.out) EXPECT_TRUE(c != '\x1b' && c != '\xff' && c != '\xfe') << check.out;
    const RunResult usage = RunPxr({odd});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(Lines(usage.err)[0], "pxr: unknown command '" + shown + "'");
    for (const RunResult* r : {&json, &text, &convert, &check, &usage})
        for (const char c : r->err) EXPECT_TRUE(c != '\x1b' && c != '\xff' && c != '\xfe') << r->err;
}

}  // namespace
}  // namespace pxr::clitest
