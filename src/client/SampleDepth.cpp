#include "SampleDepth.h"

#include <cmath>
#include <cstring>

namespace pxr::client {

uint16_t FloatToWord(float value) {
    if (std::isnan(value)) return 0;
    const float scaled = std::nearbyint(std::fmin(std::fmax(value * 2048.0f, -1024.0f), 3071.0f));
    const auto word = static_cast<int32_t>(scaled);
    return static_cast<uint16_t>(word < 0 ? word + 4096 : word);
}

namespace {

uint16_t Load(const uint8_t* at) {
    uint16_t value;
    std::memcpy(&value, at, 2);
    return value;
}
void Store(uint8_t* at, uint16_t value) { std::memcpy(at, &value, 2); }

// One sample as a stored word, from any meaning but bytes.
uint16_t ToWord(Samples from, const uint8_t* in, size_t i) {
    if (from == Samples::floats) {
        float value;
        std::memcpy(&value, in + 4 * i, 4);
        return FloatToWord(value);
    }
    const uint16_t v = Load(in + 2 * i);
    return from == Samples::sixteen ? SixteenToWord(v) : v;
}

void MapFloats(Samples from, Samples to, const uint8_t* in, uint8_t* out, size_t count) {
    if (to == Samples::floats) {
        // Back to front: each float lands at or after what it comes from.
        for (size_t i = count; i-- > 0;) {
            const float value = from == Samples::bytes ? ByteToFloat(in[i]) : WordToFloat(ToWord(from, in, i));
            std::memcpy(out + 4 * i, &value, 4);
        }
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        const uint16_t word = ToWord(Samples::floats, in, i);
        if (to == Samples::bytes) out[i] = WordToByte(word);
        else Store(out + 2 * i, to == Samples::sixteen ? WordToSixteen(word) : word);
    }
}

}  // namespace

void MapSamples(Samples from, Samples to, const uint8_t* in, uint8_t* out, size_t count) {
    if (from != to && (from == Samples::floats || to == Samples::floats)) {
        MapFloats(from, to, in, out, count);
        return;
    }
    if (from == to) {
        if (in != out) std::memmove(out, in, count * static_cast<size_t>(SampleBytes(from)));
        return;
    }
    // The two ways a deep conversion takes all the time, without a choice
    // per sample, so that the compiler may take several at once.
    if (from == Samples::words && to == Samples::sixteen) {
        for (size_t i = 0; i < count; ++i) Store(out + 2 * i, WordToSixteen(Load(in + 2 * i)));
        return;
    }
    if (from == Samples::sixteen && to == Samples::words) {
        for (size_t i = 0; i < count; ++i) Store(out + 2 * i, SixteenToWord(Load(in + 2 * i)));
        return;
    }
    if (to == Samples::bytes) {
        // Front to back: each byte lands at or before the sample it comes from.
        for (size_t i = 0; i < count; ++i)
            out[i] = from == Samples::words ? WordToByte(Load(in + 2 * i)) : SixteenToByte(Load(in + 2 * i));
        return;
    }
    // From bytes, back to front: each word lands at or after the byte it
    // comes from.
    for (size_t i = count; i-- > 0;)
        Store(out + 2 * i, to == Samples::sixteen ? ByteToSixteen(in[i]) : ByteToWord(in[i]));
}

}  // namespace pxr::client
