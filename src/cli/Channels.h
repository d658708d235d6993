// Pictures of one type written as another, as netpbm and ImageMagick do:
// gray becomes RGB by repeating the sample, RGB becomes gray by its Rec. 601
// luma (0.299 R + 0.587 G + 0.114 B, rounded half up), and alpha is dropped
// where the format holds none.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pxr::cli {

class ChannelMap {
public:
    ChannelMap(int from, int to) : from_(from), to_(to) {}
    bool changes() const { return from_ != to_; }
    int from() const { return from_; }
    // Whether an alpha channel is lost on the way.
    bool dropsAlpha() const { return (from_ == 2 || from_ == 4) && (to_ == 1 || to_ == 3); }
    // One row of width pixels, from channels at in to channels at out, of
    // samples of sampleBytes bytes (2: the machine's 16-bit words).
    void Row(const uint8_t* in, uint8_t* out, size_t width, int sampleBytes = 1) const;

private:
    int from_;
    int to_;
};

// The luma of one RGB pixel, of 8- or 16-bit samples.
inline uint8_t Luma(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<uint8_t>((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}
inline uint16_t Luma(uint16_t r, uint16_t g, uint16_t b) {
    return static_cast<uint16_t>((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}
inline float Luma(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }

}  // namespace pxr::cli
