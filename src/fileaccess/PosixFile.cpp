// Files on disk through POSIX descriptors.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "Backend.h"
#include "ErrorCodes.h"
#include "ReadAhead.h"
#include "pxr/Cores.h"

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
            return errFileDiskFull;
        // The process's file-size limit (SIGXFSZ ignored) or the file
        // system's largest file: no amount of free space helps.
        case EFBIG:
            return errFileTooLarge;
        case EMFILE:
        case ENFILE:
            return errFileTooManyOpen;
        case ENOMEM:
            return errOutOfMemory;
        case EBUSY:
        case ETXTBSY:
            return errFileBusy;
        case EISDIR:
            return errFileNotAFile;
        default:
            return errFileIo;
    }
}

// A descriptor of our own (opened by path), or one the host holds, which
// stays open. One that cannot seek takes writes in order only.
class PosixBackend final : public Backend {
public:
    PosixBackend(int descriptor, bool owned, bool stream) : descriptor_(descriptor), owned_(owned), stream_(stream) {}
    ~PosixBackend() override { Close(); }

    int16_t ReadAt(int64_t offset, void* destination, int64_t count, int64_t* done) override {
        *done = 0;
        if (stream_) return errFilePosition;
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
        if (stream_ && offset != streamed_) return errFilePosition;
        const auto* in = static_cast<const char*>(source);
        while (count > 0) {
            const size_t piece = static_cast<size_t>(std::min(count, kMaxTransfer));
            const ssize_t n = stream_ ? write(descriptor_, in, piece) : pwrite(descriptor_, in, piece, offset);
            if (n < 0) {
                if (errno == EINTR) continue;
                return CodeFromErrno(errno);
            }
            if (n == 0) return errFileDiskFull;  // no progress: nowhere left to put it
            in += n;
            offset += n;
            count -= n;
            if (stream_) streamed_ += n;
        }
        return 0;
    }

    int16_t Size(int64_t* size) override {
        // A pipe or a terminal is as long as what went into it.
        if (stream_) {
            *size = streamed_;
            return 0;
        }
        struct stat info {};
        if (fstat(descriptor_, &info) != 0) return CodeFromErrno(errno);
        *size = static_cast<int64_t>(info.st_size);
        return 0;
    }

    // pread leaves the descriptor's position alone: reads from several
    // threads at once are as safe as one after the other. A core is left
    // to the owner and one to the rest of the process (on two cores, under
    // any other load, the threads took turns with the owner and lost).
    int ReadersBeside() override {
        return stream_ ? 0 : static_cast<int>(std::clamp(UsableCores() - 2, 0, ReadAhead::kMostThreads));
    }

    int16_t Close() override {
        if (descriptor_ < 0) return 0;
        const int descriptor = descriptor_;
        descriptor_ = -1;
        if (!owned_) return 0;
        // After EINTR the descriptor is gone all the same; retrying could
        // close one that another thread has just been given.
        if (close(descriptor) != 0 && errno != EINTR) return CodeFromErrno(errno);
        return 0;
    }

private:
    int descriptor_;
    bool owned_;
    bool stream_;
    int64_t streamed_ = 0;  // bytes written to a stream so far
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
    std::unique_ptr<Backend> backend(new (std::nothrow) PosixBackend(descriptor, true, false));
    if (!backend) {
        close(descriptor);
        return {nullptr, errOutOfMemory};
    }
    return {std::move(backend), 0};
}

OpenedBackend OpenHeldFile(intptr_t file, bool write) {
    if (file < 0 || file > INT32_MAX) return {nullptr, errFileBadRef};
    const int descriptor = static_cast<int>(file);
    struct stat info {};
    if (fstat(descriptor, &info) != 0) return {nullptr, CodeFromErrno(errno)};
    if (S_ISDIR(info.st_mode)) return {nullptr, errFileNotAFile};
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags == -1) return {nullptr, CodeFromErrno(errno)};
    // Pipes, terminals and sockets have no positions; a pipe cannot be read
    // as a picture, which needs its tile table first. A file opened for
    // appending (a shell's >>) keeps what it holds and takes the new file
    // after it, in order, as a pipe does.
    const bool appending = write && (flags & O_APPEND) != 0;
    const bool stream = (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) || appending;
    if (stream && !write) return {nullptr, errFileNotAFile};
    // Anything else is emptied, so that no old bytes outlast the new file's
    // end; an empty one is left as it is.
    if (write && !stream && info.st_size > 0) {
        int result;
        do {
            result = ftruncate(descriptor, 0);
        } while (result != 0 && errno == EINTR);
        if (result != 0) return {nullptr, CodeFromErrno(errno)};
    }
    std::unique_ptr<Backend> backend(new (std::nothrow) PosixBackend(descriptor, false, stream));
    if (!backend) return {nullptr, errOutOfMemory};
    return {std::move(backend), 0};
}

}  // namespace pxr::fileaccess
