#include "ReadHost.h"

#include <cstring>
#include <string>

#include "frame/FileAccess.h"
#include "frame/PluginEntry.h"
#include "frame/Selectors.h"

namespace readtest {
namespace {

// The callbacks are plain function pointers; they reach the one host alive.
ReadHost* current = nullptr;

uint8_t AbortThunk() { return current->OnAbort(); }
void ProgressThunk(int32_t done, int32_t total) { current->OnProgress(done, total); }
int16_t AdvanceThunk() { return current->OnAdvance(); }
HostHandle NewHandleThunk(int32_t size) { return current->OnNewHandle(size); }
ErrorCode AllocateThunk(int32_t size, BufferId* id) { return current->OnAllocate(size, id); }
void* LockThunk(BufferId id, uint8_t moveHigh) { return current->OnLock(id, moveHigh); }
void FreeThunk(BufferId id) { current->OnFree(id); }

// What fresh host memory holds: not zeros, so that the plug-in must clear.
constexpr uint8_t kGarbage = 0xCD;

}  // namespace

ReadHost::ReadHost() {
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

ReadHost::~ReadHost() {
    if (direct_.file != 0) FastClose(direct_.file);
    current = nullptr;
}

int16_t ReadHost::Call(int16_t selector) {
    int16_t result = 12345;
    PluginMain(selector, &record_.block, &slot_, &result);
    return result;
}

InstanceState* ReadHost::state() {
    if (slot_ == 0) return nullptr;
    return static_cast<InstanceState*>(*reinterpret_cast<HostHandle>(slot_));
}

PictureInfo* ReadHost::info() {
    HostHandle handle = record_.block.documentInfo;
    return handle == nullptr ? nullptr : static_cast<PictureInfo*>(*handle);
}

InstanceState& ReadHost::OpenDirect() {
    direct_ = InstanceState{};
    direct_.params = &record_.block;
    direct_.file = FastOpen(&record_.block, fileModeRead);
    if (direct_.file == 0) violations.push_back("FastOpen failed for a direct test");
    EnsurePictureInfo(&direct_);
    if (info() != nullptr) info()->fileSize = static_cast<int64_t>(file_.bytes.size());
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
    const size_t planes = static_cast<size_t>(b.planeCount);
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

uint8_t ReadHost::OnAbort() {
    ++abortCalls;
    return abortAt != 0 && abortCalls == abortAt ? 1 : 0;
}

void ReadHost::OnProgress(int32_t done, int32_t total) { progress.push_back({done, total}); }

int16_t ReadHost::OnAdvance() {
    ++advanceCalls;
    HostParamBlock& b = record_.block;
    Band band{b.area, b.rowStride, {}};
    const int64_t rows = b.area.bottom - b.area.top;
    const int64_t bytes = rows * b.rowStride;
    // The host takes the band from pixelBuffer, which must be one of the
    // buffers the plug-in was given and large enough for the band.
    bool inside = false;
    for (const auto& [id, buffer] : buffers_)
        if (buffer.bytes.get() == b.pixelBuffer) inside = bytes >= 0 && bytes <= buffer.size;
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

HostHandle ReadHost::OnNewHandle(int32_t size) {
    if (failNewHandle || size < 0) return nullptr;
    auto block = std::make_unique<HandleBlock>();
    const size_t words = (static_cast<size_t>(size) + 7) / 8;
    block->storage = std::make_unique<uint64_t[]>(words == 0 ? 1 : words);
    std::memset(block->storage.get(), kGarbage, words * 8);
    block->master = block->storage.get();
    HostHandle handle = &block->master;
    handleBlocks_.push_back(std::move(block));
    return handle;
}

ErrorCode ReadHost::OnAllocate(int32_t size, BufferId* id) {
    allocations.push_back(size);
    const bool fail = allocateFailAt != 0 && static_cast<int64_t>(allocations.size()) == allocateFailAt;
    if (size < 0) violations.push_back("AllocateBuffer asked for a negative size");
    if (fail && !allocateHandsOutId) return allocateCode;
    Buffer buffer;
    buffer.size = size < 0 ? 0 : size;
    // Exactly the size asked for, so that the sanitizer sees any overrun.
    buffer.bytes = std::make_unique<uint8_t[]>(static_cast<size_t>(buffer.size));
    std::memset(buffer.bytes.get(), kGarbage, static_cast<size_t>(buffer.size));
    BufferId newId = reinterpret_cast<BufferId>(nextId_++);
    buffers_.emplace(newId, std::move(buffer));
    *id = newId;
    return fail ? allocateCode : static_cast<ErrorCode>(noError);
}

void* ReadHost::OnLock(BufferId id, uint8_t moveHigh) {
    if (moveHigh != 1) violations.push_back("LockBuffer without the flag 1");
    auto it = buffers_.find(id);
    if (it == buffers_.end()) {
        violations.push_back("LockBuffer of an unknown id");
        return nullptr;
    }
    return it->second.bytes.get();
}

void ReadHost::OnFree(BufferId id) {
    ++frees;
    if (buffers_.erase(id) == 0) violations.push_back("FreeBuffer of an unknown id");
}

}  // namespace readtest
