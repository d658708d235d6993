// Whole reads through our host: every file of the shared table (every
// storage, sample width, channel count and tile layout) gives the picture
// the test encoder's reference decode says it must; its malformed files get
// their codes and leave nothing held; and the built plug-in library reads
// the demo's sample from disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <string>

#include "FileCases.h"
#include "BuildUnderTest.h"
#include "PixarEncoder.h"
#include "PluginEntry.h"
#include "pxr/host/Host.h"
#include "Outcomes.h"

namespace {

using pxr::testkit::CodeOf;
using pxr::testkit::ReasonOf;
using pxr::MemoryFile;
using pxr::host::Document;
using pxr::host::Host;
using pxr::host::HostOptions;
using pxr::host::Image;
using pxr::testkit::Bytes;
using pxr::testkit::EncodeOptions;
using pxr::testkit::MakeTestPicture;
using pxr::testkit::Picture;

// A whole read: how it ended, the picture, and the progress told.
struct WholeRead {
    pxr::Outcome outcome;
    Image image;
    std::vector<std::pair<int32_t, int32_t>> progress;
};

// One whole read, and the host's checks that nothing is left held.
WholeRead ReadBytes(const Bytes& bytes, HostOptions options = {}, PluginMainProc entry = PluginMain) {
    MemoryFile file;
    file.bytes = bytes;
    WholeRead out;
    if (!options.progress) options.progress = [&](int32_t done, int32_t total) { out.progress.emplace_back(done, total); };
    Host host(entry, options);
    out.outcome = pxr::host::ReadPicture(host, Document{"", &file}, &out.image);
    EXPECT_EQ(host.liveBuffers(), 0u);
    EXPECT_EQ(file.openCount, 0);
    EXPECT_EQ(static_cast<void*>(host.block().pixelBuffer), nullptr);  // by value: the field is packed
    const auto violations = host.contractViolations();
    EXPECT_TRUE(violations.empty()) << violations.front();
    return out;
}

void ExpectPicture(const WholeRead& out, const Picture& picture) {
    ASSERT_FALSE(out.outcome) << CodeOf(out.outcome) << ": " << ReasonOf(out.outcome);
    EXPECT_EQ(out.image.width, picture.width);
    EXPECT_EQ(out.image.height, picture.height);
    EXPECT_EQ(out.image.channels, picture.planes);
    EXPECT_EQ(out.image.pixels, pxr::testkit::ExpectedRead(picture));
}

// ---------------------------------------------- the table of readable files

class ReadableFiles : public ::testing::TestWithParam<pxr::testkit::FileCase> {};

TEST_P(ReadableFiles, DeliverTheReferencePicture) {
    const pxr::testkit::MadeFile file = GetParam().make();
    const WholeRead out = ReadBytes(file.bytes);
    ExpectPicture(out, file.picture);
    const int32_t total = file.tilesAcross * file.picture.height;
    ASSERT_FALSE(out.progress.empty());
    EXPECT_EQ(out.progress.back(), std::make_pair(total, total));
}

INSTANTIATE_TEST_SUITE_P(Files, ReadableFiles, ::testing::ValuesIn(pxr::testkit::ReadableFileCases()),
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
        const WholeRead out = ReadBytes(pxr::testkit::EncodePicture(picture, options).bytes);
        ASSERT_FALSE(out.outcome) << ReasonOf(out.outcome);
        if (pxr::testkit::kDeepBuild) {
            // Every word as stored, the ones no 12-bit value has included.
            EXPECT_EQ(out.image.sampleBytes, 2);
            EXPECT_EQ(out.image.pixels, pxr::testkit::StoredWords(picture));
            continue;
        }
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
    const WholeRead out = ReadBytes(pxr::testkit::EncodePicture(picture, options).bytes, host);
    EXPECT_EQ(CodeOf(out.outcome), errUserCancelled);
    EXPECT_TRUE(out.image.pixels.empty());
    EXPECT_EQ(out.progress.size(), 69u);
}

// ------------------------------------------------------- malformed files

class MalformedFiles : public ::testing::TestWithParam<pxr::testkit::FileCase> {};

TEST_P(MalformedFiles, AreRefusedWithTheirCode) {
    const pxr::testkit::FileCase& c = GetParam();
    const WholeRead out = ReadBytes(c.make().bytes);
    EXPECT_EQ(CodeOf(out.outcome), c.code) << ReasonOf(out.outcome);
    // The reason for the code in plain words, then where it happened.
    EXPECT_EQ(ReasonOf(out.outcome).rfind(pxr::host::DescribeCode(c.code), 0), 0u) << ReasonOf(out.outcome);
    EXPECT_TRUE(out.image.pixels.empty());
}

INSTANTIATE_TEST_SUITE_P(Files, MalformedFiles, ::testing::ValuesIn(pxr::testkit::MalformedFileCases()),
                         [](const auto& info) { return info.param.name; });

// A small tiled, packet-encoded file (in small blocks) cut at every length
// short of its end: every whole read is refused with the code its cut calls
// for, gives no picture, holds nothing after it, and never crashes. Cut in
// the header or the tile table, or before the data of the first tile the
// walk meets missing, it is no file the reader takes; cut inside that
// tile's data, the file ends early.
TEST(EndToEnd, EveryCutOfATiledEncodedFileIsRefusedWithItsCode) {
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "12-bit" : "8-bit");
        const Picture picture = MakeTestPicture(21, 13, 3, wide, 2);
        EncodeOptions options;
        options.tileWidth = 8;
        options.tileHeight = 5;
        options.blockSize = 64;
        const pxr::testkit::EncodedFile file = pxr::testkit::EncodePicture(picture, options);
        ASSERT_FALSE(ReadBytes(file.bytes).outcome);
        const size_t tableEnd = static_cast<size_t>(PixarTileEntryOffset(int64_t{file.tilesAcross} * file.tilesDown));
        ASSERT_LT(tableEnd, file.bytes.size());
        // The walk takes the tiles in the table's order.
        const auto expected = [&](size_t length) -> int16_t {
            if (length < tableEnd) return errBadFile;
            for (size_t tile = 0; tile < file.tileOffsets.size(); ++tile) {
                if (file.tileOffsets[tile] > length) return errBadFile;
                if (file.tileOffsets[tile] + file.tileSizes[tile] > length) return errEndOfFile;
            }
            return noError;
        };
        size_t endedEarly = 0;
        for (size_t length = 0; length < file.bytes.size(); ++length) {
            SCOPED_TRACE("cut to " + std::to_string(length) + " of " + std::to_string(file.bytes.size()) + " bytes");
            const WholeRead out = ReadBytes(Bytes(file.bytes.begin(), file.bytes.begin() + static_cast<long>(length)));
            ASSERT_TRUE(out.outcome);
            ASSERT_EQ(CodeOf(out.outcome), expected(length)) << ReasonOf(out.outcome);
            ASSERT_TRUE(out.image.pixels.empty());
            endedEarly += CodeOf(out.outcome) == errEndOfFile ? 1 : 0;
        }
        // Cuts inside the tiles' data, not only before it.
        EXPECT_GT(endedEarly, file.bytes.size() / 4);
    }
}

// ------------------------------------------- the built plug-in, from disk

#if defined(PXR_TEST_PLUGIN) && defined(PXR_MAKE_SAMPLE)
TEST(EndToEnd, TheBuiltPluginReadsTheDemoSampleFromDisk) {
    // Named by the build: both test programs may run at once.
    const std::filesystem::path path =
        ::testing::TempDir() + (pxr::testkit::kDeepBuild ? "pxr-read-demo-sample-deep.pxr" : "pxr-read-demo-sample.pxr");
    const std::string command = std::string("\"") + PXR_MAKE_SAMPLE + "\" \"" + path.string() + "\" > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

    std::string why;
    auto library = pxr::host::PluginLibrary::Open(PXR_TEST_PLUGIN, &why);
    ASSERT_NE(library, nullptr) << why;
    Host host(library->entry());
    Image image;
    const pxr::Outcome status = pxr::host::ReadPicture(host, Document{path.string(), nullptr}, &image);
    std::filesystem::remove(path);
    ASSERT_FALSE(status) << ReasonOf(status);
    EXPECT_EQ(image.width, 640);
    EXPECT_EQ(image.height, 480);
    EXPECT_EQ(image.channels, 3);
    // The sample narrowed as the plug-in hosts load gives it (the deep
    // build hands over the sample's word).
    auto at = [&](int x, int y, int c) -> int {
        const size_t i = (static_cast<size_t>(y) * 640 + x) * 3 + c;
        if (image.sampleBytes == 1) return image.pixels[i];
        return pxr::testkit::ExpectedSample(static_cast<uint16_t>(image.pixels[2 * i] | (image.pixels[2 * i + 1] << 8)), true);
    };
    EXPECT_EQ(at(40, 40, 0), 255) << "the sign's white frame";
    EXPECT_EQ(at(470, 250, 0), 255) << "the sun";
    EXPECT_EQ(host.liveBuffers(), 0u);
    EXPECT_TRUE(host.contractViolations().empty());
}

// Its options are options, not names of files to write.
TEST(EndToEnd, TheSampleMakerTakesOptionsForOptions) {
    const std::filesystem::path dir =
        ::testing::TempDir() + (pxr::testkit::kDeepBuild ? "pxr-make-sample-options-deep" : "pxr-make-sample-options");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    struct Case {
        const char* args;
        int status;
    };
    for (const Case c : {Case{"--help", 0}, Case{"-h", 0}, Case{"--bogus", 2}, Case{"", 2}, Case{"a.pxr b.pxr", 2}}) {
        SCOPED_TRACE(c.args);
        const std::string command = "cd \"" + dir.string() + "\" && \"" PXR_MAKE_SAMPLE "\" " + c.args + " > out.txt 2>&1";
        const int result = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(result));
        EXPECT_EQ(WEXITSTATUS(result), c.status);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1)
            << "only out.txt";
    }
    const std::string named = "cd \"" + dir.string() + "\" && \"" PXR_MAKE_SAMPLE "\" -- -odd.pxr > /dev/null";
    EXPECT_EQ(std::system(named.c_str()), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "-odd.pxr"));
    std::filesystem::remove_all(dir);
}
#endif

}  // namespace
