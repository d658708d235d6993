#include "Channels.h"

#include <cstring>

namespace pxr::cli {

void ChannelMap::Row(const uint8_t* in, uint8_t* out, size_t width) const {
    if (from_ == to_) {
        std::memcpy(out, in, width * static_cast<size_t>(from_));
        return;
    }
    const bool grayIn = from_ <= 2, grayOut = to_ <= 2;
    const bool alphaIn = from_ == 2 || from_ == 4, alphaOut = to_ == 2 || to_ == 4;
    for (size_t x = 0; x < width; ++x, in += from_, out += to_) {
        const uint8_t gray = grayIn ? in[0] : Luma(in[0], in[1], in[2]);
        if (grayOut) {
            out[0] = gray;
        } else if (grayIn) {
            out[0] = out[1] = out[2] = gray;
        } else {
            out[0] = in[0], out[1] = in[1], out[2] = in[2];
        }
        // A picture without alpha becomes opaque where alpha is wanted.
        if (alphaOut) out[to_ - 1] = alphaIn ? in[from_ - 1] : 255;
    }
}

}  // namespace pxr::cli
