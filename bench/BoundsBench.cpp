/*
 * Writes deliberately awkward inputs into the work directory, then runs the pxr program's check on
 * each as a measured child process. MeasureBounds writes all the fixtures first, since the list
 * names the small picture that must exist when the batch runs. A wrong exit status stops the run,
 * while a peak is only recorded beside its allowance for the caller to compare.
 */
#include "BoundsBench.h"

#include <zlib.h>

#include <fstream>

#include "PixarEncoder.h"
#include "Spawn.h"

namespace pxr::bench {
namespace {

namespace tk = pxr::testkit;

bool Write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// 16384 x 16384 RGB in tiles one column wide and as tall as the picture,
// every tile the same stored column: a 180 KB file whose tile row is 768 MiB.
std::string OneColumnTiles() {
    constexpr int32_t kSide = 16384;
    tk::Header header;
    header.width = header.height = header.tileHeight = kSide;
    header.tileWidth = 1;
    header.channelMask = tk::ChannelMaskFor(3);
    header.storage = tk::StorageFor(false, false);
    const size_t data = tk::TileEntryOffset(kSide);
    tk::Bytes bytes = tk::HeaderFile(header, data + size_t{3} * kSide);
    // Every entry holds the same offset, so 16384 tiles share the one stored column of 3 * 16384 =
    // 49152 bytes. Expanded, the tile row is 16384 * 49152 bytes, the 768 MiB above.
    for (int32_t t = 0; t < kSide; ++t) tk::SetTileEntry(bytes, static_cast<size_t>(t), static_cast<uint32_t>(data));
    for (size_t i = data; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    return std::string(bytes.begin(), bytes.end());
}

// A PNG whose header claims one RGB row of 200 million pixels (600 MB).
std::string OneWideRow() {
    // PNG integers are big-endian: 200000000 is 0x0BEBC200 and goes out as 0B EB C2 00.
    const auto put32 = [](std::string& s, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>(v >> shift);
    };
    std::string png = "\x89PNG\r\n\x1a\n";
    const auto chunk = [&](const char* type, const std::string& data) {
        put32(png, static_cast<uint32_t>(data.size()));
        // The length written before this counts the data alone, but a PNG chunk's CRC covers type
        // and data together, so the two are joined first.
        const std::string typed = std::string(type, 4) + data;
        png += typed;
        put32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
    };
    std::string header;
    put32(header, 200000000);
    put32(header, 1);
    // The explicit length keeps the zero bytes, at the first of which a plain C string would end.
    header += std::string("\x08\x02\x00\x00\x00", 5);
    chunk("IHDR", header);
    chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
    chunk("IEND", {});
    return png;
}

}  // namespace

bool MeasureBounds(const std::string& pxr, const std::string& work, std::vector<BoundPeak>* peaks, std::string* why) {
    const std::string column = work + "/one-column.pxr", row = work + "/one-row.png", list = work + "/list.txt",
                      small = work + "/small.pxr", verdicts = work + "/verdicts.txt";
    tk::EncodeOptions plain;
    plain.encoded = false;
    const tk::Bytes smallBytes = tk::EncodePicture(tk::MakeTestPicture(4, 4, 3, false, 1), plain).bytes;
    // 4 MB of names, each the same small file.
    const std::string name = work + "/./././././././././small.pxr\n";
    // A name is added only while it still fits, so the list stays within 4000000 bytes and ends on
    // a whole line.
    std::string names;
    while (names.size() + name.size() <= 4000000) names += name;
    if (!Write(column, OneColumnTiles()) || !Write(row, OneWideRow()) || !Write(list, names) ||
        !Write(small, std::string(smallBytes.begin(), smallBytes.end()))) {
        *why = "cannot write the bounds' fixtures in " + work;
        return false;
    }
    struct Case {
        std::vector<std::string> argv;
        int status;
        std::string what;
        int64_t allowedKiB;
    };
    const Case cases[] = {
        {{pxr, "check", column}, 0, "pxr check, 16384² RGB in one-column tiles as tall as the picture (180 KB)", 128 * 1024},
        {{pxr, "check", row}, 1, "pxr check, a PNG of one row of 200 million pixels (refused)", 128 * 1024},
        {{pxr, "check", "-q", "--files-from", list}, 0, "pxr check --files-from a 4 MB list", 32 * 1024},
    };
    for (const Case& c : cases) {
        const ChildResult child = RunMeasuredChild(c.argv, verdicts);
        // The refused PNG must end with exactly 1, so a child that ends in some other way does not
        // pass as a refusal.
        if (child.exitStatus != c.status) {
            *why = c.what + ": pxr check ended with " + std::to_string(child.exitStatus);
            return false;
        }
        peaks->push_back({c.what, child.peakRssKiB, c.allowedKiB});
    }
    return true;
}

}  // namespace pxr::bench
