// Writes one of the Pixar files that the Windows and the native pxr must
// read alike.
//
//   pxr-make-cross-samples CASE OUT.pxr
#include <cstdio>
#include <cstring>
#include <fstream>

#include "PixarEncoder.h"

namespace {

using pxr::testkit::EncodeOptions;

struct Case {
    const char* name;
    int32_t width, height, planes;
    bool wide;
    EncodeOptions options;
};

EncodeOptions Layout(bool encoded, int32_t tileWidth, int32_t tileHeight) {
    EncodeOptions options;
    options.encoded = encoded;
    options.tileWidth = tileWidth;
    options.tileHeight = tileHeight;
    return options;
}

EncodeOptions WithBlockEnds(EncodeOptions options, int everyRows) {
    options.blockEndEveryRows = everyRows;
    return options;
}

EncodeOptions Reversed(EncodeOptions options) {
    options.reverseTiles = true;
    return options;
}

// Every channel count, both sample widths, plain and encoded rows, and
// tiles that do not divide the picture.
const Case kCases[] = {
    {"gray8_plain", 37, 23, 1, false, Layout(false, 16, 16)},
    {"grayalpha12_encoded", 50, 41, 2, true, Layout(true, 32, 32)},
    {"rgb12_block_ends", 130, 70, 3, true, WithBlockEnds(Layout(true, 64, 64), 5)},
    {"rgba8_reversed_tiles", 65, 33, 4, false, Reversed(Layout(true, 24, 16))},
    // 12-bit gray and RGBA too, for the comparisons that keep the depth.
    {"gray12_plain", 33, 19, 1, true, Layout(false, 16, 8)},
    {"rgba12_encoded", 41, 27, 4, true, Layout(true, 32, 16)},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pxr-make-cross-samples CASE OUT.pxr\n");
        return 2;
    }
    for (const Case& c : kCases) {
        if (std::strcmp(c.name, argv[1]) != 0) continue;
        const auto picture = pxr::testkit::MakeTestPicture(c.width, c.height, c.planes, c.wide);
        const auto file = pxr::testkit::EncodePicture(picture, c.options);
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
        out.close();
        if (!out) {
            std::fprintf(stderr, "pxr-make-cross-samples: cannot write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "pxr-make-cross-samples: no case named %s\n", argv[1]);
    return 2;
}
