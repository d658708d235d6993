// The host's record, handles, buffers and callbacks, and the checks that the
// plug-in kept to its side of the block.
#include "pxr/host/Host.h"

#include <cstddef>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <utility>

#include "ErrorCodes.h"
#include "PixarFormat.h"
#include "Selectors.h"

namespace pxr::host {
namespace {

// Bytes the plug-in has no business writing are filled with recognisable
// patterns, so a stray write shows up in a dump as well as in the checks.
constexpr uint8_t kBlockPattern = 0xB5;   // host-owned bytes of the block
constexpr uint8_t kGuardPattern = 0xFD;   // behind every handle, buffer and the record
constexpr uint8_t kHandlePattern = 0xCD;  // fresh handle blocks: the plug-in zeroes them
constexpr uint8_t kBufferPattern = 0xBE;  // fresh buffers
// Added to the requested size of each handle block and buffer, so a request for 100 bytes
// allocates 132.
constexpr size_t kGuardBytes = 32;
// Ids count up from here. The reports subtract it again, so id 0x5002 appears as buffer 2.
constexpr uintptr_t kFirstBufferId = 0x5000;  // ids are not addresses

// Where one field lies in the block; name is the field's own spelling, used in the reports.
struct ByteRange {
    size_t offset;
    size_t size;
    const char* name;
};

// Offset and size come from the struct itself, so the tables below follow a change of layout. A
// new host-only field still has to be listed by hand.
#define PXR_BLOCK_RANGE(field) ByteRange{offsetof(HostParamBlock, field), sizeof(HostParamBlock::field), #field}

// The block's bytes that belong to the host: what no field names, and the
// fields only the host writes.
constexpr ByteRange kHostOwned[] = {
    PXR_BLOCK_RANGE(reserved0),    PXR_BLOCK_RANGE(abortProc),      PXR_BLOCK_RANGE(progressProc),
    PXR_BLOCK_RANGE(reserved32),   PXR_BLOCK_RANGE(reserved74),     PXR_BLOCK_RANGE(reserved874),
    PXR_BLOCK_RANGE(reserved884),  PXR_BLOCK_RANGE(newHandleProc),  PXR_BLOCK_RANGE(reserved952),
    PXR_BLOCK_RANGE(bufferSuite),  PXR_BLOCK_RANGE(reserved1028),   PXR_BLOCK_RANGE(advanceProc),
    PXR_BLOCK_RANGE(reserved1080), PXR_BLOCK_RANGE(queryCode),
};
// The part of kHostOwned that the constructor fills with kBlockPattern. The remaining entries
// there are the callbacks, the buffer table's address and queryCode, which need real values.
constexpr ByteRange kReserved[] = {
    PXR_BLOCK_RANGE(reserved0),   PXR_BLOCK_RANGE(reserved32),   PXR_BLOCK_RANGE(reserved74),
    PXR_BLOCK_RANGE(reserved874), PXR_BLOCK_RANGE(reserved884),  PXR_BLOCK_RANGE(reserved952),
    PXR_BLOCK_RANGE(reserved1028), PXR_BLOCK_RANGE(reserved1080),
};
#undef PXR_BLOCK_RANGE

// The record the plug-in sees, at the very start of its allocation, and a
// guard behind it to catch writes that run past the host's tail as well.
struct Storage {
    HostRecord record;
    uint8_t guard[kGuardBytes];
};

bool IsPattern(const uint8_t* bytes, size_t size, uint8_t pattern) {
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != pattern) return false;
    return true;
}

const char* SelectorName(int16_t selector) {
    switch (selector) {
        case selectorReadPrepare: return "ReadPrepare";
        case selectorReadStart: return "ReadStart";
        case selectorReadContinue: return "ReadContinue";
        case selectorReadFinish: return "ReadFinish";
        case selectorOptionsPrepare: return "OptionsPrepare";
        case selectorOptionsStart: return "OptionsStart";
        case selectorOptionsContinue: return "OptionsContinue";
        case selectorOptionsFinish: return "OptionsFinish";
        case selectorEstimatePrepare: return "EstimatePrepare";
        case selectorEstimateStart: return "EstimateStart";
        case selectorEstimateContinue: return "EstimateContinue";
        case selectorEstimateFinish: return "EstimateFinish";
        case selectorWritePrepare: return "WritePrepare";
        case selectorWriteStart: return "WriteStart";
        case selectorWriteContinue: return "WriteContinue";
        case selectorWriteFinish: return "WriteFinish";
        case selectorPropertyQuery: return "PropertyQuery";
        default: return nullptr;
    }
}

// A selector without a name is given by its number, so a report still tells which call it came
// from.
std::string CallName(int16_t selector) {
    const char* name = SelectorName(selector);
    return name != nullptr ? std::string(name) : "selector " + std::to_string(selector);
}

}  // namespace

// All state behind one Host. Call puts BeforeCall and AfterCall around the plug-in's entry; in
// between, the plug-in reaches this state only through the static callbacks, which find it by way
// of current. Misbehaviour is collected in violations rather than thrown or returned.
struct Host::Impl {
    // size bytes, then a guard the plug-in must leave alone.
    struct GuardedBlock {
        std::unique_ptr<uint8_t[]> bytes;
        int32_t size = 0;
        // The count must not be negative; both callers refuse that first. A count of zero still
        // yields a real address, with the guard starting right there. Lack of memory gives false,
        // not an exception.
        bool Allocate(int32_t count, uint8_t pattern) {
            bytes.reset(new (std::nothrow) uint8_t[static_cast<size_t>(count) + kGuardBytes]);
            if (!bytes) return false;
            size = count;
            std::memset(bytes.get(), pattern, static_cast<size_t>(count));
            std::memset(bytes.get() + count, kGuardPattern, kGuardBytes);
            return true;
        }
        // False when something wrote past the end; the guard is whole again.
        bool KeepGuard() {
            uint8_t* guard = bytes.get() + size;
            if (IsPattern(guard, kGuardBytes, kGuardPattern)) return true;
            // Made whole again so that the check after the next call reports only a new overrun.
            std::memset(guard, kGuardPattern, kGuardBytes);
            return false;
        }
    };
    struct Handle {
        GuardedBlock block;
        // A separate allocation, because the plug-in keeps the cell's address: when the vector of
        // handles grows and moves its elements, the cell itself stays where it is.
        std::unique_ptr<void*> cell;  // what the HostHandle points at
    };
    using Buffer = GuardedBlock;
    // Identity of the document as the host set it before a call.
    struct LocatorIdentity {
        uint64_t magic;
        const char* path;
        MemoryFile* memory;
        intptr_t openFile;
        FaultInjector* faults;
        // Compares member by member, so path counts as changed when the pointer differs; the text
        // behind it is not compared.
        bool operator==(const LocatorIdentity&) const = default;
    };

    Host* owner = nullptr;
    PluginMainProc entry = nullptr;
    HostOptions options;
    std::unique_ptr<Storage> storage;
    BufferSuite suite{};
    // The plug-in gets the address of this slot at each call and finds its value again at the
    // next. Zero means that nothing is stored yet.
    intptr_t dataSlot = 0;
    // Handles are only ever added; their blocks live as long as the host does.
    std::vector<Handle> handles;
    std::map<uintptr_t, Buffer> buffers;
    // Kept so that the use of a freed id can be told from the use of one that was never given out.
    std::set<uintptr_t> freedIds;
    // Only counts up. A freed id is not given out again, so a stale one cannot reach a newer
    // buffer.
    uintptr_t nextBufferId = kFirstBufferId;
    int64_t largestRequest = 0;
    std::vector<std::string> violations;

    // Taken before each call, compared after it.
    uint8_t hostBytes[HOST_PARAM_BLOCK_SIZE] = {};
    LocatorIdentity locatorBefore{};
    BufferSuite suiteBefore{};

    HostParamBlock& block() { return storage->record.block; }
    DocumentLocator& locator() { return storage->record.locator; }

    // Keeps each distinct message once, in order of first appearance. Most messages end with the
    // name of the call, so the same offence during two different selectors is listed twice.
    void Violation(std::string message) {
        for (const auto& seen : violations)
            if (seen == message) return;
        violations.push_back(std::move(message));
    }

    LocatorIdentity Identity() {
        const DocumentLocator& l = locator();
        return {l.magic, l.path, l.memory, l.openFile, l.faults};
    }

    // Compares addresses only and does not follow the pointer, so it can be asked about any value
    // the plug-in left behind.
    bool IsOurHandle(const void* handle) const {
        for (const auto& h : handles)
            if (h.cell.get() == handle) return true;
        return false;
    }

    // Has to come after the host's own writes to the block and locator; AfterCall would otherwise
    // blame the plug-in for them and undo them.
    void BeforeCall() {
        std::memcpy(hostBytes, &block(), sizeof hostBytes);
        locatorBefore = Identity();
        suiteBefore = suite;
    }

    // Compares the host's state with what BeforeCall saved, reports each difference and puts the
    // old state back, so that one stray write neither harms the next call nor is reported again
    // there. The data slot and documentInfo are the plug-in's to set, so a bad value there is
    // reported but left in place.
    void AfterCall(int16_t selector) {
        const std::string during = " during " + CallName(selector);
        auto* bytes = reinterpret_cast<uint8_t*>(&block());
        for (const ByteRange& range : kHostOwned) {
            if (std::memcmp(bytes + range.offset, hostBytes + range.offset, range.size) == 0) continue;
            // The search for the first changed byte needs no bound, since memcmp has just found a
            // difference within the range. A range at offset 40 whose first three bytes are intact
            // is reported as byte 43, and then restored as a whole.
            size_t first = range.offset;
            while (bytes[first] == hostBytes[first]) ++first;
            Violation("the plug-in wrote the host's byte " + std::to_string(first) + " (" + range.name + ")" + during);
            std::memcpy(bytes + range.offset, hostBytes + range.offset, range.size);
        }
        if (!(Identity() == locatorBefore)) {
            Violation("the plug-in wrote the host's document locator at offset " +
                      std::to_string(HOST_PARAM_BLOCK_SIZE) + during);
            DocumentLocator& l = locator();
            l.magic = locatorBefore.magic;
            l.path = locatorBefore.path;
            l.memory = locatorBefore.memory;
            l.openFile = locatorBefore.openFile;
            l.faults = locatorBefore.faults;
        }
        if (!IsPattern(storage->guard, kGuardBytes, kGuardPattern)) {
            Violation("the plug-in wrote past the end of the host's record" + during);
            std::memset(storage->guard, kGuardPattern, kGuardBytes);
        }
        // The block holds only a pointer to this table, so comparing the block's bytes would not
        // show a change to the table's entries.
        if (std::memcmp(&suite, &suiteBefore, sizeof suite) != 0) {
            Violation("the plug-in changed the host's buffer table" + during);
            suite = suiteBefore;
        }
        if (dataSlot != 0 && !IsOurHandle(reinterpret_cast<const void*>(dataSlot)))
            Violation("the plug-in's data slot holds something the host never handed out" + during);
        if (block().documentInfo != nullptr && !IsOurHandle(block().documentInfo))
            Violation("documentInfo holds something the host never handed out" + during);
        CheckHandles(during);
        CheckBuffers(during);
        // Buffers may stay held from one call to the next; only the end of a read or a write
        // requires that all are freed. The finishing calls for options and estimates are not held
        // to this.
        if ((selector == selectorReadFinish || selector == selectorWriteFinish) && !buffers.empty())
            Violation(std::to_string(buffers.size()) + " buffer(s) still held after " + CallName(selector));
    }

    void CheckHandles(const std::string& during) {
        for (size_t i = 0; i < handles.size(); ++i) {
            Handle& h = handles[i];
            // The block's own pointer is the reference here, not the cell. The guard below is
            // therefore found correctly even when the plug-in has overwritten the cell.
            if (*h.cell != h.block.bytes.get()) {
                Violation("handle " + std::to_string(i) + " no longer points at its block" + during);
                *h.cell = h.block.bytes.get();
            }
            if (!h.block.KeepGuard())
                Violation("the plug-in wrote past the end of handle " + std::to_string(i) + " (" +
                          std::to_string(h.block.size) + " bytes)" + during);
        }
    }

    // Used after each call and also by FreeBuffer, since a buffer freed during a call is gone by
    // the time AfterCall looks.
    void CheckBuffer(uintptr_t id, Buffer& b, const std::string& during) {
        if (!b.KeepGuard())
            Violation("the plug-in wrote past the end of buffer " + std::to_string(id - kFirstBufferId) + " (" +
                      std::to_string(b.size) + " bytes)" + during);
    }

    void CheckBuffers(const std::string& during) {
        for (auto& [id, b] : buffers) CheckBuffer(id, b, during);
    }

    // The callbacks. They run inside the plug-in, which is built without
    // exceptions: nothing may leave them by throwing.
    static thread_local Impl* current;

    // The plug-in gets the address of a cell that in turn holds the address of the block. Null
    // stands for every failure: no call in progress on this thread, an injected fault, a negative
    // size or no memory.
    static HostHandle NewHandle(int32_t size) noexcept {
        Impl* m = current;
        if (m == nullptr) return nullptr;
        if (m->options.faults != nullptr && m->options.faults->ShouldFail(FaultPoint::NewHandle)) return nullptr;
        if (size < 0) return nullptr;
        try {
            Handle h;
            if (!h.block.Allocate(size, kHandlePattern)) return nullptr;
            h.cell = std::make_unique<void*>(h.block.bytes.get());
            // Taken before the move, which leaves h.cell empty; the cell's address is the same
            // afterwards.
            HostHandle handle = h.cell.get();
            m->handles.push_back(std::move(h));
            return handle;
        } catch (...) {
            return nullptr;
        }
    }

    // Hands out a number dressed as a pointer, which LockBuffer turns into an address. Once the
    // place for the id is known to exist it is set to null, so a failed request leaves no usable
    // id behind.
    static ErrorCode AllocateBuffer(int32_t size, BufferId* id) noexcept {
        Impl* m = current;
        if (m == nullptr) return errHostContract;
        if (id == nullptr) {
            m->Violation("AllocateBuffer without a place for the id");
            return errHostBadRequest;
        }
        *id = nullptr;
        // Noted before the fault and size checks, so that a request which is then refused still
        // counts towards the largest.
        if (size > m->largestRequest) m->largestRequest = size;
        if (m->options.faults != nullptr && m->options.faults->ShouldFail(FaultPoint::AllocateBuffer))
            return errOutOfMemory;
        if (size < 0) return errHostBadRequest;
        try {
            Buffer b;
            if (!b.Allocate(size, kBufferPattern)) return errOutOfMemory;
            const uintptr_t newId = m->nextBufferId++;
            m->buffers.emplace(newId, std::move(b));
            *id = reinterpret_cast<BufferId>(newId);
            return noError;
        } catch (...) {
            return errOutOfMemory;
        }
    }

    // Locking keeps no count and moves nothing: the second argument is ignored, and a live buffer
    // gives the same address each time until it is freed. An id that is not live gives null and a
    // violation.
    static void* LockBuffer(BufferId id, uint8_t) noexcept {
        Impl* m = current;
        if (m == nullptr) return nullptr;
        try {
            auto it = m->buffers.find(reinterpret_cast<uintptr_t>(id));
            if (it != m->buffers.end()) return it->second.bytes.get();
            m->Violation(m->freedIds.count(reinterpret_cast<uintptr_t>(id)) != 0 ? "LockBuffer on a freed buffer"
                                                                                 : "LockBuffer on an unknown id");
        } catch (...) {
        }
        return nullptr;
    }

    // Erasing the entry releases the memory at once, so addresses obtained from LockBuffer end
    // here. An id that is not live is reported and otherwise ignored.
    static void FreeBuffer(BufferId id) noexcept {
        Impl* m = current;
        if (m == nullptr) return;
        try {
            const auto key = reinterpret_cast<uintptr_t>(id);
            auto it = m->buffers.find(key);
            if (it == m->buffers.end()) {
                m->Violation(m->freedIds.count(key) != 0 ? "a buffer was freed twice" : "FreeBuffer on an unknown id");
                return;
            }
            // The last chance to see an overrun of this buffer, as the guard goes with it.
            m->CheckBuffer(key, it->second, " before it was freed");
            m->buffers.erase(it);
            m->freedIds.insert(key);
        } catch (...) {
        }
    }

    // Answers 1 to stop and 0 to go on. Without a current host, or when shouldCancel throws, the
    // answer is to stop; without a shouldCancel it is to go on.
    static uint8_t Abort() noexcept {
        Impl* m = current;
        if (m == nullptr) return 1;
        if (m->options.faults != nullptr && m->options.faults->ShouldFail(FaultPoint::Abort)) return 1;
        try {
            return m->options.shouldCancel && m->options.shouldCancel() ? 1 : 0;
        } catch (...) {
            return 1;
        }
    }

    // An exception from the progress function is dropped, so a failing display does not end the
    // plug-in's work.
    static void Progress(int32_t done, int32_t total) noexcept {
        Impl* m = current;
        if (m == nullptr || !m->options.progress) return;
        try {
            m->options.progress(done, total);
        } catch (...) {
        }
    }

    // Passes the request on to the owner's onAdvance and returns its code unchanged. With no
    // onAdvance set the step counts as done; an exception becomes errHostAdvance.
    static int16_t Advance() noexcept {
        Impl* m = current;
        if (m == nullptr) return errHostAdvance;
        if (m->options.faults != nullptr && m->options.faults->ShouldFail(FaultPoint::Advance)) return errHostAdvance;
        try {
            return m->owner->onAdvance ? m->owner->onAdvance() : static_cast<int16_t>(noError);
        } catch (...) {
            return errHostAdvance;
        }
    }
};

// One per thread, so hosts at work on different threads do not get each other's callbacks. On a
// thread where no Call is running it is null, which is why each callback tests it first.
thread_local Host::Impl* Host::Impl::current = nullptr;

Host::Host(PluginMainProc entry, HostOptions options) : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.owner = this;
    m.entry = entry;
    m.options = std::move(options);
    m.storage = std::make_unique<Storage>();
    std::memset(m.storage->guard, kGuardPattern, kGuardBytes);

    HostParamBlock& b = m.block();
    // The order matters: zero the whole block, then lay the patterns, then set the pointers.
    // Zeroing any later would wipe out both.
    std::memset(&b, 0, sizeof b);
    auto* bytes = reinterpret_cast<uint8_t*>(&b);
    for (const ByteRange& range : kReserved) std::memset(bytes + range.offset, kBlockPattern, range.size);

    m.suite.allocateBuffer = &Impl::AllocateBuffer;
    m.suite.lockBuffer = &Impl::LockBuffer;
    m.suite.freeBuffer = &Impl::FreeBuffer;
    b.abortProc = &Impl::Abort;
    b.progressProc = &Impl::Progress;
    b.newHandleProc = &Impl::NewHandle;
    // The table lives in Impl on the heap, so this address holds for as long as the Impl does.
    b.bufferSuite = &m.suite;
    b.advanceProc = &Impl::Advance;
    m.locator() = DocumentLocator{};
    m.locator().faults = m.options.faults;
}

Host::~Host() = default;

// Runs one selector through the plug-in and returns the code it left. Contract violations do not
// alter that code; they are read separately through contractViolations.
int16_t Host::Call(int16_t selector) {
    Impl& m = *impl_;
    if (m.entry == nullptr) return errHostNoEntry;
    // The caller may have changed the options since the last call. Copying the injector before
    // BeforeCall makes it part of the saved state, so it is not taken for a write by the plug-in.
    m.locator().faults = m.options.faults;
    m.BeforeCall();
    // The callbacks carry no context: they find this host through the
    // thread's current one, which is set for exactly this call.
    struct CurrentScope {
        // Restored rather than cleared, so that a callback which runs another Call on the same
        // thread comes back to the outer host.
        Impl* previous;
        explicit CurrentScope(Impl* m) : previous(Impl::current) { Impl::current = m; }
        ~CurrentScope() { Impl::current = previous; }
    };
    // A plug-in that does not touch the result has succeeded.
    int16_t result = noError;
    {
        CurrentScope scope(&m);
        m.entry(selector, &m.block(), &m.dataSlot, &result);
    }
    m.AfterCall(selector);
    return result;
}

HostParamBlock& Host::block() { return impl_->block(); }
DocumentLocator& Host::locator() { return impl_->locator(); }
HostOptions& Host::options() { return impl_->options; }

// Only forgets the handle. Its block stays among the handles, so a pointer obtained from picture()
// earlier still refers to live memory.
void Host::NewDocument() { impl_->block().documentInfo = nullptr; }

const PictureInfo* Host::picture() const {
    // Only a handle of ours that is large enough is taken at its word.
    HostHandle handle = impl_->block().documentInfo;
    if (handle == nullptr) return nullptr;
    for (const auto& h : impl_->handles)
        if (h.cell.get() == handle)
            return static_cast<size_t>(h.block.size) >= sizeof(PictureInfo) ? static_cast<const PictureInfo*>(*handle)
                                                                         : nullptr;
    return nullptr;
}

size_t Host::liveBuffers() const { return impl_->buffers.size(); }
int64_t Host::largestBufferRequested() const { return impl_->largestRequest; }
size_t Host::handlesAllocated() const { return impl_->handles.size(); }
intptr_t Host::dataSlot() const { return impl_->dataSlot; }
std::vector<std::string> Host::contractViolations() const { return impl_->violations; }

// Finds the live buffer that contains the address and gives the bytes from there to its end: 30
// bytes into a buffer of 100 yields 70. The guard does not count as part of the buffer, so the
// address just past the end gives an empty span, as does any address outside the buffers.
std::span<uint8_t> Host::bufferFrom(const void* address) const {
    const auto at = reinterpret_cast<uintptr_t>(address);
    for (auto& [id, b] : impl_->buffers) {
        const auto start = reinterpret_cast<uintptr_t>(b.bytes.get());
        if (at >= start && at < start + static_cast<uintptr_t>(b.size))
            return {b.bytes.get() + (at - start), static_cast<size_t>(b.size) - (at - start)};
    }
    return {};
}

// An empty string means that the size is accepted; otherwise the text is ready to show. The 64-bit
// sides let it name sizes far beyond what the plug-in takes.
std::string PictureSizeRefusal(int64_t width, int64_t height) {
    if (PictureSidesFit(width, height)) return {};
    return "the picture is " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels; the Pixar plug-in takes 1 to " + std::to_string(pictureSideMax) + " rows and columns";
}

// The plug-in's and the file library's codes take their words from the
// plug-in's table; the host's own codes from the host's.
std::string DescribeCode(int16_t code) {
    if (const char* reason = ErrorReasonOf(code)) return reason;
    for (const ErrorReason& entry : hostErrorReasons)
        if (entry.code == code) return entry.reason;
    // Codes in neither table still get words, so a message built on this one reads as a sentence.
    return "host or library error";
}

}  // namespace pxr::host
