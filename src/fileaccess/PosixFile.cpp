// Files on disk through POSIX descriptors.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "Backend.h"
#include "ErrorCodes.h"

namespace pxr::fileaccess {
namespace {

// One system call moves at most this much, well inside ssize_t everywhere.
constexpr int64_t kMaxTransfer = int64_t{1} << 30;

int16_t CodeFromErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return errFileNotFound;
        case ENAMETOOLONG:
            return errFileBadName;
        case EACCES:
        case EPERM:
            return errFileAccessDenied;
        case EROFS:
            return errFileWriteProtected;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return errFileDiskFull;
        case EMFILE:
        case ENFILE:
            return errFileTooManyOpen;
        case EBUSY:
        case ETXTBSY:
            return errFileBusy;
        case EISDIR:
            return errFileNotAFile;
        default:
            return errFileIo;
    }
}

class PosixBackend final : public Backend {
public:
    explicit PosixBackend(int descriptor) : descriptor_(descriptor) {}
    ~PosixBackend() override { Close(); }

    int16_t ReadAt(int64_t offset, void* destination, int64_t count, int64_t* done) override {
        *done = 0;
        auto* out = static_cast<char*>(destination);
        while (count > 0) {
            const ssize_t n = pread(descriptor_, out, static_cast<size_t>(std::min(count, kMaxTransfer)), offset);
            if (n < 0) {
                if (errno == EINTR) continue;
                return CodeFromErrno(errno);
            }
            if (n == 0) break;  // the end of the file
            out += n;
            offset += n;
            count -= n;
            *done += n;
        }
        return 0;
    }

    int16_t WriteAt(int64_t offset, const void* source, int64_t count) override {
        const auto* in = static_cast<const char*>(source);
        while (count > 0) {
            const ssize_t n = pwrite(descriptor_, in, static_cast<size_t>(std::min(count, kMaxTransfer)), offset);
            if (n < 0) {
                if (errno == EINTR) continue;
                return CodeFromErrno(errno);
            }
            if (n == 0) return errFileDiskFull;  // no progress: nowhere left to put it
            in += n;
            offset += n;
            count -= n;
        }
        return 0;
    }

    int16_t Size(int64_t* size) override {
        struct stat info {};
        if (fstat(descriptor_, &info) != 0) return CodeFromErrno(errno);
        *size = static_cast<int64_t>(info.st_size);
        return 0;
    }

    int16_t Close() override {
        if (descriptor_ < 0) return 0;
        const int descriptor = descriptor_;
        descriptor_ = -1;
        // After EINTR the descriptor is gone all the same; retrying could
        // close one that another thread has just been given.
        if (close(descriptor) != 0 && errno != EINTR) return CodeFromErrno(errno);
        return 0;
    }

private:
    int descriptor_;
};

}  // namespace

OpenedBackend OpenDiskFile(const char* path, bool write) {
    if (path == nullptr || *path == '\0') return {nullptr, errFileBadName};
    const int flags = O_CLOEXEC | (write ? O_RDWR | O_CREAT | O_TRUNC : O_RDONLY);
    int descriptor;
    do {
        descriptor = open(path, flags, 0666);  // the umask trims it
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return {nullptr, CodeFromErrno(errno)};

    struct stat info {};
    if (fstat(descriptor, &info) != 0 || S_ISDIR(info.st_mode)) {
        const int16_t code = S_ISDIR(info.st_mode) ? errFileNotAFile : CodeFromErrno(errno);
        close(descriptor);
        return {nullptr, code};
    }
    std::unique_ptr<Backend> backend(new (std::nothrow) PosixBackend(descriptor));
    if (!backend) {
        close(descriptor);
        return {nullptr, errFileIo};
    }
    return {std::move(backend), 0};
}

}  // namespace pxr::fileaccess
