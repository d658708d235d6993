// Counting and failing calls on demand, for tests: every host callback and
// every file-library call is a numbered failure point. A sweep first counts
// the points of a whole operation, then repeats it once per point with that
// one call failing.
#pragma once

#include <array>
#include <cstdint>

#include "ErrorCodes.h"

namespace pxr {

// What an injected failure returns: a failing write looks like a full disk,
// every other injected failure like an input/output error.
inline constexpr int16_t kInjectedWriteError = errFileDiskFull;
inline constexpr int16_t kInjectedError = errFileIo;

enum class FaultPoint : int {
    NewHandle,
    AllocateBuffer,
    Abort,      // a failure here is abortProc asking to stop
    Advance,
    Open,
    Read,
    Write,
    SetPosition,
    GetFileSize,
    Count
};

inline const char* FaultPointName(FaultPoint point) {
    switch (point) {
        case FaultPoint::NewHandle: return "newHandleProc";
        case FaultPoint::AllocateBuffer: return "AllocateBuffer";
        case FaultPoint::Abort: return "abortProc";
        case FaultPoint::Advance: return "advanceProc";
        case FaultPoint::Open: return "FastOpen";
        case FaultPoint::Read: return "FastRead";
        case FaultPoint::Write: return "FastWrite";
        case FaultPoint::SetPosition: return "FastSetPosition";
        case FaultPoint::GetFileSize: return "FastGetFileSize";
        case FaultPoint::Count: break;
    }
    return "?";
}

struct FaultInjector {
    static constexpr int kPoints = static_cast<int>(FaultPoint::Count);

    std::array<int64_t, kPoints> calls{};  // calls seen so far, per point
    int64_t total = 0;                     // calls seen so far, all points

    // Fail the call whose ordinal among all points is failAtTotal (1-based);
    // 0 never.
    int64_t failAtTotal = 0;
    // Or fail the Nth call (1-based) of one point, and with failFromThereOn
    // every later call of that point too; 0 never.
    FaultPoint failPoint = FaultPoint::Count;
    int64_t failNth = 0;
    bool failFromThereOn = false;

    // What failed, for reports.
    FaultPoint failedPoint = FaultPoint::Count;
    int64_t failures = 0;

    // Counts the call and answers whether it is to fail.
    bool ShouldFail(FaultPoint point) {
        const int index = static_cast<int>(point);
        const int64_t nth = ++calls[index];
        ++total;
        bool fail = failAtTotal != 0 && total == failAtTotal;
        if (point == failPoint && failNth != 0 && (nth == failNth || (failFromThereOn && nth > failNth)))
            fail = true;
        if (fail) {
            failedPoint = point;
            ++failures;
        }
        return fail;
    }

    int64_t Calls(FaultPoint point) const { return calls[static_cast<int>(point)]; }

    void ResetCounts() {
        calls.fill(0);
        total = 0;
        failures = 0;
        failedPoint = FaultPoint::Count;
    }
};

}  // namespace pxr
