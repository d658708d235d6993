// Little-endian value writes, zero fills and the header writer, on an
// in-memory file opened for writing.
#include <gtest/gtest.h>

#include <vector>

#include "ErrorCodes.h"
#include "FileAccess.h"
#include "PixarEncoder.h"
#include "ScriptedHost.h"
#include "format/BoundedIo.h"
#include "format/PixarHeader.h"
#include "write/Write.h"

namespace {

using pxr::FaultPoint;
using writetest::ScriptedHost;

std::vector<int64_t> Repeat(int64_t value, size_t times) { return std::vector<int64_t>(times, value); }

std::vector<int64_t> Join(std::initializer_list<std::vector<int64_t>> parts) {
    std::vector<int64_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The FastWrite counts of a whole header.
const std::vector<int64_t> kHeaderWrites = [] {
    std::vector<int64_t> counts;
    for (const pxr::testkit::HeaderWrite& write : pxr::testkit::HeaderWrites()) counts.push_back(write.bytes);
    return counts;
}();

class OpenFile : public ::testing::Test {
protected:
    void SetUp() override {
        state().params = &host.block();
        state().file = FastOpen(&host.block(), fileModeWrite);
        ASSERT_NE(state().file, 0);
        host.writes.clear();
    }
    void TearDown() override {
        if (state().file != 0) FastClose(state().file);
    }
    InstanceState& state() { return host.state(); }
    // Closes the file (flushing what the library buffered) and gives its bytes.
    std::vector<uint8_t> Close() {
        FastClose(state().file);
        state().file = 0;
        return host.file().bytes;
    }
    // A document laid out for writing, as OptionsStart leaves it.
    void Layout(int16_t colorMode, int16_t planeCount, int16_t columns, int16_t rows) {
        host.Describe(colorMode, planeCount, columns, rows);
        EnsurePictureInfo(&state());
        ASSERT_EQ(state().result, noError);
        SetWriteLayout(&state());
        ASSERT_EQ(state().result, noError);
        host.calls.clear();
    }
    ScriptedHost host;
};

struct ZerosCase {
    int64_t count;
    std::vector<int64_t> chunks;
};

class WriteZerosChunks : public OpenFile, public ::testing::WithParamInterface<ZerosCase> {};

TEST_P(WriteZerosChunks, WritesAtMost32BytesACall) {
    const ZerosCase& c = GetParam();
    WriteZeros(&state(), c.count);
    EXPECT_EQ(host.writes, c.chunks);
    EXPECT_EQ(state().result, noError);
    EXPECT_EQ(Close(), std::vector<uint8_t>(static_cast<size_t>(c.count), 0));
}

INSTANTIATE_TEST_SUITE_P(Counts, WriteZerosChunks,
                         ::testing::Values(ZerosCase{0, {}}, ZerosCase{1, {1}}, ZerosCase{32, {32}},
                                           ZerosCase{33, {32, 1}}, ZerosCase{82, {32, 32, 18}},
                                           ZerosCase{410, Join({Repeat(32, 12), {26}})},
                                           ZerosCase{504, Join({Repeat(32, 15), {24}})},
                                           ZerosCase{1023, Join({Repeat(32, 31), {31}})}));

// A failed chunk is reported as a failed fill, not as the library's code,
// and the chunks after it are still written.
TEST_F(OpenFile, WriteZerosGoesOnAfterAFailedChunk) {
    host.faults().failPoint = FaultPoint::Write;
    host.faults().failNth = 2;
    state().result = -5;
    WriteZeros(&state(), 82);
    EXPECT_EQ(host.writes, (std::vector<int64_t>{32, 32, 18}));
    EXPECT_EQ(state().result, errWriteFailed);
    EXPECT_EQ(Close().size(), 32u + 18u);
}

struct ValueCase {
    bool wide;  // WriteInt32, else WriteInt16
    int64_t value;
    std::vector<uint8_t> bytes;
};

class ValueWrites : public OpenFile, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ValueWrites, LowByteFirst) {
    const ValueCase& c = GetParam();
    if (c.wide)
        WriteInt32(&state(), static_cast<uint32_t>(c.value));
    else
        WriteInt16(&state(), static_cast<int32_t>(c.value));
    EXPECT_EQ(state().result, noError);
    EXPECT_EQ(host.writes, (std::vector<int64_t>{c.wide ? 4 : 2}));
    EXPECT_EQ(Close(), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ValueWrites,
    ::testing::Values(ValueCase{false, 300, {0x2C, 0x01}}, ValueCase{false, 1, {0x01, 0x00}},
                      ValueCase{false, 65535, {0xFF, 0xFF}}, ValueCase{false, -1, {0xFF, 0xFF}},
                      ValueCase{false, 0x12345, {0x45, 0x23}},  // only the low 16 bits
                      ValueCase{true, 1024, {0x00, 0x04, 0x00, 0x00}}, ValueCase{true, 59520, {0x80, 0xE8, 0x00, 0x00}},
                      ValueCase{true, 0xFFFC0004, {0x04, 0x00, 0xFC, 0xFF}},
                      ValueCase{true, 0x01020304, {0x04, 0x03, 0x02, 0x01}}));

// A failing value or buffer write records the library's own code, replacing
// an earlier one; a later success leaves the failure standing.
TEST_F(OpenFile, FailedWritesRecordTheLibraryCode) {
    host.faults().failPoint = FaultPoint::Write;
    host.faults().failNth = 1;
    state().result = -5;
    WriteInt32(&state(), 7);
    EXPECT_EQ(state().result, pxr::kInjectedWriteError);
    const uint8_t bytes[3] = {1, 2, 3};
    WriteBytes(&state(), bytes, 3);
    WriteInt16(&state(), 9);
    EXPECT_EQ(state().result, pxr::kInjectedWriteError);
    EXPECT_EQ(host.writes, (std::vector<int64_t>{4, 3, 2}));
    EXPECT_EQ(Close(), (std::vector<uint8_t>{1, 2, 3, 9, 0}));
}

// Every one of the 1024 bytes, laid out here by number from the file
// layout table. The one test that spells the offsets out: every other one,
// and the code, take them from the format's constants, which this pins.
TEST_F(OpenFile, HeaderOfA640By480RgbPicture) {
    Layout(3, 3, 640, 480);
    std::vector<uint8_t> expected(1024, 0);
    const uint8_t magic[] = {0x80, 0xE8, 0x00, 0x00};
    std::copy(std::begin(magic), std::end(magic), expected.begin());
    expected[4] = 1;  // version 1, then zeros up to 416
    const uint8_t words[] = {
        0xE0, 0x01,  // height 480
        0x80, 0x02,  // width 640
        0xE0, 0x01,  // tileHeight 480
        0x80, 0x02,  // tileWidth 640
        0x0E, 0x00,  // channelMask 14
        0x02, 0x00,  // storage 2
        0x00, 0x04,  // blockSize 1024
    };
    std::copy(std::begin(words), std::end(words), expected.begin() + 416);
    // Zeros from 430 to 512, then the one tile: at 1024, 921600 bytes.
    const uint8_t entry[] = {0x00, 0x04, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00};
    std::copy(std::begin(entry), std::end(entry), expected.begin() + 512);

    WritePixarHeader(&state());
    EXPECT_EQ(state().result, noError);
    EXPECT_EQ(FastGetPosition(state().file), 1024);
    EXPECT_EQ(host.writes, kHeaderWrites);
    EXPECT_EQ(Close(), expected);
}

// The header goes to offset 0 even when the file was positioned elsewhere.
TEST_F(OpenFile, HeaderStartsAtTheFileStart) {
    Layout(1, 1, 20, 10);
    WriteZeros(&state(), 2000);
    WritePixarHeader(&state());
    EXPECT_EQ(state().result, noError);
    std::vector<uint8_t> expected = writetest::ExpectedHeader(20, 10, 1);
    expected.resize(2000, 0);
    EXPECT_EQ(Close(), expected);
}

// The tile's byte count is the low 32 bits of columns x rows x planes, with
// no signed overflow on the way (32767 x 32767 x 4 passes 2^31).
struct ByteCountCase {
    int16_t columns;
    int16_t rows;
    int32_t planes;
    uint32_t count;
};

class HeaderByteCount : public OpenFile, public ::testing::WithParamInterface<ByteCountCase> {};

TEST_P(HeaderByteCount, KeepsTheLow32Bits) {
    const ByteCountCase& c = GetParam();
    host.block().imageColumns = c.columns;
    host.block().imageRows = c.rows;
    state().planes = c.planes;
    EnsurePictureInfo(&state());
    ASSERT_EQ(state().result, noError);
    WritePixarHeader(&state());
    EXPECT_EQ(state().result, noError);
    const std::vector<uint8_t> bytes = Close();
    ASSERT_EQ(bytes.size(), 1024u);
    const std::vector<uint8_t> expected = {static_cast<uint8_t>(c.count), static_cast<uint8_t>(c.count >> 8),
                                           static_cast<uint8_t>(c.count >> 16), static_cast<uint8_t>(c.count >> 24)};
    const auto count = bytes.begin() + PixarTileEntryOffset(0) + pixarTileByteCountOffset;
    EXPECT_EQ(std::vector<uint8_t>(count, count + 4), expected);
}

INSTANTIATE_TEST_SUITE_P(Products, HeaderByteCount,
                         ::testing::Values(ByteCountCase{32767, 32767, 4, 0xFFFC0004u},
                                           ByteCountCase{32767, 32767, 3, 0xBFFD0003u},
                                           ByteCountCase{20, 10, 3, 600u},
                                           // Signs the host should never send still wrap, not trap.
                                           ByteCountCase{10, -1, 3, 0xFFFFFFE2u},
                                           ByteCountCase{-32768, 32767, 4, 0x00020000u}));

// A failed write inside the header does not stop it: every later field is
// still written, and the last failure's code is what it returns.
struct HeaderFaultCase {
    const char* name;
    int64_t failWrite;       // the Nth FastWrite of the header fails (0: none)
    int64_t failTotal;       // or the Nth file-library call of all (0: none)
    ErrorCode expected;
};

class HeaderFaults : public OpenFile, public ::testing::WithParamInterface<HeaderFaultCase> {};

TEST_P(HeaderFaults, TheRestIsStillWritten) {
    const HeaderFaultCase& c = GetParam();
    Layout(3, 3, 20, 10);
    host.faults().ResetCounts();
    host.faults().failPoint = FaultPoint::Write;
    host.faults().failNth = c.failWrite;
    // The header's first call is its seek; its FastWrites follow.
    host.faults().failAtTotal = c.failTotal;
    WritePixarHeader(&state());
    EXPECT_EQ(state().result, c.expected);
    EXPECT_EQ(host.writes, kHeaderWrites);

    // Failed writes leave no bytes behind: the file is the header without
    // the failed pieces, everything after them moved up.
    std::vector<uint8_t> expected = writetest::ExpectedHeader(20, 10, 3);
    std::vector<bool> keep(kHeaderWrites.size(), true);
    if (c.failWrite != 0) keep[c.failWrite - 1] = false;
    if (c.failTotal != 0) keep[c.failTotal - 2] = false;
    std::vector<uint8_t> kept;
    size_t at = 0;
    for (size_t i = 0; i < kHeaderWrites.size(); ++i) {
        if (keep[i]) kept.insert(kept.end(), expected.begin() + at, expected.begin() + at + kHeaderWrites[i]);
        at += kHeaderWrites[i];
    }
    EXPECT_EQ(Close(), kept);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HeaderFaults,
    ::testing::Values(
        HeaderFaultCase{"FirstZeroFill", 3, 0, errWriteFailed},
        HeaderFaultCase{"LastZeroFill", 43, 0, errWriteFailed},
        HeaderFaultCase{"Magic", 1, 0, pxr::kInjectedWriteError},
        HeaderFaultCase{"HeightWord", 16, 0, pxr::kInjectedWriteError},
        HeaderFaultCase{"ByteCount", 27, 0, pxr::kInjectedWriteError},
        // Two failures: the later one's code stands.
        HeaderFaultCase{"ZeroFillThenByteCount", 3, 28, pxr::kInjectedWriteError},
        HeaderFaultCase{"WordThenLastZeroFill", 16, 44, errWriteFailed}),
    [](const auto& info) { return std::string(info.param.name); });

// A header that cannot seek to the start writes nothing at all.
TEST_F(OpenFile, HeaderSeekFailureWritesNothing) {
    Layout(3, 3, 20, 10);
    host.faults().failPoint = FaultPoint::SetPosition;
    host.faults().failNth = 1;
    WritePixarHeader(&state());
    EXPECT_EQ(state().result, pxr::kInjectedError);
    EXPECT_TRUE(host.writes.empty());
    EXPECT_TRUE(Close().empty());
}

}  // namespace
