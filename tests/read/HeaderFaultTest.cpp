// The header's faults as PixarFormat.h tells them, which the clients'
// messages name, against what the plug-in itself refuses at ReadStart: for
// every header, a fault exactly when the plug-in refuses the file.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ErrorCodes.h"
#include "PixarFormat.h"
#include "ReadHost.h"
#include "Selectors.h"

namespace {

using pxr::testkit::Header;
using readtest::ReadHost;

// One row of the table: an edit to a sound header, the file size to present it with, and the
// single fault expected. The fault has to hold for both the helper and the plug-in, since one test
// body checks the two against it.
struct FaultCase {
    std::string name;
    // Edits the baseline header in place. It is empty for the rows that test only the size or the
    // baseline itself, so it must be tested before the call: calling an empty std::function
    // throws.
    std::function<void(Header&)> change;
    PixarHeaderFault fault;
    // The file's length in bytes, which rows override only to probe the boundary at
    // pixarTileTableOffset.
    size_t size = 1024;
};

std::vector<FaultCase> FaultCases() {
    // Sets the four sides together and leaves the other fields at the baseline. BothTileSides
    // passes 20, 10, 0, 11, where both tile sides are bad, and expects the tile height to be the
    // one told.
    const auto words = [](uint16_t width, uint16_t height, uint16_t tileWidth, uint16_t tileHeight) {
        return [=](Header& h) { h.width = width, h.height = height, h.tileWidth = tileWidth, h.tileHeight = tileHeight; };
    };
    return {
        {"Sound", nullptr, pixarHeaderSound},
        {"ExactlyTheFixedPart", nullptr, pixarHeaderSound, pixarTileTableOffset},
        {"OneByteShort", nullptr, pixarFaultShortFile, pixarTileTableOffset - 1},
        {"Magic", [](Header& h) { h.magic = 59521; }, pixarFaultMagic},
        {"VersionIsNoFault", [](Header& h) { h.version = 7; }, pixarHeaderSound},
        {"HeightZero", words(20, 0, 20, 1), pixarFaultPictureSides},
        {"WidthZero", words(0, 10, 1, 10), pixarFaultPictureSides},
        {"TallerThanTheHostTakes", words(20, 40000, 20, 40000), pixarFaultPictureSides},
        {"WiderThanTheHostTakes", words(32768, 10, 1, 10), pixarFaultPictureSides},
        {"LargestSides", words(32767, 32767, 32767, 1), pixarHeaderSound},
        {"TileHeightZero", words(20, 10, 20, 0), pixarFaultTileHeight},
        {"TileTallerThanThePicture", words(20, 10, 20, 11), pixarFaultTileHeight},
        {"TileWidthZero", words(20, 10, 0, 10), pixarFaultTileWidth},
        {"TileWiderThanThePicture", words(20, 10, 21, 10), pixarFaultTileWidth},
        {"BothTileSides", words(20, 10, 0, 11), pixarFaultTileHeight},
        {"SmallTiles", words(20, 10, 7, 3), pixarHeaderSound},
        {"MaskAboveTheLowBits", [](Header& h) { h.channelMask = 16; }, pixarFaultChannelMask},
        {"MaskHighBitsDropped", [](Header& h) { h.channelMask = 31; }, pixarHeaderSound},
        {"Storage4", [](Header& h) { h.storage = 4; }, pixarFaultStorage},
        {"Storage65535", [](Header& h) { h.storage = 65535; }, pixarFaultStorage},
        {"Storage3", [](Header& h) { h.storage = 3; }, pixarHeaderSound},
        {"EncodedWithoutABlockSize", [](Header& h) { h.storage = 0, h.blockSize = 0; }, pixarFaultBlockSize},
        {"EncodedWideWithoutABlockSize", [](Header& h) { h.storage = 1, h.blockSize = 0; }, pixarFaultBlockSize},
        {"PlainWithoutABlockSize", [](Header& h) { h.storage = 2, h.blockSize = 0; }, pixarHeaderSound},
        {"EncodedOneByteBlocks", [](Header& h) { h.storage = 0, h.blockSize = 1; }, pixarHeaderSound},
        // The first fault in the order the words are told: the sides before
        // the tiles, the tiles before the mask, the mask before storage.
        {"SidesBeforeStorage", [](Header& h) { h.width = 40000, h.tileWidth = 1, h.storage = 9; }, pixarFaultPictureSides},
        {"TileBeforeMask", [](Header& h) { h.tileWidth = 0, h.channelMask = 0; }, pixarFaultTileWidth},
        {"MaskBeforeStorage", [](Header& h) { h.channelMask = 0, h.storage = 9; }, pixarFaultChannelMask},
    };
}

class HeaderFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(HeaderFaults, AFaultExactlyWhereThePlugInRefuses) {
    const FaultCase& c = GetParam();
    Header h;
    // The baseline is one tile covering a 20 x 10 picture. Fields not set here keep Header's
    // defaults, so each row's fault comes from its own edit or size.
    h.width = 20, h.height = 10, h.tileWidth = 20, h.tileHeight = 10, h.channelMask = 14;
    if (c.change) c.change(h);
    // Built with at least the whole fixed part, then cut to the row's size: OneByteShort makes
    // pixarTileTableOffset bytes and drops the last.
    pxr::testkit::Bytes bytes = pxr::testkit::HeaderFile(h, std::max<size_t>(c.size, pixarTileTableOffset));
    bytes.resize(c.size);
    EXPECT_EQ(PixarGetHeaderFault(&h, static_cast<int64_t>(c.size)), c.fault);
    // The words as a client reads them back from the file's first bytes.
    if (c.size >= pixarHeaderWordsEnd) {
        // Parsed only when the file holds all the header words, as the read would otherwise run
        // past the buffer.
        const PixarHeaderWords stored = PixarGetHeader(bytes.data());
        EXPECT_EQ(PixarGetHeaderFault(&stored, static_cast<int64_t>(c.size)), c.fault);
    }

    ReadHost host;
    host.SetFile(bytes);
    ASSERT_EQ(host.Call(selectorReadPrepare), noError);
    const int16_t start = host.Call(selectorReadStart);
    // The plug-in answers errBadFile for every kind of fault, so this checks only whether it
    // refuses; which fault it is rests on the helper checks above.
    EXPECT_EQ(start, c.fault == pixarHeaderSound ? noError : errBadFile);
    // Finish must succeed after a refused start too.
    EXPECT_EQ(host.Call(selectorReadFinish), noError);
}

// The row's name becomes part of the test's name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Headers, HeaderFaults, ::testing::ValuesIn(FaultCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
