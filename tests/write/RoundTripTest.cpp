// Whole saves through our host: the file the plug-in writes is the one an
// independent encoder makes of the same picture, and our reader gives the
// picture back sample for sample.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BuildUnderTest.h"
#include "PixarEncoder.h"
#include "PluginEntry.h"
#include "pxr/host/Host.h"
#include "Outcomes.h"

namespace {

using pxr::testkit::CodeOf;
using pxr::testkit::ReasonOf;
using pxr::FaultInjector;
using pxr::MemoryFile;
using pxr::host::Document;
using pxr::host::Host;
using pxr::host::HostOptions;
using pxr::host::Image;
using pxr::Outcome;

struct Sized {
    Image image;
    pxr::testkit::Picture picture;
};

Sized TestImage(int32_t width, int32_t height, int32_t channels, uint32_t seed) {
    Sized s;
    s.picture = pxr::testkit::MakeTestPicture(width, height, channels, false, seed);
    s.image.width = width;
    s.image.height = height;
    s.image.channels = channels;
    s.image.pixels.reserve(s.picture.samples.size());
    for (uint16_t sample : s.picture.samples) s.image.pixels.push_back(static_cast<uint8_t>(sample));
    return s;
}

// A plain single-tile file from the test encoder, zero-filled to 1024 as a
// written file is.
pxr::testkit::Bytes EncodedAsWritten(const pxr::testkit::Picture& picture) {
    pxr::testkit::EncodeOptions options;
    options.encoded = false;
    pxr::testkit::Bytes bytes = pxr::testkit::EncodePicture(picture, options).bytes;
    bytes.resize((bytes.size() + 1023) / 1024 * 1024, 0);
    return bytes;
}

void ExpectCleanHost(const Host& host) {
    EXPECT_EQ(host.liveBuffers(), 0u);
    const auto violations = host.contractViolations();
    EXPECT_TRUE(violations.empty()) << violations.front();
}

struct RoundTripCase {
    int32_t channels;
    int32_t width;
    int32_t height;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, SavedThenReadBack) {
    const RoundTripCase& c = GetParam();
    const Sized s = TestImage(c.width, c.height, c.channels, static_cast<uint32_t>(c.width * 7 + c.channels));
    MemoryFile file;
    {
        Host host(PluginMain);
        const Outcome saved = pxr::host::SavePicture(host, s.image, Document{"", &file});
        ASSERT_FALSE(saved) << CodeOf(saved) << ": " << ReasonOf(saved);
        ExpectCleanHost(host);
    }
    EXPECT_EQ(file.bytes, EncodedAsWritten(s.picture));

    Host reader(PluginMain);
    Image back;
    const Outcome read = pxr::host::ReadPicture(reader, Document{"", &file}, &back);
    ASSERT_FALSE(read) << CodeOf(read) << ": " << ReasonOf(read);
    ExpectCleanHost(reader);
    EXPECT_EQ(back.width, c.width);
    EXPECT_EQ(back.height, c.height);
    EXPECT_EQ(back.channels, c.channels);
    EXPECT_TRUE(back.pixels == s.image.pixels);
}

INSTANTIATE_TEST_SUITE_P(Pictures, RoundTrip,
                         ::testing::Values(RoundTripCase{1, 64, 16}, RoundTripCase{1, 1, 1},
                                           RoundTripCase{1, 1, 5000}, RoundTripCase{2, 300, 300},
                                           RoundTripCase{2, 7, 3}, RoundTripCase{3, 1000, 50},
                                           RoundTripCase{3, 33, 17}, RoundTripCase{4, 256, 256},
                                           RoundTripCase{4, 100, 700}, RoundTripCase{4, 20000, 3}),
                         [](const auto& info) {
                             const RoundTripCase& c = info.param;
                             return std::to_string(c.channels) + "ch_" + std::to_string(c.width) + "x" +
                                    std::to_string(c.height);
                         });

// 16-bit rows: the deep build writes them as a 12-bit plain file, the
// written form's layout otherwise (storage 3, the encoder's file of the
// same words), and reads every word back as it was, those past 4095 too;
// the plug-in hosts load saves 8-bit samples only, and the host refuses
// the save before a row is asked for.
TEST(RoundTrip, SixteenBitRows) {
    for (int32_t channels = 1; channels <= 4; ++channels) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        pxr::testkit::Picture picture = pxr::testkit::MakeTestPicture(37, 11, channels, true, 5);
        Image image;
        image.width = picture.width;
        image.height = picture.height;
        image.channels = channels;
        image.sampleBytes = 2;
        image.pixels = pxr::testkit::StoredWords(picture);
        MemoryFile file;
        Host host(PluginMain);
        const Outcome saved = pxr::host::SavePicture(host, image, Document{"", &file});
        ExpectCleanHost(host);
        if (!pxr::testkit::kDeepBuild) {
            EXPECT_EQ(CodeOf(saved), pxr::host::errHostBadPicture);
            EXPECT_EQ(ReasonOf(saved), "the plug-in saves 8-bit samples, and the picture has 16-bit ones");
            continue;
        }
        ASSERT_FALSE(saved) << CodeOf(saved) << ": " << ReasonOf(saved);
        EXPECT_EQ(file.bytes, EncodedAsWritten(picture));
        Image back;
        Host reader(PluginMain);
        ASSERT_FALSE(pxr::host::ReadPicture(reader, Document{"", &file}, &back));
        EXPECT_EQ(back.sampleBytes, 2);
        EXPECT_TRUE(back.pixels == image.pixels);
    }
}

// The plug-in as a host meets it: the shared library, loaded at run time.
TEST(RoundTrip, ThroughTheLoadedLibrary) {
    std::string why;
    auto library = pxr::host::PluginLibrary::Open(PXR_TEST_PLUGIN, &why);
    ASSERT_NE(library, nullptr) << why;
    const Sized s = TestImage(500, 200, 3, 5);
    MemoryFile file;
    Host writer(library->entry());
    ASSERT_FALSE(pxr::host::SavePicture(writer, s.image, Document{"", &file}));
    EXPECT_EQ(file.bytes, EncodedAsWritten(s.picture));
    Host reader(library->entry());
    Image back;
    ASSERT_FALSE(pxr::host::ReadPicture(reader, Document{"", &file}, &back));
    EXPECT_TRUE(back.pixels == s.image.pixels);
}

// Every callback and file-library call of a save, failed in turn: each
// save reports a failure, and none leaves a buffer held, a file open or
// the host's rules broken.
TEST(RoundTrip, EveryFailurePointOfASave) {
    const Sized s = TestImage(1000, 50, 3, 9);
    FaultInjector counter;
    {
        MemoryFile file;
        Host host(PluginMain, HostOptions{{}, {}, &counter});
        ASSERT_FALSE(pxr::host::SavePicture(host, s.image, Document{"", &file}));
    }
    ASSERT_GT(counter.total, 60);
    for (int64_t n = 1; n <= counter.total; ++n) {
        FaultInjector faults;
        faults.failAtTotal = n;
        MemoryFile file;
        Host host(PluginMain, HostOptions{{}, {}, &faults});
        const Outcome status = pxr::host::SavePicture(host, s.image, Document{"", &file});
        SCOPED_TRACE(testing::Message() << "call " << n << ", " << pxr::FaultPointName(faults.failedPoint));
        EXPECT_EQ(faults.failures, 1);
        EXPECT_TRUE(status);
        EXPECT_EQ(file.openCount, 0);
        ExpectCleanHost(host);
    }
}

}  // namespace
