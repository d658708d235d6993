// Decoding one packet-encoded row: every packet type, the block rule, the
// row's end, truncation and refused packets; and the 12-bit mapping.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <span>
#include <tuple>
#include <string>

#include "ErrorCodes.h"
#include "FileAccess.h"
#include "ReadHost.h"
#include "format/TileDecoder.h"

namespace {

using pxr::testkit::Append16;
using pxr::testkit::Bytes;
using pxr::testkit::PacketWriter;
using readtest::ReadHost;
using PacketRun = PacketWriter::Run;

constexpr uint8_t kUnwritten = 0xCD;

struct RowSetup {
    int planes = 1;
    bool wide = false;
    int32_t blockSize = 1024;
    uint32_t rowBytes = 1;  // storedRowBytes
    size_t start = 600;     // where the row's data begins in the file
};

// A file whose row data starts at setup.start, and a state ready to decode
// it through a window of the test's own of the given size.
class RowDecoder {
public:
    RowDecoder(const RowSetup& setup, const std::function<void(PacketWriter&)>& packets,
               int32_t windowBytes = packetWindowBytes)
        : setup_(setup), window_(static_cast<size_t>(windowBytes)) {
        Bytes file(setup.start, 0x11);
        PacketWriter writer(file, setup.planes, setup.wide, setup.blockSize > 0 ? setup.blockSize : 1);
        packets(writer);
        host_.SetFile(file);
        InstanceState& s = host_.OpenDirect();
        host_.info()->blockSize = setup.blockSize;
        host_.info()->wideSamples = setup.wide ? 1 : 0;
        host_.info()->encoded = 1;
        s.planes = setup.planes;
        s.storedRowBytes = setup.rowBytes;
        s.window = window_.data();
        s.windowCapacity = windowBytes;
        FastSetPosition(s.file, 0, static_cast<int64_t>(setup.start));
        row.assign(setup.rowBytes, kUnwritten);
    }

    // With narrowed, 12-bit samples come narrowed, half as many bytes.
    int16_t Decode(bool narrowed = false) {
        // A heap block of exactly the row's size: the sanitizer build sees any overrun.
        auto exact = std::make_unique<uint8_t[]>(row.size());
        std::copy(row.begin(), row.end(), exact.get());
        if (narrowed)
            DecodeEncodedRowNarrowed(&host_.direct(), exact.get());
        else
            DecodeEncodedRow(&host_.direct(), exact.get());
        row.assign(exact.get(), exact.get() + row.size());
        return host_.direct().result;
    }
    int64_t position() { return FastGetPosition(host_.direct().file); }
    ReadHost& host() { return host_; }

    Bytes row;

private:
    RowSetup setup_;
    ReadHost host_;
    Bytes window_;
};

struct DecodeCase {
    std::string name;
    RowSetup setup;
    std::function<void(PacketWriter&)> packets;
    int16_t code;
    Bytes row;             // expected row; empty: not looked at (a failed row is undefined)
    int64_t end;           // expected position afterwards, relative to setup.start
};

// Each case through a window that holds the whole file, and through small
// ones that end inside the row's packets wherever they fall: the window's
// refills must not show.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeTable : public ::testing::TestWithParam<std::tuple<DecodeCase, int32_t>> {};

TEST_P(DecodeTable, RowCodeAndPosition) {
    const DecodeCase& c = std::get<0>(GetParam());
    RowDecoder decoder(c.setup, c.packets, std::get<1>(GetParam()));
    EXPECT_EQ(decoder.Decode(), c.code);
    if (!c.row.empty()) {
        EXPECT_EQ(decoder.row, c.row);
    }
    EXPECT_EQ(decoder.position() - static_cast<int64_t>(c.setup.start), c.end);
}

RowSetup RowAt(int planes, bool wide, uint32_t rowBytes, size_t start = 600, int32_t blockSize = 1024) {
    return RowSetup{planes, wide, blockSize, rowBytes, start};
}

std::vector<DecodeCase> DecodeCases() {
    static constexpr uint8_t F = PacketWriter::kFiller;
    return {
        // The block rule.
        {"HeaderDueOnABlocksLastByteSkipsIt", RowAt(1, false, 1, 2047),
         [](PacketWriter& w) { w.Byte(0xEE).Header(1, 1).Byte(42); }, noError, {42}, 1 + 2 + 1},
        {"HeaderDueOnTheByteBeforeIsReadThere", RowAt(1, false, 1, 2046),
         [](PacketWriter& w) { w.Header(1, 1).Byte(42); }, noError, {42}, 2 + 1},
        {"BlockSizeOneSkipsBeforeEveryHeader", RowAt(1, false, 2, 10, 1),
         [](PacketWriter& w) { w.Byte(F).Header(1, 1).Byte(5).Byte(F).Header(0, 1).Byte(F).Header(1, 1).Byte(6); },
         noError, {5, 6}, 1 + 2 + 1 + 1 + 2 + 1 + 2 + 1},
        {"BlockEndMovesToTheNextBoundary", RowAt(1, false, 1, 1024),
         [](PacketWriter& w) { w.Header(0, 1); while (w.position() < 2048) w.Byte(0xEE); w.Header(1, 1).Byte(9); },
         noError, {9}, 1024 + 2 + 1},
        {"BlockEndOnABoundaryStays", RowAt(1, false, 1, 2046),
         [](PacketWriter& w) { w.Header(0, 1).Header(1, 1).Byte(9); }, noError, {9}, 2 + 2 + 1},
        {"BlockEndIgnoresItsCount", RowAt(1, false, 1, 100),
         [](PacketWriter& w) { w.Word(0x0FFF); while (w.position() < 1024) w.Byte(0xEE); w.Header(1, 1).Byte(3); },
         noError, {3}, 924 + 2 + 1},
        {"BlockRuleWithAnOddBlockSize", RowAt(2, false, 6, 6, 7),
         [](PacketWriter& w) {
             const std::vector<uint16_t> px = {1, 2, 3, 4, 5, 6};
             w.Byte(0xEE).Header(1, 3).Samples(px);  // 6 is the last byte of the first block
         },
         noError, {1, 2, 3, 4, 5, 6}, 1 + 2 + 6},

        // Plain pixels.
        {"Type1Count4ThreeChannels", RowAt(3, false, 12),
         [](PacketWriter& w) { w.Word(0x1003); for (uint8_t b = 1; b <= 12; ++b) w.Byte(b); }, noError,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 2 + 12},
        {"Type1TwelveBitWords", RowAt(1, true, 4),
         [](PacketWriter& w) { w.Header(1, 2).Word(0x0123).Word(0xFFFF); }, noError, {0x23, 0x01, 0xFF, 0xFF}, 2 + 4},
        {"Type1LongerThanTheRowReadsNothing", RowAt(3, false, 12),
         [](PacketWriter& w) { w.Header(1, 5); for (int i = 0; i < 15; ++i) w.Byte(1); }, errBadFile, {}, 2},

        // Runs.
        {"Type2SingleRunFromWord0x2000", RowAt(1, false, 1),
         [](PacketWriter& w) { w.Word(0x2000).Repeat(0).Byte(77); }, noError, {77}, 2 + 1 + 1},
        {"Type2RepeatsThePixel", RowAt(3, false, 9),
         [](PacketWriter& w) { w.Header(2, 1).Repeat(2).Byte(10).Byte(20).Byte(30); }, noError,
         {10, 20, 30, 10, 20, 30, 10, 20, 30}, 2 + 1 + 3},
        {"Type2RunsLeftOverAfterAFullRow", RowAt(3, false, 6),
         [](PacketWriter& w) { w.Header(2, 2).Repeat(1).Byte(1).Byte(2).Byte(3).Repeat(0).Byte(4).Byte(5).Byte(6); },
         errBadFile, {}, 2 + 1 + 3 + 1},
        {"Type2TwelveBitRepeatIsAWord", RowAt(1, true, 2 * 301),
         [](PacketWriter& w) { w.Header(2, 1).Repeat(300).Word(0x0456); }, noError,
         [] { Bytes r; for (int i = 0; i < 301; ++i) r.push_back(0x56), r.push_back(0x04); return r; }(), 2 + 2 + 2},
        {"Type2LongestRun8Bit", RowAt(1, false, 256),
         [](PacketWriter& w) { w.Header(2, 1).Repeat(255).Byte(9); }, noError, Bytes(256, 9), 2 + 1 + 1},

        // Shared last sample.
        {"Type3SharesTheLastSample", RowAt(4, false, 8),
         [](PacketWriter& w) { w.Header(3, 2).Byte(255); for (uint8_t b = 1; b <= 6; ++b) w.Byte(b); }, noError,
         {1, 2, 3, 255, 4, 5, 6, 255}, 2 + 1 + 6},
        {"Type3OneChannelReadsOnlyTheSample", RowAt(1, false, 3),
         [](PacketWriter& w) { w.Header(3, 3).Byte(7).Byte(99).Byte(99).Byte(99); }, noError, {7, 7, 7}, 2 + 1},
        {"Type3TooLongConsumesTheSampleOnly", RowAt(2, false, 4),
         [](PacketWriter& w) { w.Header(3, 3).Byte(7).Byte(1).Byte(2).Byte(3); }, errBadFile, {}, 2 + 1},
        {"Type3TwelveBit", RowAt(2, true, 8),
         [](PacketWriter& w) { w.Header(3, 2).Word(0x0ABC).Word(0x0001).Word(0x0002); }, noError,
         {0x01, 0x00, 0xBC, 0x0A, 0x02, 0x00, 0xBC, 0x0A}, 2 + 2 + 4},
        {"Type4TwelveBitTwoChannels", RowAt(2, true, 8),
         [](PacketWriter& w) { w.Header(4, 1).Word(0x0800).Repeat(1).Word(0x0123); }, noError,
         {0x23, 0x01, 0x00, 0x08, 0x23, 0x01, 0x00, 0x08}, 2 + 2 + 2 + 2},
        {"Type4OneChannelHasNoPixelBytes", RowAt(1, false, 5),
         [](PacketWriter& w) { w.Header(4, 2).Byte(8).Repeat(1).Repeat(2); }, noError, {8, 8, 8, 8, 8}, 2 + 1 + 2},
        {"Type4RunPastTheRowEnd", RowAt(3, false, 6),
         [](PacketWriter& w) { w.Header(4, 1).Byte(1).Repeat(2).Byte(5).Byte(6); }, errBadFile, {}, 2 + 1 + 1},

        // Several packets to one row, each type once.
        {"EveryTypeInOneRow", RowAt(2, false, 2 * 9, 1000),
         [](PacketWriter& w) {
             const std::vector<uint16_t> two = {1, 2, 3, 4};
             w.Pixels(two);                                          // pixels 0-1
             w.BlockEnd();                                           // to 1024
             const std::vector<PacketRun> runs = {{1, {5, 6}}};
             w.Runs(runs);                                           // 2-3
             w.PixelsSharedLast(9, two);                             // 4-5: 1 9 3 9
             const std::vector<PacketRun> shared = {{2, {7, 0}}};
             w.RunsSharedLast(8, shared);                            // 6-8: 7 8 x3
         },
         noError, {1, 2, 3, 4, 5, 6, 5, 6, 1, 9, 3, 9, 7, 8, 7, 8, 7, 8}, 1039 - 1000},

        // Refused and truncated packets.
        {"Type5IsRefusedAfterItsHeader", RowAt(1, false, 4),
         [](PacketWriter& w) { w.Header(5, 1).Byte(1).Byte(2); }, errBadFile, {}, 2},
        {"Type15IsRefused", RowAt(1, false, 4), [](PacketWriter& w) { w.Word(0xF000).Byte(1); }, errBadFile, {}, 2},
        {"FileEndsInsidePixels", RowAt(1, false, 4), [](PacketWriter& w) { w.Header(1, 4).Byte(1).Byte(2); },
         errEndOfFile, {}, 2},
        {"FileEndsBetweenPacketsTheHeaderCountsAsBlockEnd", RowAt(1, false, 4, 600),
         [](PacketWriter& w) { w.Header(1, 2).Byte(1).Byte(2); }, errEndOfFile, {}, 1024 - 600},
        {"FileEndsInsideARepeatCount", RowAt(1, true, 4), [](PacketWriter& w) { w.Header(2, 1).Byte(1); },
         errEndOfFile, {}, 2},
        {"BlockSizeZeroIsRefusedBeforeAnyRead", RowAt(1, false, 1, 600, 0),
         [](PacketWriter& w) { w.Header(1, 1).Byte(1); }, errBadFile, {}, 0},
    };
}

INSTANTIATE_TEST_SUITE_P(Packets, DecodeTable,
                         ::testing::Combine(::testing::ValuesIn(DecodeCases()),
                                            ::testing::Values(packetWindowBytes, 16, 23)),
                         [](const auto& info) {
                             return std::get<0>(info.param).name + "_Window" + std::to_string(std::get<1>(info.param));
                         });

// Rows follow one another: each call goes on where the last one stopped.
TEST(DecodeEncodedRow, ConsecutiveRowsShareOnlyTheFilePosition) {
    RowDecoder decoder(RowAt(3, false, 6, 700), [](PacketWriter& w) {
        const std::vector<uint16_t> row0 = {1, 2, 3, 4, 5, 6};
        w.Pixels(row0);
        const std::vector<PacketRun> row1 = {{1, {7, 8, 9}}};
        w.Runs(row1);
    });
    EXPECT_EQ(decoder.Decode(), noError);
    EXPECT_EQ(decoder.row, (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(decoder.Decode(), noError);
    EXPECT_EQ(decoder.row, (Bytes{7, 8, 9, 7, 8, 9}));
}

// A header that cannot be read counts as a block end: the position moves on
// to the boundary and the read's code stands.
TEST(DecodeEncodedRow, ALibraryFailureOnTheHeaderEndsTheRow) {
    RowDecoder decoder(RowAt(1, false, 1, 700), [](PacketWriter& w) { w.Header(1, 1).Byte(5); });
    auto& faults = decoder.host().faults();
    faults.failPoint = pxr::FaultPoint::Read;
    faults.failNth = faults.Calls(pxr::FaultPoint::Read) + 1;
    EXPECT_EQ(decoder.Decode(), pxr::kInjectedError);
    EXPECT_EQ(decoder.position(), 1024);
}

// The window is refilled where a packet runs past it; when that fill fails,
// the packet goes on as after a failed read, its header counting as a block
// end, and the row ends with the library's code, the pixels before it kept.
TEST(DecodeEncodedRow, AFailedRefillEndsTheRowAtThatPacket) {
    // Four packets of one 3-byte pixel, 5 bytes each: a 16-byte window holds
    // three of them and the first byte of the fourth.
    RowDecoder decoder(RowAt(3, false, 12, 600),
                       [](PacketWriter& w) {
                           for (uint16_t p = 1; p <= 4; ++p) {
                               const std::vector<uint16_t> pixel = {p, static_cast<uint16_t>(p + 10), static_cast<uint16_t>(p + 20)};
                               w.Pixels(pixel);
                           }
                       },
                       16);
    auto& faults = decoder.host().faults();
    faults.failPoint = pxr::FaultPoint::Read;
    faults.failNth = faults.Calls(pxr::FaultPoint::Read) + 2;
    EXPECT_EQ(decoder.Decode(), pxr::kInjectedError);
    EXPECT_EQ(faults.failures, 1) << "the first fill, then the refill that fails";
    EXPECT_EQ(decoder.position(), 1024);
    EXPECT_EQ(Bytes(decoder.row.begin(), decoder.row.begin() + 9), (Bytes{1, 11, 21, 2, 12, 22, 3, 13, 23}));
}

TEST(DecodeEncodedRow, AFailedBlockEndMoveRecordsItsCode) {
    RowDecoder decoder(RowAt(1, false, 1, 700), [](PacketWriter& w) { w.Header(0, 1); });
    auto& faults = decoder.host().faults();
    faults.failPoint = pxr::FaultPoint::SetPosition;
    faults.failNth = faults.Calls(pxr::FaultPoint::SetPosition) + 1;
    EXPECT_EQ(decoder.Decode(), pxr::kInjectedError);
}

// A type-3 packet is written out in full even when one of its reads fails.
TEST(DecodeEncodedRow, SharedPixelsAreAllWrittenAfterAFailedRead) {
    RowDecoder decoder(RowAt(2, false, 6, 700), [](PacketWriter& w) { w.Header(3, 3).Byte(50).Byte(1); });
    EXPECT_EQ(decoder.Decode(), errEndOfFile);
    EXPECT_EQ(decoder.row[0], 1);
    EXPECT_EQ(decoder.row[1], 50);
    EXPECT_EQ(decoder.row[3], 50);
    EXPECT_EQ(decoder.row[5], 50);
}

// The decoder as the format describes it, one bounded read at a time over
// the file's bytes: each read first asks whether it would pass the recorded
// size, and then takes nothing. The plug-in's decoder, which reads through
// its window, must leave the same code, the same position and (when the row
// decodes) the same row, for every file.
struct Reference {
    const Bytes& file;
    int64_t fileSize;
    int sampleWidth;
    int bpp;
    int64_t blockSize;
    int64_t position;
    int16_t code = noError;

    bool Read(uint8_t* to, int64_t n) {
        if (position + n > fileSize) {
            code = errEndOfFile;
            return false;
        }
        std::copy_n(file.begin() + position, n, to);
        position += n;
        return true;
    }
    uint32_t Word(int width) {
        uint8_t b[2] = {0, 0};
        if (!Read(b, width)) return 0;
        return width == 1 ? b[0] : static_cast<uint32_t>(b[0] | (b[1] << 8));
    }
    void Runs(uint8_t*& out, int64_t& left, int64_t count, const uint8_t* shared) {
        for (int64_t run = 0; run < count; ++run) {
            if (code != noError) return;
            const int64_t bytes = (Word(sampleWidth) + 1) * int64_t{bpp};
            if (bytes > left) {
                code = errBadFile;
                return;
            }
            left -= bytes;
            if (shared == nullptr) {
                Read(out, bpp);
            } else {
                if (bpp > sampleWidth) Read(out, bpp - sampleWidth);
                std::copy_n(shared, sampleWidth, out + bpp - sampleWidth);
            }
            for (int64_t i = bpp; i < bytes; ++i) out[i] = out[i - bpp];
            out += bytes;
        }
    }
    void Row(uint8_t* out, int64_t left) {
        do {
            if (position % blockSize == blockSize - 1) Word(1);
            const uint32_t header = Word(2);
            const int64_t count = (header & 4095) + 1;
            uint8_t shared[2] = {0, 0};
            switch (header >> 12) {
                case 0: {
                    const int64_t p = position - 1;
                    position = p - p % blockSize + blockSize;
                    break;
                }
                case 1:
                    if (count * bpp > left) {
                        code = errBadFile;
                        break;
                    }
                    Read(out, count * bpp);
                    out += count * bpp;
                    left -= count * bpp;
                    break;
                case 2: Runs(out, left, count, nullptr); break;
                case 3:
                    Read(shared, sampleWidth);
                    if (count * bpp > left) {
                        code = errBadFile;
                        break;
                    }
                    for (int64_t i = 0; i < count; ++i, out += bpp, left -= bpp) {
                        if (bpp > sampleWidth) Read(out, bpp - sampleWidth);
                        std::copy_n(shared, sampleWidth, out + bpp - sampleWidth);
                    }
                    break;
                case 4:
                    Read(shared, sampleWidth);
                    Runs(out, left, count, shared);
                    break;
                default: code = errBadFile; break;
            }
        } while (left != 0 && code == noError);
    }
};

// Packet-like byte streams, right and wrong: sensible headers with few items
// most of the time, any word now and then, small repeat counts, and files
// cut short or recorded shorter than they are.
struct RandomRows {
    std::mt19937 random;
    explicit RandomRows(uint32_t seed) : random(seed) {}
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(random() % n); }

    void Packet(Bytes& file, int sampleWidth, int bpp) {
        const uint32_t pick = Below(100);
        uint32_t type = pick < 6 ? 0 : pick < 94 ? 1 + (pick - 6) / 22 : 5 + Below(11);
        const uint32_t count = Below(8) == 0 ? Below(16) : Below(4);
        if (Below(50) == 0) {
            Append16(file, static_cast<uint16_t>(random()));
            return;
        }
        Append16(file, static_cast<uint16_t>((type << 12) | count));
        const uint32_t items = count + 1;
        auto bytes = [&](int n) {
            for (int i = 0; i < n; ++i) file.push_back(static_cast<uint8_t>(random()));
        };
        auto repeat = [&] {
            const uint32_t r = Below(10) == 0 ? Below(40) : Below(3);
            file.push_back(static_cast<uint8_t>(r));
            if (sampleWidth == 2) file.push_back(0);
        };
        switch (type) {
            case 1: bytes(static_cast<int>(items) * bpp); break;
            case 2:
                for (uint32_t i = 0; i < items; ++i) repeat(), bytes(bpp);
                break;
            case 3: bytes(sampleWidth + static_cast<int>(items) * (bpp - sampleWidth)); break;
            case 4:
                bytes(sampleWidth);
                for (uint32_t i = 0; i < items; ++i) repeat(), bytes(bpp - sampleWidth);
                break;
            default: break;
        }
    }
};

TEST(DecodeEncodedRow, AgreesWithReadByReadDecodingOnAnyBytes) {
    static constexpr int32_t kBlockSizes[] = {1, 2, 3, 7, 16, 64, 1024};
    static constexpr int32_t kWindows[] = {packetWindowBytes, 400, 170};  // any packet here fits 170
    RandomRows gen(12);
    int64_t decoded = 0;
    int64_t failed = 0;
    for (int trial = 0; trial < 1500; ++trial) {
        const int planes = 1 + static_cast<int>(gen.Below(4));
        const bool wide = gen.Below(2) == 1;
        const int sampleWidth = wide ? 2 : 1;
        const int bpp = planes * sampleWidth;
        const int32_t blockSize = kBlockSizes[gen.Below(7)];
        const auto rowBytes = static_cast<uint32_t>(bpp * (1 + static_cast<int>(gen.Below(12))));
        const size_t start = gen.Below(2) == 0 ? gen.Below(40) : 512 + gen.Below(1600);

        Bytes file(start);
        for (auto& b : file) b = static_cast<uint8_t>(gen.random());
        if (gen.Below(3) != 0) {
            // Honest rows, some of them after a block end, then a few bytes
            // changed now and then.
            PacketWriter writer(file, planes, wide, static_cast<uint32_t>(blockSize));
            const int pixels = static_cast<int>(rowBytes) / bpp;
            for (int r = 0; r < 3; ++r) {
                std::vector<uint16_t> row(static_cast<size_t>(pixels * planes));
                for (size_t i = 0; i < row.size(); ++i)
                    row[i] = i >= static_cast<size_t>(planes) && gen.Below(2) == 0
                                 ? row[i - static_cast<size_t>(planes)]
                                 : static_cast<uint16_t>(gen.Below(wide ? 4096 : 256));
                if (gen.Below(4) == 0) writer.BlockEnd();
                writer.EncodeRow(row);
            }
            for (uint32_t flips = gen.Below(4) == 0 ? 1 + gen.Below(3) : 0; flips > 0; --flips)
                file[start + gen.Below(static_cast<uint32_t>(file.size() - start))] = static_cast<uint8_t>(gen.random());
        } else {
            const int packets = 1 + static_cast<int>(gen.Below(40));
            for (int i = 0; i < packets; ++i) gen.Packet(file, sampleWidth, bpp);
        }
        // Cut short now and then, recorded as shorter than it is, or as
        // longer (a kept record of a file that has since shrunk).
        if (gen.Below(3) == 0) file.resize(start + gen.Below(static_cast<uint32_t>(file.size() - start + 1)));
        const uint32_t record = gen.Below(6);
        const int64_t fileSize = record == 0   ? static_cast<int64_t>(start + gen.Below(static_cast<uint32_t>(file.size() - start + 1)))
                                 : record == 1 ? static_cast<int64_t>(file.size() + 1 + gen.Below(3000))
                                               : static_cast<int64_t>(file.size());
        // Read by read, a read past the file's real end fails as one past the
        // recorded size does: with -39, taking nothing.
        const int64_t readable = std::min<int64_t>(fileSize, static_cast<int64_t>(file.size()));

        for (int32_t windowBytes : kWindows) {
            const RowSetup setup = RowAt(planes, wide, rowBytes, start, blockSize);
            const auto bytes = [&](PacketWriter& w) { w.Raw(std::span(file).subspan(start)); };
            RowDecoder decoder(setup, bytes, windowBytes);
            decoder.host().info()->fileSize = fileSize;
            // The same rows narrowed as they are decoded, for 12-bit files.
            RowDecoder narrowing(setup, bytes, windowBytes);
            narrowing.host().info()->fileSize = fileSize;
            const uint32_t narrowBytes = wide ? rowBytes / 2 : rowBytes;
            Reference reference{file, readable, sampleWidth, bpp, blockSize, static_cast<int64_t>(start)};
            const std::string where = "trial " + std::to_string(trial) + ", window " + std::to_string(windowBytes);
            // Three rows in a row, as a tile's rows follow one another.
            for (int r = 0; r < 3 && reference.code == noError; ++r) {
                Bytes expected(rowBytes, kUnwritten);
                reference.Row(expected.data(), rowBytes);
                decoder.row.assign(rowBytes, kUnwritten);
                ASSERT_EQ(decoder.Decode(), reference.code) << where << ", row " << r;
                ASSERT_EQ(decoder.position(), reference.position) << where << ", row " << r;
                narrowing.row.assign(narrowBytes, kUnwritten);
                ASSERT_EQ(narrowing.Decode(true), reference.code) << where << ", row " << r << " narrowed";
                ASSERT_EQ(narrowing.position(), reference.position) << where << ", row " << r << " narrowed";
                if (reference.code == noError) {
                    ASSERT_EQ(decoder.row, expected) << where << ", row " << r;
                    Bytes narrowed = expected;
                    if (wide) {
                        narrowed.resize(narrowBytes);
                        NarrowSamples(static_cast<int32_t>(narrowBytes), expected.data(), narrowed.data());
                    }
                    ASSERT_EQ(narrowing.row, narrowed) << where << ", row " << r << " narrowed";
                    ++decoded;
                } else {
                    ++failed;
                }
            }
        }
    }
    // The streams must exercise both outcomes, not only failures.
    EXPECT_GT(decoded, 1000);
    EXPECT_GT(failed, 1000);
}

TEST(NarrowSamples, TheMappingTable) {
    const std::vector<std::pair<uint16_t, uint8_t>> table = {
        {0, 0},      {7, 0},      {8, 1},      {15, 1},   {16, 2},   {1000, 125}, {2047, 255},
        {2048, 255}, {3000, 255}, {3071, 255}, {3072, 0}, {4095, 0}, {4096, 0},   {65535, 0}};
    Bytes words;
    for (const auto& [w, b] : table) pxr::testkit::Append16(words, w);
    Bytes out(table.size() + 1, 0xEE);
    NarrowSamples(static_cast<int32_t>(table.size()), words.data(), out.data());
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(out[i], table[i].second) << "word " << table[i].first;
        EXPECT_EQ(out[i], pxr::testkit::ExpectedSample(table[i].first, true)) << "the test kit agrees";
    }
    EXPECT_EQ(out.back(), 0xEE) << "no byte past the count";
    out[0] = 0xEE;
    NarrowSamples(0, words.data(), out.data());
    EXPECT_EQ(out[0], 0xEE) << "a count of 0 writes nothing";
}

// Every 16-bit word against the test kit's own reckoning.
TEST(NarrowSamples, AgreesWithTheReferenceOnEveryWord) {
    Bytes words;
    for (uint32_t w = 0; w <= 0xFFFF; ++w) pxr::testkit::Append16(words, static_cast<uint16_t>(w));
    Bytes out(0x10000);
    NarrowSamples(0x10000, words.data(), out.data());
    for (uint32_t w = 0; w <= 0xFFFF; ++w)
        ASSERT_EQ(out[w], pxr::testkit::ExpectedSample(static_cast<uint16_t>(w), true)) << w;
}

}  // namespace
