// The read and save drivers against fake plug-ins that play the plug-in's
// part of the band exchange, with the quirks of the real one: tile rows are
// handed whole (past the picture's right edge), buffer rows may be wider
// than the band, and fewer channels may be asked for than the picture has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ErrorCodes.h"
#include "FakePlugins.h"
#include "Selectors.h"
#include "pxr/host/Host.h"
#include "Outcomes.h"

namespace {

using pxr::testkit::CodeOf;
using pxr::testkit::ReasonOf;
using pxr::host::Document;
using pxr::MemoryFile;
using pxr::host::Host;
using pxr::host::Image;
using pxr::host::ReadPicture;
using pxr::host::SavePicture;
using pxr::Outcome;

using drivertest::FakeReader;
using drivertest::FakeWriter;
using drivertest::kBeyondEdge;
using drivertest::ReadScenario;
using drivertest::Sample;
using drivertest::SaveScenario;
using drivertest::reading;
using drivertest::saving;

// ---------------------------------------------------------------- reading

Image ExpectedPicture(const ReadScenario& s) {
    // Samples lie row by row, pixel by pixel, with a pixel's channels side by side, so the sample
    // for row r, column x and channel c is at (r * width + x) * planes + c. The comparisons of
    // whole pixel vectors rest on this order.
    Image image{{s.width, s.height, s.planes}, {}};
    for (int32_t r = 0; r < s.height; ++r)
        for (int32_t x = 0; x < s.width; ++x)
            for (int32_t c = 0; c < s.planes; ++c) image.pixels.push_back(Sample(r, x, c));
    return image;
}

// Each test describes the plug-in's behaviour in a ReadScenario and hands it to Run. The fake
// reader finds it through the global `reading` and writes its call counts back into it, so the
// tests can look at them afterwards.
struct ReadTest : ::testing::Test {
    MemoryFile file;
    Document document{"", &file};
    // The scenario is a local of the test body and is gone by now. Clearing the pointer keeps it
    // from dangling into the next test.
    void TearDown() override { reading = nullptr; }

    // Takes the scenario by non-const reference because the run changes its counters. They are not
    // set back here, so a scenario that has already run must have finishCalls zeroed before it
    // runs again, or the check for exactly one finish fails. The host is new for each run, so its
    // buffer count covers this read alone.
    Outcome Run(ReadScenario& s, Image* image, pxr::host::HostOptions options = {}) {
        reading = &s;
        Host host(FakeReader, std::move(options));
        Outcome status = ReadPicture(host, document, image);
        // Whatever happened, the read was finished and nothing is left held.
        EXPECT_EQ(s.finishCalls, 1);
        // Scenarios with keepBuffer leave a buffer held on purpose. The host must report that
        // itself, so the count is not checked for them.
        if (!s.keepBuffer) {
            EXPECT_EQ(host.liveBuffers(), 0u);
        }
        return status;
    }
};

// The picture must come out the same however the plug-in cuts it up: tiles past the edge, short
// last bands, padded rows and spare bytes between pixels.
TEST_F(ReadTest, BandsAssembleIntoThePicture) {
    struct Case {
        const char* name;
        int16_t width, height, planes, tileWidth, tileHeight, bandRows;
        int32_t rowPadding;
        int16_t pixelPadding;
    };
    // In the 250 x 150 case with 100 x 64 tiles, the third tile column spans columns 200 to 299,
    // so 50 columns of each row lie past the edge and must be dropped. Its 64-row tiles in bands
    // of 20 give bands of 20, 20, 20 and 4 rows, so a short band is covered too.
    const Case cases[] = {
        {"one tile, rows back to back", 64, 40, 3, 64, 40, 16, 0, 0},
        {"three tile columns, last one past the edge, wide rows", 250, 150, 3, 100, 64, 20, 8, 0},
        {"gray, one band per tile", 250, 150, 1, 100, 64, 64, 0, 0},
        {"four channels, odd sizes", 33, 17, 4, 16, 8, 3, 5, 0},
        {"tile wider than the picture", 5, 3, 2, 8, 8, 8, 0, 0},
        {"spare byte per pixel", 40, 20, 3, 16, 16, 7, 3, 1},
        {"one row per band", 9, 9, 2, 4, 5, 1, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadScenario s;
        s.width = c.width, s.height = c.height, s.planes = c.planes;
        s.tileWidth = c.tileWidth, s.tileHeight = c.tileHeight, s.bandRows = c.bandRows;
        s.rowPadding = c.rowPadding, s.pixelPadding = c.pixelPadding;
        s.finishCalls = 0;
        Image image;
        const Outcome status = Run(s, &image);
        // ASSERT leaves the whole test, not just this round of the loop: after a failed read there
        // is no picture to compare, and the later cases do not run.
        ASSERT_FALSE(status) << CodeOf(status) << ": " << ReasonOf(status);
        const Image expected = ExpectedPicture(s);
        EXPECT_EQ(image.width, expected.width);
        EXPECT_EQ(image.height, expected.height);
        EXPECT_EQ(image.channels, expected.channels);
        // Comparing the vectors whole also checks their length, so a padding byte or a column past
        // the edge that slipped in would show even if the wanted samples were all there.
        EXPECT_EQ(image.pixels, expected.pixels);
    }
}

// Bands the host must not take: refused with a host code, nothing copied.
TEST_F(ReadTest, BandsOutsideThePictureOrBufferAreRefused) {
    // Memory the host never handed out. It is static so that the lambda in the table can name it
    // without a capture.
    static uint8_t foreign[4096];
    struct Case {
        const char* words;
        std::function<void(HostParamBlock&)> tamper;
    };
    // Rect16 is given as top, left, bottom, right. A tile may run over the right edge when
    // reading, but a band that starts at column 250 has no column inside the picture and is
    // refused. There is no such leave at the bottom: 151 is one row too many for 150. The two
    // "needs" cases keep the area and make it too large for the buffer, by doubling the stride or
    // by moving the start one byte on.
    const Case cases[] = {
        {"outside the 250 x 150 picture", [](HostParamBlock& b) { b.area = Rect16{0, 250, 20, 300}; }},
        {"outside", [](HostParamBlock& b) { b.area = Rect16{-1, 0, 19, 100}; }},
        {"outside", [](HostParamBlock& b) { b.area = Rect16{140, 0, 151, 100}; }},
        {"outside", [](HostParamBlock& b) { b.area.left = -4; }},
        {"inverted", [](HostParamBlock& b) { b.area = Rect16{10, 0, 5, 100}; }},
        {"channels 0-3", [](HostParamBlock& b) { b.lastPlane = 3; }},
        {"negative stride", [](HostParamBlock& b) { b.rowStride = -b.rowStride; }},
        {"needs", [](HostParamBlock& b) { b.rowStride *= 2; }},
        {"needs", [](HostParamBlock& b) { b.pixelBuffer = static_cast<uint8_t*>(b.pixelBuffer) + 1; }},
        {"not in a buffer the host gave out", [](HostParamBlock& b) { b.pixelBuffer = foreign; }},
        {"without a buffer", [](HostParamBlock& b) { b.pixelBuffer = nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        ReadScenario s{.width = 250, .height = 150, .planes = 3, .tileWidth = 100, .tileHeight = 64, .bandRows = 20};
        // Bands count from 0, so the second one is spoiled and the first goes through as it
        // should. The refusal thus comes when part of the picture has already been handed over.
        s.tamper = [&](HostParamBlock& b, int band) {
            if (band == 1) c.tamper(b);
        };
        Image image;
        const Outcome status = Run(s, &image);
        EXPECT_EQ(CodeOf(status), pxr::host::errHostBadBand);
        EXPECT_NE(ReasonOf(status).find(c.words), std::string::npos) << ReasonOf(status);
        // Band 0 was good, yet the caller gets no part of the picture: on failure the image stays
        // empty, its width included.
        EXPECT_TRUE(image.pixels.empty());
        EXPECT_EQ(image.width, 0);
    }
}

TEST_F(ReadTest, FailureSaysWhichBandWasBeingRead) {
    // Tile column 3 holds bands 8 to 11 of the first tile row: rows 0-19,
    // 20-39, 40-59 and 60-63.
    ReadScenario s{.width = 250, .height = 150, .planes = 3, .tileWidth = 100, .tileHeight = 64, .bandRows = 20};
    // Each tile has four bands, so tile columns 1 and 2 take bands 0 to 7, and band 9 is the
    // second of column 3. The message counts tile columns from 1 but rows from 0, and names the
    // last row inclusively.
    s.failBand = 9;
    s.failCode = errEndOfFile;
    Image image;
    Outcome status = Run(s, &image);
    EXPECT_EQ(CodeOf(status), errEndOfFile);
    EXPECT_EQ(ReasonOf(status), "the file ends early, in rows 20-39 of tile column 3");
    EXPECT_TRUE(image.pixels.empty());

    // One tile column: no column to name.
    ReadScenario single{.width = 50, .height = 30, .planes = 1, .tileWidth = 50, .tileHeight = 30, .bandRows = 10};
    // Band 2 of 10-row bands is rows 20 to 29, the last of this picture.
    single.failBand = 2;
    single.failCode = errBadFile;
    status = Run(single, &image);
    EXPECT_EQ(CodeOf(status), errBadFile);
    EXPECT_EQ(ReasonOf(status), "not a valid Pixar file or a damaged one, in rows 20-29");
}

TEST_F(ReadTest, CancelAndHostFaultsStopTheRead) {
    ReadScenario cancelled{.width = 20, .height = 20, .planes = 1, .tileWidth = 20, .tileHeight = 20, .bandRows = 5};
    int asked = 0;
    Image image;
    // Says yes on the second question only. The host must take that one yes as final, because a
    // further question would be answered with no.
    Outcome status = Run(cancelled, &image, {.shouldCancel = [&] { return ++asked == 2; }});
    EXPECT_EQ(CodeOf(status), errUserCancelled);
    EXPECT_EQ(ReasonOf(status), "cancelled");

    pxr::FaultInjector faults;
    faults.failPoint = pxr::FaultPoint::Advance;
    // The first advance succeeds and the second fails, so the fault strikes in the middle of the
    // picture's four bands.
    faults.failNth = 2;
    ReadScenario faulted{.width = 20, .height = 20, .planes = 1, .tileWidth = 20, .tileHeight = 20, .bandRows = 5};
    status = Run(faulted, &image, {.faults = &faults});
    EXPECT_EQ(CodeOf(status), pxr::host::errHostAdvance);
    // The reason is the code's own description and nothing more: a fault of the host's, unlike a
    // failure of the plug-in's, gets no rows added.
    EXPECT_EQ(ReasonOf(status), pxr::host::DescribeCode(pxr::host::errHostAdvance));
    EXPECT_TRUE(image.pixels.empty());
}

TEST_F(ReadTest, NonsensePicturesAreRefusedButFinished) {
    struct Case {
        int16_t width, height, planes;
    };
    // One case for each way to be out of range: no columns, no rows, a negative width, no
    // channels, and one channel more than the four a picture may have.
    for (const Case& c : {Case{0, 10, 3}, Case{10, 0, 3}, Case{-5, 10, 1}, Case{10, 10, 0}, Case{10, 10, 5}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " x " + std::to_string(c.planes));
        ReadScenario s{.width = c.width, .height = c.height, .planes = c.planes, .tileWidth = 8, .tileHeight = 8,
                       .bandRows = 8};
        Image image;
        const Outcome status = Run(s, &image);
        EXPECT_EQ(CodeOf(status), pxr::host::errHostBadPicture);
        EXPECT_NE(ReasonOf(status).find("cannot take"), std::string::npos) << ReasonOf(status);
        // The size is known only once the plug-in's start has run, so the refusal comes after the
        // start and before the first band. Run has checked that the finish still followed.
        EXPECT_EQ(s.continueCalls, 0);
    }
}

TEST_F(ReadTest, StartFailureIsReportedAndFinished) {
    ReadScenario s{.width = 8, .height = 8, .planes = 1, .tileWidth = 8, .tileHeight = 8, .bandRows = 8};
    s.startCode = errBadFile;
    Image image;
    Outcome status = Run(s, &image);
    EXPECT_EQ(CodeOf(status), errBadFile);
    EXPECT_EQ(ReasonOf(status), "not a valid Pixar file or a damaged one");
    EXPECT_EQ(s.continueCalls, 0);

    // A file that is not there is named as such.
    ReadScenario missing = s;
    // The copy brings along the count from the first run.
    missing.finishCalls = 0;
    // Run always reads the fixture's document in memory, so this read with a path is set up by
    // hand.
    reading = &missing;
    Host host(FakeReader);
    status = ReadPicture(host, Document{"/nonexistent/a.pxr", nullptr}, &image);
    EXPECT_EQ(CodeOf(status), errBadFile);
    // The code is still the one the plug-in's start gave, but the reason says why the file did not
    // open, which tells the user more than "not a valid Pixar file".
    EXPECT_EQ(ReasonOf(status), "the file cannot be opened: no such file or folder");

    EXPECT_EQ(CodeOf(ReadPicture(host, Document{}, &image)), errFileBadName);
}

TEST_F(ReadTest, BrokenContractIsAFailure) {
    struct Case {
        const char* words;
        std::function<void(ReadScenario&)> setup;
    };
    // The pixel count works out as follows: 20 x 25 is 500 pixels in five bands of 100, so leaving
    // out one band hands over 400. Here each call of the plug-in succeeds, and it is the host's
    // own check at the end that turns the read into a failure.
    const Case cases[] = {
        {"1 buffer(s) still held after ReadFinish", [](ReadScenario& s) { s.keepBuffer = true; }},
        {"left pixelBuffer set after ReadFinish", [](ReadScenario& s) { s.keepPixelBuffer = true; }},
        {"finished after handing 400 of the picture's 500 pixels", [](ReadScenario& s) { s.skipBand = 1; }},
        {"broke the host's rules: the plug-in wrote the host's document locator",
         [](ReadScenario& s) {
             // Writes the first byte past the end of the parameter block, where the host's
             // document locator begins.
             s.tamper = [](HostParamBlock& b, int) { reinterpret_cast<uint8_t*>(&b)[HOST_PARAM_BLOCK_SIZE] = 0; };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        ReadScenario s{.width = 20, .height = 25, .planes = 1, .tileWidth = 20, .tileHeight = 25, .bandRows = 5};
        c.setup(s);
        Image image;
        const Outcome status = Run(s, &image);
        EXPECT_EQ(CodeOf(status), pxr::host::errHostContract);
        EXPECT_NE(ReasonOf(status).find(c.words), std::string::npos) << ReasonOf(status);
        EXPECT_TRUE(image.pixels.empty());
    }
}

// The header probe: the start alone, finished, under the same checks.
TEST_F(ReadTest, TheHeaderProbeStartsAndFinishesWithoutPixels) {
    struct Case {
        const char* name;
        std::function<void(ReadScenario&)> setup;
        int code;           // 0: the probe takes the picture
        const char* words;  // in the failure's reason
    };
    const Case cases[] = {
        {"a picture", nullptr, 0, ""},
        {"a refused start", [](ReadScenario& s) { s.startCode = errBadFile; }, errBadFile,
         "not a valid Pixar file or a damaged one"},
        {"five channels", [](ReadScenario& s) { s.planes = 5; }, pxr::host::errHostBadPicture, "cannot take"},
        {"a buffer kept", [](ReadScenario& s) { s.keepBuffer = true; }, pxr::host::errHostContract,
         "1 buffer(s) still held after ReadFinish"},
        {"pixelBuffer left set", [](ReadScenario& s) { s.keepPixelBuffer = true; }, pxr::host::errHostContract,
         "left pixelBuffer set after ReadFinish"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadScenario s{.width = 20, .height = 25, .planes = 3, .tileWidth = 20, .tileHeight = 25, .bandRows = 5};
        // The plain picture has no setup, and calling an empty std::function throws.
        if (c.setup) c.setup(s);
        // The probe does not go through Run, which reads the whole picture, so the checks on
        // finish and buffers are repeated below.
        reading = &s;
        Host host(FakeReader);
        pxr::host::HeaderFacts facts;
        const Outcome status = pxr::host::ProbeHeader(host, document, &facts);
        EXPECT_EQ(CodeOf(status), c.code);
        EXPECT_NE(ReasonOf(status).find(c.words), std::string::npos) << ReasonOf(status);
        // The facts are filled in only on success. With five channels the plug-in did state a
        // number, yet the caller sees 0.
        EXPECT_EQ(facts.channels, c.code == 0 ? 3 : 0);
        EXPECT_EQ(s.continueCalls, 0);
        EXPECT_EQ(s.finishCalls, 1);
        if (!s.keepBuffer) {
            EXPECT_EQ(host.liveBuffers(), 0u);
        }
    }
    pxr::host::HeaderFacts facts;
    Host host(FakeReader);
    EXPECT_EQ(CodeOf(pxr::host::ProbeHeader(host, Document{}, &facts)), errFileBadName);
}

// ---------------------------------------------------------------- saving

Image TestPicture(int32_t width, int32_t height, int32_t channels) {
    Image image{{width, height, channels}, {}};
    for (int32_t r = 0; r < height; ++r)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t c = 0; c < channels; ++c) image.pixels.push_back(Sample(r, x, c));
    return image;
}

// Gives what the plug-in should have received when it asks for the first `planes` channels only.
// The index modulo the channel count is the channel: with 4 channels and 3 planes, samples 0, 1, 2
// are kept, 3 is dropped, and 4 starts the next pixel.
std::vector<uint8_t> ChannelsOf(const Image& image, int32_t planes) {
    std::vector<uint8_t> kept;
    for (size_t i = 0; i < image.pixels.size(); ++i)
        if (static_cast<int32_t>(i % image.channels) < planes) kept.push_back(image.pixels[i]);
    return kept;
}

struct SaveTest : ::testing::Test {
    MemoryFile file;
    Document document{"", &file};
    void TearDown() override { saving = nullptr; }

    // Unlike the reading side, this does not demand a finish, since some pictures are refused
    // before the plug-in is called. The tests look at the recorded selectors instead.
    Outcome Run(SaveScenario& s, const Image& image, pxr::host::HostOptions options = {}) {
        saving = &s;
        Host host(FakeWriter, std::move(options));
        Outcome status = SavePicture(host, image, document);
        EXPECT_EQ(host.liveBuffers(), 0u);
        return status;
    }
};

TEST_F(SaveTest, BandsAreFilledWithTheChannelsAskedFor) {
    struct Case {
        const char* name;
        int32_t width, height, channels;
        // 0 asks for all the channels the picture has.
        int16_t planesAsked;
        int32_t bandRows, rowPadding;
        int16_t pixelPadding;
        // What the host must tell the plug-in: 1 for one or two channels, 3 for three or four, so
        // an alpha channel does not change it.
        int16_t colorMode;
    };
    const Case cases[] = {
        {"RGB, all channels, rows back to back", 1000, 50, 3, 0, 21, 0, 0, 3},
        {"RGBA, three asked for", 30, 11, 4, 3, 4, 0, 0, 3},
        {"gray and alpha, gray asked for", 17, 9, 2, 1, 2, 0, 0, 1},
        {"gray", 64, 16, 1, 0, 16, 0, 0, 1},
        {"wide rows and a spare byte per pixel", 23, 13, 3, 0, 5, 7, 1, 3},
        {"one band", 100, 100, 4, 0, 100, 0, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SaveScenario s{.planesAsked = c.planesAsked, .bandRows = c.bandRows, .rowPadding = c.rowPadding,
                       .pixelPadding = c.pixelPadding};
        const Image image = TestPicture(c.width, c.height, c.channels);
        const Outcome status = Run(s, image);
        ASSERT_FALSE(status) << CodeOf(status) << ": " << ReasonOf(status);
        // The exact order of calls, with a single WriteContinue even where the picture takes
        // several bands, as 50 rows in bands of 21 do (21, 21 and 8).
        EXPECT_EQ(s.selectors, (std::vector<int16_t>{selectorOptionsPrepare, selectorOptionsStart,
                                                     selectorEstimatePrepare, selectorEstimateStart,
                                                     selectorWritePrepare, selectorWriteStart, selectorWriteContinue,
                                                     selectorWriteFinish}));
        EXPECT_EQ(s.described.colorMode, c.colorMode);
        EXPECT_EQ(s.described.imageColumns, c.width);
        EXPECT_EQ(s.described.imageRows, c.height);
        // The plug-in is told of all the picture's channels, even in the cases where it then asks
        // for fewer.
        EXPECT_EQ(s.described.planeCount, c.channels);
        EXPECT_EQ(s.written, ChannelsOf(image, s.planes));
    }
}

TEST_F(SaveTest, UnsavablePicturesAreRefusedBeforeThePlugInIsCalled) {
    struct Case {
        int32_t width, height, channels;
        const char* words;
    };
    const Case cases[] = {
        {32768, 10, 3, "1 to 32767 rows and columns"}, {10, 32768, 3, "1 to 32767"}, {0, 10, 1, "1 to 32767"},
        {10, -1, 1, "1 to 32767"}, {10, 10, 5, "5 channels"}, {10, 10, 0, "0 channels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        SaveScenario s;
        // The pixels are left empty, so the words expected also show that size and channels are
        // judged before the number of samples.
        Image image{{c.width, c.height, c.channels}, {}};
        const Outcome status = Run(s, image);
        EXPECT_EQ(CodeOf(status), pxr::host::errHostBadPicture);
        EXPECT_NE(ReasonOf(status).find(c.words), std::string::npos) << ReasonOf(status);
        EXPECT_TRUE(s.selectors.empty());
    }
    SaveScenario s;
    Image shortOne = TestPicture(10, 10, 3);
    // 10 x 10 x 3 needs 300 samples; one is missing.
    shortOne.pixels.resize(299);
    EXPECT_EQ(CodeOf(Run(s, shortOne)), pxr::host::errHostBadPicture);
    EXPECT_TRUE(s.selectors.empty());
}

TEST_F(SaveTest, BandsOutsideThePictureOrBufferAreRefused) {
    struct Case {
        const char* words;
        int band;
        std::function<void(HostParamBlock&)> tamper;
    };
    // The picture is 40 x 50 with 3 channels, so bottom 51 and right 41 are each one too far. A
    // row takes 120 bytes: one byte more of stride moves the last of 20 rows 19 bytes on, and a
    // pixel stride of 4 stretches a row to 39 * 4 + 3 = 159 bytes. Neither fits the buffer any
    // more.
    const Case cases[] = {
        {"outside", 0, [](HostParamBlock& b) { b.area.bottom = 51; }},
        {"outside", 1, [](HostParamBlock& b) { b.area.right = 41; }},  // no clipping when writing
        {"outside", 1, [](HostParamBlock& b) { b.area.top = -1; }},
        {"channels 0-3", 1, [](HostParamBlock& b) { b.lastPlane = 3; }},
        {"needs", 0, [](HostParamBlock& b) { b.rowStride += 1; }},
        {"needs", 1, [](HostParamBlock& b) { b.pixelStride = 4; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        SaveScenario s{.bandRows = 20};
        s.tamper = [&](HostParamBlock& b, int band) {
            if (band == c.band) c.tamper(b);
        };
        const Outcome status = Run(s, TestPicture(40, 50, 3));
        EXPECT_EQ(CodeOf(status), pxr::host::errHostBadBand);
        EXPECT_NE(ReasonOf(status).find(c.words), std::string::npos) << ReasonOf(status);
        // A refused band ends the writing but not the sequence: the plug-in still gets its finish
        // as the last call.
        EXPECT_EQ(s.selectors.back(), selectorWriteFinish);
        // A first band refused means no WriteContinue at all.
        if (c.band == 0) {
            EXPECT_EQ(std::count(s.selectors.begin(), s.selectors.end(), selectorWriteContinue), 0);
        }
    }
}

TEST_F(SaveTest, FailuresSayWhereAndAlwaysFinish) {
    const Image image = TestPicture(1000, 50, 3);

    // Band 0 is rows 0 to 20, so the failing band 1 is rows 21 to 41.
    SaveScenario full{.bandRows = 21, .writeFailBand = 1, .writeFailCode = errFileDiskFull};
    Outcome status = Run(full, image);
    EXPECT_EQ(CodeOf(status), errFileDiskFull);
    EXPECT_EQ(ReasonOf(status), "the disk is full, while writing rows 21-41");
    EXPECT_EQ(full.selectors.back(), selectorWriteFinish);

    SaveScenario closing{.bandRows = 21, .closeFails = true};
    status = Run(closing, image);
    EXPECT_EQ(CodeOf(status), errFileDiskFull);
    // No band is at fault when closing fails, so the reason names the step instead of rows.
    EXPECT_EQ(ReasonOf(status), "the disk is full, when closing the file");

    SaveScenario cancelled{.bandRows = 21};
    status = Run(cancelled, image, {.shouldCancel = [] { return true; }});
    EXPECT_EQ(CodeOf(status), errUserCancelled);
    EXPECT_EQ(ReasonOf(status), "cancelled");
    EXPECT_EQ(cancelled.selectors.back(), selectorWriteFinish);

    pxr::FaultInjector faults;
    faults.failPoint = pxr::FaultPoint::Advance;
    faults.failNth = 1;
    SaveScenario faulted{.bandRows = 21};
    status = Run(faulted, image, {.faults = &faults});
    EXPECT_EQ(CodeOf(status), pxr::host::errHostAdvance);
    EXPECT_EQ(faulted.selectors.back(), selectorWriteFinish);

    // Stops after the first band: 21 rows of 1000 are 21000 pixels. The message counts pixels, not
    // samples, which would be three times as many.
    SaveScenario early{.bandRows = 21, .stopAfterBand = 0};
    status = Run(early, image);
    EXPECT_EQ(CodeOf(status), pxr::host::errHostContract);
    EXPECT_NE(ReasonOf(status).find("finished after asking for 21000 of the picture's 50000 pixels"),
              std::string::npos)
        << ReasonOf(status);
}

TEST_F(SaveTest, DocumentIsWhereTheLocatorSays) {
    // One scenario and one host serve all the saves here, so the second also shows that nothing of
    // the first document carries over. Run would not do, as it keeps its host to itself and always
    // saves to the fixture's file.
    SaveScenario s{.bandRows = 4};
    saving = &s;
    Host host(FakeWriter);
    pxr::MemoryFile other;
    ASSERT_FALSE(SavePicture(host, TestPicture(4, 4, 1), Document{"", &other}));
    EXPECT_EQ(s.opened, &other);
    EXPECT_EQ(s.openedPath, nullptr);
    // Afterwards the host holds on to nothing of the document.
    EXPECT_EQ(host.locator().memory, nullptr);
    EXPECT_EQ(host.locator().path, nullptr);

    const Document onDisk{"/tmp/some/a.pxr", nullptr};
    ASSERT_FALSE(SavePicture(host, TestPicture(4, 4, 1), onDisk));
    // The save to a path must give the plug-in no memory file, although the save before it did.
    EXPECT_EQ(s.opened, nullptr);
    EXPECT_STREQ(s.openedPath, "/tmp/some/a.pxr");
    EXPECT_EQ(CodeOf(SavePicture(host, TestPicture(4, 4, 1), Document{})), errFileBadName);
}

}  // namespace
