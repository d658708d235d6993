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

}  // namespace
}  // namespace pxr::clitest
