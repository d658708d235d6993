/*
 * Gathers figures on a picture as its rows go by: a hash of its shape and samples, a count of what
 * 16-bit output would clip, and the least and greatest value per channel. Begin must come first,
 * as it sets the sizes Row works with and hashes the shape ahead of the samples. Digest ends the
 * hash once the last row is in.
 */
#include "Survey.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "Sha256.h"

namespace pxr::client {

namespace {

// Shifting gives the same bytes on every machine: 258 is written as 2, 1, 0, 0.
void PutLittle32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A sample of a row as a number, by its meaning.
double ValueAt(Samples meaning, const uint8_t* row, size_t i) {
    switch (meaning) {
        case Samples::bytes: return row[i];
        case Samples::sixteen:
        case Samples::words: {
            uint16_t v;
            // Copied rather than read through a cast pointer, since row need not be aligned for
            // the wider type.
            std::memcpy(&v, row + 2 * i, 2);
            return v;
        }
        case Samples::floats:
        case Samples::light: {
            float v;
            std::memcpy(&v, row + 4 * i, 4);
            return v;
        }
    }
    return 0;
}

}  // namespace

SampleSurvey::SampleSurvey(bool stats, bool digest) : wantsRange_(stats) {
    if (digest) hash_ = std::make_unique<Sha256>();
}

SampleSurvey::~SampleSurvey() = default;

void SampleSurvey::Begin(int32_t width, int32_t height, int32_t channels, Samples meaning) {
    width_ = width;
    channels_ = channels;
    stats_.meaning = meaning;
    bits_ = SampleBits(meaning);
    if (hash_ != nullptr) {
        uint8_t head[16];
        PutLittle32(head, static_cast<uint32_t>(width));
        PutLittle32(head + 4, static_cast<uint32_t>(height));
        PutLittle32(head + 8, static_cast<uint32_t>(channels));
        PutLittle32(head + 12, static_cast<uint32_t>(bits_));
        hash_->Add(head, sizeof head);
    }
}

void SampleSurvey::Row(const uint8_t* row) {
    const size_t samples = static_cast<size_t>(width_) * static_cast<size_t>(channels_);
    const size_t bytes = samples * static_cast<size_t>(SampleBytes(stats_.meaning));
    if (hash_ != nullptr) {
        if constexpr (std::endian::native == std::endian::little) {
            hash_->Add(row, bytes);
        } else {
            const size_t width = static_cast<size_t>(SampleBytes(stats_.meaning));
            // The swap is done on a copy, because row is still read below in the machine's own
            // order.
            little_.assign(row, row + bytes);
            for (size_t i = 0; i < bytes; i += width) std::reverse(little_.begin() + i, little_.begin() + i + width);
            hash_->Add(little_.data(), bytes);
        }
    }
    // What an integer output would clip: mapped to 16 bits, counted, and
    // the mapping dropped.
    if (stats_.meaning == Samples::words || stats_.meaning == Samples::floats) {
        // little_ serves as scratch space here; the hash has already taken what it held.
        if (little_.size() < samples * 2) little_.resize(samples * 2);
        MapSamples(stats_.meaning, Samples::sixteen, row, little_.data(), samples, &stats_.clipped);
    }
    if (!wantsRange_) return;
    std::vector<double>& min = stats_.min;
    std::vector<double>& max = stats_.max;
    // Set up at the first row, so a picture without rows leaves both empty. A channel holding
    // nothing but NaN keeps the infinities.
    if (min.empty()) {
        min.assign(static_cast<size_t>(channels_), INFINITY);
        max.assign(static_cast<size_t>(channels_), -INFINITY);
    }
    for (size_t i = 0; i < samples; ++i) {
        const double v = ValueAt(stats_.meaning, row, i);
        if (std::isnan(v)) continue;
        // Channels are interleaved: with 3 of them, sample 7 belongs to channel 1.
        const size_t c = i % static_cast<size_t>(channels_);
        min[c] = std::min(min[c], v);
        max[c] = std::max(max[c], v);
    }
}

std::optional<std::string> SampleSurvey::Digest() {
    if (hash_ == nullptr) return std::nullopt;
    const std::optional<std::array<uint8_t, 32>> digest = hash_->Finish();
    // The hash can be finished only once, so a second call returns none.
    hash_.reset();
    if (!digest) return std::nullopt;
    return HexOf(*digest);
}

}  // namespace pxr::client
