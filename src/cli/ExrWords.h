// The words pxr info says an OpenEXR header's numbers with, by the numbers
// the file stores (both OpenEXR codecs, the library's on Linux and
// tinyexr's in pxr.exe, number them so), and the rows a block of
// scanlines holds under each compression.
#pragma once

#include <cstdint>
#include <iterator>

namespace pxr::cli {

struct ExrCompression {
    const char* word;
    int32_t rowsPerBlock;  // of a part of scanlines
};
// By the number stored, 0 (none) to 9 (DWAB).
inline constexpr ExrCompression kExrCompressions[] = {
    {"none", 1},   {"rle", 1},  {"zips", 1},  {"zip", 16},  {"piz", 32},
    {"pxr24", 16}, {"b44", 32}, {"b44a", 32}, {"dwaa", 32}, {"dwab", 256},
};

inline const char* ExrCompressionWord(int stored) {
    return stored >= 0 && stored < static_cast<int>(std::size(kExrCompressions)) ? kExrCompressions[stored].word
                                                                                  : "unknown";
}
// 1 for a number no compression has.
inline int32_t ExrRowsPerBlock(int stored) {
    return stored >= 0 && stored < static_cast<int>(std::size(kExrCompressions)) ? kExrCompressions[stored].rowsPerBlock
                                                                                  : 1;
}
// A channel's type: 0 uint, 1 half, 2 float.
inline const char* ExrPixelTypeWord(int stored) {
    static constexpr const char* kWords[] = {"uint", "half", "float"};
    return stored >= 0 && stored < static_cast<int>(std::size(kWords)) ? kWords[stored] : "unknown";
}
// A part's line order: 0 increasing, 1 decreasing, 2 random.
inline const char* ExrLineOrderWord(int stored) {
    static constexpr const char* kWords[] = {"increasing y", "decreasing y", "random y"};
    return stored >= 0 && stored < static_cast<int>(std::size(kWords)) ? kWords[stored] : "unknown";
}

}  // namespace pxr::cli
