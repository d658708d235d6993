// Writes a sample Pixar picture for demos: 640 x 480 RGB, 12-bit samples,
// packet-encoded in 64 x 64 tiles. Usage: pxr-make-sample OUT.pxr
// With --column-tiles SIDE, a picture whose one tile row is all of it.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "PixarEncoder.h"

namespace {

using pxr::testkit::Picture;

// 12-bit samples as the reader maps them: 0..2047 give 0..255.
uint16_t Level(double v) { return static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, 1.0) * 2047.0)); }

Picture MakeSample() {
    constexpr int kWidth = 640, kHeight = 480;
    Picture picture(kWidth, kHeight, 3, true);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // A dusk sky: deep blue at the top, warm towards the horizon.
            const double t = static_cast<double>(y) / kHeight;
            double r = 0.10 + 0.85 * t, g = 0.15 + 0.45 * t, b = 0.55 - 0.25 * t;

            // A sun, flat-coloured so that it encodes as runs.
            const double dx = x - 470.0, dy = y - 250.0;
            if (dx * dx + dy * dy < 70.0 * 70.0) r = 1.0, g = 0.85, b = 0.35;

            // Hills: a flat green whose shade steps with the distance.
            const double hill = 330.0 + 40.0 * std::sin(x / 70.0) + 20.0 * std::sin(x / 23.0 + 1.0);
            if (y > hill) {
                const int step = static_cast<int>((y - hill) / 24.0);
                r = 0.10 + 0.03 * step, g = 0.35 + 0.05 * step, b = 0.15;
            }

            // A sign in the corner: a white frame around a checker board.
            if (x >= 40 && x < 200 && y >= 40 && y < 160) {
                const bool frame = x < 48 || x >= 192 || y < 48 || y >= 152;
                const bool check = ((x - 48) / 16 + (y - 48) / 16) % 2 == 0;
                const double v = frame ? 1.0 : (check ? 0.9 : 0.2);
                r = g = b = v;
            }
            picture.at(x, y, 0) = Level(r);
            picture.at(x, y, 1) = Level(g);
            picture.at(x, y, 2) = Level(b);
        }
    }
    return picture;
}

bool WriteFile(const std::string& path, const pxr::testkit::Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) std::cerr << "pxr-make-sample: cannot write " << path << "\n";
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("pxr-make-sample - writes a sample Pixar picture: 640 x 480 RGB, 12-bit samples, packet-encoded "
                 "in 64 x 64 tiles",
                 "pxr-make-sample");
    app.allow_windows_style_options(false);
    std::string path;
    app.add_option("OUT", path, "the file to write (\"--\" before a name that starts with \"-\")")->required();
    int side = 0;
    int planes = 3;
    app.add_option("--column-tiles", side,
                   "instead, a SIDE x SIDE 8-bit picture in one-column tiles as tall as the picture, all one tile "
                   "(a file of a few hundred kilobytes whose one tile row is the whole picture)")
        ->check(CLI::Range(2, 65535));
    app.add_option("--channels", planes, "channels of the --column-tiles picture")->check(CLI::Range(1, 4));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help to stdout, a usage error to stderr with status 2; no file.
        if (app.exit(e) == 0) return 0;
        return 2;
    }
    if (side > 0) {
        const pxr::testkit::Bytes bytes = pxr::testkit::ColumnTilesFile(side, planes);
        if (!WriteFile(path, bytes)) return 1;
        std::cout << path << ": " << side << " x " << side << ", " << planes
                  << " channel(s), 8-bit, packet-encoded, one-column tiles, " << bytes.size() << " bytes\n";
        return 0;
    }
    pxr::testkit::EncodeOptions options;
    options.tileWidth = 64;
    options.tileHeight = 64;
    const auto file = pxr::testkit::EncodePicture(MakeSample(), options);

    if (!WriteFile(path, file.bytes)) return 1;
    std::cout << path << ": 640 x 480 RGB, 12-bit, packet-encoded, 64 x 64 tiles, " << file.bytes.size() << " bytes\n";
    return 0;
}
