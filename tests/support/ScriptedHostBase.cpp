/*
 * Routes the plug-in's C callbacks to the host object alive and gives them their bodies. The
 * constructor registers the host in a file-wide pointer and puts the thunks into its parameter
 * block, so a PluginMain call made by CallPluginMain comes back through them into the On methods.
 * Those defined here report to Note first, then keep their records and answer from the failure
 * knobs or the handle and buffer stores. Breaches are gathered as text in violations, so a bad
 * call does not end the run.
 */
#include "ScriptedHostBase.h"

#include <cstring>

#include "PluginEntry.h"

namespace testhost {
namespace {

// The callbacks are plain function pointers; they reach the one host alive.
ScriptedHostBase* current = nullptr;

// The thunks use current unchecked, so the plug-in may call them only between the host's
// constructor and destructor.
uint8_t AbortThunk() { return current->OnAbort(); }
void ProgressThunk(int32_t done, int32_t total) { current->OnProgress(done, total); }
int16_t AdvanceThunk() { return current->OnAdvance(); }
HostHandle NewHandleThunk(int32_t size) { return current->OnNewHandle(size); }
ErrorCode AllocateThunk(int32_t size, BufferId* id) { return current->OnAllocate(size, id); }
void* LockThunk(BufferId id, uint8_t moveHigh) { return current->OnLock(id, moveHigh); }
void FreeThunk(BufferId id) { current->OnFree(id); }

}  // namespace

ScriptedHostBase* ScriptedHostBase::Current() { return current; }

ScriptedHostBase::ScriptedHostBase(MemoryStyle style) : style_(style) {
    current = this;
    suite_.allocateBuffer = AllocateThunk;
    suite_.lockBuffer = LockThunk;
    suite_.freeBuffer = FreeThunk;
    HostParamBlock& b = record_.block;
    b.abortProc = AbortThunk;
    b.progressProc = ProgressThunk;
    b.advanceProc = AdvanceThunk;
    b.newHandleProc = NewHandleThunk;
    b.bufferSuite = &suite_;
    record_.locator.memory = &file_;
    record_.locator.faults = &faults_;
}

ScriptedHostBase::~ScriptedHostBase() { current = nullptr; }

PictureInfo* ScriptedHostBase::info() {
    HostHandle handle = record_.block.documentInfo;
    return handle == nullptr ? nullptr : static_cast<PictureInfo*>(*handle);
}

uint8_t ScriptedHostBase::OnAbort() {
    Note("abort");
    ++abortCalls;
    // Only the call whose number equals abortAt answers 1; later calls answer 0 again.
    return abortAt != 0 && abortCalls == abortAt ? 1 : 0;
}

void ScriptedHostBase::OnProgress(int32_t done, int32_t total) {
    Note("progress");
    progress.push_back({done, total});
}

HostHandle ScriptedHostBase::OnNewHandle(int32_t size) {
    Note("newHandle");
    if (failNewHandle || size < 0) return nullptr;
    ++handles;
    return NewHandleBlock(size);
}

ErrorCode ScriptedHostBase::OnAllocate(int32_t size, BufferId* id) {
    Note("allocate");
    allocations.push_back(size);
    if (size < 0) violations.push_back("AllocateBuffer asked for a negative size");
    const bool fail = allocateFailAt != 0 && static_cast<int64_t>(allocations.size()) == allocateFailAt;
    // With allocateFailAt 2 the second call fails; if allocateHandsOutId is set it still makes a
    // buffer, which counts as live until freed.
    if (fail && !allocateHandsOutId) return allocateCode;
    *id = NewBuffer(size);
    return fail ? allocateCode : static_cast<ErrorCode>(noError);
}

void* ScriptedHostBase::OnLock(BufferId id, uint8_t moveHigh) {
    Note("lock");
    ++locks;
    if (moveHigh != 1) violations.push_back("LockBuffer without the flag 1");
    auto it = buffers_.find(id);
    if (it == buffers_.end()) {
        violations.push_back("LockBuffer of an unknown id");
        return nullptr;
    }
    // Nothing clears locked before the buffer is freed, so a second lock is always noted, yet
    // still gets the address.
    if (it->second.locked) violations.push_back("LockBuffer twice on one buffer");
    it->second.locked = true;
    return it->second.bytes.get();
}

void ScriptedHostBase::OnFree(BufferId id) {
    Note("free");
    ++frees;
    if (buffers_.erase(id) == 0) violations.push_back("FreeBuffer of an unknown id");
}

int64_t ScriptedHostBase::BufferSize(const void* address) const {
    for (const auto& [id, buffer] : buffers_)
        if (buffer.bytes.get() == address) return buffer.size;
    return -1;
}

int16_t ScriptedHostBase::CallPluginMain(int16_t selector) {
    // A plug-in that leaves the result word alone makes this return 12345.
    int16_t result = 12345;
    PluginMain(selector, &record_.block, &slot_, &result);
    return result;
}

InstanceState* ScriptedHostBase::SlotState() {
    if (slot_ == 0) return nullptr;
    // The slot holds the handle as an integer; the handle points to the master pointer, and that
    // to the record.
    return static_cast<InstanceState*>(*reinterpret_cast<HostHandle>(slot_));
}

HostHandle ScriptedHostBase::NewHandleBlock(int32_t size) {
    auto block = std::make_unique<HandleBlock>();
    // Rounds up to whole 8-byte words: 20 bytes give (20 + 7) / 8 = 3 words, 24 bytes, before the
    // spare ones.
    const size_t words = (static_cast<size_t>(size) + 7) / 8 + style_.handleSpareWords;
    block->storage = std::make_unique<uint64_t[]>(words == 0 ? 1 : words);
    // Not zeroed on purpose: the plug-in must clear what it asks for.
    std::memset(block->storage.get(), style_.handleFill, words * 8);
    block->master = block->storage.get();
    // The handle is the address of master inside a heap block, so it stays valid when
    // handleBlocks_ grows.
    HostHandle handle = &block->master;
    handleBlocks_.push_back(std::move(block));
    return handle;
}

BufferId ScriptedHostBase::NewBuffer(int32_t size) {
    Buffer buffer;
    buffer.size = size < 0 ? 0 : size;
    const size_t bytes = static_cast<size_t>(buffer.size) + style_.bufferSpareBytes;
    buffer.bytes = std::make_unique<uint8_t[]>(bytes);
    if (style_.fillBuffers) std::memset(buffer.bytes.get(), style_.bufferFill, bytes);
    // Ids count up and are not reused, so a freed id is reported as unknown.
    const auto id = reinterpret_cast<BufferId>(nextId_++);
    buffers_.emplace(id, std::move(buffer));
    return id;
}

}  // namespace testhost
