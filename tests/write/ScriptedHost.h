// A tiny host for the save path's unit tests: it owns a parameter block
// laid out as our host lays it (with the locator tail pointing at an
// in-memory file), answers every callback, records each call, and can be
// told to fail or interfere at a chosen call. The handlers are driven
// through the plug-in's own dispatcher with an InstanceState the test owns.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "format/PictureInfo.h"
#include "frame/HostParamBlock.h"
#include "frame/InstanceState.h"
#include "frame/Selectors.h"
#include "pxr/DocumentLocator.h"
#include "pxr/FaultInjector.h"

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

// What a written file must hold, built from the file layout table alone:
// the header for a picture of width x height with `planes` channels, the
// first `rowsWritten` rows of those channels, then zeros to a multiple of 1024.
std::vector<uint8_t> ExpectedHeader(int32_t width, int32_t height, int32_t planes);
std::vector<uint8_t> ExpectedFile(const Picture& picture, int32_t planes, int32_t rowsWritten);

struct Progress {
    int32_t done;
    int32_t total;
    bool operator==(const Progress&) const = default;
};

struct Band {
    int16_t top;
    int16_t bottom;
    bool operator==(const Band&) const = default;
};

class ScriptedHost {
public:
    ScriptedHost();
    ~ScriptedHost();
    ScriptedHost(const ScriptedHost&) = delete;
    ScriptedHost& operator=(const ScriptedHost&) = delete;

    HostParamBlock& block() { return record_.block; }
    // By value: the packed block's pointer field is not 8-byte aligned, so
    // no reference may bind to it.
    void* pixelBuffer() const { return record_.block.pixelBuffer; }
    InstanceState& state() { return state_; }
    pxr::MemoryFile& file() { return file_; }
    pxr::FaultInjector& faults() { return faults_; }
    // The pattern that fills the bands, made on first use (a layout test of
    // a 32767 x 32767 picture never needs its pixels).
    const Picture& picture();
    PictureInfo* info();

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

    // Knobs. Call numbers are 1-based; 0 means never.
    int64_t abortAt = 0;          // this abortProc call asks to stop
    int64_t advanceFailAt = 0;    // this advanceProc call returns advanceCode
    int16_t advanceCode = -9;
    int64_t advanceClearAt = 0;   // this advanceProc call clears pixelBuffer instead of filling
    int16_t allocateCode = 0;     // AllocateBuffer's answer
    bool allocateHandsOutId = true;  // an id even when allocateCode is nonzero
    bool failNewHandle = false;

    // Records.
    std::vector<std::string> calls;    // every callback, in order
    std::vector<Progress> progress;
    std::vector<Band> advances;        // the band area described at each advanceProc
    std::vector<int32_t> allocations;  // sizes asked for
    std::vector<int64_t> writes;       // byte count of every FastWrite
    int64_t abortCalls = 0;
    int64_t advanceCalls = 0;
    int64_t locks = 0;
    int64_t frees = 0;
    int64_t handles = 0;
    std::vector<std::string> violations;  // host-side contract breaches seen
    size_t liveBuffers() const { return buffers_.size(); }
    // Size of the buffer that starts at `address`, or -1.
    int64_t BufferSize(const void* address) const;

    // Callback bodies.
    uint8_t OnAbort();
    void OnProgress(int32_t done, int32_t total);
    int16_t OnAdvance();
    HostHandle OnNewHandle(int32_t size);
    ErrorCode OnAllocate(int32_t size, BufferId* id);
    void* OnLock(BufferId id, uint8_t moveHigh);
    void OnFree(BufferId id);

private:
    struct HandleBlock {
        void* master = nullptr;
        std::unique_ptr<uint64_t[]> storage;  // 8-byte aligned
    };
    struct Buffer {
        std::unique_ptr<uint8_t[]> bytes;
        int32_t size = 0;
        bool locked = false;
    };

    pxr::HostRecord record_{};
    InstanceState state_{};
    BufferSuite suite_{};
    pxr::MemoryFile file_;
    pxr::FaultInjector faults_;
    Picture picture_;
    bool pictureMade_ = false;
    bool scribbling_ = false;
    int32_t scribbleStride_ = 0, givenStride_ = 0;
    void* scribbleBuffer_ = nullptr;
    void* givenBuffer_ = nullptr;
    std::vector<std::unique_ptr<HandleBlock>> handleBlocks_;
    std::map<BufferId, Buffer> buffers_;
    uintptr_t nextId_ = 0x1000;
};

}  // namespace writetest
