// Scratch files on POSIX systems: O_TMPFILE in $TMPDIR, or a name removed
// at once where the file system has no unnamed files; pread and pwrite.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "pxr/host/ScratchFile.h"

namespace pxr::host {

// *file is replaced only once a descriptor is in hand, so on failure it keeps what it held;
// *directory is set before the first attempt.
bool ScratchFile::Open(ScratchFile* file, int* error, std::string* directory) {
    const char* variable = std::getenv("TMPDIR");
    *directory = variable != nullptr && *variable != '\0' ? variable : "/tmp";
    int descriptor = open(directory->c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Any refusal of O_TMPFILE leads here, whatever its cause; if this attempt fails too, the
    // errno reported is mkostemp's.
    if (descriptor < 0) {
        std::string path = *directory + "/.pxr-scratch-XXXXXX";
        descriptor = mkostemp(path.data(), O_CLOEXEC);
        // mkostemp has written the real name over the X's in path; once unlinked, the file lives
        // on until its descriptor is closed.
        if (descriptor >= 0) unlink(path.c_str());
    }
    if (descriptor < 0) {
        *error = errno;
        return false;
    }
    *file = ScratchFile();
    // The assignment above has closed any file held before, so its descriptor is not leaked here.
    file->handle_ = descriptor;
    return true;
}

void ScratchFile::Close() {
    if (handle_ != kNone) close(static_cast<int>(handle_));
    handle_ = kNone;
}

bool ScratchFile::Resize(int64_t size, int* error) {
    int result;
    do {
        result = ftruncate(static_cast<int>(handle_), static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    if (result != 0) *error = errno;
    return result == 0;
}

bool ScratchFile::Write(int64_t offset, const void* bytes, size_t count, int* error) {
    const auto* from = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t n = pwrite(static_cast<int>(handle_), from, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = n < 0 ? errno : ENOSPC;
            return false;
        }
        // pwrite may take less than asked: if 4096 of 10000 bytes go out, the next turn writes
        // 5904 at offset + 4096.
        from += n;
        offset += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

bool ScratchFile::Read(int64_t offset, void* bytes, size_t count, int* error) {
    auto* into = static_cast<char*>(bytes);
    while (count > 0) {
        const ssize_t n = pread(static_cast<int>(handle_), into, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended before count bytes came; bytes may then be partly filled.
        if (n <= 0) {
            *error = n < 0 ? errno : 0;
            return false;
        }
        into += n;
        offset += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace pxr::host
