// The seven functions the plug-in imports. A FileRef is the address of a
// BufferedFile; every call with a live one first asks the document's fault
// injector, when it has one, whether to fail.
#include "FileAccess.h"

#include <memory>
#include <new>

#include "BufferedFile.h"
#include "ErrorCodes.h"
#include "pxr/DocumentLocator.h"
#include "pxr/FaultInjector.h"

#ifdef PXR_OWN_RUNTIME
// The runtime's own release of what it keeps for the process (what
// valgrind calls at the end of a program).
namespace __gnu_cxx {
void __freeres() noexcept;
}
#endif

namespace {

using pxr::DocumentLocator;
using pxr::FaultPoint;
using pxr::fileaccess::BufferedFile;

// The file behind a FileRef; its locator is the document's, looked up anew
// for the injector on each call and told the close error.
using OpenFile = BufferedFile;

OpenFile* FromRef(FileRef ref) { return reinterpret_cast<OpenFile*>(ref); }

bool Injected(const DocumentLocator* locator, FaultPoint point) {
    return locator->faults != nullptr && locator->faults->ShouldFail(point);
}

// FastRead beyond the buffered case: checks, fault point, filling the buffer.
// Kept out of line so that the buffered case stays a short leaf.
[[gnu::noinline]] ErrorCode ReadAnyWay(OpenFile* open, int64_t* count, void* destination) {
    if (open == nullptr) return errFileBadRef;
    if (Injected(open->locator, FaultPoint::Read)) {
        if (count != nullptr) *count = 0;
        return pxr::kInjectedError;
    }
    if (count == nullptr) return errFileParam;
    int64_t done = 0;
    const int16_t code = open->Read(*count, destination, &done);
    *count = done;
    return code;
}

#ifdef PXR_OWN_RUNTIME
// The library carries its own copy of the C++ runtime (the build's
// pxr_own_runtime), whose pool for exceptions thrown when memory runs out
// would outlive an unloaded library as a leak: it goes with the library.
[[gnu::destructor]] void FreeOwnRuntime() { __gnu_cxx::__freeres(); }
#endif

}  // namespace

extern "C" {

FileRef FastOpen(HostParamBlock* params, int32_t mode) {
    DocumentLocator* locator = pxr::FindDocumentLocator(params);
    if (locator == nullptr) return 0;
    if (Injected(locator, FaultPoint::Open)) return 0;
    if (mode != fileModeRead && mode != fileModeWrite) return 0;
    // Exactly one of the three names the file.
    const bool held = locator->openFile != DocumentLocator::kNoOpenFile;
    if (int{locator->path != nullptr} + int{locator->memory != nullptr} + int{held} != 1) return 0;

    const bool write = mode == fileModeWrite;
    pxr::fileaccess::OpenedBackend opened = locator->memory != nullptr ? pxr::fileaccess::OpenMemoryFile(locator->memory, write)
                                            : held ? pxr::fileaccess::OpenHeldFile(locator->openFile, write)
                                                   : pxr::fileaccess::OpenDiskFile(locator->path, write);
    if (!opened.backend) {
        locator->openError = opened.error;
        return 0;
    }
    int16_t error = 0;
    std::unique_ptr<BufferedFile> file = BufferedFile::Create(std::move(opened.backend), write, &error);
    if (!file) {
        locator->openError = error != 0 ? error : static_cast<int16_t>(errOutOfMemory);
        return 0;
    }
    file->locator = locator;
    locator->closeError = 0;
    locator->openError = 0;
    return reinterpret_cast<FileRef>(file.release());
}

ErrorCode FastClose(FileRef ref) {
    OpenFile* open = FromRef(ref);
    if (open == nullptr) return errFileBadRef;
    const int16_t code = open->Close();
    if (code != 0) open->locator->closeError = code;
    delete open;
    return code;
}

ErrorCode FastRead(FileRef ref, int64_t* count, void* destination) {
    OpenFile* open = FromRef(ref);
    // A picture's packets are read a few bytes at a time, so the read the
    // buffer holds whole goes first; with no injector there is nothing to count.
    if (open != nullptr && open->locator->faults == nullptr && count != nullptr &&
        open->ReadBuffered(*count, destination))
        return 0;
    return ReadAnyWay(open, count, destination);
}

ErrorCode FastWrite(FileRef ref, int64_t count, const void* source) {
    OpenFile* open = FromRef(ref);
    if (open == nullptr) return errFileBadRef;
    if (Injected(open->locator, FaultPoint::Write)) return pxr::kInjectedWriteError;
    return open->Write(count, source);
}

int64_t FastGetPosition(FileRef ref) {
    OpenFile* open = FromRef(ref);
    return open == nullptr ? -1 : open->Position();
}

ErrorCode FastSetPosition(FileRef ref, int32_t origin, int64_t offset) {
    OpenFile* open = FromRef(ref);
    if (open == nullptr) return errFileBadRef;
    if (Injected(open->locator, FaultPoint::SetPosition)) return pxr::kInjectedError;
    // Only offsets from the start are ever asked for.
    if (origin != 0) return errFileParam;
    return open->SetPosition(offset);
}

ErrorCode FastGetFileSize(FileRef ref, int64_t* size) {
    OpenFile* open = FromRef(ref);
    if (open == nullptr) return errFileBadRef;
    if (Injected(open->locator, FaultPoint::GetFileSize)) return pxr::kInjectedError;
    return open->GetSize(size);
}

}  // extern "C"
