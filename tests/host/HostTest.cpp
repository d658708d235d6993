// The host's record, callbacks, fault injection and contract checks, driven
// by a probe plug-in whose behaviour each test scripts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Selectors.h"
#include "pxr/host/Host.h"

namespace {

using pxr::DocumentLocator;
using pxr::FaultInjector;
using pxr::FaultPoint;
using pxr::host::Host;

// What the probe plug-in does on its next calls.
std::function<void(int16_t selector, HostParamBlock* params, intptr_t* data)> probe;

// The result is set to noError before the probe runs and the probe has no access to it, so a test
// sees trouble through the host's violations or through values the probe stores. With an empty
// probe the call does nothing.
void ProbeMain(int16_t selector, HostParamBlock* params, intptr_t* data, int16_t* result) {
    *result = noError;
    if (probe) probe(selector, params, data);
}

struct ProbeTest : ::testing::Test {
    // Probes capture locals of their test by reference. Dropping the function here keeps a later
    // test from calling into variables that no longer exist.
    void TearDown() override { probe = nullptr; }
};

// Looks for a part of the text, so a test pins the telling words of a violation and not its full
// wording or its place in the list.
bool Mentions(const std::vector<std::string>& violations, const std::string& words) {
    for (const auto& v : violations)
        if (v.find(words) != std::string::npos) return true;
    return false;
}

std::string Joined(const std::vector<std::string>& violations) {
    std::string all;
    for (const auto& v : violations) all += v + "\n";
    return all;
}

// The distance is measured in bytes from the block's start, because the lookup is given nothing
// but the block's address and must arrive at the same locator.
TEST_F(ProbeTest, RecordPutsTheLocatorRightBehindTheBlock) {
    Host host(ProbeMain);
    auto* start = reinterpret_cast<uint8_t*>(&host.block());
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&host.locator()), start + HOST_PARAM_BLOCK_SIZE);
    EXPECT_EQ(host.locator().magic, DocumentLocator::kMagic);
    // The file library finds the document the same way.
    EXPECT_EQ(pxr::FindDocumentLocator(&host.block()), &host.locator());
}

TEST_F(ProbeTest, FreshBlockHasCallbacksAndNoBand) {
    Host host(ProbeMain);
    // Packed fields are read by value: some pointers sit on 4-byte boundaries.
    const HostParamBlock& b = host.block();
    EXPECT_TRUE(b.abortProc != nullptr);
    EXPECT_TRUE(b.progressProc != nullptr);
    EXPECT_TRUE(b.newHandleProc != nullptr);
    EXPECT_TRUE(b.advanceProc != nullptr);
    // Copying the packed pointer into an aligned local lets the checks below use EXPECT_NE and
    // EXPECT_EQ, which bind their arguments to references.
    const BufferSuite* suite = b.bufferSuite;
    ASSERT_NE(suite, nullptr);
    EXPECT_NE(suite->allocateBuffer, nullptr);
    EXPECT_NE(suite->lockBuffer, nullptr);
    EXPECT_NE(suite->freeBuffer, nullptr);
    EXPECT_EQ(suite->slot0, nullptr);
    EXPECT_EQ(suite->slot3, nullptr);
    EXPECT_EQ(suite->slot5, nullptr);
    EXPECT_TRUE(b.pixelBuffer == nullptr);
    EXPECT_TRUE(b.documentInfo == nullptr);
}

// A write by the plug-in at each offset: the plug-in's own fields are its
// to write, every other byte up to the record's end is the host's.
TEST_F(ProbeTest, WritesOutsideThePlugInsFieldsAreReported) {
    // The offset counts from the start of the block and may reach into the locator or past the
    // whole record. The words are looked at only when a violation is expected.
    struct Case {
        size_t offset;
        bool violation;
        const char* words;
    };
    const Case cases[] = {
        {HOST_PARAM_BLOCK_SIZE, true, "document locator"},          // first byte of the host's tail
        {HOST_PARAM_BLOCK_SIZE + 8, true, "document locator"},      // the path
        {sizeof(pxr::HostRecord) + 3, true, "past the end"},        // behind the whole record
        {0, true, "reserved0"},
        {100, true, "reserved74"},
        {offsetof(HostParamBlock, advanceProc) + 2, true, "advanceProc"},
        {offsetof(HostParamBlock, queryCode), true, "queryCode"},
        {offsetof(HostParamBlock, area) + 1, false, ""},
        {offsetof(HostParamBlock, queryAnswer) + 3, false, ""},
        {offsetof(HostParamBlock, sizeEstimateMax), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        Host host(ProbeMain);
        // Flipping a bit changes the byte whatever it held. Storing a constant could match the
        // present value and leave nothing for the host to notice.
        probe = [&](int16_t, HostParamBlock* p, intptr_t*) { reinterpret_cast<uint8_t*>(p)[c.offset] ^= 0x40; };
        host.Call(selectorNone);
        const auto violations = host.contractViolations();
        // Compares in both directions: a write to a field the plug-in owns must leave the list
        // empty, just as a write elsewhere must fill it.
        EXPECT_EQ(!violations.empty(), c.violation) << Joined(violations);
        if (c.violation) {
            EXPECT_TRUE(Mentions(violations, c.words)) << Joined(violations);
        }
        // The host repairs its bytes, so the library still finds the document.
        EXPECT_EQ(host.locator().magic, DocumentLocator::kMagic);
        EXPECT_TRUE(host.block().advanceProc != nullptr);
    }
}

// The test above shows queryCode reported when the plug-in changes it during a call. Here the same
// field and the locator are changed before the call, so the host has to compare with the bytes as
// they stood when the call began, not when it was constructed.
TEST_F(ProbeTest, HostBytesBetweenCallsAreTheHostsToChange) {
    Host host(ProbeMain);
    host.block().queryCode = queryCodeFrot;
    pxr::MemoryFile file;
    host.locator().memory = &file;
    host.Call(selectorPropertyQuery);
    EXPECT_TRUE(host.contractViolations().empty()) << Joined(host.contractViolations());
}

// Each fault point: the Nth call fails, the calls around it do not.
TEST_F(ProbeTest, FaultInjectionFailsTheChosenCall) {
    struct Case {
        FaultPoint point;
        std::function<int64_t(HostParamBlock*)> call;  // one callback call: 0 for success
        int64_t failure;
    };
    const Case cases[] = {
        {FaultPoint::NewHandle, [](HostParamBlock* p) -> int64_t { return p->newHandleProc(8) == nullptr ? 1 : 0; },
         1},
        {FaultPoint::AllocateBuffer,
         [](HostParamBlock* p) -> int64_t {
             // Starts as a non-null value so that a failure which leaves the id alone is noticed:
             // it then returns 7777, which matches no expected result. On success the buffer is
             // freed at once, so no case ends with one still held.
             BufferId id = reinterpret_cast<BufferId>(0x1);
             const ErrorCode code = p->bufferSuite->allocateBuffer(16, &id);
             if (code != noError) return id == nullptr ? code : 7777;  // a failure hands out no id
             p->bufferSuite->freeBuffer(id);
             return 0;
         },
         errOutOfMemory},
        {FaultPoint::Abort, [](HostParamBlock* p) -> int64_t { return p->abortProc(); }, 1},
        {FaultPoint::Advance, [](HostParamBlock* p) -> int64_t { return p->advanceProc(); },
         pxr::host::errHostAdvance},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(pxr::FaultPointName(c.point));
        FaultInjector faults;
        faults.failPoint = c.point;
        // The count starts at 1: of three calls the first and third succeed, giving 0, failure, 0.
        faults.failNth = 2;
        Host host(ProbeMain, {.faults = &faults});
        int advances = 0;
        host.onAdvance = [&] {
            ++advances;
            return int16_t{noError};
        };
        std::vector<int64_t> results;
        probe = [&](int16_t, HostParamBlock* p, intptr_t*) {
            for (int i = 0; i < 3; ++i) results.push_back(c.call(p));
        };
        host.Call(selectorNone);
        EXPECT_EQ(results, (std::vector<int64_t>{0, c.failure, 0}));
        // The failed call is counted as well, so three calls are seen although only one of them
        // failed.
        EXPECT_EQ(faults.Calls(c.point), 3);
        EXPECT_EQ(faults.failures, 1);
        EXPECT_EQ(host.locator().faults, &faults);
        if (c.point == FaultPoint::Advance) {
            EXPECT_EQ(advances, 2);  // the failed call never reached the host
        }
        // An injected failure is the host's own doing and must not be held against the plug-in as
        // a breach of contract.
        EXPECT_TRUE(host.contractViolations().empty()) << Joined(host.contractViolations());
    }
}

// With failFromThereOn set, failNth marks the first failure and not the only one: of four calls
// the first gets a handle and the other three get null. Failed requests do not add to
// handlesAllocated, which stays at 1.
TEST_F(ProbeTest, FaultFromThereOnKeepsFailing) {
    FaultInjector faults;
    faults.failPoint = FaultPoint::NewHandle;
    faults.failNth = 2;
    faults.failFromThereOn = true;
    Host host(ProbeMain, {.faults = &faults});
    std::vector<bool> got;
    probe = [&](int16_t, HostParamBlock* p, intptr_t*) {
        for (int i = 0; i < 4; ++i) got.push_back(p->newHandleProc(4) != nullptr);
    };
    host.Call(selectorNone);
    EXPECT_EQ(got, (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(host.handlesAllocated(), 1u);
}

TEST_F(ProbeTest, HandlesKeepTheirBlocksAndRefuseNegativeSizes) {
    Host host(ProbeMain);
    HostHandle handles[3] = {};
    probe = [&](int16_t, HostParamBlock* p, intptr_t* data) {
        // Size 0 still yields a handle, while -1 yields null and is not counted, which is why two
        // are expected below and not three.
        handles[0] = p->newHandleProc(64);
        handles[1] = p->newHandleProc(0);
        handles[2] = p->newHandleProc(-1);
        *data = reinterpret_cast<intptr_t>(handles[0]);
        std::memset(*handles[0], 0x11, 64);
    };
    host.Call(selectorNone);
    ASSERT_NE(handles[0], nullptr);
    EXPECT_NE(handles[1], nullptr);
    EXPECT_EQ(handles[2], nullptr);
    EXPECT_EQ(host.handlesAllocated(), 2u);
    EXPECT_EQ(host.dataSlot(), reinterpret_cast<intptr_t>(handles[0]));

    // The block keeps its contents across calls.
    uint8_t seen[64] = {};
    // The second call receives the slot value that the first one stored. Casting it back to a
    // handle and following it once leads to the 64 bytes.
    probe = [&](int16_t, HostParamBlock*, intptr_t* data) {
        std::memcpy(seen, *reinterpret_cast<HostHandle>(*data), sizeof seen);
    };
    host.Call(selectorNone);
    for (uint8_t byte : seen) ASSERT_EQ(byte, 0x11);
    EXPECT_TRUE(host.contractViolations().empty()) << Joined(host.contractViolations());
}

TEST_F(ProbeTest, DamagedHandlesAndForeignSlotsAreReported) {
    struct Case {
        const char* words;
        std::function<void(HostParamBlock*, intptr_t*, HostHandle)> damage;
    };
    // Static storage gives an address the host did not hand out, which stays valid after each call
    // and can be named by lambdas that capture nothing.
    static uint8_t elsewhere[16];
    const Case cases[] = {
        {"past the end of handle", [](HostParamBlock*, intptr_t*, HostHandle h) {
             static_cast<uint8_t*>(*h)[24] = 0;  // one byte past a 24-byte block
         }},
        {"no longer points", [](HostParamBlock*, intptr_t*, HostHandle h) { *h = elsewhere; }},
        {"data slot", [](HostParamBlock*, intptr_t* data, HostHandle) {
             *data = reinterpret_cast<intptr_t>(elsewhere);
         }},
        {"documentInfo", [](HostParamBlock* p, intptr_t*, HostHandle) {
             p->documentInfo = reinterpret_cast<HostHandle>(elsewhere);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        Host host(ProbeMain);
        // Each case starts from a proper 24-byte handle, so index 24 is the first byte outside it
        // and the damage is the only thing left to report.
        probe = [&](int16_t, HostParamBlock* p, intptr_t* data) { c.damage(p, data, p->newHandleProc(24)); };
        host.Call(selectorNone);
        EXPECT_TRUE(Mentions(host.contractViolations(), c.words)) << Joined(host.contractViolations());
    }
}

TEST_F(ProbeTest, BuffersAreStableAndCounted) {
    Host host(ProbeMain);
    BufferId ids[3] = {};
    ErrorCode codes[3] = {};
    void* locked[3] = {};
    probe = [&](int16_t, HostParamBlock* p, intptr_t*) {
        const BufferSuite* s = p->bufferSuite;
        codes[0] = s->allocateBuffer(1000, &ids[0]);
        codes[1] = s->allocateBuffer(0, &ids[1]);
        // A negative size is refused with errHostBadRequest and leaves the id null. It counts
        // neither as a live buffer nor towards the largest request.
        codes[2] = s->allocateBuffer(-5, &ids[2]);
        locked[0] = s->lockBuffer(ids[0], 1);
        locked[1] = s->lockBuffer(ids[1], 1);
        std::memset(locked[0], 0x22, 1000);
    };
    host.Call(selectorReadStart);
    EXPECT_EQ(codes[0], noError);
    EXPECT_EQ(codes[1], noError);  // an empty buffer is a buffer
    EXPECT_EQ(codes[2], pxr::host::errHostBadRequest);
    EXPECT_NE(ids[0], nullptr);
    EXPECT_NE(ids[1], nullptr);
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_EQ(ids[2], nullptr);
    EXPECT_NE(locked[0], nullptr);
    EXPECT_NE(locked[1], nullptr);
    EXPECT_EQ(host.liveBuffers(), 2u);
    EXPECT_EQ(host.largestBufferRequested(), 1000);
    // The span runs from the given address to the end of its buffer: 10 bytes into 1000 leaves
    // 990, and the address just past the last byte gives an empty span.
    EXPECT_EQ(host.bufferFrom(static_cast<uint8_t*>(locked[0]) + 10).size(), 990u);
    EXPECT_TRUE(host.bufferFrom(static_cast<uint8_t*>(locked[0]) + 1000).empty());

    // Locked again in a later call: the same memory, contents kept.
    void* again = nullptr;
    // The ids are kept from the first call. Both buffers are freed before ReadFinish returns,
    // because one still held at that point is itself a violation.
    probe = [&](int16_t, HostParamBlock* p, intptr_t*) {
        again = p->bufferSuite->lockBuffer(ids[0], 1);
        p->bufferSuite->freeBuffer(ids[0]);
        p->bufferSuite->freeBuffer(ids[1]);
    };
    // Has to come before the next call, which frees the buffer this address points into.
    EXPECT_EQ(static_cast<uint8_t*>(locked[0])[999], 0x22);
    host.Call(selectorReadFinish);
    EXPECT_EQ(again, locked[0]);
    EXPECT_EQ(host.liveBuffers(), 0u);
    EXPECT_TRUE(host.contractViolations().empty()) << Joined(host.contractViolations());
}

TEST_F(ProbeTest, BufferMisuseIsReported) {
    struct Case {
        const char* words;
        int16_t selector;
        std::function<void(const BufferSuite*)> misuse;
    };
    // The selector belongs to the case because a buffer left allocated is reported at the finish
    // selectors. The other misuses are provoked under selectorNone.
    const Case cases[] = {
        {"freed twice", selectorNone,
         [](const BufferSuite* s) {
             BufferId id = nullptr;
             s->allocateBuffer(8, &id);
             s->freeBuffer(id);
             s->freeBuffer(id);
         }},
        {"FreeBuffer on an unknown id", selectorNone,
         [](const BufferSuite* s) { s->freeBuffer(reinterpret_cast<BufferId>(0x1234)); }},
        {"LockBuffer on an unknown id", selectorNone,
         [](const BufferSuite* s) { EXPECT_EQ(s->lockBuffer(reinterpret_cast<BufferId>(0x1234), 1), nullptr); }},
        {"LockBuffer on a freed buffer", selectorNone,
         [](const BufferSuite* s) {
             BufferId id = nullptr;
             s->allocateBuffer(8, &id);
             s->freeBuffer(id);
             EXPECT_EQ(s->lockBuffer(id, 1), nullptr);
         }},
        {"past the end of buffer", selectorNone,
         [](const BufferSuite* s) {
             BufferId id = nullptr;
             s->allocateBuffer(10, &id);
             // Index 10 is the first byte past a 10-byte buffer. The buffer is not freed, so the
             // overrun has to be found without the help of freeBuffer.
             static_cast<uint8_t*>(s->lockBuffer(id, 1))[10] = 0;
         }},
        {"past the end of buffer", selectorNone,  // caught when freed as well
         [](const BufferSuite* s) {
             BufferId id = nullptr;
             s->allocateBuffer(0, &id);
             // In an empty buffer index 0 already lies outside, so even a size of 0 needs a locked
             // address with watched bytes behind it.
             static_cast<uint8_t*>(s->lockBuffer(id, 1))[0] = 0;
             s->freeBuffer(id);
         }},
        {"still held after ReadFinish", selectorReadFinish,
         [](const BufferSuite* s) {
             BufferId id = nullptr;
             s->allocateBuffer(8, &id);
         }},
        {"still held after WriteFinish", selectorWriteFinish,
         [](const BufferSuite* s) {
             BufferId id = nullptr;
             s->allocateBuffer(8, &id);
         }},
        {"buffer table", selectorNone,
         [](const BufferSuite* s) { const_cast<BufferSuite*>(s)->slot3 = const_cast<BufferSuite*>(s); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        // A new host for each case keeps the violations of one misuse from satisfying the check of
        // the next.
        Host host(ProbeMain);
        probe = [&](int16_t, HostParamBlock* p, intptr_t*) { c.misuse(p->bufferSuite); };
        host.Call(c.selector);
        EXPECT_TRUE(Mentions(host.contractViolations(), c.words)) << Joined(host.contractViolations());
    }
}

TEST_F(ProbeTest, AbortAndProgressReachTheOptions) {
    std::vector<std::pair<int32_t, int32_t>> progress;
    bool cancel = false;
    Host host(ProbeMain, {.shouldCancel = [&] { return cancel; },
                          .progress = [&](int32_t done, int32_t total) { progress.emplace_back(done, total); }});
    std::vector<uint8_t> aborts;
    probe = [&](int16_t, HostParamBlock* p, intptr_t*) {
        aborts.push_back(p->abortProc());
        // Turning the flag between two abortProc calls shows that shouldCancel is asked each time:
        // the answers are 0 and then 1 within a single plug-in call.
        cancel = true;
        aborts.push_back(p->abortProc());
        p->progressProc(3, 10);
        p->progressProc(10, 10);
    };
    host.Call(selectorReadContinue);
    EXPECT_EQ(aborts, (std::vector<uint8_t>{0, 1}));
    EXPECT_EQ(progress, (std::vector<std::pair<int32_t, int32_t>>{{3, 10}, {10, 10}}));

    // Without options the callbacks still answer: go on, no progress shown.
    Host quiet(ProbeMain);
    // Starts at a value that is neither answer, so the final check for 0 fails if the probe did
    // not run.
    uint8_t abort = 9;
    probe = [&](int16_t, HostParamBlock* p, intptr_t*) {
        abort = p->abortProc();
        p->progressProc(1, 2);
        // No onAdvance is set on this host, and advanceProc then answers noError.
        EXPECT_EQ(p->advanceProc(), noError);
    };
    quiet.Call(selectorReadContinue);
    EXPECT_EQ(abort, 0);
}

// Callbacks such as newHandleProc take no argument that names a host, so each must find the one
// whose call is running. Two calls on the first host and one on the second must give counts of 2
// and 1; a mix-up would shift them. The buffers stay allocated on purpose, to be counted.
TEST_F(ProbeTest, CallbacksFindTheirOwnHost) {
    Host first(ProbeMain);
    Host second(ProbeMain);
    probe = [&](int16_t, HostParamBlock* p, intptr_t*) {
        BufferId id = nullptr;
        p->bufferSuite->allocateBuffer(4, &id);
        p->newHandleProc(4);
    };
    first.Call(selectorNone);
    first.Call(selectorNone);
    second.Call(selectorNone);
    EXPECT_EQ(first.liveBuffers(), 2u);
    EXPECT_EQ(first.handlesAllocated(), 2u);
    EXPECT_EQ(second.liveBuffers(), 1u);
    EXPECT_EQ(second.handlesAllocated(), 1u);
}

TEST_F(ProbeTest, NewDocumentForgetsThePictureButKeepsTheHandle) {
    Host host(ProbeMain);
    probe = [&](int16_t, HostParamBlock* p, intptr_t*) {
        p->documentInfo = p->newHandleProc(sizeof(PictureInfo));
        // Zeroing the whole structure first leaves width as the only field with a value before
        // picture() reads it back.
        std::memset(*p->documentInfo, 0, sizeof(PictureInfo));
        static_cast<PictureInfo*>(*p->documentInfo)->width = 77;
    };
    host.Call(selectorReadStart);
    ASSERT_NE(host.picture(), nullptr);
    EXPECT_EQ(host.picture()->width, 77);
    // Clears documentInfo, and with it what picture() returns, while the handle count stays at 1:
    // forgetting the picture does not undo the allocation.
    host.NewDocument();
    EXPECT_TRUE(host.block().documentInfo == nullptr);
    EXPECT_EQ(host.picture(), nullptr);
    EXPECT_EQ(host.handlesAllocated(), 1u);
}

TEST(DescribeCode, EveryKnownCodeHasItsOwnWords) {
    const int16_t codes[] = {errUnsupported, errBadFile, errOutOfMemory, errEndOfFile, errUserCancelled,
                             errWriteFailed, -34, -36, -37, -40, -42, -43, -44, -49, -50, -51, -54, -61, -1302,
                             pxr::host::errHostAdvance, pxr::host::errHostBadBand, pxr::host::errHostBadPicture,
                             pxr::host::errHostContract, pxr::host::errHostBadRequest, pxr::host::errHostNoEntry};
    // A code without words of its own gives the fallback text. The loop compares each listed code
    // with it, so a missing description shows up as the fallback.
    const std::string fallback = pxr::host::DescribeCode(-12345);
    EXPECT_EQ(fallback, "host or library error");
    std::vector<std::string> seen;
    for (int16_t code : codes) {
        SCOPED_TRACE(code);
        const std::string words = pxr::host::DescribeCode(code);
        EXPECT_NE(words, fallback);
        // Looks the words up among those already met, so two codes sharing one description fail at
        // the second of them, with the text in the message.
        EXPECT_EQ(std::find(seen.begin(), seen.end(), words), seen.end()) << words;
        seen.push_back(words);
    }
    // A code of the plug-in's table is told in the table's words, whatever
    // they are: the host keeps no words of its own for them.
    for (const ErrorReason& entry : errorReasons) {
        SCOPED_TRACE(entry.code);
        EXPECT_EQ(pxr::host::DescribeCode(entry.code), entry.reason);
    }
}

// A null entry must be caught before the call is made: Call returns errHostNoEntry where calling
// through the pointer would crash. No probe is involved, so the fixture is not needed.
TEST(HostCall, WithoutAnEntryNothingIsCalled) {
    Host host(nullptr);
    EXPECT_EQ(host.Call(selectorNone), pxr::host::errHostNoEntry);
}

}  // namespace
