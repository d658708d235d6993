// Outputs on Windows: a temporary file marked for deletion until it is
// complete, renamed over the target through its handle.
//
// rand_s is declared only when asked for before the C library's headers.
#define _CRT_RAND_S
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "Output.h"
#include "OutputPlatform.h"
#include "pxr/WideText.h"

namespace pxr::client {

using platform::DirectoryName;
using platform::DirectoryOf;
using platform::kChanceLetters;
using platform::TemporaryPattern;

namespace {

constexpr int kCreateAttempts = 100;

// The X's at the end of a pattern become letters of chance (the exclusive
// create settles any collision).
void FillInChance(std::string* name) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned int chance = 0;
    for (size_t i = name->size() - kChanceLetters; i < name->size(); ++i) {
        if (rand_s(&chance) != 0) chance = static_cast<unsigned int>(GetTickCount64()) * 2654435761u + i;
        (*name)[i] = kLetters[chance % 36];
    }
}

// The device a target's name stands for on Windows, whatever its case and
// extension ("aux.pxr", "COM1.pam", "con .png"), or null: such a name is
// no file, and what is written there goes to the device.
const char* ReservedDevice(const std::string& target) {
    static const char* const kDevices[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                           "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                           "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
    const size_t slash = target.find_last_of("/\\:");
    std::string name = target.substr(slash == std::string::npos ? 0 : slash + 1);
    name = name.substr(0, name.find('.'));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const char* device : kDevices)
        if (name == device) return device;
    return nullptr;
}

// Renames under way: a complete file's mark for deletion is lifted just
// before its rename, and a second Ctrl-C waits for the rename to end.
std::atomic<int> commitsInProgress{0};

bool MarkForDeletion(HANDLE handle, bool remove) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = remove ? TRUE : FALSE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

std::string DescribeWindowsError(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return "no such file or directory";
        case ERROR_ACCESS_DENIED: return "permission denied";
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return "the file is in use";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return "no space left on the device";
        case ERROR_WRITE_PROTECT: return "the medium is write-protected";
        case ERROR_INVALID_NAME: return "the name cannot be a file's";
        default: return "system error " + std::to_string(code);
    }
}

// "what: the file is in use", with the errno the error stands for where
// the kind matters to a caller (a batch waits out a lack of handles).
Failure WindowsFailure(std::string file, const std::string& what, DWORD code) {
    const int error = code == ERROR_TOO_MANY_OPEN_FILES ? EMFILE
                      : code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? ENOENT
                      : code == ERROR_ACCESS_DENIED ? EACCES
                      : code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL ? ENOSPC
                                                                                  : 0;
    return SystemFailure(std::move(file), what + ": " + DescribeWindowsError(code), error);
}

}  // namespace

namespace platform {

// A C runtime descriptor of its own for the stream, or -1 with errno set.
int StreamDescriptor(intptr_t handle) {
    HANDLE copy = nullptr;
    const HANDLE process = GetCurrentProcess();
    if (!DuplicateHandle(process, reinterpret_cast<HANDLE>(handle), process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        errno = EMFILE;
        return -1;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_BINARY | _O_WRONLY);
    if (descriptor < 0) CloseHandle(copy);
    return descriptor;
}

// Empty when closed, else why not.
std::string CloseFile(intptr_t handle) {
    if (CloseHandle(reinterpret_cast<HANDLE>(handle))) return {};
    return DescribeWindowsError(GetLastError());
}

Outcome StandardOutput(const std::string& name, intptr_t* handle) {
    HANDLE copy = nullptr;
    const HANDLE process = GetCurrentProcess();
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(process, out, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return Fail(name, "cannot write it: it is closed");
    *handle = reinterpret_cast<intptr_t>(copy);
    return std::nullopt;
}

}  // namespace platform

Outcome Output::CannotCreate(int error) const {
    std::string base;
    const std::string where = DirectoryName(DirectoryOf(final_, &base));
    return WindowsFailure(target_, "cannot create a file in " + where, static_cast<DWORD>(error));
}

Outcome Output::Open(const std::string& target, Output* output) {
    output->Discard();
    output->target_ = target;
    output->final_ = target;
    if (const char* device = ReservedDevice(target))
        return Fail(target, std::string("is the device ") + device +
                                " on Windows, whatever its extension; no file can have that name");
    const PathInfo info = Examine(target);
    if (info.exists && info.isDirectory) return SystemFailure(target, "is a directory", EISDIR);
    // A device or a pipe (a named pipe, say) is written directly.
    if (!info.isRegular) {
        if (auto failure = output->OpenDirect(); failure || output->direct()) return failure;
        if (info.exists) return Fail(target, "cannot open the file for writing");
    }
    return output->CreateTemporary();
}

// Leaves the output closed, with no failure, when the name is no device or
// pipe (or names nothing yet).
Outcome Output::OpenDirect() {
    const HANDLE handle = CreateFileW(Widen(final_).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
        return WindowsFailure(target_, "cannot open the file for writing", error);
    }
    if (GetFileType(handle) == FILE_TYPE_DISK) {
        CloseHandle(handle);
        return std::nullopt;
    }
    handle_ = reinterpret_cast<intptr_t>(handle);
    kind_ = Kind::direct;
    return OpenStream();
}

Outcome Output::CreateTemporary() {
    std::string base;
    const std::string directory = DirectoryOf(final_, &base);
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < kCreateAttempts && error == ERROR_FILE_EXISTS; ++attempt) {
        std::string name = TemporaryPattern(directory, base);
        FillInChance(&name);
        const HANDLE handle = CreateFileW(Widen(name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                          FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            continue;
        }
        // From here on the file goes when its last handle closes, however
        // the program ends, until Commit lifts the mark.
        if (!MarkForDeletion(handle, true)) {
            error = GetLastError();
            CloseHandle(handle);
            DeleteFileW(Widen(name).c_str());
            return CannotCreate(static_cast<int>(error));
        }
        handle_ = reinterpret_cast<intptr_t>(handle);
        temporary_ = std::move(name);
        kind_ = Kind::named;
        return OpenStream();
    }
    return CannotCreate(static_cast<int>(error));
}

Outcome Output::Place() {
    const auto handle = reinterpret_cast<HANDLE>(handle_);
    const std::wstring wide = Widen(final_);
    const size_t bytes = sizeof(FILE_RENAME_INFO) + wide.size() * sizeof(wchar_t);
    std::string storage(bytes, '\0');
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(wide.size() * sizeof(wchar_t));
    std::copy(wide.begin(), wide.end(), rename->FileName);
    commitsInProgress.fetch_add(1);
    bool ok = MarkForDeletion(handle, false);
    DWORD error = ok ? 0 : GetLastError();
    if (ok && !SetFileInformationByHandle(handle, FileRenameInfo, rename, static_cast<DWORD>(bytes))) {
        error = GetLastError();
        MarkForDeletion(handle, true);
        ok = false;
    }
    commitsInProgress.fetch_sub(1);
    if (!ok) {
        Discard();
        return WindowsFailure(target_, "cannot replace the file", error);
    }
    temporary_.clear();
    return std::nullopt;
}

Outcome Output::PutInPlace() { return Place(); }

void Output::Discard() {
    file_.Close(nullptr);
    // A temporary file is marked for deletion: closing it removes it.
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, -1)));
    temporary_.clear();
    kind_ = Kind::none;
}

void RemoveUnfinishedOutputs() {
    for (int waited = 0; commitsInProgress.load() > 0 && waited < 2000; ++waited) Sleep(1);
}

}  // namespace pxr::client
