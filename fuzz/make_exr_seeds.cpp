// Writes the OpenEXR harness's seeds with OpenEXR's own library: small
// pictures of every layout pxr reads or refuses (scanlines of each
// compression and sample type, tiles with and without levels, windows that
// differ, luminance/chroma, several parts, deep data): make_exr_seeds DIR.
#include <ImfRgbaFile.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ExrFixture.h"

namespace {

namespace fs = std::filesystem;

using pxr::testkit::ExrChannels;
using pxr::testkit::ExrPart;

// A seed's part: 12 x 8 pixels, the harness's runs short.
ExrPart Seed(const std::string& channels, Imf::PixelType type = Imf::HALF) {
    ExrPart part = pxr::testkit::ExrPartOf(ExrChannels(channels, type));
    // OpenEXR windows hold their last pixel too, so a maximum of {11, 7} gives 12 columns and 8
    // rows. Both windows start out equal; a seed that wants them to differ sets them afterwards.
    part.data = part.display = {{0, 0}, {11, 7}};
    return part;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_exr_seeds DIR\n");
        return 2;
    }
    const fs::path dir = argv[1];
    fs::create_directories(dir);
    int written = 0;
    const auto save = [&](const std::string& name, const std::vector<ExrPart>& parts) {
        pxr::testkit::WriteExrParts(dir / name, parts);
        ++written;
    };
    const Imf::Compression compressions[] = {Imf::NO_COMPRESSION, Imf::RLE_COMPRESSION, Imf::ZIPS_COMPRESSION,
                                             Imf::ZIP_COMPRESSION, Imf::PIZ_COMPRESSION, Imf::PXR24_COMPRESSION,
                                             Imf::B44_COMPRESSION, Imf::B44A_COMPRESSION, Imf::DWAA_COMPRESSION,
                                             Imf::DWAB_COMPRESSION};
    // The file is named by the enum's number, so each compression gets a seed of its own and none
    // overwrites another.
    for (const Imf::Compression c : compressions) {
        ExrPart p = Seed("BGR");
        p.compression = c;
        save("rgb-" + std::to_string(static_cast<int>(c)) + ".exr", {p});
    }
    save("rgba-float.exr", {Seed("ABGR", Imf::FLOAT)});
    save("ya-uint.exr", {Seed("AY", Imf::UINT)});
    // Tiles of 5 x 5 over 12 x 8 pixels make three columns and two rows, the last column 2 wide
    // and the last row 3 high. The same part is saved three times, with only its levels changed.
    ExrPart tiles = Seed("BGR");
    tiles.tileWidth = tiles.tileHeight = 5;
    save("tiles.exr", {tiles});
    tiles.levels = Imf::MIPMAP_LEVELS;
    save("mipmap.exr", {tiles});
    tiles.levels = Imf::RIPMAP_LEVELS;
    save("ripmap.exr", {tiles});
    ExrPart windows = Seed("BGR");
    // The data is 18 x 8, from x = -3 to 14 and y = 2 to 9, in a display of 10 x 12. It sticks out
    // on the left and right and leaves rows 0, 1, 10 and 11 without data.
    windows.data = {{-3, 2}, {14, 9}};
    windows.display = {{0, 0}, {9, 11}};
    save("windows.exr", {windows});
    ExrPart layers = Seed("");
    layers.channels = {{"B"}, {"G"}, {"R"}, {"Z"}, {"diffuse.B"}, {"diffuse.R"}};
    // OpenEXR wants a distinct name for every part of a file with several.
    layers.name = "beauty";
    ExrPart deep = Seed("Z", Imf::FLOAT);
    deep.deep = true;
    // OpenEXR takes deep scanlines only uncompressed or with RLE or ZIPS.
    deep.compression = Imf::ZIPS_COMPRESSION;
    deep.name = "deep";
    save("parts.exr", {layers, deep});
    save("deep.exr", {deep});
    {
        // This picture goes through the RGBA interface and not through save, so it is counted by
        // hand. The block closes the file before the total is printed.
        std::vector<Imf::Rgba> pixels(12 * 8, Imf::Rgba(0.25f, 0.5f, 0.75f, 1.0f));
        Imf::RgbaOutputFile out((dir / "yc.exr").c_str(), 12, 8, Imf::WRITE_YCA);
        out.setFrameBuffer(pixels.data(), 1, 12);
        out.writePixels(8);
        ++written;
    }
    std::printf("make_exr_seeds: %d seeds\n", written);
    return 0;
}
