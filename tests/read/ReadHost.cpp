#include "ReadHost.h"

#include <string>

#include "FileAccess.h"
#include "PluginEntry.h"
#include "Selectors.h"

namespace readtest {

// What fresh host memory holds: not zeros, so that the plug-in must clear.
// Buffers are exactly the size asked for, so that the sanitizer sees any
// overrun.
ReadHost::ReadHost()
    : ScriptedHostBase({.handleFill = 0xCD, .fillBuffers = true, .bufferFill = 0xCD}) {}

ReadHost::~ReadHost() {
    if (direct_.file != 0) FastClose(direct_.file);
}

InstanceState& ReadHost::OpenDirect() {
    direct_ = InstanceState{};
    direct_.params = &record_.block;
    direct_.file = FastOpen(&record_.block, fileModeRead);
    if (direct_.file == 0) violations.push_back("FastOpen failed for a direct test");
    EnsurePictureInfo(&direct_);
    if (info() != nullptr) info()->fileSize = static_cast<int64_t>(file().bytes.size());
    return direct_;
}

ReadHost::Codes ReadHost::Read() {
    Codes codes;
    Call(selectorReadPrepare);
    codes.start = Call(selectorReadStart);
    if (codes.start == noError) codes.resume = Call(selectorReadContinue);
    codes.finish = Call(selectorReadFinish);
    return codes;
}

std::vector<uint8_t> ReadHost::Assemble() const {
    const HostParamBlock& b = record_.block;
    // Samples of bitsPerSample / 8 bytes each, taken byte by byte.
    const size_t planes = static_cast<size_t>(b.planeCount) * static_cast<size_t>(b.bitsPerSample / 8);
    const size_t width = static_cast<size_t>(b.imageColumns);
    std::vector<uint8_t> image(width * static_cast<size_t>(b.imageRows) * planes, 0);
    for (const Band& band : bands) {
        for (int r = band.area.top; r < band.area.bottom; ++r)
            for (int x = band.area.left; x < band.area.right; ++x)
                for (size_t c = 0; c < planes; ++c) {
                    const size_t from = static_cast<size_t>(r - band.area.top) * band.rowStride +
                                        static_cast<size_t>(x - band.area.left) * b.pixelStride + c;
                    image[(static_cast<size_t>(r) * width + x) * planes + c] = band.rows.at(from);
                }
    }
    return image;
}

int16_t ReadHost::OnAdvance() {
    ++advanceCalls;
    HostParamBlock& b = record_.block;
    Band band{b.area, b.rowStride, {}};
    const int64_t rows = b.area.bottom - b.area.top;
    const int64_t bytes = rows * b.rowStride;
    // The host takes the band from pixelBuffer, which must be one of the
    // buffers the plug-in was given and large enough for the band.
    const int64_t size = BufferSize(b.pixelBuffer);
    const bool inside = size >= 0 && bytes >= 0 && bytes <= size;
    if (!inside) {
        violations.push_back("advanceProc: the band does not lie in a buffer the plug-in holds");
    } else {
        const auto* from = static_cast<const uint8_t*>(b.pixelBuffer);
        band.rows.assign(from, from + bytes);
    }
    bands.push_back(std::move(band));
    if (onAdvance) onAdvance();
    if (advanceClearAt != 0 && advanceCalls == advanceClearAt) b.pixelBuffer = nullptr;
    if (advanceFailAt != 0 && advanceCalls == advanceFailAt) return advanceCode;
    return noError;
}

}  // namespace readtest
