// Whole reads through our host: every storage, sample width, channel count
// and tile layout gives the picture the test encoder's reference decode
// says it must; malformed files get their codes and leave nothing held;
// and the built plug-in library reads the demo's sample from disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "PixarEncoder.h"
#include "PluginEntry.h"
#include "pxr/host/Host.h"

namespace {

using pxr::MemoryFile;
using pxr::host::Document;
using pxr::host::Host;
using pxr::host::HostOptions;
using pxr::host::Image;
using pxr::host::Status;
using pxr::testkit::Bytes;
using pxr::testkit::EncodeOptions;
using pxr::testkit::MakeTestPicture;
using pxr::testkit::Picture;

struct Outcome {
    Status status;
    Image image;
    std::vector<std::pair<int32_t, int32_t>> progress;
};

// One whole read, and the host's checks that nothing is left held.
Outcome ReadBytes(const Bytes& bytes, HostOptions options = {}, PluginMainProc entry = PluginMain) {
    MemoryFile file;
    file.bytes = bytes;
    Outcome out;
    if (!options.progress) options.progress = [&](int32_t done, int32_t total) { out.progress.emplace_back(done, total); };
    Host host(entry, options);
    out.status = pxr::host::ReadPicture(host, Document{"", &file}, &out.image);
    EXPECT_EQ(host.liveBuffers(), 0u);
    EXPECT_EQ(file.openCount, 0);
    EXPECT_EQ(static_cast<void*>(host.block().pixelBuffer), nullptr);  // by value: the field is packed
    const auto violations = host.contractViolations();
    EXPECT_TRUE(violations.empty()) << violations.front();
    return out;
}

void ExpectPicture(const Outcome& out, const Picture& picture) {
    ASSERT_TRUE(out.status.ok()) << out.status.code << ": " << out.status.message;
    EXPECT_EQ(out.image.width, picture.width);
    EXPECT_EQ(out.image.height, picture.height);
    EXPECT_EQ(out.image.channels, picture.planes);
    EXPECT_EQ(out.image.pixels, pxr::testkit::ReferenceDecode(picture));
}

// ---------------------------------------------------- the decoding matrix

struct MatrixCase {
    bool encoded;
    bool wide;
    int32_t planes;
    bool tiled;  // 16 x 8 tiles over 37 x 29, so that edge tiles are partial
};

std::string MatrixName(const ::testing::TestParamInfo<MatrixCase>& info) {
    const MatrixCase& c = info.param;
    return std::string(c.encoded ? "Encoded" : "Plain") + (c.wide ? "12bit" : "8bit") + std::to_string(c.planes) +
           "ch" + (c.tiled ? "Tiled" : "OneTile");
}

class DecodingMatrix : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(DecodingMatrix, DeliversTheReferencePicture) {
    const MatrixCase& c = GetParam();
    const Picture picture = MakeTestPicture(37, 29, c.planes, c.wide, 11 + c.planes);
    EncodeOptions options;
    options.encoded = c.encoded;
    if (c.tiled) options.tileWidth = 16, options.tileHeight = 8;
    const auto file = pxr::testkit::EncodePicture(picture, options);
    const Outcome out = ReadBytes(file.bytes);
    ExpectPicture(out, picture);
    const int32_t total = file.tilesAcross * 29;
    ASSERT_FALSE(out.progress.empty());
    EXPECT_EQ(out.progress.back(), std::make_pair(total, total));
}

std::vector<MatrixCase> MatrixCases() {
    std::vector<MatrixCase> cases;
    for (bool encoded : {false, true})
        for (bool wide : {false, true})
            for (int32_t planes = 1; planes <= 4; ++planes)
                for (bool tiled : {false, true}) cases.push_back({encoded, wide, planes, tiled});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Storage, DecodingMatrix, ::testing::ValuesIn(MatrixCases()), MatrixName);

// --------------------------------------------------------- layouts

struct LayoutCase {
    std::string name;
    int32_t width, height, planes;
    bool wide;
    std::function<void(EncodeOptions&)> layout;
};

class Layouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layouts, DeliverTheReferencePicture) {
    const LayoutCase& c = GetParam();
    const Picture picture = MakeTestPicture(c.width, c.height, c.planes, c.wide, 3);
    EncodeOptions options;
    c.layout(options);
    ExpectPicture(ReadBytes(pxr::testkit::EncodePicture(picture, options).bytes), picture);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Layouts,
    ::testing::Values(
        LayoutCase{"BlockSizeOne", 23, 9, 3, false, [](EncodeOptions& o) { o.blockSize = 1; }},
        LayoutCase{"BlockSizeTwo", 23, 9, 2, true, [](EncodeOptions& o) { o.blockSize = 2; }},
        LayoutCase{"BlockSizeSeven", 31, 17, 4, true,
                   [](EncodeOptions& o) { o.blockSize = 7, o.tileWidth = 8, o.tileHeight = 4; }},
        LayoutCase{"BlockEndEveryRow", 40, 12, 3, false, [](EncodeOptions& o) { o.blockSize = 64, o.blockEndEveryRows = 1; }},
        LayoutCase{"BlockEndsInLargeBlocks", 40, 12, 1, true,
                   [](EncodeOptions& o) { o.blockSize = 65535, o.blockEndEveryRows = 5; }},
        LayoutCase{"TilesInReverseOrder", 50, 40, 3, true,
                   [](EncodeOptions& o) { o.tileWidth = 13, o.tileHeight = 11, o.reverseTiles = true; }},
        LayoutCase{"BottomTilesStoredInFull", 50, 40, 2, false,
                   [](EncodeOptions& o) { o.tileWidth = 20, o.tileHeight = 15, o.fullBottomTiles = true, o.outside = 7; }},
        LayoutCase{"OnePixelTiles", 9, 7, 3, false, [](EncodeOptions& o) { o.tileWidth = 1, o.tileHeight = 1; }},
        LayoutCase{"OnePixelPicture", 1, 1, 4, true, [](EncodeOptions&) {}},
        LayoutCase{"OneRow", 300, 1, 3, false, [](EncodeOptions& o) { o.tileWidth = 64; }},
        LayoutCase{"OneColumn", 1, 300, 2, true, [](EncodeOptions& o) { o.tileHeight = 64; }},
        LayoutCase{"TableRunsPastOffset1024", 70, 3, 1, false, [](EncodeOptions& o) { o.tileWidth = 1; }},
        LayoutCase{"TwoMaskBitsApart", 20, 20, 2, false, [](EncodeOptions& o) { o.channelMask = 9; }},
        LayoutCase{"ThreeLowMaskBits", 20, 20, 3, true, [](EncodeOptions& o) { o.channelMask = 7; }},
        LayoutCase{"MaskWithHighBits", 20, 20, 1, false, [](EncodeOptions& o) { o.channelMask = 0xFFF1; }},
        LayoutCase{"RunsLongerThanAByteAllows", 700, 3, 1, false, [](EncodeOptions&) {}},
        LayoutCase{"PlainWithoutBlockSize", 30, 10, 3, true, [](EncodeOptions& o) { o.encoded = false, o.blockSize = 0; }},
        LayoutCase{"VersionSeven", 10, 10, 1, false, [](EncodeOptions& o) { o.version = 7; }},
        LayoutCase{"WideRowsOneBandPerRow", 20000, 3, 4, false,
                   [](EncodeOptions& o) { o.encoded = false, o.tileHeight = 2; }}),
    [](const auto& info) { return info.param.name; });

// The honest encoder uses every packet type on the test pictures; the
// reader decodes each of them.
TEST(EndToEnd, EveryPacketTypeInOneFile) {
    for (bool wide : {false, true}) {
        const Picture picture = MakeTestPicture(300, 32, 3, wide, 2);
        EncodeOptions options;
        options.tileWidth = 128;
        options.tileHeight = 16;
        options.blockEndEveryRows = 7;
        const auto file = pxr::testkit::EncodePicture(picture, options);
        for (int type = 0; type <= 4; ++type) EXPECT_GT(file.packets[type], 0) << "packet type " << type;
        ExpectPicture(ReadBytes(file.bytes), picture);
    }
}

// 12-bit samples across the whole word: the linear range, the saturated
// band and the values read as black, all in one picture.
TEST(EndToEnd, TwelveBitMapping) {
    Picture picture(8, 4, 1, true);
    const uint16_t words[] = {0, 7, 8, 1024, 2047, 2048, 3071, 3072, 4095, 4096, 40000, 65535};
    for (size_t i = 0; i < picture.samples.size(); ++i) picture.samples[i] = words[i % std::size(words)];
    for (bool encoded : {false, true}) {
        EncodeOptions options;
        options.encoded = encoded;
        const Outcome out = ReadBytes(pxr::testkit::EncodePicture(picture, options).bytes);
        ASSERT_TRUE(out.status.ok()) << out.status.message;
        const uint8_t expected[] = {0, 0, 1, 128, 255, 255, 255, 0, 0, 0, 0, 0};
        for (size_t i = 0; i < out.image.pixels.size(); ++i)
            EXPECT_EQ(out.image.pixels[i], expected[i % std::size(expected)]) << "word " << words[i % std::size(words)];
    }
}

TEST(EndToEnd, CancelThroughTheHost) {
    const Picture picture = MakeTestPicture(64, 64, 3, false);
    EncodeOptions options;
    options.tileWidth = 32;
    options.tileHeight = 16;
    int asked = 0;
    HostOptions host;
    host.shouldCancel = [&] { return ++asked == 70; };
    const Outcome out = ReadBytes(pxr::testkit::EncodePicture(picture, options).bytes, host);
    EXPECT_EQ(out.status.code, errUserCancelled);
    EXPECT_TRUE(out.image.pixels.empty());
    EXPECT_EQ(out.progress.size(), 69u);
}

// ------------------------------------------------------- malformed files

Picture Small() { return MakeTestPicture(20, 10, 3, false, 8); }

Bytes Encoded(const std::function<void(EncodeOptions&)>& layout = nullptr) {
    EncodeOptions options;
    options.tileWidth = 8;
    options.tileHeight = 4;
    if (layout) layout(options);
    return pxr::testkit::EncodePicture(Small(), options).bytes;
}

Bytes WithHeader(const std::function<void(pxr::testkit::Header&)>& change) {
    auto file = pxr::testkit::EncodePicture(Small(), EncodeOptions{});
    change(file.header);
    pxr::testkit::WriteHeader(file.bytes, file.header);
    return file.bytes;
}

// The first tile's data replaced by hand-made packets.
Bytes WithFirstTile(const std::function<void(pxr::testkit::PacketWriter&)>& packets) {
    auto file = pxr::testkit::EncodePicture(Small(), EncodeOptions{});
    const auto at = static_cast<uint32_t>(file.bytes.size());
    pxr::testkit::PacketWriter writer(file.bytes, 3, false, 1024);
    writer.AlignForHeader();
    packets(writer);
    pxr::testkit::SetTileEntry(file.bytes, 0, at);
    return file.bytes;
}

struct BadCase {
    std::string name;
    std::function<Bytes()> file;
    int16_t code;
};

class MalformedFiles : public ::testing::TestWithParam<BadCase> {};

TEST_P(MalformedFiles, AreRefusedWithTheirCode) {
    const BadCase& c = GetParam();
    const Outcome out = ReadBytes(c.file());
    EXPECT_EQ(out.status.code, c.code) << out.status.message;
    EXPECT_FALSE(out.status.message.empty());
    EXPECT_TRUE(out.image.pixels.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, MalformedFiles,
    ::testing::Values(
        BadCase{"Empty", [] { return Bytes{}; }, errBadFile},
        BadCase{"ShorterThanTheHeader", [] { auto b = Encoded(); b.resize(511); return b; }, errBadFile},
        BadCase{"NotAPixarFile", [] { return WithHeader([](auto& h) { h.magic = 0x474E5089; }); }, errBadFile},
        BadCase{"TileHeightZero", [] { return WithHeader([](auto& h) { h.tileHeight = 0; }); }, errBadFile},
        BadCase{"TileWiderThanThePicture", [] { return WithHeader([](auto& h) { h.tileWidth = 21; }); }, errBadFile},
        BadCase{"NoChannels", [] { return WithHeader([](auto& h) { h.channelMask = 0x30; }); }, errBadFile},
        BadCase{"UnknownStorage", [] { return WithHeader([](auto& h) { h.storage = 4; }); }, errBadFile},
        BadCase{"EncodedWithoutBlockSize", [] { return WithHeader([](auto& h) { h.blockSize = 0; }); }, errBadFile},
        BadCase{"TooTallForTheHost", [] { return WithHeader([](auto& h) { h.height = 40000, h.tileHeight = 40000; }); },
                errBadFile},
        BadCase{"TableCutShort", [] { auto b = Encoded(); b.resize(512 + 8 * 5 + 3); return b; }, errBadFile},
        BadCase{"TileOffsetPastTheEnd",
                [] { auto b = Encoded(); pxr::testkit::SetTileEntry(b, 4, static_cast<uint32_t>(b.size() + 1)); return b; },
                errBadFile},
        BadCase{"TileOffsetAtTheEnd",
                [] { auto b = Encoded(); pxr::testkit::SetTileEntry(b, 4, static_cast<uint32_t>(b.size())); return b; },
                errEndOfFile},
        BadCase{"TruncatedInsideTheLastTile", [] { auto b = Encoded(); b.resize(b.size() - 3); return b; }, errEndOfFile},
        BadCase{"TruncatedPlainTile", [] { auto b = Encoded([](auto& o) { o.encoded = false; }); b.pop_back(); return b; },
                errEndOfFile},
        BadCase{"PacketType5", [] { return WithFirstTile([](auto& w) { w.Header(5, 1); }); }, errBadFile},
        BadCase{"PacketType15", [] { return WithFirstTile([](auto& w) { w.Header(15, 4096); }); }, errBadFile},
        BadCase{"PixelsPastTheRowEnd",
                [] {
                    return WithFirstTile([](auto& w) {
                        const std::vector<uint16_t> px(21 * 3, 1);
                        w.Pixels(px);
                    });
                },
                errBadFile},
        BadCase{"RunPastTheRowEnd",
                [] {
                    return WithFirstTile([](auto& w) {
                        const std::vector<pxr::testkit::PacketWriter::Run> runs = {{20, {1, 2, 3}}};
                        w.Runs(runs);
                    });
                },
                errBadFile},
        BadCase{"SharedRunsLeftOverAtTheRowEnd",
                [] {
                    return WithFirstTile([](auto& w) {
                        const std::vector<pxr::testkit::PacketWriter::Run> runs = {{19, {1, 2, 0}}, {0, {1, 2, 0}}};
                        w.RunsSharedLast(5, runs);
                    });
                },
                errBadFile},
        BadCase{"OnlyBlockEndsUntilTheFileEnds",
                [] { return WithFirstTile([](auto& w) { for (int i = 0; i < 3; ++i) w.BlockEnd(); }); }, errEndOfFile}),
    [](const auto& info) { return info.param.name; });

// ------------------------------------------- the built plug-in, from disk

#if defined(PXR_TEST_PLUGIN) && defined(PXR_MAKE_SAMPLE)
TEST(EndToEnd, TheBuiltPluginReadsTheDemoSampleFromDisk) {
    const std::filesystem::path path = ::testing::TempDir() + "pxr-read-demo-sample.pxr";
    const std::string command = std::string("\"") + PXR_MAKE_SAMPLE + "\" \"" + path.string() + "\" > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

    std::string why;
    auto library = pxr::host::PluginLibrary::Open(PXR_TEST_PLUGIN, &why);
    ASSERT_NE(library, nullptr) << why;
    Host host(library->entry());
    Image image;
    const Status status = pxr::host::ReadPicture(host, Document{path.string(), nullptr}, &image);
    std::filesystem::remove(path);
    ASSERT_TRUE(status.ok()) << status.message;
    EXPECT_EQ(image.width, 640);
    EXPECT_EQ(image.height, 480);
    EXPECT_EQ(image.channels, 3);
    auto at = [&](int x, int y, int c) { return image.pixels[(static_cast<size_t>(y) * 640 + x) * 3 + c]; };
    EXPECT_EQ(at(40, 40, 0), 255) << "the sign's white frame";
    EXPECT_EQ(at(470, 250, 0), 255) << "the sun";
    EXPECT_EQ(host.liveBuffers(), 0u);
    EXPECT_TRUE(host.contractViolations().empty());
}
#endif

}  // namespace
