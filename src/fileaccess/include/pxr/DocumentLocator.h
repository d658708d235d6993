// How our file library finds a document's file: the host lays a
// DocumentLocator right after the 1256-byte parameter block, in the part of
// its record that the plug-in never looks at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FaultInjector.h"
#include "HostParamBlock.h"

namespace pxr {

// A file held in memory, for tests and fuzzing. Writes grow it.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    int openCount = 0;  // opens not yet closed
};

struct DocumentLocator {
    static constexpr uint64_t kMagic = 0x50585244'4F434C43ull;  // "PXRDOCLC"
    static constexpr intptr_t kNoOpenFile = -1;  // also INVALID_HANDLE_VALUE
    uint64_t magic = kMagic;
    // Exactly one of these names the document's file.
    const char* path = nullptr;     // UTF-8 path on disk
    MemoryFile* memory = nullptr;   // or a file in memory
    // or a file the host has open already (a POSIX descriptor or a Win32
    // HANDLE): a temporary file that has no name yet, a pipe, a device. The
    // library works through it and leaves it open; one that cannot seek
    // (a pipe, a terminal) takes only writes, one after the other.
    intptr_t openFile = kNoOpenFile;
    // Optional: counts every file-library call and fails chosen ones.
    FaultInjector* faults = nullptr;
    // Set by FastClose when closing failed (buffered data that could not be
    // written, a full disk), cleared by a successful FastOpen: the plug-in
    // ignores FastClose's result, so a host checks this after a save.
    int16_t closeError = 0;
    // Set by FastOpen when it returns 0 (which the plug-in can only call a
    // bad file), cleared by one that succeeds: why the file would not open
    // (no descriptor left, no memory, no such file), for the host to say.
    int16_t openError = 0;
};

// Our host's whole record: the block the plug-in sees, then the host's tail.
struct HostRecord {
    HostParamBlock block;
    DocumentLocator locator;
};
static_assert(offsetof(HostRecord, locator) == HOST_PARAM_BLOCK_SIZE, "the tail starts where the block ends");

// The locator behind a block laid out by our host, or null when the block
// carries none (a host of another kind).
inline DocumentLocator* FindDocumentLocator(HostParamBlock* params) {
    if (params == nullptr) return nullptr;
    auto* locator = reinterpret_cast<DocumentLocator*>(reinterpret_cast<uint8_t*>(params) + HOST_PARAM_BLOCK_SIZE);
    return locator->magic == DocumentLocator::kMagic ? locator : nullptr;
}

}  // namespace pxr
