// Fake plug-ins for the driver tests: each plays the plug-in's part of the
// band exchange as a scenario says, with the quirks of the real one (tile
// rows handed whole past the picture's right edge, buffer rows wider than
// the band, fewer channels asked for than the picture has), and can be told
// to fail, tamper with a band or keep what it should give back.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ErrorCodes.h"
#include "pxr/host/Host.h"

namespace drivertest {

// The sample both fakes use at a pixel of the picture.
inline uint8_t Sample(int32_t row, int32_t column, int32_t channel) {
    return static_cast<uint8_t>(row * 7 + column * 13 + channel * 61 + 1);
}
inline constexpr uint8_t kBeyondEdge = 0xEE;  // the stored samples past the picture's right edge

struct ReadScenario {
    int16_t width = 0, height = 0, planes = 0;
    int16_t tileWidth = 0, tileHeight = 0, bandRows = 0;
    int32_t rowPadding = 0;    // buffer bytes per row beyond a whole tile row
    int16_t pixelPadding = 0;  // buffer bytes per pixel beyond its samples
    // Changes the band's description just before advanceProc.
    std::function<void(HostParamBlock&, int band)> tamper{};
    int failBand = -1;  // ReadContinue stops with failCode when it reaches this band
    int16_t failCode = noError;
    int skipBand = -1;  // never handed to the host
    int16_t startCode = noError;
    bool keepBuffer = false, keepPixelBuffer = false;

    int continueCalls = 0, finishCalls = 0;
    BufferId id = nullptr;
    void* locked = nullptr;
};
// The scenario FakeReader plays; set before the host calls it.
extern ReadScenario* reading;

// PluginMain of a reader that hands the bands of reading's picture.
void FakeReader(int16_t selector, HostParamBlock* p, intptr_t* data, int16_t* result);

struct SaveScenario {
    int16_t planesAsked = 0;  // 0: as many as the layout keeps (2 gray, 4 RGB)
    int32_t bandRows = 0;
    int32_t rowPadding = 0;
    int16_t pixelPadding = 0;
    std::function<void(HostParamBlock&, int band)> tamper{};  // before the host fills band n
    int writeFailBand = -1;
    int16_t writeFailCode = noError;
    int stopAfterBand = -1;  // ends the loop early, claiming success
    bool closeFails = false;

    std::vector<int16_t> selectors{};
    HostParamBlock described{};  // the block as OptionsStart saw it
    std::vector<uint8_t> written{};  // planes samples per pixel, rows top to bottom
    int16_t planes = 0;
    BufferId id = nullptr;
    const pxr::MemoryFile* opened = nullptr;  // the file the library would open
    const char* openedPath = nullptr;
};
// The scenario FakeWriter plays; set before the host calls it.
extern SaveScenario* saving;

// PluginMain of a writer that asks for saving's bands and keeps what it gets.
void FakeWriter(int16_t selector, HostParamBlock* p, intptr_t* data, int16_t* result);

}  // namespace drivertest
