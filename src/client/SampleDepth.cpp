#include "SampleDepth.h"

#include <algorithm>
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
float LoadFloat(const uint8_t* at) {
    float value;
    std::memcpy(&value, at, 4);
    return value;
}

// Stored words mapped one by one by put, counted where asked by what they
// read as (headroom, below black, no 12-bit value; clips: whether the
// output holds the first two as white and black, as integers do). The
// counts of a piece of at most kCountedPiece words stay in 16 bits, and the
// uncounted loop apart, so that the compiler may take as many words at
// once in either.
constexpr size_t kCountedPiece = 65535;
template <typename Put>
void MapWords(const uint8_t* in, size_t count, Clipped* clipped, bool clips, Put put) {
    if (clipped == nullptr) {
        for (size_t i = 0; i < count; ++i) put(i, Load(in + 2 * i));
        return;
    }
    for (size_t done = 0; done < count;) {
        const size_t end = done + std::min(count - done, kCountedPiece);
        // Words past each edge (white, the headroom's top, 4095), whose
        // differences are the counts: a comparison each, no more.
        uint16_t pastWhite = 0, pastHeadroom = 0, invalid = 0;
        for (size_t i = done; i < end; ++i) {
            const uint16_t word = Load(in + 2 * i);
            pastWhite = static_cast<uint16_t>(pastWhite + (word > 2048));
            pastHeadroom = static_cast<uint16_t>(pastHeadroom + (word > 3071));
            invalid = static_cast<uint16_t>(invalid + (word > 4095));
            put(i, word);
        }
        if (clips) {
            clipped->aboveWhite += static_cast<uint16_t>(pastWhite - pastHeadroom);
            clipped->belowBlack += static_cast<uint16_t>(pastHeadroom - invalid);
        }
        clipped->invalidWords += invalid;
        done = end;
    }
}

// One sample as a stored word, from any meaning but bytes.
uint16_t ToWord(Samples from, const uint8_t* in, size_t i) {
    if (from == Samples::floats) return FloatToWord(LoadFloat(in + 4 * i));
    const uint16_t v = Load(in + 2 * i);
    return from == Samples::sixteen ? SixteenToWord(v) : v;
}

void MapFloats(Samples from, Samples to, const uint8_t* in, uint8_t* out, size_t count, Clipped* clipped) {
    if (to == Samples::floats) {
        // Back to front: each float lands at or after what it comes from.
        size_t invalid = 0;
        for (size_t i = count; i-- > 0;) {
            float value = 0;
            if (from == Samples::bytes) {
                value = ByteToFloat(in[i]);
            } else {
                const uint16_t word = ToWord(from, in, i);
                invalid += from == Samples::words && word > 4095 ? 1 : 0;
                value = WordToFloat(word);
            }
            std::memcpy(out + 4 * i, &value, 4);
        }
        if (clipped != nullptr) clipped->invalidWords += invalid;
        return;
    }
    // Integers hold 0 to white; a 12-bit file's words -0.5 to 1.5 of it.
    const float top = to == Samples::words ? 3071.0f / 2048 : 1.0f;
    const float bottom = to == Samples::words ? -1024.0f / 2048 : 0.0f;
    size_t above = 0, below = 0;
    for (size_t i = 0; i < count; ++i) {
        const float value = LoadFloat(in + 4 * i);
        above += value > top ? 1 : 0;
        below += value < bottom ? 1 : 0;
        const uint16_t word = FloatToWord(value);
        if (to == Samples::bytes) out[i] = WordToByte(word);
        else Store(out + 2 * i, to == Samples::sixteen ? WordToSixteen(word) : word);
    }
    if (clipped != nullptr) {
        clipped->aboveWhite += above;
        clipped->belowBlack += below;
    }
}

}  // namespace

void MapSamples(Samples from, Samples to, const uint8_t* in, uint8_t* out, size_t count, Clipped* clipped) {
    if (from != to && (from == Samples::floats || to == Samples::floats)) {
        MapFloats(from, to, in, out, count, clipped);
        return;
    }
    if (from == to) {
        if (in != out) std::memmove(out, in, count * static_cast<size_t>(SampleBytes(from)));
        return;
    }
    // The two ways a deep conversion takes all the time, without a choice
    // per sample, so that the compiler may take several at once.
    if (from == Samples::words && to == Samples::sixteen) {
        MapWords(in, count, clipped, true, [out](size_t i, uint16_t word) { Store(out + 2 * i, WordToSixteen(word)); });
        return;
    }
    if (from == Samples::sixteen && to == Samples::words) {
        for (size_t i = 0; i < count; ++i) Store(out + 2 * i, SixteenToWord(Load(in + 2 * i)));
        return;
    }
    if (to == Samples::bytes) {
        // Front to back: each byte lands at or before the sample it comes from.
        if (from == Samples::words)
            MapWords(in, count, clipped, true, [out](size_t i, uint16_t word) { out[i] = WordToByte(word); });
        else
            for (size_t i = 0; i < count; ++i) out[i] = SixteenToByte(Load(in + 2 * i));
        return;
    }
    // From bytes, back to front: each word lands at or after the byte it
    // comes from.
    for (size_t i = count; i-- > 0;)
        Store(out + 2 * i, to == Samples::sixteen ? ByteToSixteen(in[i]) : ByteToWord(in[i]));
}

}  // namespace pxr::client
