// A small host for the read path's unit tests: a parameter block laid out as
// our host lays it (the locator tail naming an in-memory file), every
// callback answered and recorded, failures and interference on demand. The
// plug-in is driven through PluginMain, or its functions are called on the
// state record directly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "PixarEncoder.h"
#include "ScriptedHostBase.h"

namespace readtest {

using testhost::Progress;

// A band as the host saw it inside advanceProc.
struct Band {
    Rect16 area;
    int32_t rowStride;
    std::vector<uint8_t> rows;  // (bottom - top) rows of rowStride bytes
};

class ReadHost : public testhost::ScriptedHostBase {
public:
    ReadHost();
    ~ReadHost() override;

    void SetFile(pxr::testkit::Bytes bytes) { file().bytes = std::move(bytes); }

    // One PluginMain call; returns the result word.
    int16_t Call(int16_t selector) { return CallPluginMain(selector); }
    // The plug-in's record, once a call made it.
    InstanceState* state() { return SlotState(); }

    // For calling the plug-in's functions directly: a state record of the
    // test's own, bound to this block, the file opened for reading and a
    // PictureInfo created (zeroed, then fileSize set to the file's size).
    InstanceState& OpenDirect();
    InstanceState& direct() { return direct_; }

    // ReadPrepare, ReadStart, ReadContinue and ReadFinish, as a host runs
    // them; ReadContinue only after a good start. Returns the codes.
    struct Codes {
        int16_t start = 0;
        int16_t resume = 0;
        int16_t finish = 0;
    };
    Codes Read();

    // The picture assembled from the bands seen so far, as a host would:
    // columns left..right of each band row, planeCount samples a pixel.
    std::vector<uint8_t> Assemble() const;

    // Runs inside advanceProc, after the band is taken. advanceClearAt
    // clears pixelBuffer after the band is taken, too.
    std::function<void()> onAdvance;

    // The bands taken, in order.
    std::vector<Band> bands;

    int16_t OnAdvance() override;

private:
    InstanceState direct_{};
};

}  // namespace readtest
