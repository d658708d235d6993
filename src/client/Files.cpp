#include "Files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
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

std::string DirectoryOf(const std::string& path, std::string* base) {
    size_t slash = path.find_last_of('/');
#ifdef _WIN32
    const size_t backslash = path.find_last_of("\\:");
    if (backslash != std::string::npos && (slash == std::string::npos || backslash > slash)) slash = backslash;
#endif
    if (slash == std::string::npos) {
        *base = path;
        return {};
    }
    *base = path.substr(slash + 1);
    return path.substr(0, slash + 1);
}

uint64_t Seed() {
    const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#ifdef _WIN32
    const auto pid = static_cast<uint64_t>(_getpid());
#else
    const auto pid = static_cast<uint64_t>(getpid());
#endif
    return now ^ (pid << 32);
}

uint64_t NextRandom() {
    // Unique enough between processes, threads and tries; the exclusive
    // create settles any collision. Threads of one process (the Python
    // package writes from many) each take their own step.
    static std::atomic<uint64_t> state{Seed()};
    uint64_t z = state.fetch_add(0x9E3779B97F4A7C15ull, std::memory_order_relaxed) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

bool RemovePath(const std::string& path) {
#ifdef _WIN32
    return _wremove(Widen(path).c_str()) == 0;
#else
    return std::remove(path.c_str()) == 0;
#endif
}

}  // namespace


std::string DescribeErrno(int error) {
    switch (error) {
        case ENOENT: return "no such file or directory";
        case EACCES:
        case EPERM: return "permission denied";
        case EISDIR: return "is a directory";
        case ENOTDIR: return "a part of the path is not a directory";
        case ENOSPC: return "no space left on the device";
        case EFBIG: return "the file would exceed the allowed file size";
        case EROFS: return "the file system is read-only";
        case EEXIST: return "the file exists";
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

Outcome CheckInput(const std::string& path) {
    const PathInfo info = Examine(path);
    if (!info.exists) {
        if (info.error == ENOENT) return Fail(path, "no such file");
        return Fail(path, DescribeErrno(info.error));
    }
    if (info.isDirectory) return Fail(path, "is a directory, not a picture file");
    // A pipe or device has no size to go by and may block for ever.
    if (!info.isRegular) return Fail(path, "is not a regular file (a device, pipe or socket)");
    if (info.size == 0) return Fail(path, "the file is empty");
    File probe;
    if (auto failure = File::OpenRead(path, &probe)) return failure;
    return std::nullopt;
}

File::File(File&& other) noexcept
    : buffer_(std::move(other.buffer_)), stream_(std::exchange(other.stream_, nullptr)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (stream_ != nullptr) std::fclose(stream_);
        stream_ = std::exchange(other.stream_, nullptr);
        buffer_ = std::move(other.buffer_);
    }
    return *this;
}

File::~File() {
    if (stream_ != nullptr) std::fclose(stream_);
}

void File::Adopt(std::FILE* stream) {
    stream_ = stream;
    buffer_ = std::make_unique<char[]>(kStreamBuffer);
    std::setvbuf(stream_, buffer_.get(), _IOFBF, kStreamBuffer);
}

Outcome File::OpenRead(const std::string& path, File* file) {
#ifdef _WIN32
    std::FILE* stream = _wfopen(Widen(path).c_str(), L"rb");
#else
    std::FILE* stream = std::fopen(path.c_str(), "rb");
#endif
    if (stream == nullptr) return Fail(path, "cannot open the file: " + DescribeErrno(errno));
    *file = File();
    file->Adopt(stream);
    return std::nullopt;
}

bool File::CreateExclusive(const std::string& path, File* file, int* error) {
#ifdef _WIN32
    const int fd = _wopen(Widen(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
    if (fd < 0) {
        *error = errno;
        return false;
    }
#ifdef _WIN32
    std::FILE* stream = _fdopen(fd, "wb");
#else
    std::FILE* stream = fdopen(fd, "wb");
#endif
    if (stream == nullptr) {
        *error = errno;
#ifdef _WIN32
        _close(fd);
#else
        close(fd);
#endif
        RemovePath(path);
        return false;
    }
    *file = File();
    file->Adopt(stream);
    return true;
}

size_t File::Read(void* destination, size_t count) {
    return std::fread(destination, 1, count, stream_);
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
        if (written < 0 && errno == EINTR) continue;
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

TempOutput::~TempOutput() { Discard(); }

Outcome TempOutput::Create(const std::string& target, TempOutput* output) {
    const PathInfo info = Examine(target);
    if (info.exists && info.isDirectory) return Fail(target, "is a directory");
    std::string base;
    const std::string directory = DirectoryOf(target, &base);
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    int error = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint64_t bits = NextRandom();
        std::string name = directory + "." + base + ".pxr-tmp-";
        for (int i = 0; i < 6; ++i, bits /= 36) name += kLetters[bits % 36];
        File file;
        if (File::CreateExclusive(name, &file, &error)) {
            output->Discard();
            output->target_ = target;
            output->path_ = std::move(name);
            output->file_ = std::move(file);
            output->live_ = true;
            return std::nullopt;
        }
        if (error != EEXIST) break;
    }
    const std::string where = directory.empty() ? std::string(".") : directory.substr(0, directory.size() - 1);
    return Fail(target, "cannot create a file in " + (where.empty() ? std::string("/") : where) + ": " +
                            DescribeErrno(error));
}

void TempOutput::CloseUnused() { file_.Close(nullptr); }

Outcome TempOutput::Commit() {
    int error = 0;
    if (!file_.Close(&error)) {
        Discard();
        return Fail(target_, "cannot write the file: " + DescribeErrno(error));
    }
#ifdef _WIN32
    if (!MoveFileExW(Widen(path_).c_str(), Widen(target_).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const DWORD code = GetLastError();
        Discard();
        return Fail(target_, code == ERROR_ACCESS_DENIED ? std::string("cannot replace the file: permission denied")
                                                         : "cannot replace the file (system error " +
                                                               std::to_string(code) + ")");
    }
#else
    if (std::rename(path_.c_str(), target_.c_str()) != 0) {
        error = errno;
        Discard();
        return Fail(target_, "cannot replace the file: " + DescribeErrno(error));
    }
#endif
    live_ = false;
    return std::nullopt;
}

void TempOutput::Discard() {
    file_.Close(nullptr);
    if (live_) {
        RemovePath(path_);
        live_ = false;
    }
}

}  // namespace pxr::client
