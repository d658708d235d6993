// The plumbing every scripted test host shares: a parameter block laid out
// as our host lays it (the locator tail naming an in-memory file, with a
// fault injector), the plain-C callbacks routed to the one host alive, the
// bookkeeping of handle blocks and buffers handed to the plug-in, the knobs
// that make a callback fail and the records of what was called. What
// advanceProc does with a band is the derived host's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HostParamBlock.h"
#include "PixarFormat.h"
#include "frame/InstanceState.h"
#include "pxr/DocumentLocator.h"
#include "pxr/FaultInjector.h"

namespace testhost {

struct Progress {
    int32_t done;
    int32_t total;
    bool operator==(const Progress&) const = default;
};

// How fresh host memory looks to the plug-in.
struct MemoryStyle {
    uint8_t handleFill = 0;         // every byte of a new handle block
    size_t handleSpareWords = 0;    // 8-byte words past the size asked for
    bool fillBuffers = false;       // buffers hold bufferFill, else zeros
    uint8_t bufferFill = 0;
    size_t bufferSpareBytes = 0;    // bytes past the size asked for
};

class ScriptedHostBase {
public:
    ScriptedHostBase(const ScriptedHostBase&) = delete;
    ScriptedHostBase& operator=(const ScriptedHostBase&) = delete;

    // The host whose callbacks run now, or null.
    static ScriptedHostBase* Current();

    HostParamBlock& block() { return record_.block; }
    pxr::MemoryFile& file() { return file_; }
    pxr::FaultInjector& faults() { return faults_; }
    // The block's pointer fields by value: in the packed block they are not
    // aligned for a reference to bind to.
    void* pixelBuffer() const { return record_.block.pixelBuffer; }
    HostHandle documentInfo() const { return record_.block.documentInfo; }
    // The picture info the plug-in made, or null.
    PictureInfo* info();

    size_t liveBuffers() const { return buffers_.size(); }
    // Size of the buffer that starts at `address`, or -1.
    int64_t BufferSize(const void* address) const;

    // Knobs. Call numbers are 1-based; 0 means never.
    int64_t abortAt = 0;          // this abortProc call asks to stop
    int64_t advanceFailAt = 0;    // this advanceProc call returns advanceCode
    int16_t advanceCode = -9;
    int64_t advanceClearAt = 0;   // this advanceProc call clears pixelBuffer
    int64_t allocateFailAt = 0;   // this AllocateBuffer call fails with allocateCode
    int16_t allocateCode = -108;
    bool allocateHandsOutId = true;  // a failing AllocateBuffer still fills in an id
    bool failNewHandle = false;

    // Records.
    std::vector<Progress> progress;
    std::vector<int32_t> allocations;  // sizes asked for
    int64_t abortCalls = 0;
    int64_t advanceCalls = 0;
    int64_t handles = 0;
    int64_t locks = 0;
    int64_t frees = 0;
    std::vector<std::string> violations;  // contract breaches seen by the host

    // Callback bodies: all alike for every host but advanceProc's.
    uint8_t OnAbort();
    void OnProgress(int32_t done, int32_t total);
    virtual int16_t OnAdvance() = 0;
    HostHandle OnNewHandle(int32_t size);
    ErrorCode OnAllocate(int32_t size, BufferId* id);
    void* OnLock(BufferId id, uint8_t moveHigh);
    void OnFree(BufferId id);

protected:
    explicit ScriptedHostBase(MemoryStyle style);
    virtual ~ScriptedHostBase();

    // Told the name of every callback as it comes in.
    virtual void Note(const char* /*callback*/) {}

    // One PluginMain call with this host's data slot; returns the result
    // word. The record the plug-in keeps in the slot, once a call made it.
    int16_t CallPluginMain(int16_t selector);
    InstanceState* SlotState();

    pxr::HostRecord record_{};

private:
    struct Buffer {
        std::unique_ptr<uint8_t[]> bytes;
        int32_t size = 0;
        bool locked = false;
    };
    struct HandleBlock {
        void* master = nullptr;
        std::unique_ptr<uint64_t[]> storage;  // 8-byte aligned
    };

    MemoryStyle style_;
    BufferSuite suite_{};
    pxr::MemoryFile file_;
    pxr::FaultInjector faults_;
    intptr_t slot_ = 0;
    std::vector<std::unique_ptr<HandleBlock>> handleBlocks_;
    std::map<BufferId, Buffer> buffers_;
    uintptr_t nextId_ = 0x1000;

    // A handle block of `size` bytes (size >= 0), kept until the host goes.
    HostHandle NewHandleBlock(int32_t size);
    // A buffer of `size` bytes (negative counts as 0) under a fresh id.
    BufferId NewBuffer(int32_t size);
};

}  // namespace testhost
