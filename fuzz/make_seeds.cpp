// Writes a fuzzer's seed corpus: make_seeds read|save|pnm DIR.
// Read seeds are Pixar files from the test encoder: every storage, both
// sample widths, one to four channels, every packet type, block sizes that
// make the block rule bite, several tile layouts, and a few broken ones.
// Save seeds are SavePlans covering both routes, the host's disturbances
// and some selector scripts. Netpbm seeds are the converter's inputs of
// every kind.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PixarEncoder.h"
#include "SavePlan.h"
#include "pxr/FaultInjector.h"

namespace {

namespace fs = std::filesystem;
using pxr::testkit::Bytes;

// Raised by Save for each seed, whichever kind is made, and printed at the end of main.
int written = 0;

// Replaces a file of the same name, so two seeds with one name would leave one file yet count
// twice. A failed open also leaves the stream in error, so the one test after the write catches
// it; the program then ends with status 1.
void Save(const fs::path& dir, const std::string& name, const Bytes& bytes) {
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "make_seeds: cannot write %s\n", (dir / name).string().c_str());
        std::exit(1);
    }
    ++written;
}

// Makes 64 well-formed files (four layouts, four channel counts, four storages), then 12 of single
// packet types, one with a huge claimed size and four broken ones.
void ReadSeeds(const fs::path& dir) {
    using namespace pxr::testkit;
    struct Layout {
        const char* name;
        int32_t width, height, tileWidth, tileHeight;
        uint16_t blockSize;
        int blockEndEveryRows;
        bool reverseTiles, fullBottomTiles;
    };
    const Layout layouts[] = {
        {"single", 19, 11, 0, 0, 1024, 0, false, false},
        {"tiles", 23, 17, 8, 6, 64, 3, false, false},
        {"tiles-reversed", 23, 17, 10, 5, 7, 0, true, true},
        {"block1", 9, 5, 4, 4, 1, 1, false, false},
    };
    for (const Layout& layout : layouts) {
        for (int planes = 1; planes <= 4; ++planes) {
            for (int storage = 0; storage <= 3; ++storage) {
                // The storage number is two bits: bit 0 picks the wide samples, bit 1 turns
                // packets off. So 0 is 8-bit encoded, 1 is 12-bit encoded, 2 is 8-bit plain and 3
                // is 12-bit plain.
                const bool wide = (storage & 1) != 0;
                const bool encoded = (storage & 2) == 0;
                // The picture's seed differs for each pair of channel count and storage, from 1 *
                // 7 + 0 = 7 to 4 * 7 + 3 = 31, and repeats from one layout to the next.
                const Picture picture =
                    MakeTestPicture(layout.width, layout.height, planes, wide, static_cast<uint32_t>(planes * 7 + storage));
                EncodeOptions options;
                options.encoded = encoded;
                options.tileWidth = layout.tileWidth;
                options.tileHeight = layout.tileHeight;
                options.blockSize = layout.blockSize;
                // Ends of blocks are packets, so plain storage asks for none whatever the layout
                // says.
                options.blockEndEveryRows = encoded ? layout.blockEndEveryRows : 0;
                options.reverseTiles = layout.reverseTiles;
                options.fullBottomTiles = layout.fullBottomTiles;
                options.outside = 0x7F;
                const EncodedFile file = EncodePicture(picture, options);
                // For example, tiles-c3-s1.pxr is the tiled layout with three channels, 12-bit and
                // encoded.
                Save(dir, std::string(layout.name) + "-c" + std::to_string(planes) + "-s" + std::to_string(storage) + ".pxr",
                     file.bytes);
            }
        }
    }

    // Each packet type on its own, 8-bit and 12-bit, three channels, so the
    // fuzzer starts from every branch of the decoder.
    for (bool wide : {false, true}) {
        // The picture is one row of eight pixels in a single tile, so the table needs just one
        // entry.
        Header header;
        header.height = 1;
        header.width = 8;
        header.tileHeight = 1;
        header.tileWidth = 8;
        header.channelMask = ChannelMaskFor(3);
        header.storage = StorageFor(wide, true);
        header.blockSize = 16;
        for (uint32_t type = 0; type <= 5; ++type) {
            Bytes bytes = HeaderFile(header, kHeaderSize);
            // The entry points at the end of the header, where the writer's packets start. The two
            // must stay the same value.
            SetTileEntry(bytes, 0, kHeaderSize);
            PacketWriter writer(bytes, 3, wide, header.blockSize);
            // Eight pixels of three samples, 24 in all, fill the row exactly.
            const std::vector<uint16_t> pixels = {10, 20, 30, 40, 50, 60, 70, 80, 90, 15, 25, 35,
                                                  11, 21, 31, 41, 51, 61, 71, 81, 91, 16, 26, 36};
            std::vector<PacketWriter::Run> runs = {{3, {1, 2, 3}}, {3, {4, 5, 6}}};
            switch (type) {
                // The end of the block comes first and a pixel packet follows, so the decoder has
                // to go on past it to fill the row.
                case 0: writer.BlockEnd().Pixels(pixels); break;
                case 1: writer.Pixels(pixels); break;
                case 2: writer.Runs(runs); break;
                case 3: writer.PixelsSharedLast(9, pixels); break;
                case 4: writer.RunsSharedLast(9, runs); break;
                default: writer.Header(type, 1).Word(0); break;  // refused type
            }
            Save(dir, "packet" + std::to_string(type) + (wide ? "-12bit" : "-8bit") + ".pxr", bytes);
        }
    }

    // A few hundred bytes that claim the largest picture: runs make its rows
    // cheap, and the file ends long before the picture does.
    {
        // 32767 is the most a signed 16-bit field can hold. With four channels the claim is 32767
        // * 32767 * 4 = 4294705156 samples, just under 2^32 and far beyond a signed 32-bit count.
        // One tile covers it all, so the table stays at one entry.
        Header header;
        header.height = 32767;
        header.width = 32767;
        header.tileHeight = 32767;
        header.tileWidth = 32767;
        header.channelMask = ChannelMaskFor(4);
        header.storage = StorageFor(true, true);
        header.blockSize = 1024;
        // The one entry, then the data right after it.
        Bytes bytes = HeaderFile(header, TileEntryOffset(1));
        SetTileEntry(bytes, 0, static_cast<uint32_t>(TileEntryOffset(1)));
        PacketWriter writer(bytes, 4, true, header.blockSize);
        // Only eight rows of the 32767 have data, each from a single run packet.
        for (int row = 0; row < 8; ++row) {
            std::vector<PacketWriter::Run> runs(1, {32766, {1000, 2000, 3000, 4000}});
            writer.RunsSharedLast(4095, runs);
        }
        Save(dir, "huge-claim.pxr", bytes);
    }

    // Broken headers and tables, one of each kind.
    {
        // Tiles of 30 x 20 in a picture of 30 x 40 make two tiles, one above the other, so two
        // table entries are set.
        Header header;
        header.height = 40;
        header.width = 30;
        header.tileHeight = 20;
        header.tileWidth = 30;
        header.storage = StorageFor(false, false);
        Bytes bytes = HeaderFile(header, 700);
        SetTileEntry(bytes, 0, 900);  // beyond the end
        // This one starts inside the 700 bytes but has only 100 after it, where a plain 8-bit tile
        // of 30 x 20 needs at least 600.
        SetTileEntry(bytes, 1, 600);
        Save(dir, "bad-offset.pxr", bytes);
        // Ends one byte before the tile table would start.
        Save(dir, "short-header.pxr", Bytes(bytes.begin(), bytes.begin() + pixarTileTableOffset - 1));
        // Ends inside the first entry: its offset is there, its byte count is not.
        Save(dir, "table-cut.pxr",
             Bytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(TileEntryOffset(0) + pixarTileByteCountOffset)));
        // A copy with only its first byte changed, so the rest of the header is still well formed.
        Bytes magic = bytes;
        magic[0] = 0x81;
        Save(dir, "bad-magic.pxr", magic);
    }
}

// Collects named plans in a list and writes them together at the end, each as the bytes its Encode
// gives.
void SaveSeeds(const fs::path& dir) {
    using pxr::FaultPoint;
    using pxr::fuzz::SavePlan;
    namespace f = pxr::fuzz;
    const std::vector<uint8_t> pixels = {3, 141, 59, 26, 53, 58, 97, 93, 23, 84, 62, 64, 33, 83, 27, 95};
    // Every plan starts here with the same sixteen pixel bytes, whatever its size. The channel
    // count is set from the plane count, so the two agree unless a caller changes one afterwards.
    auto plan = [&](uint8_t route, int16_t width, int16_t height, int16_t mode, int16_t planeCount) {
        SavePlan p;
        p.route = route;
        p.width = width;
        p.height = height;
        p.colorMode = mode;
        p.planeCount = planeCount;
        p.channels = static_cast<uint8_t>(planeCount);
        p.pixels = pixels;
        return p;
    };
    std::vector<std::pair<std::string, SavePlan>> plans;
    // Plain saves through both routes, the channel limits and band sizes.
    for (int channels = 1; channels <= 4; ++channels) {
        // Mode 1 goes with one or two channels and mode 3 with three or four; the seeds after the
        // loop break that pairing.
        plans.emplace_back("driver-c" + std::to_string(channels),
                           plan(f::routeSavePicture, 37, 23, channels <= 2 ? 1 : 3, static_cast<int16_t>(channels)));
        plans.emplace_back("hand-c" + std::to_string(channels),
                           plan(f::routeByHand, 37, 23, channels <= 2 ? 1 : 3, static_cast<int16_t>(channels)));
    }
    plans.emplace_back("hand-bands", plan(f::routeByHand, 1000, 50, 3, 3));
    plans.emplace_back("hand-wide-row", plan(f::routeByHand, 20000, 3, 3, 4));
    // From here on one thing is out of the ordinary in each plan: mode 1 with three planes, seven
    // planes, mode 2, no rows, no planes, a negative width.
    plans.emplace_back("hand-gray-3", plan(f::routeByHand, 16, 9, 1, 3));
    plans.emplace_back("hand-rgb-7", plan(f::routeByHand, 16, 9, 3, 7));
    plans.emplace_back("hand-mode-2", plan(f::routeByHand, 16, 9, 2, 3));
    plans.emplace_back("hand-zero-rows", plan(f::routeByHand, 16, 0, 3, 3));
    plans.emplace_back("hand-no-planes", plan(f::routeByHand, 16, 9, 1, 0));
    plans.emplace_back("hand-negative", plan(f::routeByHand, -5, 9, 3, 3));

    // The host's disturbances in a multi-band save.
    SavePlan base = plan(f::routeByHand, 1000, 50, 3, 3);
    // Each disturbance starts again from a fresh copy of base, so that none carries over into the
    // next plan. Leaving out a reset would mix two of them in one seed.
    SavePlan p = base;
    p.cancelAtAbort = 2;
    plans.emplace_back("cancel", p);
    p = base;
    p.clearAtAdvance = 1;
    plans.emplace_back("clear", p);
    p = base;
    p.failAtAdvance = 2;
    p.advanceCode = -1234;
    plans.emplace_back("advance-fails", p);
    // Goes by kPoints, so a fault point added to the injector gets a seed without a change here.
    // The point's name makes the file name, so names must differ.
    for (int point = 0; point < pxr::FaultInjector::kPoints; ++point) {
        p = base;
        p.faultMode = f::faultNthOfPoint;
        p.faultPoint = static_cast<uint8_t>(point);
        p.faultNth = 2;
        plans.emplace_back(std::string("fault-") + pxr::FaultPointName(static_cast<FaultPoint>(point)), p);
    }
    p = base;
    p.faultMode = f::faultFromNthOfPoint;
    p.faultPoint = static_cast<uint8_t>(FaultPoint::Write);
    p.faultNth = 30;
    plans.emplace_back("fault-writes-from-30", p);
    p = base;
    p.route = f::routeSavePicture;
    p.faultMode = f::faultAtTotal;
    p.faultNth = 40;
    plans.emplace_back("driver-fault-40", p);

    // Selector scripts: a save read back through the plug-in, continues
    // before starts, finishes twice, two saves in a row, refused selectors.
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> scripts = {
        {"save-then-read", {f::opWholeSave, f::opNewDocument, f::opReadPrepare, f::opReadStart, f::opReadContinue,
                            f::opReadFinish}},
        {"read-own-layout", {f::opOptionsStart, f::opReadStart, f::opReadContinue, f::opReadFinish}},
        {"out-of-order", {f::opWriteContinue, f::opWriteFinish, f::opOptionsPrepare, f::opOptionsStart,
                          f::opWriteStart, f::opWriteContinue, f::opWriteContinue, f::opWriteFinish,
                          f::opWriteFinish, f::opWriteContinue}},
        {"twice", {f::opWholeSave, f::opWholeSave, f::opQuiet, f::opRefused}},
        {"start-only", {f::opOptionsStart, f::opEstimate, f::opWritePrepare, f::opWriteStart}},
        {"quiet", {f::opNone, f::opQuiet, f::opQuiet, f::opRefused, f::opRefused, f::opRefused, f::opQuiet}},
    };
    // All scripts run on the same 40 x 30 plan with four channels, so these seeds differ only in
    // their selectors.
    for (const auto& [name, script] : scripts) {
        SavePlan s = plan(f::routeByHand, 40, 30, 3, 4);
        s.script = script;
        plans.emplace_back("script-" + name, s);
    }

    for (const auto& [name, savePlan] : plans) Save(dir, name + ".plan", savePlan.Encode());
}

// Netpbm files of every kind: plain and raw PBM, PGM and PPM, PAM of each
// tuple type, maxvals that scale (1, 255, 1023, 65535), comments, and a few
// broken ones.
void NetpbmSeeds(const fs::path& dir) {
    // A literal passed here ends at its first zero byte, as it becomes a std::string on the way.
    // Binary samples that may hold zeros are therefore made by raw.
    const auto text = [](const std::string& t) { return Bytes(t.begin(), t.end()); };
    // Appends exactly the given number of bytes, each 37 more than the last and wrapping at 256:
    // from 0xA5 they run 165, 202, 239, 20. The caller works out the count that fits the header.
    const auto raw = [&](const std::string& header, size_t bytes, uint8_t seed) {
        Bytes b = text(header);
        for (size_t i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(seed + i * 37));
        return b;
    };
    // The last row has no blanks between its digits, which plain PBM allows.
    Save(dir, "p1.pbm", text("P1\n# a comment\n5 3\n1 0 1 0 1\n0 1 0 1 0\n11111\n"));
    Save(dir, "p2.pgm", text("P2\n3 2\n1023\n0 511 1023\n7 8 9\n"));
    Save(dir, "p3.ppm", text("P3 2 2 255 255 0 0 0 255 0 0 0 255 9 9 9\n"));
    // Raw PBM packs eight pixels to a byte and pads each row: 13 pixels take 2 bytes, three rows
    // 6.
    Save(dir, "p4.pbm", raw("P4\n13 3\n", 6, 0xA5));
    Save(dir, "p5.pgm", raw("P5\n7 3\n255\n", 21, 3));
    Save(dir, "p5-16.pgm", raw("P5\n4 3\n65535\n", 24, 11));
    // Above maxval 255 a sample takes two bytes, so 4 * 2 * 2 = 16. The bytes ignore the maxval:
    // the second sample is 75, 112, or 19312, well over 1023.
    Save(dir, "p5-1023.pgm", raw("P5 4 2 1023\n", 16, 1));
    Save(dir, "p6.ppm", raw("P6\n5 2\n255\n", 30, 7));
    Save(dir, "p6-16.ppm", raw("P6\n3 2\n4095\n", 36, 5));
    const struct {
        const char* name;
        const char* type;
        int depth;
        int maxval;
    } pams[] = {{"gray", "GRAYSCALE", 1, 255},        {"gray-alpha", "GRAYSCALE_ALPHA", 2, 65535},
                {"rgb", "RGB", 3, 255},               {"rgba", "RGB_ALPHA", 4, 1023},
                {"bitmap", "BLACKANDWHITE", 1, 1},    {"bitmap-alpha", "BLACKANDWHITE_ALPHA", 2, 1},
                {"untyped", "", 3, 255}};
    for (const auto& pam : pams) {
        const int width = 5, height = 3;
        std::string header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                             "\nDEPTH " + std::to_string(pam.depth) + "\nMAXVAL " + std::to_string(pam.maxval) + "\n";
        // An empty type leaves the TUPLTYPE line out, so the reader has only the depth to go by.
        if (pam.type[0] != '\0') header += std::string("TUPLTYPE ") + pam.type + "\n";
        header += "ENDHDR\n";
        const size_t samples = static_cast<size_t>(width * height * pam.depth);
        Bytes b = text(header);
        for (size_t i = 0; i < samples; ++i) {
            // The remainder keeps each sample within 0 to maxval. At maxval 1023 the second sample
            // is 7919 % 1024 = 751, written high byte first as 2 and 239.
            const int v = static_cast<int>(i * 7919 % (pam.maxval + 1));
            if (pam.maxval > 255) b.push_back(static_cast<uint8_t>(v >> 8));
            b.push_back(static_cast<uint8_t>(v));
        }
        Save(dir, std::string("pam-") + pam.name + ".pam", b);
    }
    // The width is the largest signed 32-bit number, so rounding it up to whole bytes with width +
    // 7 would overflow in that type. No pixels follow.
    Save(dir, "claim-wide.pbm", text("P4\n2147483647 1\n"));
    Save(dir, "claim-tall.pgm", text("P5 1 2147483647 255\n\x01\x02"));
    // The header asks for 4 * 4 * 3 = 48 bytes and 20 follow.
    Save(dir, "cut.ppm", raw("P6\n4 4\n255\n", 20, 1));
    Save(dir, "no-endhdr.pam", text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n"));
    // Netpbm wants a maxval above zero; scaling by this one would divide by zero.
    Save(dir, "maxval-0.pgm", text("P2 1 1 0 0\n"));
}

}  // namespace

int main(int argc, char** argv) {
    // A wrong number of arguments leaves a kind that matches none of the three, so one test covers
    // both mistakes, and argv[2] is read only after it.
    const std::string kind = argc == 3 ? argv[1] : "";
    if (kind != "read" && kind != "save" && kind != "pnm") {
        std::fprintf(stderr, "usage: make_seeds read|save|pnm DIR\n");
        return 2;
    }
    const fs::path dir = argv[2];
    fs::create_directories(dir);
    if (kind == "read") ReadSeeds(dir);
    else if (kind == "save") SaveSeeds(dir);
    else NetpbmSeeds(dir);
    std::printf("make_seeds: %d %s seeds\n", written, kind.c_str());
    return 0;
}
