// Files on disk through Win32 handles; paths arrive as UTF-8.
#include <windows.h>

#include <algorithm>
#include <new>
#include <string>

#include "Backend.h"
#include "ErrorCodes.h"
#include "pxr/WideText.h"

namespace pxr::fileaccess {
namespace {

// ReadFile and WriteFile count in DWORDs; stay well inside.
constexpr int64_t kMaxTransfer = int64_t{1} << 30;

int16_t CodeFromLastError(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
            return errFileNotFound;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
            return errFileBadName;
        case ERROR_ACCESS_DENIED:
            return errFileAccessDenied;
        case ERROR_WRITE_PROTECT:
            return errFileWriteProtected;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return errFileDiskFull;
        case ERROR_TOO_MANY_OPEN_FILES:
            return errFileTooManyOpen;
        case ERROR_FILE_TOO_LARGE:
            return errFileTooLarge;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return errOutOfMemory;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return errFileBusy;
        case ERROR_HANDLE_EOF:
            return errEndOfFile;
        default:
            return errFileIo;
    }
}

// A handle of our own (opened by path), or one the host holds, which stays
// open. One that cannot seek (a pipe, the console) takes writes in order only.
class Win32Backend final : public Backend {
public:
    Win32Backend(HANDLE handle, bool owned, bool stream) : handle_(handle), owned_(owned), stream_(stream) {}
    ~Win32Backend() override { Close(); }

    int16_t ReadAt(int64_t offset, void* destination, int64_t count, int64_t* done) override {
        *done = 0;
        if (stream_) return errFilePosition;
        if (count <= 0) return 0;
        if (int16_t code = Seek(offset); code != 0) return code;
        auto* out = static_cast<char*>(destination);
        while (count > 0) {
            DWORD got = 0;
            if (!ReadFile(handle_, out, static_cast<DWORD>(std::min(count, kMaxTransfer)), &got, nullptr)) {
                const DWORD error = GetLastError();
                if (error == ERROR_HANDLE_EOF) break;
                return CodeFromLastError(error);
            }
            if (got == 0) break;  // the end of the file
            out += got;
            count -= got;
            *done += got;
        }
        return 0;
    }

    int16_t WriteAt(int64_t offset, const void* source, int64_t count) override {
        if (stream_ && offset != streamed_) return errFilePosition;
        if (count <= 0) return 0;
        // Seeking past the end and writing grows the file; the gap reads as zeros.
        if (!stream_) {
            if (int16_t code = Seek(offset); code != 0) return code;
        }
        const auto* in = static_cast<const char*>(source);
        while (count > 0) {
            DWORD put = 0;
            if (!WriteFile(handle_, in, static_cast<DWORD>(std::min(count, kMaxTransfer)), &put, nullptr))
                return CodeFromLastError(GetLastError());
            if (put == 0) return errFileDiskFull;
            in += put;
            count -= put;
            if (stream_) streamed_ += put;
        }
        return 0;
    }

    int16_t Size(int64_t* size) override {
        if (stream_) {
            *size = streamed_;
            return 0;
        }
        LARGE_INTEGER value{};
        if (!GetFileSizeEx(handle_, &value)) return CodeFromLastError(GetLastError());
        *size = value.QuadPart;
        return 0;
    }

    int16_t Close() override {
        if (handle_ == INVALID_HANDLE_VALUE) return 0;
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        if (!owned_) return 0;
        return CloseHandle(handle) ? 0 : CodeFromLastError(GetLastError());
    }

private:
    int16_t Seek(int64_t offset) {
        LARGE_INTEGER target{};
        target.QuadPart = offset;
        return SetFilePointerEx(handle_, target, nullptr, FILE_BEGIN) ? 0 : CodeFromLastError(GetLastError());
    }

    HANDLE handle_;
    bool owned_;
    bool stream_;
    int64_t streamed_ = 0;  // bytes written to a stream so far
};

}  // namespace

OpenedBackend OpenDiskFile(const char* path, bool write) {
    if (path == nullptr) return {nullptr, errFileBadName};
    std::wstring wide;
    try {
        if (!pxr::WidenStrict(path, &wide) || wide.empty()) return {nullptr, errFileBadName};
    } catch (const std::bad_alloc&) {
        return {nullptr, errOutOfMemory};
    }
    const DWORD access = write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    const DWORD disposition = write ? CREATE_ALWAYS : OPEN_EXISTING;
    HANDLE handle = CreateFileW(wide.c_str(), access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {nullptr, CodeFromLastError(GetLastError())};
    std::unique_ptr<Backend> backend(new (std::nothrow) Win32Backend(handle, true, false));
    if (!backend) {
        CloseHandle(handle);
        return {nullptr, errOutOfMemory};
    }
    return {std::move(backend), 0};
}

OpenedBackend OpenHeldFile(intptr_t file, bool write) {
    const auto handle = reinterpret_cast<HANDLE>(file);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return {nullptr, errFileBadRef};
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return {nullptr, CodeFromLastError(GetLastError())};
    // Pipes and the console have no positions; a pipe cannot be read as a
    // picture, which needs its tile table first.
    const bool stream = type != FILE_TYPE_DISK;
    if (stream && !write) return {nullptr, errFileNotAFile};
    // A file written is emptied first, so that no old bytes outlast the new
    // file's end; an empty one is left alone (a redirected standard output
    // may refuse to be truncated).
    LARGE_INTEGER size{};
    if (write && !stream && (!GetFileSizeEx(handle, &size) || size.QuadPart > 0)) {
        LARGE_INTEGER start{};
        if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) || !SetEndOfFile(handle))
            return {nullptr, CodeFromLastError(GetLastError())};
    }
    std::unique_ptr<Backend> backend(new (std::nothrow) Win32Backend(handle, false, stream));
    if (!backend) return {nullptr, errOutOfMemory};
    return {std::move(backend), 0};
}

}  // namespace pxr::fileaccess
