// The one shape of a picture for the host, its clients' codecs and the PNG
// writer: its size, channels and sample width.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pxr::host {

// A picture's size. Its rows are interleaved samples in the machine's byte
// order, width * channels samples each (sample c of pixel x at sample
// x * channels + c): one byte each, or 16-bit words (the stored words of a
// 12-bit Pixar file as the deep plug-in hands them over and saves them, or
// a codec's 16-bit samples, SampleDepth.h), or a codec's 32-bit floats.
struct PictureShape {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;     // 1 gray, 2 gray+alpha, 3 RGB, 4 RGBA
    int32_t sampleBytes = 1;  // 1, 2, or 4 for floats; the plug-in takes 1 or 2
    size_t pixelBytes() const { return static_cast<size_t>(channels) * static_cast<size_t>(sampleBytes); }
    size_t rowBytes() const { return static_cast<size_t>(width) * pixelBytes(); }
    bool operator==(const PictureShape&) const = default;
};

}  // namespace pxr::host
