// An unnamed temporary file for what would not fit in the memory a read may
// hold: in $TMPDIR (as every program's temporary files; /tmp when it is not
// set), on Windows in the user's temporary folder. It has no name where the
// file system allows (O_TMPFILE), else a name only for a moment; on Windows
// it is deleted on close. So it is gone once closed, however the program
// ends. It is read and written at offsets, never through a shared position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pxr::host {

class ScratchFile {
public:
    ScratchFile() = default;
    ~ScratchFile();
    ScratchFile(ScratchFile&& other) noexcept;
    ScratchFile& operator=(ScratchFile&& other) noexcept;
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // A new empty file; false when none can be made, with the system's
    // error number in *error and the directory tried in *directory.
    static bool Open(ScratchFile* file, int* error, std::string* directory);

    bool isOpen() const;
    // count bytes at offset; false with the system's error number in *error
    // (ENOSPC where the disk is full).
    bool Write(int64_t offset, const void* bytes, size_t count, int* error);
    // count bytes at offset, which must have been written; false with the
    // error number in *error (0 when the file ended first).
    bool Read(int64_t offset, void* bytes, size_t count, int* error);

    // Makes the file size bytes long, the new part reading as zeros (and on
    // most file systems taking no room until written); false with the
    // error number in *error.
    bool Resize(int64_t size, int* error);

    // The open file as the system knows it, given up by this object: a
    // descriptor, on Windows a HANDLE (kNone when there is none). Closing it
    // is then the caller's.
    intptr_t Release();
    static constexpr intptr_t kNone = -1;

private:
    void Close();
    intptr_t handle_ = kNone;
};

}  // namespace pxr::host
