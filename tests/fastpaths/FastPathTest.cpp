// The read and save roads take wide copies, lookups and buffered shortcuts
// where the plain algorithm goes byte by byte or call by call. Each of these
// tables holds the fast path to the bytes the plain algorithm gives, worked
// out here independently, and checks that nothing lands past the end of the
// destination.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "FileAccess.h"
#include "PixarEncoder.h"
#include "PixarFormat.h"
#include "format/TileDecoder.h"
#include "frame/InstanceState.h"
#include "pxr/CopyBytes.h"
#include "pxr/DocumentLocator.h"
#include "pxr/FaultInjector.h"
#include "pxr/host/Host.h"

namespace {

using pxr::testkit::Bytes;
using pxr::testkit::PacketWriter;

constexpr size_t kGuard = 24;
constexpr uint8_t kGuardByte = 0xCD;

// A document in memory, opened for reading through the file library, with
// the plug-in's state record bound to it as a read would have it.
struct DecoderRig {
    pxr::HostRecord record{};
    pxr::MemoryFile file;
    PictureInfo info{};
    void* infoPointer = &info;
    InstanceState state{};
    Bytes window = Bytes(packetWindowBytes);

    DecoderRig(Bytes bytes, int32_t planes, bool wide) {
        file.bytes = std::move(bytes);
        record.locator.memory = &file;
        record.block.documentInfo = &infoPointer;
        info.fileSize = static_cast<int64_t>(file.bytes.size());
        info.wideSamples = wide ? 1 : 0;
        info.encoded = 1;
        info.blockSize = 1024;
        state.params = &record.block;
        state.planes = planes;
        state.file = FastOpen(&record.block, fileModeRead);
        state.window = window.data();
        state.windowCapacity = packetWindowBytes;
    }
    ~DecoderRig() {
        if (state.file != 0) FastClose(state.file);
    }

    // Decodes one row of rowBytes from offset into a buffer with a guard
    // after the row; returns the row, guard included.
    Bytes Decode(int64_t offset, size_t rowBytes) {
        state.storedRowBytes = static_cast<uint32_t>(rowBytes);
        state.result = noError;
        EXPECT_EQ(FastSetPosition(state.file, 0, offset), noError);
        Bytes out(rowBytes + kGuard, kGuardByte);
        DecodeEncodedRow(&state, out.data());
        return out;
    }
};

// The stored bytes of a pixel: samples in order, 12-bit ones as
// little-endian words.
Bytes StoredPixel(const std::vector<uint16_t>& pixel, bool wide) {
    Bytes bytes;
    for (uint16_t sample : pixel) {
        bytes.push_back(static_cast<uint8_t>(sample & 0xFF));
        if (wide) bytes.push_back(static_cast<uint8_t>(sample >> 8));
    }
    return bytes;
}

bool GuardIntact(const Bytes& out, size_t rowBytes) {
    for (size_t i = rowBytes; i < out.size(); ++i)
        if (out[i] != kGuardByte) return false;
    return true;
}

struct Layout {
    int32_t planes;
    bool wide;
};

std::string LayoutName(const testing::TestParamInfo<Layout>& info) {
    return std::to_string(info.param.planes) + (info.param.wide ? "ch12bit" : "ch8bit");
}

class RunExpansion : public testing::TestWithParam<Layout> {};

// A run of every repeat count an 8-bit file allows (and a spread of 12-bit
// ones up to the largest), after 0 to 3 literal pixels so that the run
// starts at every alignment, in both run forms, each filling the row to
// its last byte: the row holds the pixel repeated and nothing past it.
TEST_P(RunExpansion, EveryLengthGivesTheRepeatedPixel) {
    const auto [planes, wide] = GetParam();
    const size_t bpp = static_cast<size_t>(planes) * (wide ? 2 : 1);
    std::vector<uint32_t> repeats;
    for (uint32_t r = 0; r <= 300; ++r) repeats.push_back(r);
    if (wide) repeats.insert(repeats.end(), {511, 1000, 4095, 4096, 65534, 65535});

    for (const bool shared : {false, true}) {
        for (const uint32_t repeat : repeats) {
            if (!wide && repeat > 255) continue;
            for (int32_t lead = 0; lead <= 3; ++lead) {
                std::vector<uint16_t> pixel;
                for (int32_t c = 0; c < planes; ++c)
                    pixel.push_back(static_cast<uint16_t>(wide ? 0x1234 + 0x0F0F * c + repeat : 11 + 50 * c + repeat % 7));
                std::vector<uint16_t> leadPixels;
                for (int32_t i = 0; i < lead * planes; ++i) leadPixels.push_back(static_cast<uint16_t>(200 - i));

                Bytes bytes;
                PacketWriter writer(bytes, planes, wide, 1024);
                if (lead > 0) writer.Pixels(leadPixels);
                const PacketWriter::Run run{repeat, pixel};
                if (shared) {
                    writer.RunsSharedLast(pixel.back(), std::span(&run, 1));
                } else {
                    writer.Runs(std::span(&run, 1));
                }

                Bytes expected = StoredPixel(leadPixels, wide);
                const Bytes stored = StoredPixel(pixel, wide);
                for (uint32_t k = 0; k <= repeat; ++k) expected.insert(expected.end(), stored.begin(), stored.end());
                ASSERT_EQ(expected.size(), (static_cast<size_t>(lead) + repeat + 1) * bpp);

                DecoderRig rig(bytes, planes, wide);
                const Bytes out = rig.Decode(0, expected.size());
                SCOPED_TRACE("repeat " + std::to_string(repeat) + ", lead " + std::to_string(lead) +
                             (shared ? ", shared last" : ""));
                ASSERT_EQ(rig.state.result, noError);
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
                ASSERT_TRUE(GuardIntact(out, expected.size()));
            }
        }
    }
}

// A run that would pass the row's end is refused before anything of it is
// written, whatever its length, and the bytes after the row stay as they were.
TEST_P(RunExpansion, RunPastTheRowIsRefusedUnwritten) {
    const auto [planes, wide] = GetParam();
    const size_t bpp = static_cast<size_t>(planes) * (wide ? 2 : 1);
    for (const uint32_t repeat : {1u, 7u, 40u, 255u}) {
        std::vector<uint16_t> pixel(static_cast<size_t>(planes), 9);
        Bytes bytes;
        PacketWriter writer(bytes, planes, wide, 1024);
        const PacketWriter::Run run{repeat, pixel};
        writer.Runs(std::span(&run, 1));
        DecoderRig rig(bytes, planes, wide);
        const size_t rowBytes = repeat * bpp;  // one pixel short
        const Bytes out = rig.Decode(0, rowBytes);
        EXPECT_EQ(rig.state.result, errBadFile) << "repeat " << repeat;
        EXPECT_TRUE(GuardIntact(out, rowBytes)) << "repeat " << repeat;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, RunExpansion,
                         testing::Values(Layout{1, false}, Layout{2, false}, Layout{3, false}, Layout{4, false},
                                         Layout{1, true}, Layout{2, true}, Layout{3, true}, Layout{4, true}),
                         LayoutName);

uint8_t NarrowedByTable(uint32_t word) { return pxr::testkit::ExpectedSample(static_cast<uint16_t>(word), true); }

// Every 16-bit word, from an aligned and an unaligned source, as one long
// call and as calls of every short count: each byte is the table's, and no
// byte after the last sample is written.
TEST(NarrowSamples, EveryWordMapsByTheTable) {
    for (const size_t skew : {0u, 1u}) {
        Bytes source(skew + 2 * 65536);
        for (uint32_t w = 0; w < 65536; ++w) {
            source[skew + 2 * w] = static_cast<uint8_t>(w & 0xFF);
            source[skew + 2 * w + 1] = static_cast<uint8_t>(w >> 8);
        }
        Bytes out(65536 + kGuard, kGuardByte);
        NarrowSamples(65536, source.data() + skew, out.data());
        for (uint32_t w = 0; w < 65536; ++w) ASSERT_EQ(out[w], NarrowedByTable(w)) << "word " << w;
        EXPECT_TRUE(GuardIntact(out, 65536));

        for (const uint32_t start : {0u, 2040u, 3060u, 65500u}) {
            for (int32_t count = 0; count <= 36 && start + static_cast<uint32_t>(count) <= 65536; ++count) {
                Bytes part(static_cast<size_t>(count) + kGuard, kGuardByte);
                NarrowSamples(count, source.data() + skew + 2 * start, part.data());
                for (int32_t i = 0; i < count; ++i)
                    ASSERT_EQ(part[static_cast<size_t>(i)], NarrowedByTable(start + static_cast<uint32_t>(i)))
                        << "start " << start << ", count " << count;
                ASSERT_TRUE(GuardIntact(part, static_cast<size_t>(count))) << "start " << start << ", count " << count;
            }
        }
    }
}

// ------------------------------------------------------------ file library

Bytes PatternBytes(size_t size) {
    Bytes bytes(size);
    uint32_t state = 12345;
    for (uint8_t& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

struct OpenDocument {
    pxr::HostRecord record{};
    pxr::MemoryFile memory;
    std::string path;
    FileRef file = 0;
    ~OpenDocument() {
        if (file != 0) FastClose(file);
    }
};

class SmallReads : public testing::TestWithParam<bool> {};

// Reads of 1 to 17 bytes and a few larger ones, sweeping across the ends of
// the library's buffer and jumping about with seeks, from a file on disk
// and one in memory: every read gives the file's bytes and moves the
// position by its count; a read past the end fails and moves nothing.
TEST_P(SmallReads, GiveTheFilesBytes) {
    const bool onDisk = GetParam();
    const Bytes content = PatternBytes(3 * 65536 + 777);
    OpenDocument doc;
    if (onDisk) {
        doc.path = (std::filesystem::temp_directory_path() / ("pxr-fastpath-" + std::to_string(::getpid()))).string();
        std::FILE* f = std::fopen(doc.path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
        ASSERT_EQ(std::fclose(f), 0);
        doc.record.locator.path = doc.path.c_str();
    } else {
        doc.memory.bytes = content;
        doc.record.locator.memory = &doc.memory;
    }
    doc.file = FastOpen(&doc.record.block, fileModeRead);
    ASSERT_NE(doc.file, 0);

    const int64_t size = static_cast<int64_t>(content.size());
    const int64_t starts[] = {0, 65536 - 40, 2 * 65536 - 9, 512, 65536 * 3 - 3, size - 30};
    for (const int64_t start : starts) {
        ASSERT_EQ(FastSetPosition(doc.file, 0, start), noError);
        int64_t at = start;
        for (int step = 0; step < 120; ++step) {
            int64_t count = 1 + step % 17;
            if (step % 29 == 28) count = 4096 + step;
            uint8_t out[8192 + kGuard];
            std::fill(std::begin(out), std::end(out), kGuardByte);
            int64_t asked = count;
            const ErrorCode code = FastRead(doc.file, &asked, out);
            if (at + count > size) {
                EXPECT_NE(code, noError) << "a read past the end at " << at;
                EXPECT_EQ(FastGetPosition(doc.file), at);
                break;
            }
            ASSERT_EQ(code, noError) << "read of " << count << " at " << at;
            ASSERT_TRUE(std::equal(out, out + count, content.begin() + at)) << "read of " << count << " at " << at;
            ASSERT_EQ(out[count], kGuardByte);
            at += count;
            ASSERT_EQ(FastGetPosition(doc.file), at);
        }
    }
    FastClose(doc.file);
    doc.file = 0;
    if (onDisk) std::filesystem::remove(doc.path);
}

INSTANTIATE_TEST_SUITE_P(Backends, SmallReads, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Disk" : "Memory"; });

// With an injector, every read is a failure point, the ones the buffer
// could serve too: the chosen one fails, consumes nothing, and the count is
// one per call.
TEST(SmallReads, EveryReadIsCountedWhenFaultsAreInjected) {
    OpenDocument doc;
    doc.memory.bytes = PatternBytes(5000);
    doc.record.locator.memory = &doc.memory;
    pxr::FaultInjector faults;
    faults.failPoint = pxr::FaultPoint::Read;
    faults.failNth = 7;
    doc.record.locator.faults = &faults;
    doc.file = FastOpen(&doc.record.block, fileModeRead);
    ASSERT_NE(doc.file, 0);
    int64_t at = 0;
    for (int i = 1; i <= 20; ++i) {
        uint8_t out[2];
        int64_t count = 2;
        const ErrorCode code = FastRead(doc.file, &count, out);
        if (i == 7) {
            EXPECT_NE(code, noError);
            EXPECT_EQ(FastGetPosition(doc.file), at);
            continue;
        }
        ASSERT_EQ(code, noError) << "read " << i;
        EXPECT_EQ(out[0], doc.memory.bytes[static_cast<size_t>(at)]);
        at += 2;
    }
    EXPECT_EQ(faults.Calls(pxr::FaultPoint::Read), 20);
    EXPECT_EQ(faults.failures, 1);
}

// The copy used for band rows and file buffers: every count up to a few
// hundred bytes and some large ones, at every pair of alignments, copies
// exactly the count and nothing beyond it.
TEST(CopyBytes, CopiesExactlyAtAnyAlignment) {
    const Bytes source = PatternBytes(70000 + 64);
    std::vector<size_t> counts;
    for (size_t n = 0; n <= 260; ++n) counts.push_back(n);
    counts.insert(counts.end(), {1023, 4096, 12288, 61440, 65537, 70000});
    for (const size_t count : counts) {
        for (size_t from = 0; from < 32; from += (count > 300 ? 7 : 1)) {
            for (size_t to = 0; to < 32; to += (count > 300 ? 5 : 3)) {
                Bytes destination(to + count + kGuard, kGuardByte);
                pxr::CopyBytes(destination.data() + to, source.data() + from, count);
                ASSERT_TRUE(std::equal(source.begin() + from, source.begin() + from + count, destination.begin() + to))
                    << count << " bytes from " << from << " to " << to;
                for (size_t i = 0; i < to; ++i) ASSERT_EQ(destination[i], kGuardByte);
                ASSERT_TRUE(GuardIntact(destination, to + count)) << count << " bytes from " << from << " to " << to;
            }
        }
    }
}

// ------------------------------------------------------------ host memory

// A picture's memory is room for the size asked for, fresh whatever the
// vector held before, and growing into it never moves the picture.
TEST(PictureMemory, IsReservedAndGrowsInPlace) {
    for (const size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{3} << 20, (size_t{9} << 20) + 5}) {
        std::vector<uint8_t> pixels(1000, 0x77);
        pxr::host::ReservePictureMemory(pixels, size);
        ASSERT_TRUE(pixels.empty());
        ASSERT_GE(pixels.capacity(), size);
        const uint8_t* room = pixels.data();
        pixels.resize(size / 2);
        pixels.resize(size);
        if (size != 0) {
            EXPECT_EQ(pixels.data(), room) << "size " << size;
        }
        EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](uint8_t b) { return b == 0; })) << "size " << size;
    }
}

}  // namespace
