// A tiny host for the save path's unit tests: it owns a parameter block
// laid out as our host lays it (with the locator tail pointing at an
// in-memory file), answers every callback, records each call, and can be
// told to fail or interfere at a chosen call. The handlers are driven
// through the plug-in's own dispatcher with an InstanceState the test owns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Dispatch.h"
#include "ScriptedHostBase.h"
#include "Selectors.h"

namespace writetest {

// An interleaved 8-bit picture with every channel the host offers.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    std::vector<uint8_t> samples;
    uint8_t At(int32_t row, int32_t column, int32_t channel) const {
        return samples[(static_cast<size_t>(row) * width + column) * channels + channel];
    }
};

// A pattern in which neighbouring rows, columns and channels all differ.
Picture PatternPicture(int32_t width, int32_t height, int32_t channels);

// What a written file must hold, in the written form: the header for a
// picture of width x height with `planes` channels, the first `rowsWritten`
// rows of those channels, then zeros to a multiple of 1024.
std::vector<uint8_t> ExpectedHeader(int32_t width, int32_t height, int32_t planes);
std::vector<uint8_t> ExpectedFile(const Picture& picture, int32_t planes, int32_t rowsWritten);

using testhost::Progress;

struct Band {
    int16_t top;
    int16_t bottom;
    bool operator==(const Band&) const = default;
};

class ScriptedHost : public testhost::ScriptedHostBase {
public:
    ScriptedHost();

    // The record the dispatcher works on; the test owns it.
    InstanceState& state() { return state_; }
    // The pattern that fills the bands, made on first use (a layout test of
    // a 32767 x 32767 picture never needs its pixels).
    const Picture& picture();

    // Describes a picture to save.
    void Describe(int16_t colorMode, int16_t planeCount, int16_t columns, int16_t rows);

    // One call through the dispatcher; returns the result word.
    int16_t Call(int16_t selector);

    // The host's part between WriteStart and WriteContinue: fill the band
    // that area describes into pixelBuffer, as the block lays it out.
    void FillBand();

    // From now on the host scribbles over rowStride and pixelBuffer between
    // bands, putting back the layout the plug-in gave only while it fills.
    void Scribble(int32_t rowStride, void* pixelBuffer);

    // The eight save selectors in order, the first band filled after
    // WriteStart; stops after a failing start selector, as a host would.
    struct SaveResult {
        int16_t options = 0;
        int16_t estimate = 0;
        int16_t start = 0;
        int16_t resume = 0;  // WriteContinue
        int16_t finish = 0;
    };
    SaveResult Save();

    // Records, beside the base's. Here advanceClearAt clears pixelBuffer
    // instead of filling the band.
    std::vector<std::string> calls;  // every callback, in order
    std::vector<Band> advances;      // the band area described at each advanceProc
    std::vector<int64_t> writes;     // byte count of every FastWrite

    int16_t OnAdvance() override;

private:
    void Note(const char* callback) override { calls.push_back(callback); }

    InstanceState state_{};
    Picture picture_;
    bool pictureMade_ = false;
    bool scribbling_ = false;
    int32_t scribbleStride_ = 0, givenStride_ = 0;
    void* scribbleBuffer_ = nullptr;
    void* givenBuffer_ = nullptr;
};

}  // namespace writetest
