// The files the benchmarks read, made once per run in a work directory:
// the scene stored plain with 8-bit and with 12-bit samples, packet-encoded
// with 8-bit and 12-bit samples, in small tiles plain and packet-encoded, a
// flat picture packet-encoded, all by the test encoder, and the scene as
// PAM, at its size and four times as large.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "pxr/host/Host.h"

namespace pxr::bench {

struct Fixtures {
    host::Image scene;        // what every file decodes to
    std::string plain8;       // single tile, plain 8-bit rows (the written form)
    std::string plain12;      // single tile, plain 12-bit rows
    std::string encoded;      // packet-encoded 8-bit rows in tiles
    std::string pam;          // the scene as PAM
    std::string tiled64;      // plain 8-bit rows in 64 x 64 tiles
    std::string largePam;     // the scene twice across and twice down, as PAM
    std::string encoded12;    // packet-encoded 12-bit rows in tiles (the 8-bit runs kept)
    std::string encodedSmallTiles;  // packet-encoded 8-bit rows in 64 x 64 tiles
    host::Image flat;         // one colour all over, the scene's size
    host::Image photo;        // a photograph's kind of picture, the scene's size, for PNG
    std::string photoPpm;     // it as PPM, which Pillow and pxr both read
    std::string encodedFlat;  // packet-encoded in the scene's tiles: a few runs a row
    int64_t plain8Size = 0;
    int64_t plain12Size = 0;
    int64_t encodedSize = 0;
    int64_t pamSize = 0;
    int64_t largePamSize = 0;
    int64_t encoded12Size = 0;
    int64_t encodedSmallTilesSize = 0;
    int32_t encodedTileSide = 0;
    double repeatedShare = 0;  // pixels equal to their left neighbour
    std::array<int64_t, 5> packets{};  // packets of each type in the encoded file
};

// Writes the files into dir (created if needed). On failure returns false
// and says why.
bool BuildFixtures(const std::string& dir, int32_t side, Fixtures* fixtures, std::string* why);

// The header of a PAM file as pxr writes it (P7, MAXVAL 255).
std::string PamHeader(const host::PictureShape& shape);
// The picture side by side with itself, times across and times down.
host::Image Mosaic(const host::Image& image, int times);

// Whole-file helpers.
bool WriteWholeFile(const std::string& path, const uint8_t* data, size_t size);
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes);

}  // namespace pxr::bench
