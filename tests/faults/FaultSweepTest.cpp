// Every failure point of a whole read and a whole save, failed one at a
// time: a counting run numbers the host callbacks and file-library calls,
// then the operation is repeated once per number with that one call
// failing. Each time the host must receive the code that belongs to the
// failing call, and nothing may be left held after the finish selector.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "ErrorCodes.h"
#include "BuildUnderTest.h"
#include "PixarEncoder.h"
#include "PluginEntry.h"
#include "pxr/FaultInjector.h"
#include "pxr/host/Host.h"
#include "Outcomes.h"

namespace {

using pxr::testkit::CodeOf;
using pxr::testkit::ReasonOf;
using pxr::FaultInjector;
using pxr::FaultPoint;
using pxr::MemoryFile;
using pxr::host::Host;
using pxr::host::HostOptions;
using pxr::host::Image;
namespace testkit = pxr::testkit;

constexpr int kPoints = FaultInjector::kPoints;
constexpr int16_t kNotCalled = 1;  // a point the operation must never reach

// The code the host must receive when a call of each point fails. Writes
// are split further by what they write (see SaveWriteCodes).
constexpr std::array<int16_t, kPoints> kReadCodes = {
    errOutOfMemory,        // newHandleProc gives no handle (the state, or the PictureInfo)
    errOutOfMemory,        // AllocateBuffer: our host's own code, passed on unchanged
    errUserCancelled,      // abortProc asks to stop
    pxr::host::errHostAdvance,  // advanceProc's own code
    errBadFile,            // FastOpen gives no file
    pxr::kInjectedError,   // FastRead (the header, a tile's offset, a window fill): the library's code
    kNotCalled,            // FastWrite
    pxr::kInjectedError,   // FastSetPosition (a tile lookup, a window fill, the end of an encoded row): the library's code
    pxr::kInjectedError,   // FastGetFileSize: the library's code
};
constexpr std::array<int16_t, kPoints> kSaveCodes = {
    errOutOfMemory,
    errOutOfMemory,
    errUserCancelled,
    pxr::host::errHostAdvance,
    errBadFile,
    kNotCalled,            // FastRead
    0,                     // FastWrite: by SaveWriteCodes
    pxr::kInjectedError,   // FastSetPosition (the header's move to 0)
    kNotCalled,            // FastGetFileSize
};

// One read or save under faults, and what the host was left holding.
struct FaultedRun {
    pxr::Outcome outcome;
    Image image;
    size_t liveBuffers = 0;
    int openCount = 0;
    bool pixelBufferSet = false;
    std::vector<std::string> violations;
};

FaultedRun Read(const testkit::Bytes& bytes, FaultInjector* faults) {
    MemoryFile file;
    file.bytes = bytes;
    HostOptions options;
    options.faults = faults;
    Host host(PluginMain, options);
    FaultedRun run;
    run.outcome = pxr::host::ReadPicture(host, pxr::host::Document{"", &file}, &run.image);
    run.liveBuffers = host.liveBuffers();
    run.openCount = file.openCount;
    run.pixelBufferSet = host.block().pixelBuffer != nullptr;
    run.violations = host.contractViolations();
    return run;
}

FaultedRun Save(const Image& image, FaultInjector* faults, MemoryFile* file) {
    HostOptions options;
    options.faults = faults;
    Host host(PluginMain, options);
    FaultedRun run;
    run.outcome = pxr::host::SavePicture(host, image, pxr::host::Document{"", file});
    run.liveBuffers = host.liveBuffers();
    run.openCount = file->openCount;
    run.pixelBufferSet = host.block().pixelBuffer != nullptr;
    run.violations = host.contractViolations();
    return run;
}

void ExpectNothingHeld(const FaultedRun& run, const std::string& where) {
    EXPECT_EQ(run.liveBuffers, 0u) << where;
    EXPECT_EQ(run.openCount, 0) << where;
    EXPECT_FALSE(run.pixelBufferSet) << where;
    EXPECT_TRUE(run.violations.empty()) << where << ": " << (run.violations.empty() ? "" : run.violations[0]);
}

std::string Where(int64_t k, FaultPoint point, int64_t nth) {
    return "failure point " + std::to_string(k) + " (" + pxr::FaultPointName(point) + " call " + std::to_string(nth) +
           ")";
}

std::string Coverage(const char* what, int64_t covered, const std::array<int64_t, kPoints>& perPoint) {
    std::string line = std::string(what) + ": " + std::to_string(covered) + " failure points covered (";
    for (int p = 0; p < kPoints; ++p) {
        if (p != 0) line += ", ";
        line += std::string(pxr::FaultPointName(static_cast<FaultPoint>(p))) + " " + std::to_string(perPoint[p]);
    }
    return line + ")";
}

// Every point of an operation failed in turn, once each: the counting run
// (already made, and clean) must have called exactly the points whose code
// is not kNotCalled; then operation runs once per call it made, with that
// one call failing. The host must receive expected(point, nth) for the nth
// call of a point, hold nothing afterwards, and check adds what else the
// run must show. Each point ends up failed as often as it was called.
template <typename Operation, typename Expected, typename Check>
void FailEveryPoint(const char* what, const FaultInjector& counting, const std::array<int16_t, kPoints>& codes,
                    Operation operation, Expected expected, Check check) {
    for (int p = 0; p < kPoints; ++p) {
        if (codes[p] == kNotCalled)
            EXPECT_EQ(counting.calls[p], 0) << pxr::FaultPointName(static_cast<FaultPoint>(p));
        else
            EXPECT_GT(counting.calls[p], 0) << pxr::FaultPointName(static_cast<FaultPoint>(p));
    }
    const int64_t total = counting.total;
    std::array<int64_t, kPoints> covered{};
    int64_t runs = 0;
    for (int64_t k = 1; k <= total; ++k) {
        FaultInjector faults;
        faults.failAtTotal = k;
        const FaultedRun run = operation(&faults);
        ASSERT_EQ(faults.failures, 1) << "point " << k << " was never reached";
        const FaultPoint point = faults.failedPoint;
        // Up to the failing call the run is the counting run, so this is
        // the how-manyth call of its point the failing one is.
        const int64_t nth = ++covered[static_cast<int>(point)];
        const std::string where = Where(k, point, nth);
        ++runs;
        EXPECT_EQ(CodeOf(run.outcome), expected(point, nth)) << where << ": " << ReasonOf(run.outcome);
        check(run, where);
        ExpectNothingHeld(run, where);
    }
    std::printf("%s\n", Coverage(what, runs, covered).c_str());
    EXPECT_EQ(runs, total);
    EXPECT_EQ(covered, counting.calls) << "each point must be failed exactly as often as the counting run called it";
}

// A 12-bit, three-channel picture in 3 x 3 packet-encoded tiles with small
// blocks, so that block ends, the block rule's skipped byte and every
// packet type all lie on the road: the first test picture whose encoding
// uses all five packet types.
struct SweepPicture {
    testkit::Picture picture;
    testkit::EncodedFile file;
};

SweepPicture MakeSweepPicture() {
    testkit::EncodeOptions options;
    options.encoded = true;
    options.tileWidth = 16;
    options.tileHeight = 12;
    options.blockSize = 64;
    options.blockEndEveryRows = 4;
    SweepPicture sweep;
    for (uint32_t seed = 1; seed < 100; ++seed) {
        sweep.picture = testkit::MakeTestPicture(40, 30, 3, true, seed);
        sweep.file = testkit::EncodePicture(sweep.picture, options);
        const auto& packets = sweep.file.packets;
        if (std::all_of(packets.begin(), packets.end(), [](int64_t n) { return n > 0; })) break;
    }
    return sweep;
}

TEST(FaultSweep, EveryFailurePointOfATiledTwelveBitRead) {
    const SweepPicture sweep = MakeSweepPicture();
    const testkit::Picture& picture = sweep.picture;
    const testkit::EncodedFile& encoded = sweep.file;
    for (int type = 0; type <= 4; ++type) ASSERT_GT(encoded.packets[type], 0) << "packet type " << type;

    FaultInjector counting;
    const FaultedRun clean = Read(encoded.bytes, &counting);
    ASSERT_FALSE(clean.outcome) << ReasonOf(clean.outcome);
    ASSERT_EQ(clean.image.pixels, testkit::ExpectedRead(picture));
    ExpectNothingHeld(clean, "the counting run");
    FailEveryPoint(
        "read sweep", counting, kReadCodes, [&](FaultInjector* faults) { return Read(encoded.bytes, faults); },
        [](FaultPoint point, int64_t) { return kReadCodes[static_cast<int>(point)]; },
        [](const FaultedRun& run, const std::string& where) { EXPECT_TRUE(run.image.pixels.empty()) << where; });
}

// What each FastWrite of a save writes, in order, and so the code its
// failure must give: the header's value words and the bands carry the
// library's code; the chunks of a zero fill (at most 32 bytes each) carry
// errWriteFailed.
std::vector<int16_t> SaveWriteCodes(int64_t bands, int64_t dataBytes) {
    const int16_t value = pxr::kInjectedWriteError;
    const int16_t zeros = errWriteFailed;
    std::vector<int16_t> codes;
    auto add = [&](int16_t code, int64_t count) { codes.insert(codes.end(), static_cast<size_t>(count), code); };
    auto fill = [&](int64_t bytes) { add(zeros, static_cast<int64_t>(testkit::ZeroFillWrites(bytes).size())); };
    for (const testkit::HeaderWrite& write : testkit::HeaderWrites()) add(write.zeros ? zeros : value, 1);
    add(value, bands);
    const int64_t end = pixarWrittenDataOffset + dataBytes;
    if (end % pixarHeaderSize != 0) fill(pixarHeaderSize - end % pixarHeaderSize);
    return codes;
}

TEST(FaultSweep, EveryFailurePointOfAMultiBandSave) {
    // 300 columns of RGB are 900 bytes a row, 72 rows a band: two bands and
    // a closing fill.
    Image image;
    image.width = 300;
    image.height = 120;
    image.channels = 3;
    image.pixels.resize(image.rowBytes() * image.height);
    for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<uint8_t>(i * 7 + i / 900);
    const int64_t dataBytes = static_cast<int64_t>(image.pixels.size());
    const std::vector<int16_t> writeCodes = SaveWriteCodes(2, dataBytes);

    FaultInjector counting;
    MemoryFile written;
    const FaultedRun clean = Save(image, &counting, &written);
    ASSERT_FALSE(clean.outcome) << ReasonOf(clean.outcome);
    ExpectNothingHeld(clean, "the counting run");
    ASSERT_EQ(written.bytes.size(), static_cast<size_t>((1024 + dataBytes + 1023) / 1024 * 1024));
    ASSERT_EQ(counting.Calls(FaultPoint::Write), static_cast<int64_t>(writeCodes.size()))
        << "the save's writes are not the header's, one per band and the fill's";
    FailEveryPoint(
        "save sweep", counting, kSaveCodes,
        [&](FaultInjector* faults) {
            MemoryFile file;
            return Save(image, faults, &file);
        },
        [&](FaultPoint point, int64_t nth) {
            return point == FaultPoint::Write ? writeCodes[static_cast<size_t>(nth - 1)]
                                              : kSaveCodes[static_cast<int>(point)];
        },
        [](const FaultedRun&, const std::string&) {});
}

// A failing point that stays failed (a disk that is full from some write on,
// a host out of memory from some request on) ends the operation just as
// cleanly as a single failure.
TEST(FaultSweep, PointsThatStayFailed) {
    const testkit::EncodedFile encoded = MakeSweepPicture().file;
    struct Case {
        FaultPoint point;
        int64_t from;
        int16_t code;
    };
    // The reads and moves of the last tiles, wherever they fall.
    FaultInjector counting;
    ASSERT_FALSE(Read(encoded.bytes, &counting).outcome);
    const int64_t reads = counting.Calls(FaultPoint::Read);
    const int64_t moves = counting.Calls(FaultPoint::SetPosition);
    ASSERT_GE(reads, 4);
    const Case readCases[] = {
        {FaultPoint::Read, 1, pxr::kInjectedError},
        {FaultPoint::Read, reads / 2, pxr::kInjectedError},
        {FaultPoint::Read, reads, pxr::kInjectedError},
        {FaultPoint::SetPosition, 3, pxr::kInjectedError},
        {FaultPoint::SetPosition, moves, pxr::kInjectedError},
        // The 12-bit row buffer and the window (the deep build takes no row).
        {FaultPoint::AllocateBuffer, 2, errOutOfMemory},
        {FaultPoint::AllocateBuffer, testkit::kDeepBuild ? 2 : 3, errOutOfMemory},
        {FaultPoint::Abort, 5, errUserCancelled},
        {FaultPoint::NewHandle, 1, errOutOfMemory},
    };
    for (const Case& c : readCases) {
        FaultInjector faults;
        faults.failPoint = c.point;
        faults.failNth = c.from;
        faults.failFromThereOn = true;
        const FaultedRun run = Read(encoded.bytes, &faults);
        const std::string where = std::string("read, ") + pxr::FaultPointName(c.point) + " from call " +
                                  std::to_string(c.from);
        EXPECT_GE(faults.failures, 1) << where;
        EXPECT_EQ(CodeOf(run.outcome), c.code) << where << ": " << ReasonOf(run.outcome);
        ExpectNothingHeld(run, where);
    }

    Image image;
    image.width = 300;
    image.height = 120;
    image.channels = 4;
    image.pixels.assign(image.rowBytes() * image.height, 0x3C);
    const Case saveCases[] = {
        // The whole header fails: the header writer goes on to its end, so
        // its last failure, a zero fill's, is the one that stands.
        {FaultPoint::Write, 1, errWriteFailed},
        // From the first band on: the band's failure is the first the host
        // hears of; the closing fill failing after it changes nothing.
        {FaultPoint::Write, 44, pxr::kInjectedWriteError},
        {FaultPoint::NewHandle, 2, errOutOfMemory},  // the PictureInfo, and every later handle
    };
    for (const Case& c : saveCases) {
        FaultInjector faults;
        faults.failPoint = c.point;
        faults.failNth = c.from;
        faults.failFromThereOn = true;
        MemoryFile file;
        const FaultedRun run = Save(image, &faults, &file);
        const std::string where = std::string("save, ") + pxr::FaultPointName(c.point) + " from call " +
                                  std::to_string(c.from);
        EXPECT_GE(faults.failures, 1) << where;
        EXPECT_EQ(CodeOf(run.outcome), c.code) << where << ": " << ReasonOf(run.outcome);
        ExpectNothingHeld(run, where);
    }
}

}  // namespace
