// Scratch files on Windows: a file in the user's temporary folder, deleted
// on close; read and written at offsets (OVERLAPPED).
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "pxr/WideText.h"
#include "pxr/host/ScratchFile.h"

namespace pxr::host {
namespace {

// The system's error as an errno value, for the shared words.
int ErrnoOf(DWORD error) {
    // Codes not listed become EIO, so a caller gets a nonzero errno for every failure that passes
    // through here.
    switch (error) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_ACCESS_DENIED: return EACCES;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_FILE_NOT_FOUND: return ENOENT;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        default: return EIO;
    }
}

// kNone is -1, the same value as INVALID_HANDLE_VALUE, so one marker serves for "no file" on both
// systems.
HANDLE HandleOf(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

// Makes the file in two steps, a unique name and then the handle that deletes it on close; *file
// is replaced only after both succeed.
bool ScratchFile::Open(ScratchFile* file, int* error, std::string* directory) {
    wchar_t folder[MAX_PATH + 1] = {};
    wchar_t path[MAX_PATH + 1] = {};
    if (GetTempPathW(MAX_PATH + 1, folder) == 0) {
        *error = ErrnoOf(GetLastError());
        *directory = "the temporary folder";
        return false;
    }
    *directory = Narrow(folder);
    // With 0 as the number, the system picks an unused name and creates an empty file under it,
    // which is why the open below uses CREATE_ALWAYS rather than CREATE_NEW.
    if (GetTempFileNameW(folder, L"pxr", 0, path) == 0) {
        *error = ErrnoOf(GetLastError());
        return false;
    }
    const HANDLE handle = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = ErrnoOf(GetLastError());
        // Without a handle there is no delete on close, so the named file must be removed here;
        // the error is taken first because this call may change GetLastError.
        DeleteFileW(path);
        return false;
    }
    *file = ScratchFile();
    file->handle_ = reinterpret_cast<intptr_t>(handle);
    return true;
}

void ScratchFile::Close() {
    if (handle_ != kNone) CloseHandle(HandleOf(handle_));
    handle_ = kNone;
}

// Sets the end of the file directly by handle, without moving a file position.
bool ScratchFile::Resize(int64_t size, int* error) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    if (SetFileInformationByHandle(HandleOf(handle_), FileEndOfFileInfo, &end, sizeof end)) return true;
    *error = ErrnoOf(GetLastError());
    return false;
}

bool ScratchFile::Write(int64_t offset, const void* bytes, size_t count, int* error) {
    const auto* from = static_cast<const char*>(bytes);
    while (count > 0) {
        OVERLAPPED at{};
        // The 64-bit offset goes in as two halves: 5 GiB (0x140000000) gives Offset 0x40000000 and
        // OffsetHigh 1.
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        // WriteFile counts in a 32-bit DWORD, so a size_t is cut to 1 GiB at most before the cast:
        // 2.5 GiB goes out as 1, 1 and 0.5 GiB.
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(count, DWORD{1} << 30));
        DWORD written = 0;
        if (!WriteFile(HandleOf(handle_), from, piece, &written, &at) || written == 0) {
            *error = written == 0 && GetLastError() == ERROR_SUCCESS ? ENOSPC : ErrnoOf(GetLastError());
            return false;
        }
        from += written;
        offset += written;
        count -= written;
    }
    return true;
}

bool ScratchFile::Read(int64_t offset, void* bytes, size_t count, int* error) {
    auto* into = static_cast<char*>(bytes);
    while (count > 0) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(count, DWORD{1} << 30));
        DWORD read = 0;
        if (!ReadFile(HandleOf(handle_), into, piece, &read, &at) || read == 0) {
            // Reading at an offset past the end fails with ERROR_HANDLE_EOF, which is turned into
            // 0, the same answer the POSIX side gives for a file that ended first.
            const DWORD why = GetLastError();
            *error = read == 0 && (why == ERROR_HANDLE_EOF || why == ERROR_SUCCESS) ? 0 : ErrnoOf(why);
            return false;
        }
        into += read;
        offset += read;
        count -= read;
    }
    return true;
}

}  // namespace pxr::host
