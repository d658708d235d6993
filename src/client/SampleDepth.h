// What a 12-bit Pixar file's samples become wherever they leave or enter
// it, written once for every client. A stored word is what the file holds
// (any 16-bit value): 0-2048 the picture's range, 2048 white, 2049-3071
// headroom above white, 3072-4095 below black (the value less 4096);
// words above 4095 hold no 12-bit value and read as black, as the
// plug-in's narrowing to 8 bits shows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pxr::client {

// 16-bit integer samples (PNG, Netpbm with MAXVAL 65535), scaled by their
// whites: round(w x 65535 / 2048) up to 2048, headroom 65535, below black
// and words above 4095 0. That is 32 w up to 1024 and 32 w - 1 above, so
// that in 16 bits, where a row maps on as many samples at once as the
// machine takes, 2048 wraps from 65536 to 65535.
constexpr uint16_t WordToSixteen(uint16_t word) {
    if (word <= 2048) return static_cast<uint16_t>((word << 5) - (word > 1024 ? 1 : 0));
    return word < 3072 ? 65535 : 0;
}
// Back: round(x x 2048 / 65535), which is x / 32 rounded, so that white
// 65535 is 2048 and every word 0-2048 comes back from WordToSixteen.
constexpr uint16_t SixteenToWord(uint16_t sixteen) {
    return static_cast<uint16_t>(((sixteen >> 4) + 1) >> 1);
}

// Float samples of the stored encoding (numpy float32, OpenEXR with
// --linear): w / 2048 below 3072, (w - 4096) / 2048 up to 4095, else 0.
// Nothing within 12 bits is lost.
constexpr float WordToFloat(uint16_t word) {
    if (word < 3072) return static_cast<float>(word) / 2048.0f;
    if (word < 4096) return static_cast<float>(static_cast<int32_t>(word) - 4096) / 2048.0f;
    return 0.0f;
}
// Back: round(f * 2048) clamped to -1024..3071, a negative value stored as
// value + 4096; NaN is 0.
uint16_t FloatToWord(float value);

// 8-bit samples widened to 16 bits (--depth 16 of an 8-bit picture): 257 x,
// white 255 to white 65535.
constexpr uint16_t ByteToSixteen(uint8_t byte) { return static_cast<uint16_t>(byte * 257u); }
// 16-bit samples narrowed to 8 with rounding, as the decoders of 16-bit
// files always have.
constexpr uint8_t SixteenToByte(uint16_t sixteen) {
    return static_cast<uint8_t>((sixteen * 255u + 32767u) / 65535u);
}
// A stored word as the plug-in hosts load narrows it: w / 8 below 2048,
// headroom 255, below black and above 4095 0.
constexpr uint8_t WordToByte(uint16_t word) {
    if (word < 2048) return static_cast<uint8_t>(word >> 3);
    return word < 3072 ? 255 : 0;
}
// 8-bit samples as stored words, through 16 bits: white 255 is 2048.
constexpr uint16_t ByteToWord(uint8_t byte) { return SixteenToWord(ByteToSixteen(byte)); }
// 8-bit samples as floats: v / 255, white 1 as in a 12-bit file.
constexpr float ByteToFloat(uint8_t byte) { return static_cast<float>(byte) / 255.0f; }

// Linear light (OpenEXR, whose readers all take its floats so). Every
// other sample here is display-encoded: the plug-in's 8-bit narrowing and
// GIMP treat a 12-bit file's words so. The two meet through the sRGB curve
// extended as GIMP extends it, its power segment continued above white and
// its linear one below black, so that pxr's OpenEXR file of a picture and
// GIMP's export of it hold the same floats: v is the display value (w /
// 2048, x / 65535, v / 255), and
//   light = v / 12.92 up to 0.04045, ((v + 0.055) / 1.055)^2.4 above;
//   v = 12.92 light up to 0.0031308, 1.055 light^(1 / 2.4) - 0.055 above.
// From integers the way is a table; back, an interpolated table of the
// curve, inline and without libm, within a hundredth of a 16-bit step.
float DisplayToLight(float display);
float LightToDisplay(float light);
float WordToLight(uint16_t word);       // words above 4095: 0
float SixteenToLight(uint16_t sixteen);
float ByteToLight(uint8_t byte);
// Back, rounded and clamped to what each holds: words -1024..3071 (stored
// as value + 4096 below 0), 16-bit 0..65535, 8-bit 0..255; NaN is 0.
uint16_t LightToWord(float light);
uint16_t LightToSixteen(float light);
uint8_t LightToByte(float light);
// Floats of the stored encoding (FloatToWord's) to 16 and 8 bits: x / 65535
// and v / 255 back, rounded and clamped; NaN is 0.
uint16_t FloatToSixteen(float value);
uint8_t FloatToByte(float value);

// How the samples of a row are meant.
enum class Samples : uint8_t {
    bytes,    // 8-bit integers, full scale 255
    sixteen,  // 16-bit integers, full scale 65535
    words,    // a 12-bit Pixar file's stored words, in 16 bits
    floats,   // 32-bit floats of the display values: w / 2048, x / 65535, v / 255
    light,    // 32-bit floats of linear light (OpenEXR): the display values through the sRGB curve
};

// What a mapping could not keep, counted as it maps: samples an output
// holds at its white or black instead (headroom, below black; floats above
// 1 or below 0, or past a 12-bit file's range), and stored words above
// 4095, which hold no 12-bit value and read as black.
struct Clipped {
    uint64_t aboveWhite = 0;
    uint64_t belowBlack = 0;
    uint64_t invalidWords = 0;

    bool any() const { return aboveWhite + belowBlack + invalidWords > 0; }
    Clipped& operator+=(const Clipped& more) {
        aboveWhite += more.aboveWhite;
        belowBlack += more.belowBlack;
        invalidWords += more.invalidWords;
        return *this;
    }
};

// What every sample of a picture came to: per channel the least and
// greatest value as stored (none when not a sample was read), and what an
// integer output would clip.
struct SampleStats {
    Samples meaning = Samples::bytes;
    std::vector<double> min, max;
    Clipped clipped;
};

// One run of count samples (the machine's bytes, 16-bit words or floats)
// from one meaning to another, in place where in and out are the same
// memory and out is no wider than in, or both are 16 bits wide. Integers
// of any width go straight to floats and back by the mappings above,
// never by way of 12-bit words. What it clips is added to *clipped, where
// given.
void MapSamples(Samples from, Samples to, const uint8_t* in, uint8_t* out, size_t count,
                Clipped* clipped = nullptr);

// A row of RGB words into RGBX pixels of 16-bit samples, as Qt's RGBX64
// holds them: each word by WordToSixteen, the fourth sample 65535, in one
// pass.
void WordsToSixteenRgbx(const uint16_t* words, uint16_t* out, size_t pixels);

// Bytes of one sample of that meaning.
constexpr int32_t SampleBytes(Samples samples) {
    return samples == Samples::bytes ? 1 : samples == Samples::floats || samples == Samples::light ? 4 : 2;
}
// The bits of one sample of that meaning, as a file holds it (12 for a
// Pixar file's words).
constexpr int SampleBits(Samples samples) {
    switch (samples) {
        case Samples::bytes: return 8;
        case Samples::sixteen: return 16;
        case Samples::words: return 12;
        case Samples::floats:
        case Samples::light: return 32;
    }
    return 8;
}
// The meaning of rows of that many bytes a sample, 16-bit ones meaning
// sixteenBits (stored words or 16-bit integers), 32-bit ones floatBits.
constexpr Samples SamplesOf(int32_t sampleBytes, Samples sixteenBits, Samples floatBits = Samples::floats) {
    return sampleBytes == 1 ? Samples::bytes : sampleBytes == 4 ? floatBits : sixteenBits;
}

}  // namespace pxr::client
