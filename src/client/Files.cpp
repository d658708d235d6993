#include "Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "ErrorCodes.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "pxr/WideText.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pxr::client {

namespace {

// Large enough that a picture moves in few system calls.
constexpr size_t kStreamBuffer = size_t{1} << 20;

}  // namespace

std::string DescribeErrno(int error) {
    switch (error) {
        case ENOENT: return "no such file or directory";
        case EACCES:
        case EPERM: return "permission denied";
        case EISDIR: return "is a directory";
        case ENOTDIR: return "a part of the path is not a directory";
        case ENOSPC: return "no space left on the device";
        case EFBIG: return "the file would exceed the file-size limit";
        case EROFS: return "the file system is read-only";
        case EEXIST: return "the file exists";
        case ELOOP: return "too many levels of symbolic links";
        case EPIPE: return "nothing reads the pipe any more";
        case EINTR: return "interrupted";
        default: break;
    }
    std::string text = std::strerror(error);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

PathInfo Examine(const std::string& path) {
    PathInfo info;
#ifdef _WIN32
    struct _stat64 st {};
    if (_wstat64(Widen(path).c_str(), &st) != 0) {
#else
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
#endif
        info.error = errno;
        return info;
    }
    info.exists = true;
    info.isDirectory = (st.st_mode & S_IFMT) == S_IFDIR;
    info.isRegular = (st.st_mode & S_IFMT) == S_IFREG;
    info.size = static_cast<uint64_t>(st.st_size);
    return info;
}

std::optional<FileIdentity> IdentityOf(const std::string& path, int descriptor) {
#ifdef _WIN32
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool owned = false;
    if (descriptor >= 0) {
        handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    } else {
        handle = CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        owned = true;
    }
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) != 0;
    if (owned) CloseHandle(handle);
    if (!known) return std::nullopt;
    FileIdentity identity;
    identity.device = info.dwVolumeSerialNumber;
    identity.file = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    identity.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    return identity;
#else
    struct stat st {};
    if ((descriptor >= 0 ? fstat(descriptor, &st) : stat(path.c_str(), &st)) != 0) return std::nullopt;
    FileIdentity identity;
    identity.device = static_cast<uint64_t>(st.st_dev);
    identity.file = static_cast<uint64_t>(st.st_ino);
    identity.regular = S_ISREG(st.st_mode);
    return identity;
#endif
}

bool IsOutOfDescriptors(const Failure& failure) {
    // EMFILE also for an output refused for want of a temporary name
    // (Output.h), which comes free as others end, as descriptors do.
    if (failure.code == errFileTooManyOpen || failure.error == EMFILE || failure.error == ENFILE) return true;
    // In our words or the system's (a library that would not load): the
    // reason ends with the errno's text, in whichever case.
    std::string reason = failure.reason;
    for (char& c : reason)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto endsWith = [&](const std::string& tail) {
        return reason.size() >= tail.size() && reason.compare(reason.size() - tail.size(), tail.size(), tail) == 0;
    };
    return endsWith(DescribeErrno(EMFILE)) || endsWith(DescribeErrno(ENFILE));
}

size_t ReadFirstBytes(const std::string& path, uint8_t* bytes, size_t count) {
#ifdef _WIN32
    const int descriptor = _wopen(Widen(path).c_str(), _O_RDONLY | _O_BINARY);
#else
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
    if (descriptor < 0) return 0;
    size_t done = 0;
    while (done < count) {
#ifdef _WIN32
        const int n = _read(descriptor, bytes + done, static_cast<unsigned>(count - done));
#else
        const ssize_t n = read(descriptor, bytes + done, count - done);
#endif
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
#ifdef _WIN32
    _close(descriptor);
#else
    close(descriptor);
#endif
    return done;
}

size_t ReadHeldAt(intptr_t held, int64_t offset, void* into, size_t count) {
#ifdef _WIN32
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(held), into, static_cast<DWORD>(count), &read, &at)) return 0;
    return read;
#else
    size_t done = 0;
    while (done < count) {
        const ssize_t n = pread(static_cast<int>(held), static_cast<char*>(into) + done, count - done,
                                static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
#endif
}

File::File(File&& other) noexcept
    : buffer_(std::move(other.buffer_)),
      given_(std::move(other.given_)),
      givenAt_(std::exchange(other.givenAt_, 0)),
      stream_(std::exchange(other.stream_, nullptr)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (stream_ != nullptr) std::fclose(stream_);
        stream_ = std::exchange(other.stream_, nullptr);
        buffer_ = std::move(other.buffer_);
        given_ = std::move(other.given_);
        givenAt_ = std::exchange(other.givenAt_, 0);
    }
    return *this;
}

File::~File() {
    if (stream_ != nullptr) std::fclose(stream_);
}

void File::Adopt(std::FILE* stream) {
    stream_ = stream;
    buffer_ = std::make_unique_for_overwrite<char[]>(kStreamBuffer);
    std::setvbuf(stream_, buffer_.get(), _IOFBF, kStreamBuffer);
}

Outcome File::OpenRead(const std::string& path, File* file) {
#ifdef _WIN32
    std::FILE* stream = _wfopen(Widen(path).c_str(), L"rb");
#else
    std::FILE* stream = std::fopen(path.c_str(), "rb");
#endif
    if (stream == nullptr) {
        const int error = errno;
        return SystemFailure(path, "cannot open the file: " + DescribeErrno(error), error);
    }
    *file = File();
    file->Adopt(stream);
    return std::nullopt;
}

Outcome File::OpenInput(const std::string& path, File* file, int64_t* size) {
#ifdef _WIN32
    const int descriptor = _wopen(Widen(path).c_str(), _O_RDONLY | _O_BINARY);
#else
    // Without waiting: a FIFO's open would block until a writer came, and
    // it is refused below all the same.
    int descriptor;
    do {
        descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (descriptor < 0 && errno == EINTR);
#endif
    if (descriptor < 0) {
        const int error = errno;
        // Said as what is there, where the name tells more than the open
        // (on Windows a directory does not open).
        const PathInfo info = Examine(path);
        if (!info.exists) {
            if (info.error == ENOENT) return SystemFailure(path, "no such file", ENOENT);
            return SystemFailure(path, DescribeErrno(info.error), info.error);
        }
        if (info.isDirectory) return SystemFailure(path, "is a directory, not a picture file", EISDIR);
        if (info.isRegular && info.size == 0) return Fail(path, "the file is empty");
        return SystemFailure(path, "cannot open the file: " + DescribeErrno(error), error);
    }
    const auto refuse = [&](Failure failure) {
#ifdef _WIN32
        _close(descriptor);
#else
        close(descriptor);
#endif
        return failure;
    };
#ifdef _WIN32
    struct _stat64 st {};
    if (_fstat64(descriptor, &st) != 0) return refuse(Fail(path, "cannot read it: " + DescribeErrno(errno)));
    const int type = st.st_mode & _S_IFMT;
    if (type == _S_IFDIR) return refuse(SystemFailure(path, "is a directory, not a picture file", EISDIR));
    if (type != _S_IFREG) return refuse(Fail(path, "is not a regular file (a device, pipe or socket)"));
#else
    struct stat st {};
    if (fstat(descriptor, &st) != 0) return refuse(Fail(path, "cannot read it: " + DescribeErrno(errno)));
    if (S_ISDIR(st.st_mode)) return refuse(SystemFailure(path, "is a directory, not a picture file", EISDIR));
    // A pipe or device has no size to go by and may block for ever.
    if (!S_ISREG(st.st_mode)) return refuse(Fail(path, "is not a regular file (a device, pipe or socket)"));
#endif
    if (st.st_size == 0) return refuse(Fail(path, "the file is empty"));
#ifdef _WIN32
    std::FILE* stream = _fdopen(descriptor, "rb");
#else
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags != -1) fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* stream = fdopen(descriptor, "rb");
#endif
    if (stream == nullptr) {
        const int error = errno;
        return refuse(SystemFailure(path, "cannot open the file: " + DescribeErrno(error), error));
    }
    *file = File();
    file->Adopt(stream);
    if (size != nullptr) *size = static_cast<int64_t>(st.st_size);
    return std::nullopt;
}

Outcome File::OpenStandardInput(const std::string& name, File* file) {
#ifdef _WIN32
    const int descriptor = _dup(_fileno(stdin));
    if (descriptor >= 0) _setmode(descriptor, _O_BINARY);
    std::FILE* stream = descriptor >= 0 ? _fdopen(descriptor, "rb") : nullptr;
#else
    // Open for writing only: closed when pxr started (StandardStreams.h).
    if ((fcntl(STDIN_FILENO, F_GETFL) & O_ACCMODE) == O_WRONLY) return Fail(name, "cannot read it: it is closed");
    const int descriptor = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    std::FILE* stream = descriptor >= 0 ? fdopen(descriptor, "rb") : nullptr;
#endif
    if (stream == nullptr) {
        const int error = errno;
#ifdef _WIN32
        if (descriptor >= 0) _close(descriptor);
#else
        if (descriptor >= 0) close(descriptor);
#endif
        return Fail(name, "cannot read it: " + DescribeErrno(error));
    }
    *file = File();
    file->Adopt(stream);
    return std::nullopt;
}

Outcome File::OpenScratch(const std::string& name, File* file) {
#ifdef _WIN32
    wchar_t directory[MAX_PATH + 1] = {};
    wchar_t path[MAX_PATH + 1] = {};
    if (GetTempPathW(MAX_PATH + 1, directory) == 0 || GetTempFileNameW(directory, L"pxr", 0, path) == 0)
        return Fail(name, "cannot make a temporary file to hold it");
    const HANDLE handle = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DeleteFileW(path);
        return Fail(name, "cannot make a temporary file to hold it");
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_RDWR);
    std::FILE* stream = descriptor >= 0 ? _fdopen(descriptor, "w+b") : nullptr;
    if (stream == nullptr) {
        if (descriptor >= 0) _close(descriptor);
        else CloseHandle(handle);
        return Fail(name, "cannot make a temporary file to hold it");
    }
#else
    // In $TMPDIR (as every program's temporary files), without a name
    // where the file system allows, else named only for a moment.
    const char* variable = std::getenv("TMPDIR");
    const std::string directory = variable != nullptr && *variable != '\0' ? variable : "/tmp";
    int descriptor = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        std::string path = directory + "/.pxr-scratch-XXXXXX";
        descriptor = mkostemp(path.data(), O_CLOEXEC);
        if (descriptor >= 0) unlink(path.c_str());
    }
    std::FILE* stream = descriptor >= 0 ? fdopen(descriptor, "w+b") : nullptr;
    if (stream == nullptr) {
        const int error = errno;
        if (descriptor >= 0) close(descriptor);
        return Fail(name, "cannot make a temporary file in " + directory + " to hold it: " + DescribeErrno(error));
    }
#endif
    *file = File();
    file->Adopt(stream);
    return std::nullopt;
}

bool File::FromDescriptor(int descriptor, File* file, int* error) {
#ifdef _WIN32
    std::FILE* stream = _fdopen(descriptor, "wb");
#else
    std::FILE* stream = fdopen(descriptor, "wb");
#endif
    if (stream == nullptr) {
        *error = errno;
#ifdef _WIN32
        _close(descriptor);
#else
        close(descriptor);
#endif
        return false;
    }
    *file = File();
    file->Adopt(stream);
    return true;
}

size_t File::Read(void* destination, size_t count) {
    size_t given = 0;
    if (givenAt_ < given_.size()) {
        given = std::min(count, given_.size() - givenAt_);
        std::memcpy(destination, given_.data() + givenAt_, given);
        givenAt_ += given;
        if (given == count) return count;
    }
    return given + std::fread(static_cast<char*>(destination) + given, 1, count - given, stream_);
}

int File::GetByte() {
    if (givenAt_ < given_.size()) return static_cast<unsigned char>(given_[givenAt_++]);
    return std::getc(stream_);
}

void File::Unread(const void* bytes, size_t count) {
    given_.erase(0, givenAt_);
    given_.insert(0, static_cast<const char*>(bytes), count);
    givenAt_ = 0;
}

bool File::Rewind() {
    if (std::fseek(stream_, 0, SEEK_SET) != 0) {
        std::clearerr(stream_);
        return false;
    }
    given_.clear();
    givenAt_ = 0;
    return true;
}

int64_t File::RegularSize() const {
    if (stream_ == nullptr) return -1;
#ifdef _WIN32
    struct _stat64 st {};
    if (_fstat64(_fileno(stream_), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return -1;
#else
    struct stat st {};
    if (fstat(fileno(stream_), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
#endif
    return static_cast<int64_t>(st.st_size);
}

size_t File::ReadStart(void* bytes, size_t count) {
    const size_t got = ReadHeldAt(SystemHandle(), 0, bytes, count);
#ifdef _WIN32
    // ReadFile moved the file's position past them.
    Rewind();
#endif
    return got;
}

std::optional<FileIdentity> File::Identity() const {
    if (stream_ == nullptr) return std::nullopt;
#ifdef _WIN32
    return IdentityOf({}, _fileno(stream_));
#else
    return IdentityOf({}, fileno(stream_));
#endif
}

intptr_t File::SystemHandle() const {
#ifdef _WIN32
    return _get_osfhandle(_fileno(stream_));
#else
    return fileno(stream_);
#endif
}

bool File::Write(const void* source, size_t count) {
    if (count < kStreamBuffer) return std::fwrite(source, 1, count, stream_) == count;
    // A piece as large as the stream's buffer goes to the file straight from
    // the caller's memory once the buffer is out: stdio would first copy a
    // bufferful of it.
    if (std::fflush(stream_) != 0) return false;
    const auto* bytes = static_cast<const char*>(source);
    while (count > 0) {
#ifdef _WIN32
        const unsigned piece = static_cast<unsigned>(std::min<size_t>(count, size_t{1} << 30));
        const int written = _write(_fileno(stream_), bytes, piece);
#else
        const ssize_t written = ::write(fileno(stream_), bytes, count);
        // A signal cuts short only a write blocked on a pipe or a device:
        // the program was asked to stop, or to get on.
#endif
        if (written <= 0) {
            if (written == 0) errno = EIO;
            return false;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

bool File::failed() const { return stream_ == nullptr || std::ferror(stream_) != 0; }

bool File::Close(int* error) {
    if (stream_ == nullptr) return true;
    errno = 0;
    bool ok = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
    int saved = errno;
    if (std::fclose(std::exchange(stream_, nullptr)) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    buffer_.reset();
    if (!ok && error != nullptr) *error = saved != 0 ? saved : EIO;
    return ok;
}

}  // namespace pxr::client
