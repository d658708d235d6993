// What a file is, told from its first bytes rather than its name: so that a
// pipe, which has no name, and a misnamed file are read for what they are,
// and a picture of a format no client reads is named in the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "Formats.h"

namespace pxr::client {

struct FileKind {
    // The format pxr reads that the bytes tell (Formats.h), if any.
    std::optional<Format> format;
    // "a PNG file", "a PGM file", "a GIF file", "a zip archive"; empty when
    // unknown.
    const char* what = "";
    // Whether the bytes tell a known format, read or not.
    bool known() const { return *what != '\0'; }
};

// Enough of the start of a file for every magic number below.
constexpr size_t kSniffBytes = 16;

FileKind SniffFormat(const uint8_t* bytes, size_t count);

}  // namespace pxr::client
