/*
 * Opens files by path or descriptor, puts a 1 MiB buffer behind each stdio stream, and words
 * refusals as Failures. An open gets its stream from the platform layer, then empties *file and
 * has Adopt attach the stream, so a failed open leaves *file as it was. Reads use up the bytes
 * given back by Unread before they touch the stream. Small writes go through the stream's buffer,
 * large ones straight to the descriptor after a flush. Close reports what the last flush met,
 * while the destructor and move assignment drop such errors.
 */
#include "Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "ErrorCodes.h"
#include "FilesPlatform.h"
#include "pxr/host/ScratchFile.h"

namespace pxr::client {

namespace {

// Large enough that a picture moves in few system calls.
constexpr size_t kStreamBuffer = size_t{1} << 20;

}  // namespace

PathInfo Examine(const std::string& path) {
    PathInfo info;
    platform::FileFacts facts;
    if (!platform::FactsOfPath(path, &facts)) {
        // exists stays false for any failure, a refused permission as well as a missing name, so
        // callers tell them apart by error.
        info.error = errno;
        return info;
    }
    info.exists = true;
    info.isDirectory = facts.isDirectory;
    info.isRegular = facts.isRegular;
    info.size = static_cast<uint64_t>(facts.size);
    return info;
}

bool IsOutOfDescriptors(const Failure& failure) {
    // EMFILE also for an output refused for want of a temporary name
    // (Output.h), which comes free as others end, as descriptors do.
    return failure.code == errFileTooManyOpen || failure.error == EMFILE || failure.error == ENFILE;
}

Failure ErrnoFailure(std::string file, const std::string& what, int error) {
    return SystemFailure(std::move(file), what + ": " + DescribeErrno(error), error);
}

// The buffer moves by pointer, so the address stdio was given stays good. The other File is left
// with no stream and closes nothing.
File::File(File&& other) noexcept
    : buffer_(std::move(other.buffer_)),
      given_(std::move(other.given_)),
      givenAt_(std::exchange(other.givenAt_, 0)),
      stream_(std::exchange(other.stream_, nullptr)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // Closed before buffer_ is replaced, since fclose may still write out what lies in the old
        // buffer.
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

// Expects a File without a stream: an earlier one would be overwritten unclosed. setvbuf must come
// before any other use of the stream.
void File::Adopt(std::FILE* stream) {
    stream_ = stream;
    buffer_ = std::make_unique_for_overwrite<char[]>(kStreamBuffer);
    std::setvbuf(stream_, buffer_.get(), _IOFBF, kStreamBuffer);
}

Outcome File::OpenRead(const std::string& path, File* file) {
    std::FILE* stream = platform::OpenStream(path, "rb");
    if (stream == nullptr) {
        // Kept at once, as building the message may change errno.
        const int error = errno;
        return ErrnoFailure(path, "cannot open the file", error);
    }
    *file = File();
    file->Adopt(stream);
    return std::nullopt;
}

Outcome File::OpenInput(const std::string& path, File* file, int64_t* size) {
    const int descriptor = platform::OpenForInput(path);
    if (descriptor < 0) {
        // Kept before Examine, whose own system calls may overwrite errno.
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
        return ErrnoFailure(path, "cannot open the file", error);
    }
    // For refusals while the bare descriptor is still ours to close; once StreamOn succeeds,
    // closing the stream closes it.
    const auto refuse = [&](Failure failure) {
        platform::CloseDescriptor(descriptor);
        return failure;
    };
    platform::FileFacts facts;
    if (!platform::FactsOfDescriptor(descriptor, &facts))
        return refuse(ErrnoFailure(path, "cannot read it", errno));
    if (facts.isDirectory) return refuse(SystemFailure(path, "is a directory, not a picture file", EISDIR));
    // A pipe or device has no size to go by and may block for ever.
    if (!facts.isRegular) return refuse(Fail(path, "is not a regular file (a device, pipe or socket)"));
    if (facts.size == 0) return refuse(Fail(path, "the file is empty"));
    platform::Blocking(descriptor);
    std::FILE* stream = platform::StreamOn(descriptor, "rb");
    if (stream == nullptr) {
        const int error = errno;
        return refuse(ErrnoFailure(path, "cannot open the file", error));
    }
    *file = File();
    file->Adopt(stream);
    if (size != nullptr) *size = facts.size;
    return std::nullopt;
}

Outcome File::OpenStandardInput(const std::string& name, File* file) {
    if (platform::StandardInputClosed()) return Fail(name, "cannot read it: it is closed");
    // Closing the File closes this duplicate and leaves the program's standard input open.
    const int descriptor = platform::DuplicateStandardInput();
    std::FILE* stream = descriptor >= 0 ? platform::StreamOn(descriptor, "rb") : nullptr;
    if (stream == nullptr) {
        const int error = errno;
        if (descriptor >= 0) platform::CloseDescriptor(descriptor);
        return ErrnoFailure(name, "cannot read it", error);
    }
    *file = File();
    file->Adopt(stream);
    return std::nullopt;
}

Outcome File::OpenScratch(const std::string& name, File* file) {
    host::ScratchFile scratch;
    int error = 0;
    std::string directory;
    if (!host::ScratchFile::Open(&scratch, &error, &directory))
        return ErrnoFailure(name, "cannot make a temporary file in " + directory + " to hold it", error);
    const int descriptor = platform::DescriptorOfHandle(scratch.Release());
    // One stream both writes and reads, and C requires a flush or a seek between the two; Rewind's
    // seek serves.
    std::FILE* stream = descriptor >= 0 ? platform::StreamOn(descriptor, "w+b") : nullptr;
    if (stream == nullptr) {
        error = errno;
        if (descriptor >= 0) platform::CloseDescriptor(descriptor);
        return ErrnoFailure(name, "cannot make a temporary file in " + directory + " to hold it", error);
    }
    *file = File();
    file->Adopt(stream);
    return std::nullopt;
}

bool File::FromDescriptor(int descriptor, File* file, int* error) {
    std::FILE* stream = platform::StreamOn(descriptor, "wb");
    if (stream == nullptr) {
        *error = errno;
        platform::CloseDescriptor(descriptor);
        return false;
    }
    *file = File();
    file->Adopt(stream);
    return true;
}

// With 10 bytes given back and a count of 16, 10 are copied and fread is asked for 6 more, placed
// after them.
size_t File::Read(void* destination, size_t count) {
    size_t given = 0;
    if (givenAt_ < given_.size()) {
        given = std::min(count, given_.size() - givenAt_);
        std::memcpy(destination, given_.data() + givenAt_, given);
        givenAt_ += given;
        // Returns without touching the stream, which could block on a pipe.
        if (given == count) return count;
    }
    return given + std::fread(static_cast<char*>(destination) + given, 1, count - given, stream_);
}

int File::GetByte() {
    // Without the cast, a byte 0xFF could come out as -1 and pass for EOF.
    if (givenAt_ < given_.size()) return static_cast<unsigned char>(given_[givenAt_++]);
    return std::getc(stream_);
}

// Drops what was already read again, then puts the new bytes in front: "abcd" with two read, given
// "xy", becomes "xycd".
void File::Unread(const void* bytes, size_t count) {
    given_.erase(0, givenAt_);
    given_.insert(0, static_cast<const char*>(bytes), count);
    givenAt_ = 0;
}

bool File::Rewind() {
    if (std::fseek(stream_, 0, SEEK_SET) != 0) {
        // A failed seek must not make failed() true. The given-back bytes are kept, so reading can
        // go on from the same place.
        std::clearerr(stream_);
        return false;
    }
    // The stream will deliver these bytes again from the start, so keeping them would double them.
    given_.clear();
    givenAt_ = 0;
    return true;
}

// Also -1 when nothing is open or the system gives no facts. Bytes still in the stream's buffer
// are not counted.
int64_t File::RegularSize() const {
    if (stream_ == nullptr) return -1;
    platform::FileFacts facts;
    if (!platform::FactsOfDescriptor(platform::DescriptorOf(stream_), &facts) || !facts.isRegular) return -1;
    return facts.size;
}

std::optional<FileIdentity> File::Identity() const {
    if (stream_ == nullptr) return std::nullopt;
    return IdentityOf({}, platform::DescriptorOf(stream_));
}

bool File::Write(const void* source, size_t count) {
    // True here may mean only that the bytes are buffered; a full disk can show at a later Write
    // or at Close.
    if (count < kStreamBuffer) return std::fwrite(source, 1, count, stream_) == count;
    // A piece as large as the stream's buffer goes to the file straight from
    // the caller's memory once the buffer is out: stdio would first copy a
    // bufferful of it.
    if (std::fflush(stream_) != 0) return false;
    const auto* bytes = static_cast<const char*>(source);
    while (count > 0) {
        // A signal cuts short only a write blocked on a pipe or a device:
        // the program was asked to stop, or to get on.
        const int64_t written = platform::WriteSome(platform::DescriptorOf(stream_), bytes, count);
        if (written <= 0) {
            // A write of nothing sets no errno, so EIO stands in, and returning keeps the loop
            // from spinning.
            if (written == 0) errno = EIO;
            return false;
        }
        // A write may take only part: of 3 MiB with 2 taken, the next turn sends the last 1.
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

// After a short Read, this tells an error from the end of the file.
bool File::failed() const { return stream_ == nullptr || std::ferror(stream_) != 0; }

bool File::Close(int* error) {
    if (stream_ == nullptr) return true;
    // Cleared so that an error flag left by an earlier write, with no errno of its own now, is
    // reported as EIO and not as some stale value.
    errno = 0;
    bool ok = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
    int saved = errno;
    // fclose runs even after a failed flush, and the first error is the one kept.
    if (std::fclose(std::exchange(stream_, nullptr)) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    // Freed only now, because stdio uses this memory until fclose returns.
    buffer_.reset();
    if (!ok && error != nullptr) *error = saved != 0 ? saved : EIO;
    return ok;
}

}  // namespace pxr::client
