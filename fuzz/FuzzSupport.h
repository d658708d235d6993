// What both harnesses check after every run, and the band checks they share.
#pragma once

#include <cstdint>
#include <cstdio>

#include "HostParamBlock.h"
#include "pxr/DocumentLocator.h"
#include "pxr/host/Host.h"

namespace pxr::fuzz {

// A broken rule stops the run where it was found, so the fuzzer keeps the
// input and the trace points at the check.
#define PXR_FUZZ_REQUIRE(condition)                                                     \
    do {                                                                                \
        if (!(condition)) {                                                             \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, \
                         __LINE__);                                                     \
            __builtin_trap();                                                           \
        }                                                                               \
    } while (0)

// After the finish selector nothing may be held: every buffer given back,
// the file closed, the exchange over, and the plug-in inside its rules.
inline void RequireNothingHeld(const host::Host& host, HostParamBlock& block, const MemoryFile& file) {
    for (const auto& violation : host.contractViolations()) std::fprintf(stderr, "contract: %s\n", violation.c_str());
    PXR_FUZZ_REQUIRE(host.contractViolations().empty());
    PXR_FUZZ_REQUIRE(host.liveBuffers() == 0);
    PXR_FUZZ_REQUIRE(file.openCount == 0);
    PXR_FUZZ_REQUIRE(block.pixelBuffer == nullptr);
}

// The bytes of the band that area describes, as the host would touch them:
// they must lie inside one live host buffer. Returns the band's byte count.
inline int64_t RequireBandInBuffer(const host::Host& host, const HostParamBlock& block) {
    PXR_FUZZ_REQUIRE(block.pixelBuffer != nullptr);
    const Rect16 a = block.area;
    PXR_FUZZ_REQUIRE(a.top <= a.bottom && a.left <= a.right);
    // A sample is a byte, or a stored word where the deep build hands them over.
    PXR_FUZZ_REQUIRE(block.bitsPerSample == bandBitsBytes || block.bitsPerSample == bandBitsWords);
    const int64_t sampleBytes = block.bitsPerSample / 8;
    PXR_FUZZ_REQUIRE(block.firstPlane == 0 && block.planeStride == sampleBytes);
    PXR_FUZZ_REQUIRE(block.pixelStride >= sampleBytes && (block.lastPlane + 1) * sampleBytes == block.pixelStride);
    const int64_t rows = a.bottom - a.top;
    const int64_t rowUsed = static_cast<int64_t>(a.right - a.left) * block.pixelStride;
    if (rows == 0 || rowUsed == 0) return 0;
    PXR_FUZZ_REQUIRE(block.rowStride >= rowUsed);
    const int64_t needed = (rows - 1) * block.rowStride + rowUsed;
    const auto span = host.bufferFrom(block.pixelBuffer);
    PXR_FUZZ_REQUIRE(static_cast<int64_t>(span.size()) >= needed);
    return needed;
}

}  // namespace pxr::fuzz
