// The table of Pixar files every reader is tested on, built by the test
// encoder: readable ones across storage, sample width, channel count and
// tile layout, each with the picture a reader must deliver; and malformed
// ones, each with the code a reader must refuse it with. The C++ read tests
// and the Python package's tests (through pxr-make-test-files) share it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "PixarEncoder.h"

namespace pxr::testkit {

struct MadeFile {
    Bytes bytes;
    Picture picture;          // what a readable file holds; empty for a malformed one
    int32_t tilesAcross = 0;  // of a readable file
};

struct FileCase {
    std::string name;
    int16_t code = 0;  // 0: readable; otherwise the code a read is refused with
    std::function<MadeFile()> make;
};

// Readable files first, then malformed ones; names are unique.
const std::vector<FileCase>& FileCases();
std::vector<FileCase> ReadableFileCases();
std::vector<FileCase> MalformedFileCases();

}  // namespace pxr::testkit
