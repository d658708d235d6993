// What every sample of a picture comes to, gathered row by row as it is
// read: per channel the least and greatest value as stored, what an
// integer output would clip of it (SampleDepth.h's Clipped), and the
// SHA-256 of the picture's canonical form:
//
//   width, height, channels and bits (8, 12, 16 or 32), each a 32-bit
//   unsigned integer, little-endian; then every sample as read, row by row
//   from the top, left to right, the channels of a pixel in the file's
//   order: one byte each for 8 bits, a 16-bit little-endian word for 12
//   bits (the word stored, whatever it holds) and 16, an IEEE 754 binary32
//   little-endian for 32 (floats).
//
// So the same picture has one digest however it is stored (plain or
// packet-encoded, in any tiling), and a changed sample another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SampleDepth.h"

namespace pxr::client {

class Sha256;

class SampleSurvey {
public:
    // stats: the least and greatest values; digest: the SHA-256. What an
    // output would clip is always counted.
    SampleSurvey(bool stats, bool digest);
    ~SampleSurvey();
    SampleSurvey(const SampleSurvey&) = delete;
    SampleSurvey& operator=(const SampleSurvey&) = delete;

    // The picture's shape and what its samples are (bits: 12 for a Pixar
    // file's words, else 8, 16 or 32 by meaning).
    void Begin(int32_t width, int32_t height, int32_t channels, Samples meaning);
    // One row: width x channels samples of that meaning, the machine's.
    void Row(const uint8_t* row);

    // Whether it needs the samples as stored (a 12-bit file's words), not
    // only what it counts of them.
    bool needsStored() const { return wantsRange_ || hash_ != nullptr; }
    int bits() const { return bits_; }
    // What the rows given so far came to (min and max only where asked).
    const SampleStats& stats() const { return stats_; }
    // The digest in hexadecimal, once every row is in; none where it was not
    // asked, or the system's library failed.
    std::optional<std::string> Digest();

private:
    bool wantsRange_;
    int32_t width_ = 0, channels_ = 0;
    int bits_ = 0;
    SampleStats stats_;
    std::unique_ptr<Sha256> hash_;
    std::vector<uint8_t> little_;  // a row in little-endian order, where the machine's is not
};

}  // namespace pxr::client
