// What a file's claims may cost: a few hundred bytes claiming the largest
// picture may not make the plug-in ask for more than its tile width needs,
// and a truncated file of a large picture ends at its end, not later.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "ErrorCodes.h"
#include "BuildUnderTest.h"
#include "PixarEncoder.h"
#include "PluginEntry.h"
#include "Selectors.h"
#include "pxr/FaultInjector.h"
#include "pxr/host/Host.h"
#include "Sanitizers.h"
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

struct ClaimCase {
    const char* name;
    int planes;
    bool wide;
    bool encoded;
    uint16_t tileWidth;   // the tile is 32767 rows high and this wide
};

// The four selectors by hand with a host that takes each band and keeps
// nothing: the picture claimed is far too large to assemble, and only the
// plug-in's own requests are being measured.
struct HandRead {
    int16_t code = noError;  // the first failure
    int64_t largest = 0;
    int64_t bands = 0;
    size_t liveBuffers = 0;
    int openCount = 0;
};

HandRead ReadByHand(const testkit::Bytes& bytes, FaultInjector* faults) {
    MemoryFile file;
    file.bytes = bytes;
    HostOptions options;
    options.faults = faults;
    Host host(PluginMain, options);
    HandRead read;
    host.onAdvance = [&] {
        ++read.bands;
        return static_cast<int16_t>(noError);
    };
    host.locator().memory = &file;
    for (int16_t selector : {selectorReadPrepare, selectorReadStart, selectorReadContinue}) {
        const int16_t code = host.Call(selector);
        if (code != noError) {
            read.code = code;
            break;
        }
    }
    EXPECT_EQ(host.Call(selectorReadFinish), noError);
    EXPECT_TRUE(host.contractViolations().empty());
    EXPECT_TRUE(host.block().pixelBuffer == nullptr);
    read.largest = host.largestBufferRequested();
    read.liveBuffers = host.liveBuffers();
    read.openCount = file.openCount;
    return read;
}

// A header claiming 32767 x 32767 pixels, its first tile-table entry, and
// a few rows of data: the file ends long before the first tile does.
testkit::Bytes ClaimFile(const ClaimCase& c) {
    testkit::Header header;
    header.height = 32767;
    header.width = 32767;
    header.tileHeight = 32767;
    header.tileWidth = c.tileWidth;
    header.channelMask = testkit::ChannelMaskFor(c.planes);
    header.storage = testkit::StorageFor(c.wide, c.encoded);
    header.blockSize = 1024;
    const size_t tableEnd = testkit::TileEntryOffset(1);
    testkit::Bytes bytes = testkit::HeaderFile(header, tableEnd);
    testkit::SetTileEntry(bytes, 0, static_cast<uint32_t>(tableEnd));
    if (c.encoded) {
        // Whole rows made of a few long runs sharing their last sample: cheap
        // to store.
        testkit::PacketWriter writer(bytes, c.planes, c.wide, header.blockSize);
        const uint32_t maxRepeat = c.wide ? 65535u : 255u;
        for (int row = 0; row < 3 && bytes.size() < 700; ++row) {
            int32_t left = c.tileWidth;
            std::vector<testkit::PacketWriter::Run> runs;
            while (left > 0) {
                const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(left), maxRepeat + 1);
                runs.push_back({n - 1, std::vector<uint16_t>(static_cast<size_t>(c.planes), 100)});
                left -= static_cast<int32_t>(n);
            }
            for (size_t i = 0; i < runs.size(); i += 4096) {
                const size_t n = std::min<size_t>(4096, runs.size() - i);
                writer.RunsSharedLast(100, std::span(runs).subspan(i, n));
            }
        }
    } else {
        bytes.resize(bytes.size() + 200, 0x42);
    }
    return bytes;
}

class LargestClaim : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(LargestClaim, AsksOnlyForWhatItsTileWidthNeeds) {
    const ClaimCase c = GetParam();
    const testkit::Bytes bytes = ClaimFile(c);
    ASSERT_LT(bytes.size(), 1024u) << "the claim is to be a few hundred bytes";
    FaultInjector counting;
    const HandRead read = ReadByHand(bytes, &counting);

    // The band buffer holds as many rows as fit in 65536 bytes, at least one;
    // a 12-bit file adds one row of 16-bit samples (in the deep build the
    // band's rows are those), a packet-encoded one a window of 65536 bytes
    // onto the file.
    const bool words = testkit::kDeepBuild && c.wide;
    const int64_t rowBytes = int64_t{c.planes} * c.tileWidth * (words ? 2 : 1);
    const int64_t bandBound = std::max<int64_t>(65536, rowBytes);
    const int64_t bound = c.wide ? std::max(bandBound, 2 * int64_t{c.planes} * c.tileWidth) : bandBound;
    EXPECT_GT(read.largest, 0);
    EXPECT_LE(read.largest, bound) << "one row is " << rowBytes << " bytes";
    EXPECT_EQ(counting.Calls(FaultPoint::AllocateBuffer), 1 + (c.wide && !words ? 1 : 0) + (c.encoded ? 1 : 0));

    // The file ends inside the first tile: the read stops there, having
    // handed no more bands than the rows the file holds could fill.
    EXPECT_EQ(read.code, errEndOfFile);
    EXPECT_LE(read.bands, 3);
    EXPECT_LE(counting.Calls(FaultPoint::Abort), 4) << "rows asked about long after the file ended";
    EXPECT_EQ(read.liveBuffers, 0u);
    EXPECT_EQ(read.openCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Claims, LargestClaim,
                         ::testing::Values(ClaimCase{"gray8plain", 1, false, false, 32767},
                                           ClaimCase{"rgba8plain", 4, false, false, 32767},
                                           ClaimCase{"rgb8encoded", 3, false, true, 32767},
                                           ClaimCase{"rgba12encoded", 4, true, true, 32767},
                                           ClaimCase{"gray12plain", 1, true, false, 32767},
                                           ClaimCase{"rgba12narrowtiles", 4, true, true, 64},
                                           ClaimCase{"gray8narrowtiles", 1, false, true, 300}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same claims through our host's read driver, which assembles the whole
// picture: the host reserves room for 32767 x 32767 pixels but touches only
// the rows that arrive, so the claim costs next to no memory.
TEST_P(LargestClaim, CostsTheHostNoMemoryForRowsThatNeverCome) {
#ifdef PXR_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer makes the shadow of a reservation resident; measured in the plain builds";
#endif
    const ClaimCase c = GetParam();
    MemoryFile file;
    file.bytes = ClaimFile(c);
    Host host(PluginMain);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    Image image;
    const pxr::Outcome status = pxr::host::ReadPicture(host, pxr::host::Document{"", &file}, &image);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(CodeOf(status), errEndOfFile) << ReasonOf(status);
    EXPECT_TRUE(image.pixels.empty());
    // ru_maxrss is in KiB; the picture claimed would be up to 4 GiB.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB of peak resident size added";
}

struct Truncated {
    pxr::Outcome status;
    FaultInjector counts;
    size_t liveBuffers = 0;
    int openCount = 0;
};

Truncated ReadTruncated(const testkit::Bytes& bytes) {
    Truncated t;
    MemoryFile file;
    file.bytes = bytes;
    HostOptions options;
    options.faults = &t.counts;
    Host host(PluginMain, options);
    Image image;
    t.status = pxr::host::ReadPicture(host, pxr::host::Document{"", &file}, &image);
    t.liveBuffers = host.liveBuffers();
    t.openCount = file.openCount;
    return t;
}

// 3000 x 2000 RGB, stored plain, cut in the eleventh row: ten rows are read,
// the eleventh is refused without a read, and the walk ends there.
TEST(TruncatedLargePicture, PlainFileEndsAtItsEnd) {
    const int32_t width = 3000, height = 2000, planes = 3;
    testkit::Header header;
    header.height = height;
    header.width = width;
    header.tileHeight = height;
    header.tileWidth = width;
    header.channelMask = testkit::ChannelMaskFor(planes);
    header.storage = testkit::StorageFor(false, false);
    const int64_t rowBytes = int64_t{width} * planes;
    const int64_t rowsInFile = 10;
    testkit::Bytes bytes = testkit::HeaderFile(header, static_cast<size_t>(1024 + rowsInFile * rowBytes + rowBytes / 2));
    testkit::SetTileEntry(bytes, 0, 1024);

    const Truncated t = ReadTruncated(bytes);
    EXPECT_EQ(CodeOf(t.status), errEndOfFile) << ReasonOf(t.status);
    // The header's words and the tile's offset, then one read per whole row.
    EXPECT_GE(t.counts.Calls(FaultPoint::Read), rowsInFile);
    EXPECT_LE(t.counts.Calls(FaultPoint::Read), 9 + rowsInFile);
    EXPECT_LE(t.counts.Calls(FaultPoint::Abort), rowsInFile + 1);
    // Bands of 65536 / 9000 = 7 rows: one is whole before the file ends.
    EXPECT_EQ(t.counts.Calls(FaultPoint::Advance), rowsInFile / (65536 / rowBytes));
    EXPECT_EQ(t.liveBuffers, 0u);
    EXPECT_EQ(t.openCount, 0);
}

// The same for a packet-encoded 12-bit picture cut a few bytes after its
// first rows: the rows whose packets are all there are decoded, and the
// decoder stops at the first header the file does not hold. Only the rows
// that are kept are encoded; the header then claims 2000 rows.
TEST(TruncatedLargePicture, EncodedFileEndsAtItsEnd) {
    const int32_t width = 3000, height = 2000, planes = 2, rowsInFile = 12;
    const testkit::Picture picture = testkit::MakeTestPicture(width, rowsInFile + 1, planes, true, 3);
    testkit::EncodeOptions options;
    options.blockSize = 512;
    testkit::EncodedFile whole = testkit::EncodePicture(picture, options);

    // The first rows alone, encoded the same way from the same offset, tell
    // where their data ends.
    testkit::Picture top(width, rowsInFile, planes, true);
    std::copy_n(picture.samples.begin(), top.samples.size(), top.samples.begin());
    const testkit::EncodedFile prefix = testkit::EncodePicture(top, options);
    ASSERT_EQ(prefix.tileOffsets[0], whole.tileOffsets[0]);
    const size_t cut = prefix.tileOffsets[0] + prefix.tileSizes[0] + 3;
    ASSERT_LT(cut, whole.bytes.size());
    ASSERT_TRUE(std::equal(prefix.bytes.begin() + prefix.tileOffsets[0], prefix.bytes.end(),
                           whole.bytes.begin() + whole.tileOffsets[0]))
        << "the first rows encode differently on their own";
    testkit::Bytes bytes(whole.bytes.begin(), whole.bytes.begin() + static_cast<ptrdiff_t>(cut));
    testkit::Put16(bytes, pixarHeightOffset, height);
    testkit::Put16(bytes, pixarTileHeightOffset, height);

    const Truncated t = ReadTruncated(bytes);
    EXPECT_EQ(CodeOf(t.status), errEndOfFile) << ReasonOf(t.status);
    // Every read that reaches the library consumes at least one byte.
    EXPECT_LE(t.counts.Calls(FaultPoint::Read), static_cast<int64_t>(cut - prefix.tileOffsets[0]) + 9);
    EXPECT_LE(t.counts.Calls(FaultPoint::Abort), rowsInFile + 1);
    EXPECT_GE(t.counts.Calls(FaultPoint::Abort), rowsInFile);
    EXPECT_EQ(t.liveBuffers, 0u);
    EXPECT_EQ(t.openCount, 0);
}

}  // namespace
