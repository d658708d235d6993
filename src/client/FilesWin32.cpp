// Files on Windows: UTF-8 names widened, the C runtime's descriptors in
// binary mode.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "Files.h"
#include "FilesPlatform.h"
#include "pxr/WideText.h"

namespace pxr::client {

namespace platform {

namespace {

// The type bits hold one value, not separate flags, so they are masked out and compared whole.
FileFacts FactsOf(const struct _stat64& st) {
    FileFacts facts;
    facts.isDirectory = (st.st_mode & _S_IFMT) == _S_IFDIR;
    facts.isRegular = (st.st_mode & _S_IFMT) == _S_IFREG;
    facts.size = static_cast<int64_t>(st.st_size);
    return facts;
}

}  // namespace

bool FactsOfPath(const std::string& path, FileFacts* facts) {
    struct _stat64 st {};
    if (_wstat64(Widen(path).c_str(), &st) != 0) return false;
    *facts = FactsOf(st);
    return true;
}

bool FactsOfDescriptor(int descriptor, FileFacts* facts) {
    struct _stat64 st {};
    if (_fstat64(descriptor, &st) != 0) return false;
    *facts = FactsOf(st);
    return true;
}

// Binary mode keeps the C runtime from turning CR LF into LF and from taking a Ctrl-Z byte as the
// end.
int OpenForInput(const std::string& path) { return _wopen(Widen(path).c_str(), _O_RDONLY | _O_BINARY); }

// OpenForInput sets no non-waiting mode here, so there is none to undo.
void Blocking(int) {}

void CloseDescriptor(int descriptor) { _close(descriptor); }

std::FILE* StreamOn(int descriptor, const char* mode) { return _fdopen(descriptor, mode); }

std::FILE* OpenStream(const std::string& path, const char* mode) {
    return _wfopen(Widen(path).c_str(), Widen(mode).c_str());
}

int DescriptorOf(std::FILE* stream) { return _fileno(stream); }

int DescriptorOfHandle(intptr_t handle) {
    // On success the descriptor owns the handle, and closing the descriptor closes both. On
    // failure the handle is closed here, so the caller must not close it in either case.
    const int descriptor = _open_osfhandle(handle, _O_BINARY | _O_RDWR);
    if (descriptor < 0) CloseHandle(reinterpret_cast<HANDLE>(handle));
    return descriptor;
}

int64_t WriteSome(int descriptor, const void* bytes, size_t count) {
    // _write counts in unsigned but returns an int, so one call is held to 1073741824 bytes, which
    // an int can report. Asked for 3 GiB, it writes 1 GiB at most, and the caller goes on with the
    // rest.
    return _write(descriptor, bytes, static_cast<unsigned>(std::min<size_t>(count, size_t{1} << 30)));
}

bool StandardInputClosed() { return false; }

int DuplicateStandardInput() {
    const int descriptor = _dup(_fileno(stdin));
    if (descriptor >= 0) _setmode(descriptor, _O_BINARY);
    return descriptor;
}

}  // namespace platform

std::optional<FileIdentity> IdentityOf(const std::string& path, int descriptor) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool owned = false;
    if (descriptor >= 0) {
        // This handle still belongs to the descriptor, so owned stays false and it is not closed
        // below.
        handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    } else {
        // An access of 0 asks for the file's attributes without reading it, and
        // FILE_FLAG_BACKUP_SEMANTICS is what lets a directory be opened.
        handle = CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        owned = true;
    }
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    // Pipes and consoles have no volume and index to tell them by, so they get no identity. The
    // query must come before the handle is closed.
    const bool known = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) != 0;
    if (owned) CloseHandle(handle);
    if (!known) return std::nullopt;
    FileIdentity identity;
    identity.device = info.dwVolumeSerialNumber;
    // Widened before the shift, since shifting 32 bits by 32 is undefined. A high half of 1 and a
    // low half of 2 give 0x100000002.
    identity.file = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    identity.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    return identity;
}

size_t ReadHeldAt(intptr_t held, int64_t offset, void* into, size_t count) {
    OVERLAPPED at{};
    // The 64-bit offset goes in as two halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    // One read without a loop; a failure gives 0, and so does an offset at the end of the file.
    if (!ReadFile(reinterpret_cast<HANDLE>(held), into, static_cast<DWORD>(count), &read, &at)) return 0;
    return read;
}

size_t File::ReadStart(void* bytes, size_t count) {
    const size_t got = ReadHeldAt(SystemHandle(), 0, bytes, count);
    // ReadFile moved the file's position past them.
    Rewind();
    return got;
}

intptr_t File::SystemHandle() const { return _get_osfhandle(_fileno(stream_)); }

}  // namespace pxr::client
