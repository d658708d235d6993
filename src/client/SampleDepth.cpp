#include "SampleDepth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pxr::client {

namespace {

// The curve's two segments meet at these (GIMP's babl has the same).
constexpr double kDisplayKnee = 0.04045;
constexpr float kLightKnee = 0.0031308f;

double CurveToLight(double v) { return v > kDisplayKnee ? std::pow((v + 0.055) / 1.055, 2.4) : v / 12.92; }
double CurveToDisplay(double l) { return l > kLightKnee ? 1.055 * std::pow(l, 1.0 / 2.4) - 0.055 : l * 12.92; }

// Light of every stored word, 16-bit and 8-bit value: tables made the
// first time they are needed.
template <size_t N, typename Display>
struct LightTable {
    explicit LightTable(Display display) {
        for (size_t i = 0; i < N; ++i) light[i] = static_cast<float>(CurveToLight(display(i)));
    }
    float light[N];
};

const float* WordLights() {
    static const LightTable<4096, double (*)(size_t)> table(
        [](size_t w) { return (w < 3072 ? static_cast<double>(w) : static_cast<double>(w) - 4096) / 2048; });
    return table.light;
}
const float* SixteenLights() {
    static const LightTable<65536, double (*)(size_t)> table([](size_t x) { return static_cast<double>(x) / 65535; });
    return table.light;
}
const float* ByteLights() {
    static const LightTable<256, double (*)(size_t)> table([](size_t v) { return static_cast<double>(v) / 255; });
    return table.light;
}

// The curve from light to display values above its knee, as a table over
// the float's bits: 512 pieces an octave, from 2^-9 (below the knee) to 4
// (past the top of a 12-bit file's headroom, light 2.6), each a straight
// line; that strays from the curve by less than 1.2e-7.
constexpr int kPieceBits = 9;
constexpr int kLowOctave = -9, kHighOctave = 2;
constexpr uint32_t kPieceShift = 23 - kPieceBits;
constexpr uint32_t kFirstPiece = static_cast<uint32_t>(127 + kLowOctave) << kPieceBits;
constexpr size_t kPieces = static_cast<size_t>(kHighOctave - kLowOctave) << kPieceBits;
constexpr float kTopLight = 4.0f;

uint32_t BitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

const float* DisplayPieces() {
    static const struct Pieces {
        Pieces() {
            for (size_t i = 0; i <= kPieces; ++i) {
                const uint32_t bits = static_cast<uint32_t>(kFirstPiece + i) << kPieceShift;
                float light;
                std::memcpy(&light, &bits, 4);
                display[i] = static_cast<float>(1.055 * std::pow(static_cast<double>(light), 1.0 / 2.4) - 0.055);
            }
        }
        float display[kPieces + 1];
    } pieces;
    return pieces.display;
}

// Display values of light within 2^-9 and kTopLight, above the knee.
inline float CurveDisplay(const float* pieces, float light) {
    const uint32_t bits = BitsOf(light);
    const uint32_t piece = (bits >> kPieceShift) - kFirstPiece;
    const float within = static_cast<float>(bits & ((1u << kPieceShift) - 1)) * (1.0f / (1u << kPieceShift));
    return pieces[piece] + (pieces[piece + 1] - pieces[piece]) * within;
}

// Display values of any light: the linear segment below the knee (below
// 0 too), the table above, clamped past its top (where every output
// clamps already); NaN stays NaN.
inline float FastDisplay(const float* pieces, float light) {
    if (!(light > kLightKnee)) return light * 12.92f;
    return light < kTopLight ? CurveDisplay(pieces, light) : 2.0f;
}

// A value in scale units rounded to the nearest whole one within 0..top
// (NaN: 0), without libm.
inline uint32_t RoundedWithin(float scaled, float top) {
    if (!(scaled > 0.0f)) return 0;
    return static_cast<uint32_t>(std::min(scaled, top) + 0.5f);
}

// A display value as a stored word: round(v x 2048) within -1024..3071.
inline uint16_t DisplayWord(float display) {
    if (!(display == display)) return 0;
    const float scaled = std::clamp(display * 2048.0f, -1024.0f, 3071.0f);
    const auto value = static_cast<int32_t>(scaled + 1024.5f) - 1024;
    return static_cast<uint16_t>(value < 0 ? value + 4096 : value);
}

}  // namespace

float DisplayToLight(float display) { return static_cast<float>(CurveToLight(display)); }
float LightToDisplay(float light) { return static_cast<float>(CurveToDisplay(light)); }
float WordToLight(uint16_t word) { return word < 4096 ? WordLights()[word] : 0.0f; }
float SixteenToLight(uint16_t sixteen) { return SixteenLights()[sixteen]; }
float ByteToLight(uint8_t byte) { return ByteLights()[byte]; }
uint16_t LightToWord(float light) { return DisplayWord(FastDisplay(DisplayPieces(), light)); }
uint16_t LightToSixteen(float light) {
    return static_cast<uint16_t>(RoundedWithin(FastDisplay(DisplayPieces(), light) * 65535.0f, 65535.0f));
}
uint8_t LightToByte(float light) {
    return static_cast<uint8_t>(RoundedWithin(FastDisplay(DisplayPieces(), light) * 255.0f, 255.0f));
}
uint16_t FloatToWord(float value) { return DisplayWord(value); }
uint16_t FloatToSixteen(float value) { return static_cast<uint16_t>(RoundedWithin(value * 65535.0f, 65535.0f)); }
uint8_t FloatToByte(float value) { return static_cast<uint8_t>(RoundedWithin(value * 255.0f, 255.0f)); }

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

void StoreFloat(uint8_t* at, float value) { std::memcpy(at, &value, 4); }

// Words and bytes to display values into memory apart from the input,
// the ways a read into floats takes all the time: front to back, each
// sample by arithmetic and comparisons rather than jumps, so that the
// compiler takes several at once.
void WordsToFloatsApart(const uint8_t* __restrict in, uint8_t* __restrict out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const int32_t word = Load(in + 2 * i);
        const int32_t value = word < 3072 ? word : word < 4096 ? word - 4096 : 0;
        // 1 / 2048 is exact: the product is WordToFloat's quotient.
        StoreFloat(out + 4 * i, static_cast<float>(value) * (1.0f / 2048.0f));
    }
}
void BytesToFloatsApart(const uint8_t* __restrict in, uint8_t* __restrict out, size_t count) {
    for (size_t i = 0; i < count; ++i) StoreFloat(out + 4 * i, ByteToFloat(in[i]));
}

bool Apart(const uint8_t* in, size_t inBytes, const uint8_t* out, size_t outBytes) {
    const auto a = reinterpret_cast<uintptr_t>(in), b = reinterpret_cast<uintptr_t>(out);
    return a + inBytes <= b || b + outBytes <= a;
}

// Integers to floats, back to front: each float lands at or after what it
// comes from. Each meaning its own loop, so that the compiler may take
// several samples at once.
void ToFloats(Samples from, bool light, const uint8_t* in, uint8_t* out, size_t count, Clipped* clipped) {
    if (from == Samples::words && clipped != nullptr) {
        size_t invalid = 0;
        for (size_t i = 0; i < count; ++i) invalid += Load(in + 2 * i) > 4095 ? 1 : 0;
        clipped->invalidWords += invalid;
    }
    const size_t inBytes = count * static_cast<size_t>(SampleBytes(from));
    if (!light && from != Samples::sixteen && Apart(in, inBytes, out, 4 * count)) {
        if (from == Samples::bytes) BytesToFloatsApart(in, out, count);
        else WordsToFloatsApart(in, out, count);
        return;
    }
    if (light) {
        const float* table = from == Samples::bytes ? ByteLights() : from == Samples::sixteen ? SixteenLights() : nullptr;
        if (from == Samples::bytes)
            for (size_t i = count; i-- > 0;) StoreFloat(out + 4 * i, table[in[i]]);
        else if (from == Samples::sixteen)
            for (size_t i = count; i-- > 0;) StoreFloat(out + 4 * i, table[Load(in + 2 * i)]);
        else
            for (size_t i = count; i-- > 0;) StoreFloat(out + 4 * i, WordToLight(Load(in + 2 * i)));
        return;
    }
    if (from == Samples::bytes)
        for (size_t i = count; i-- > 0;) StoreFloat(out + 4 * i, ByteToFloat(in[i]));
    else if (from == Samples::sixteen)
        for (size_t i = count; i-- > 0;) StoreFloat(out + 4 * i, static_cast<float>(Load(in + 2 * i)) / 65535.0f);
    else
        for (size_t i = count; i-- > 0;) StoreFloat(out + 4 * i, WordToFloat(Load(in + 2 * i)));
}

// Floats to integers, front to back: each lands at or before its float.
// What lies past what the output holds is counted by its display value:
// integers hold 0 to white, a 12-bit file's words -0.5 to 1.5 of it.
void FromFloats(Samples to, bool light, const uint8_t* in, uint8_t* out, size_t count, Clipped* clipped) {
    const float* pieces = DisplayPieces();
    const auto display = [light, pieces](float value) { return light ? FastDisplay(pieces, value) : value; };
    const float top = to == Samples::words ? 3071.0f / 2048 : 1.0f;
    const float bottom = to == Samples::words ? -1024.0f / 2048 : 0.0f;
    size_t above = 0, below = 0;
    for (size_t i = 0; i < count; ++i) {
        const float value = display(LoadFloat(in + 4 * i));
        above += value > top ? 1 : 0;
        below += value < bottom ? 1 : 0;
        if (to == Samples::bytes) out[i] = static_cast<uint8_t>(RoundedWithin(value * 255.0f, 255.0f));
        else if (to == Samples::sixteen) Store(out + 2 * i, static_cast<uint16_t>(RoundedWithin(value * 65535.0f, 65535.0f)));
        else Store(out + 2 * i, DisplayWord(value));
    }
    if (clipped != nullptr) {
        clipped->aboveWhite += above;
        clipped->belowBlack += below;
    }
}

void MapFloats(Samples from, Samples to, const uint8_t* in, uint8_t* out, size_t count, Clipped* clipped) {
    const bool fromFloats = from == Samples::floats || from == Samples::light;
    const bool toFloats = to == Samples::floats || to == Samples::light;
    if (fromFloats && toFloats) {
        // Display values and light, one to the other (in place: same width).
        for (size_t i = 0; i < count; ++i) {
            const float value = LoadFloat(in + 4 * i);
            StoreFloat(out + 4 * i, to == Samples::light ? DisplayToLight(value) : LightToDisplay(value));
        }
        return;
    }
    if (toFloats) ToFloats(from, to == Samples::light, in, out, count, clipped);
    else FromFloats(to, from == Samples::light, in, out, count, clipped);
}

// An RGB pixel of words into an RGBX one.
void WordsToSixteenRgbxPixel(const uint16_t* words, uint16_t* out) {
    out[0] = WordToSixteen(words[0]);
    out[1] = WordToSixteen(words[1]);
    out[2] = WordToSixteen(words[2]);
    out[3] = 65535;
}

}  // namespace

void MapSamples(Samples from, Samples to, const uint8_t* in, uint8_t* out, size_t count, Clipped* clipped) {
    const auto isFloat = [](Samples samples) { return samples == Samples::floats || samples == Samples::light; };
    if (from != to && (isFloat(from) || isFloat(to))) {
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

// Two pixels at a time mapped as 16-bit lanes, each pair stored past the
// caches where it lies on a 16-byte boundary (a picture is larger than they
// are, and a store that first reads its line in costs as much again).
void WordsToSixteenRgbx(const uint16_t* words, uint16_t* out, size_t pixels) {
    size_t x = 0;
#if defined(__SSE2__)
    if (reinterpret_cast<uintptr_t>(out) % 16 == 8 && pixels > 0) {
        WordsToSixteenRgbxPixel(words, out);
        x = 1;
    }
    if (reinterpret_cast<uintptr_t>(out + 4 * x) % 16 == 0) {
        const __m128i opaque = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
        const __m128i k1024 = _mm_set1_epi16(1024), k2048 = _mm_set1_epi16(2048), k3071 = _mm_set1_epi16(3071);
        const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(-1);
        // Each pixel's 8-byte load takes the next pixel's first word too:
        // a pixel must follow the pair.
        for (; x + 2 < pixels; x += 2) {
            const uint16_t* w = words + 3 * x;
            const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w)),
                                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + 3)));
            // Unsigned tests by saturating subtraction: w - c is 0 where w <= c.
            const __m128i upTo2048 = _mm_cmpeq_epi16(_mm_subs_epu16(v, k2048), zero);
            const __m128i over1024 = _mm_xor_si128(_mm_cmpeq_epi16(_mm_subs_epu16(v, k1024), zero), ones);
            const __m128i below3072 = _mm_cmpeq_epi16(_mm_subs_epu16(v, k3071), zero);
            // 32 w, less one above 1024 (the mask is -1); 65535 up to 3071; else 0.
            const __m128i scaled = _mm_add_epi16(_mm_slli_epi16(v, 5), over1024);
            const __m128i mapped = _mm_or_si128(_mm_and_si128(upTo2048, scaled), _mm_andnot_si128(upTo2048, below3072));
            _mm_stream_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_or_si128(mapped, opaque));
        }
        _mm_sfence();
    }
#endif
    for (; x < pixels; ++x) WordsToSixteenRgbxPixel(words + 3 * x, out + 4 * x);
}


}  // namespace pxr::client
