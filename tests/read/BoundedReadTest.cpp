// Reads bounded by the recorded file size, values little-endian, failures
// recorded in result with the last one standing.
#include <gtest/gtest.h>

#include "ErrorCodes.h"
#include "FileAccess.h"
#include "ReadHost.h"
#include "format/BoundedIo.h"

namespace {

using readtest::ReadHost;

pxr::testkit::Bytes Counting(size_t size) {
    pxr::testkit::Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}

TEST(BoundedRead, AReadMayEndExactlyAtTheFileSize) {
    ReadHost host;
    const auto bytes = Counting(1000);
    host.SetFile(bytes);
    InstanceState& s = host.OpenDirect();

    ASSERT_EQ(FastSetPosition(s.file, 0, 996), noError);
    const uint32_t expected = uint32_t(bytes[996] | bytes[997] << 8 | bytes[998] << 16) | uint32_t(bytes[999]) << 24;
    EXPECT_EQ(ReadInt32(&s), expected);
    EXPECT_EQ(s.result, noError);
    EXPECT_EQ(FastGetPosition(s.file), 1000);

    ASSERT_EQ(FastSetPosition(s.file, 0, 997), noError);
    EXPECT_EQ(ReadInt32(&s), 0u);
    EXPECT_EQ(s.result, errEndOfFile);
    EXPECT_EQ(FastGetPosition(s.file), 997);
}

// The bound is the recorded size, not the file's: a record that claims less
// refuses reads the file could serve.
TEST(BoundedRead, TheRecordedSizeIsTheBound) {
    ReadHost host;
    host.SetFile(Counting(1000));
    InstanceState& s = host.OpenDirect();
    host.info()->fileSize = 10;
    ASSERT_EQ(FastSetPosition(s.file, 0, 8), noError);
    EXPECT_EQ(ReadInt16(&s), uint32_t(host.file().bytes[8] | host.file().bytes[9] << 8));
    EXPECT_EQ(s.result, noError);
    EXPECT_EQ(ReadByte(&s), 0u);
    EXPECT_EQ(s.result, errEndOfFile);
    EXPECT_EQ(host.faults().Calls(pxr::FaultPoint::Read), 1) << "the refused read never reached the library";
}

TEST(BoundedRead, ValuesAreLittleEndianAndUnsigned) {
    ReadHost host;
    host.SetFile({0x80, 0xE8, 0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF});
    InstanceState& s = host.OpenDirect();
    EXPECT_EQ(ReadInt32(&s), 59520u);
    EXPECT_EQ(ReadInt16(&s), 1u);
    EXPECT_EQ(ReadInt16(&s), 65535u);
    EXPECT_EQ(ReadInt32(&s), 0xFFFFFFFEu);
    EXPECT_EQ(s.result, noError);
}

TEST(BoundedRead, PastTheEndEvenAnEmptyReadFails) {
    ReadHost host;
    host.SetFile(Counting(64));
    InstanceState& s = host.OpenDirect();
    uint8_t dest[4] = {9, 9, 9, 9};

    ASSERT_EQ(FastSetPosition(s.file, 0, 64), noError);
    ReadBytes(&s, dest, 0);
    EXPECT_EQ(s.result, noError) << "a count of 0 at the end is allowed";
    ReadBytes(&s, dest, 1);
    EXPECT_EQ(s.result, errEndOfFile);
    s.result = noError;

    ASSERT_EQ(FastSetPosition(s.file, 0, 65), noError);
    ReadBytes(&s, dest, 0);
    EXPECT_EQ(s.result, errEndOfFile);
    EXPECT_EQ(dest[0], 9) << "a refused read leaves the destination untouched";
}

// Counts up to 2^32 - 1 against positions near the end of 64 bits: the
// bound is compared without overflow (the sanitizer build checks it).
TEST(BoundedRead, HugeCountsAndPositionsAreRefusedNotWrapped) {
    ReadHost host;
    host.SetFile(Counting(64));
    InstanceState& s = host.OpenDirect();
    uint8_t dest[1] = {9};
    ReadBytes(&s, dest, 0xFFFFFFFFu);
    EXPECT_EQ(s.result, errEndOfFile);
    s.result = noError;
    host.info()->fileSize = INT64_MIN;  // a kept record may say anything
    ReadBytes(&s, dest, 0xFFFFFFFFu);
    EXPECT_EQ(s.result, errEndOfFile);
    s.result = noError;
    EXPECT_EQ(ReadBounds(&s, INT64_MAX), errEndOfFile);
    EXPECT_EQ(s.result, noError) << "the rule answers; only a read records";
    EXPECT_EQ(dest[0], 9);
}

TEST(BoundedRead, TheLastFailureStandsAndSuccessKeepsIt) {
    ReadHost host;
    host.SetFile(Counting(8));
    InstanceState& s = host.OpenDirect();
    s.result = errBadFile;
    EXPECT_EQ(ReadByte(&s), 1u);
    EXPECT_EQ(s.result, errBadFile) << "a good read does not clear an earlier failure";

    // A library failure records the library's own code ...
    host.faults().failPoint = pxr::FaultPoint::Read;
    host.faults().failNth = host.faults().Calls(pxr::FaultPoint::Read) + 1;
    EXPECT_EQ(ReadInt16(&s), 0u);
    EXPECT_EQ(s.result, pxr::kInjectedError);
    // ... and a later refusal replaces it.
    ASSERT_EQ(FastSetPosition(s.file, 0, 8), noError);
    EXPECT_EQ(ReadByte(&s), 0u);
    EXPECT_EQ(s.result, errEndOfFile);
}

}  // namespace
