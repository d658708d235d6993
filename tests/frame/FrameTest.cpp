// The entry point and the dispatcher: what each selector may touch, the
// property query, and how the state record comes to be.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "PixarFormat.h"
#include "PluginEntry.h"
#include "Selectors.h"
#include "frame/InstanceState.h"
#include "pxr/host/Host.h"

namespace {

using pxr::FaultInjector;
using pxr::FaultPoint;
using pxr::host::Host;

// Calls the plug-in's entry point through a Host and compares the parameter block's raw bytes
// before and after, so that a write to a field no test names is noticed too. Tests fill fields
// with telltale values, take a Snapshot, call a selector and pass both snapshots to Changed. The
// first call on a Host also allocates the state record, which the fault injector can make fail.
// The EnsurePictureInfo tests do without Host: DirectFixture supplies a block, a state and an
// allocator of its own.
pxr::host::HostOptions WithFaults(FaultInjector* faults) {
    pxr::host::HostOptions options;
    options.faults = faults;
    return options;
}

std::vector<uint8_t> Snapshot(const HostParamBlock& block) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&block);
    return {bytes, bytes + sizeof(HostParamBlock)};
}

// Offsets of the bytes that differ between two snapshots.
std::vector<size_t> Changed(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
    // Both snapshots must have the same length. A write that stores the value already there cannot
    // be seen, which is why tests put in values the code would not write.
    std::vector<size_t> offsets;
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i]) offsets.push_back(i);
    return offsets;
}

// Range(8, 4) gives 8, 9, 10 and 11.
std::vector<size_t> Range(size_t offset, size_t width) {
    std::vector<size_t> offsets;
    for (size_t i = 0; i < width; ++i) offsets.push_back(offset + i);
    return offsets;
}

struct SelectorCase {
    int16_t selector;
    int16_t expected;
};

class SelectorTable : public ::testing::TestWithParam<SelectorCase> {};

// Selectors that only record the block, and those refused, leave every byte
// of the block as it was.
TEST_P(SelectorTable, AnswersAndTouchesNothing) {
    const SelectorCase c = GetParam();
    Host host(PluginMain);
    ASSERT_EQ(host.Call(selectorNone), noError);  // state exists from here on
    HostParamBlock& block = host.block();
    // Values that other selectors would overwrite: the prepare calls clear the first two fields
    // and the property query sets the answer. The block's own address merely serves as a pointer
    // that is not null.
    block.memoryRequest = 1234;
    block.pixelBuffer = &block;
    block.queryAnswer = 77;
    const auto before = Snapshot(block);
    EXPECT_EQ(host.Call(c.selector), c.expected);
    EXPECT_TRUE(Changed(before, Snapshot(block)).empty());
    EXPECT_TRUE(host.contractViolations().empty());
}

// 17 lies between the accepted 12 and 19, so a plain upper limit would not pass. The negative
// values and both ends of the 16-bit range show that a selector is refused whichever way it is out
// of range.
INSTANTIATE_TEST_SUITE_P(NoActionAndRefused, SelectorTable,
                         ::testing::Values(SelectorCase{0, noError}, SelectorCase{7, noError},
                                           SelectorCase{8, noError}, SelectorCase{11, noError},
                                           SelectorCase{12, noError}, SelectorCase{19, noError},
                                           SelectorCase{17, errUnsupported}, SelectorCase{20, errUnsupported},
                                           SelectorCase{-1, errUnsupported},  // 0xFFFF
                                           SelectorCase{-32768, errUnsupported},
                                           SelectorCase{32767, errUnsupported}));

TEST(Prepare, ClearsMemoryRequestAndPixelBufferOnly) {
    for (int16_t selector : {selectorReadPrepare, selectorOptionsPrepare, selectorEstimatePrepare,
                             selectorWritePrepare}) {
        SCOPED_TRACE(selector);
        Host host(PluginMain);
        HostParamBlock& block = host.block();
        // -5 has no zero byte, so clearing the field changes all four of its bytes.
        block.memoryRequest = -5;
        block.pixelBuffer = &block;
        // Taken before the host's first call, so creating the state record must not leave a mark
        // elsewhere in the block either.
        const auto before = Snapshot(block);
        EXPECT_EQ(host.Call(selector), noError);
        EXPECT_EQ(block.memoryRequest, 0);
        EXPECT_EQ(static_cast<void*>(block.pixelBuffer), nullptr);  // by value: the field is unaligned
        // 4 + 8 bytes make the 12 offsets that may change. Zero bytes within the pointer stay
        // equal when it is cleared and are then missing from Changed.
        auto expected = Range(offsetof(HostParamBlock, memoryRequest), 4);
        for (size_t offset : Range(offsetof(HostParamBlock, pixelBuffer), 8)) expected.push_back(offset);
        // Only bytes that actually changed are listed, so compare as subsets.
        for (size_t offset : Changed(before, Snapshot(block)))
            EXPECT_NE(std::find(expected.begin(), expected.end(), offset), expected.end()) << "offset " << offset;
    }
}

TEST(PropertyQuery, AnswersFourForFrotAndZeroOtherwise) {
    struct Case {
        uint32_t code;
        int32_t answer;
    };
    // The second code is the first with its bytes reversed and the last differs from it by one, so
    // a mix-up of byte order or a partial comparison would give a wrong 4.
    const Case cases[] = {{0x66726F74u, 4}, {0x746F7266u, 0}, {0u, 0}, {0xFFFFFFFFu, 0}, {0x66726F75u, 0}};
    Host host(PluginMain);
    for (const Case& c : cases) {
        HostParamBlock& block = host.block();
        block.queryCode = c.code;
        // Neither possible answer, so a query that wrote nothing is told apart from one that
        // answered 0.
        block.queryAnswer = -1;
        block.pixelBuffer = &block;
        EXPECT_EQ(host.Call(selectorPropertyQuery), noError);
        EXPECT_EQ(block.queryAnswer, c.answer) << std::hex << c.code;
        EXPECT_EQ(static_cast<void*>(block.pixelBuffer), static_cast<void*>(&block));
    }
}

TEST(PluginMain, FailedFirstAllocationIsRetriedOnTheNextCall) {
    FaultInjector faults;
    faults.failPoint = FaultPoint::NewHandle;
    faults.failNth = 1;
    Host host(PluginMain, WithFaults(&faults));
    // The allocation error comes back even though this selector has no work to do, because the
    // state is made before dispatching.
    EXPECT_EQ(host.Call(selectorNone), errOutOfMemory);
    EXPECT_EQ(host.handlesAllocated(), 0u);
    // The slot stayed empty, so this call allocates again and dispatches.
    host.block().queryCode = queryCodeFrot;
    EXPECT_EQ(host.Call(selectorPropertyQuery), noError);
    EXPECT_EQ(host.block().queryAnswer, 4);
    // One failed attempt and one that succeeded; the count staying at 2 below shows that the
    // record is kept.
    EXPECT_EQ(faults.Calls(FaultPoint::NewHandle), 2);
    // Later calls reuse the record.
    EXPECT_EQ(host.Call(selectorNone), noError);
    EXPECT_EQ(faults.Calls(FaultPoint::NewHandle), 2);
}

TEST(PluginMain, FailedAllocationDispatchesNothingEvenForARefusedSelector) {
    FaultInjector faults;
    faults.failPoint = FaultPoint::NewHandle;
    faults.failNth = 1;
    Host host(PluginMain, WithFaults(&faults));
    HostParamBlock& block = host.block();
    block.memoryRequest = 9;
    EXPECT_EQ(host.Call(selectorReadPrepare), errOutOfMemory);
    // A prepare call that had been dispatched would have cleared this to 0.
    EXPECT_EQ(block.memoryRequest, 9);
    // Only the first allocation fails, so this call gets its state and reaches the dispatcher,
    // whose refusal replaces the memory error.
    EXPECT_EQ(host.Call(selectorRefused17), errUnsupported);
}

// A tiny host of our own for calling the frame's functions directly.
struct DirectFixture {
    HostParamBlock block{};
    InstanceState state{};
    std::array<uint8_t, sizeof(PictureInfo)> storage{};
    // A handle is a pointer to a pointer: &cell is the handle and cell holds the address of
    // storage. Because it points into the fixture itself, a copied fixture would still refer to
    // the original's storage.
    void* cell = storage.data();

    DirectFixture() {
        state.params = &block;
        // Allocation fails unless a test installs its own function.
        block.newHandleProc = [](int32_t) -> HostHandle { return nullptr; };
    }
};

TEST(EnsurePictureInfo, LeavesAnExistingRecordAndTheCurrentResult) {
    DirectFixture f;
    f.storage.fill(0xA5);
    f.block.documentInfo = &f.cell;
    // An error set earlier has to survive. Since the fixture's allocator fails, an attempt to make
    // a second record would have replaced it with errOutOfMemory.
    f.state.result = errEndOfFile;
    EnsurePictureInfo(&f.state);
    EXPECT_EQ(f.state.result, errEndOfFile);
    EXPECT_EQ(f.block.documentInfo, &f.cell);
    for (uint8_t byte : f.storage) EXPECT_EQ(byte, 0xA5);
}

TEST(EnsurePictureInfo, NoHandleLeavesDocumentInfoNull) {
    DirectFixture f;
    EnsurePictureInfo(&f.state);
    EXPECT_EQ(f.state.result, errOutOfMemory);
    EXPECT_EQ(f.block.documentInfo, nullptr);
}

TEST(EnsurePictureInfo, CreatesAZeroedRecord) {
    DirectFixture f;
    f.storage.fill(0xA5);
    // The allocator is a lambda without captures, so that it can serve as a plain function
    // pointer; it reaches the fixture through this static.
    static DirectFixture* current;
    current = &f;
    f.block.newHandleProc = [](int32_t size) -> HostHandle {
        // A request of any other size gets no handle, so a wrong size would show up as an error in
        // the result.
        return size == static_cast<int32_t>(sizeof(PictureInfo)) ? &current->cell : nullptr;
    };
    EnsurePictureInfo(&f.state);
    EXPECT_EQ(f.state.result, noError);
    EXPECT_EQ(f.block.documentInfo, &f.cell);
    // The allocator handed out memory full of 0xA5, so the zeros can only come from
    // EnsurePictureInfo.
    for (uint8_t byte : f.storage) EXPECT_EQ(byte, 0);
}

}  // namespace
