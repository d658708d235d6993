// What a file is, told from its first bytes rather than its name: so that a
// pipe, which has no name, and a misnamed file are read for what they are,
// and a picture of a format no client reads is named in the message.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pxr::client {

enum class Sniffed {
    unknown,  // nothing known starts so
    pixar,
    png,
    netpbm,   // P1 to P7: PBM, PGM, PPM (plain or raw) and PAM
    exr,      // OpenEXR
    other,    // a known format that no client reads
};

struct FileKind {
    Sniffed kind = Sniffed::unknown;
    // "a PNG file", "a PGM file", "a GIF file", "a zip archive"; empty when
    // unknown.
    const char* what = "";
};

// Enough of the start of a file for every magic number below.
constexpr size_t kSniffBytes = 16;

FileKind SniffFormat(const uint8_t* bytes, size_t count);

}  // namespace pxr::client
