/*
 * Converts rows of pixels between channel counts, for samples of 1, 2 or 4 bytes. ChannelMap::Row
 * copies the row when the counts agree and otherwise picks the sample type by its size for MapRow,
 * which does the conversion pixel by pixel.
 */
#include "Channels.h"

#include <cstring>
#include <vector>

namespace pxr::cli {

namespace {

// Full scale is 1.0 for floats and all bits set for integers: 255 or 65535.
template <typename T>
constexpr T Opaque() {
    if constexpr (sizeof(T) == 4) return T{1};
    else return static_cast<T>(~T{0});
}

// Channels are 1 gray, 2 gray and alpha, 3 RGB, 4 RGBA, with alpha last. From 4 to 2, (255, 0, 0,
// 128) becomes (76, 128); from 1 to 4, 90 becomes (90, 90, 90, 255).
template <typename T>
void MapRow(const T* in, T* out, size_t width, int from, int to) {
    const bool grayIn = from <= 2, grayOut = to <= 2;
    const bool alphaIn = from == 2 || from == 4, alphaOut = to == 2 || to == 4;
    for (size_t x = 0; x < width; ++x, in += from, out += to) {
        const T gray = grayIn ? in[0] : Luma(in[0], in[1], in[2]);
        if (grayOut) {
            out[0] = gray;
        } else if (grayIn) {
            out[0] = out[1] = out[2] = gray;
        } else {
            out[0] = in[0], out[1] = in[1], out[2] = in[2];
        }
        // A picture without alpha becomes opaque where alpha is wanted.
        if (alphaOut) out[to - 1] = alphaIn ? in[from - 1] : Opaque<T>();
    }
}

}  // namespace

void ChannelMap::Row(const uint8_t* in, uint8_t* out, size_t width, int sampleBytes) const {
    if (from_ == to_) {
        std::memcpy(out, in, width * static_cast<size_t>(from_) * static_cast<size_t>(sampleBytes));
        return;
    }
    if (sampleBytes == 1) {
        MapRow(in, out, width, from_, to_);
        return;
    }
    // 16-bit or float rows, through aligned copies.
    if (sampleBytes == 4) {
        std::vector<float> inFloats(width * static_cast<size_t>(from_)), outFloats(width * static_cast<size_t>(to_));
        std::memcpy(inFloats.data(), in, inFloats.size() * 4);
        MapRow(inFloats.data(), outFloats.data(), width, from_, to_);
        std::memcpy(out, outFloats.data(), outFloats.size() * 4);
        return;
    }
    // Any size other than 1 or 4 is taken as 16-bit words.
    std::vector<uint16_t> inWords(width * static_cast<size_t>(from_)), outWords(width * static_cast<size_t>(to_));
    std::memcpy(inWords.data(), in, inWords.size() * 2);
    MapRow(inWords.data(), outWords.data(), width, from_, to_);
    std::memcpy(out, outWords.data(), outWords.size() * 2);
}

}  // namespace pxr::cli
