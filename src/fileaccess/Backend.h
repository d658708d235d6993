// The raw side of an open file: positioned reads and writes on a disk file or
// on a file in memory. The buffering above it lives in BufferedFile.
#pragma once

#include <cstdint>
#include <memory>

#include "pxr/DocumentLocator.h"

namespace pxr::fileaccess {

class Backend {
public:
    virtual ~Backend() = default;
    // Reads up to count bytes at offset into destination; *done gets the
    // number read, fewer than count only where the file ends.
    virtual int16_t ReadAt(int64_t offset, void* destination, int64_t count, int64_t* done) = 0;
    // Writes all count bytes at offset; a file that ends before offset grows
    // with zeros up to it.
    virtual int16_t WriteAt(int64_t offset, const void* source, int64_t count) = 0;
    virtual int16_t Size(int64_t* size) = 0;
    // How many threads may call ReadAt at once beside the owner, which
    // reads and asks the size meanwhile, with cores there to run them (0:
    // none): a file read front to back is read ahead by them (ReadAhead.h).
    virtual int ReadersBeside() { return 0; }
    // Gives the file back; called at most once, the destructor does it otherwise.
    virtual int16_t Close() = 0;
};

struct OpenedBackend {
    std::unique_ptr<Backend> backend;  // null on failure
    int16_t error = 0;
};

// Opens a file on disk by its UTF-8 path; writing creates or empties it.
OpenedBackend OpenDiskFile(const char* path, bool write);
// Works through a file the host holds open (a descriptor or a HANDLE),
// leaving it open at the close; writing empties a file that can seek.
OpenedBackend OpenHeldFile(intptr_t file, bool write);
// Opens a file in memory; writing empties it.
OpenedBackend OpenMemoryFile(MemoryFile* file, bool write);

}  // namespace pxr::fileaccess
