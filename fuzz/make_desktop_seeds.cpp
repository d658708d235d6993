// Writes the seeds of the desktop loaders' harnesses: make_desktop_seeds
// KIND DIR, KIND pixbuf or qt. Each seed is a Pixar file from the
// test encoder (8-bit and 12-bit, one to four channels, plain and
// packet-encoded, several tilings, one cut short) followed by the bytes
// that tell its harness how to give it (fuzz_pixbuf.cpp, fuzz_qt.cpp):
// whole and in pieces, at the picture's size, at smaller and larger ones,
// and for the size alone.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PixarEncoder.h"

namespace {

namespace fs = std::filesystem;
using pxr::testkit::Bytes;

int written = 0;

void Save(const fs::path& dir, const std::string& name, Bytes bytes, const std::vector<uint8_t>& how) {
    // The harnesses read their controls from the end, the last byte first.
    bytes.insert(bytes.end(), how.rbegin(), how.rend());
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "make_desktop_seeds: cannot write %s\n", (dir / name).string().c_str());
        std::exit(1);
    }
    ++written;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string kind = argc == 3 ? argv[1] : "";
    if (kind != "pixbuf" && kind != "qt") {
        std::fprintf(stderr, "usage: make_desktop_seeds pixbuf|qt DIR\n");
        return 2;
    }
    const fs::path dir = argv[2];
    fs::create_directories(dir);
    using namespace pxr::testkit;
    struct Layout {
        const char* name;
        int32_t width, height, planes;
        bool wide, encoded;
        int32_t tileWidth, tileHeight;
    };
    const Layout layouts[] = {
        {"gray", 19, 11, 1, false, false, 0, 0},
        {"graya-tiles", 23, 17, 2, false, true, 8, 6},
        {"rgb12-tiles", 30, 20, 3, true, true, 7, 20},
        {"rgba-plain-tiles", 17, 9, 4, false, false, 5, 4},
        {"rgba12-columns", 12, 40, 4, true, false, 1, 40},
    };
    std::vector<std::pair<std::string, Bytes>> files;
    for (const Layout& l : layouts) {
        EncodeOptions options;
        options.encoded = l.encoded;
        options.tileWidth = l.tileWidth;
        options.tileHeight = l.tileHeight;
        files.emplace_back(l.name, EncodePicture(MakeTestPicture(l.width, l.height, l.planes, l.wide, 5), options).bytes);
    }
    files.emplace_back("columns", ColumnTilesFile(64, 3));
    Bytes cut = files[2].second;
    cut.resize(cut.size() * 2 / 3);
    files.emplace_back("cut", cut);

    for (const auto& [name, bytes] : files) {
        if (kind == "pixbuf") {
            // How (bit 0 a file on disk; then 0 the picture's size, 1 a size
            // asked for, 2 the size alone), the width and the height asked
            // for, the seed of the pieces' sizes.
            Save(dir, name + "-stream", bytes, {0, 0, 0, 0, 0, 1, 0});
            Save(dir, name + "-disk-small", bytes, {3, 4, 0, 2, 0, 7, 1});
            Save(dir, name + "-large", bytes, {2, 200, 0, 100, 0, 3, 2});
            Save(dir, name + "-size-only", bytes, {5, 0, 0, 0, 0, 9, 0});
        } else {
            // A scaled size or none, its width and its height.
            Save(dir, name, bytes, {0, 0, 0, 0, 0});
            Save(dir, name + "-small", bytes, {1, 4, 0, 2, 0});
            Save(dir, name + "-large", bytes, {1, 100, 0, 60, 0});
        }
    }
    std::printf("make_desktop_seeds: %d seeds\n", written);
    return 0;
}
