// Files on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "Files.h"
#include "FilesPlatform.h"

namespace pxr::client {

namespace platform {

namespace {

// A FIFO, socket or device leaves both flags false, so a path that is no directory is not thereby
// a regular file.
FileFacts FactsOf(const struct stat& st) {
    FileFacts facts;
    facts.isDirectory = S_ISDIR(st.st_mode);
    facts.isRegular = S_ISREG(st.st_mode);
    facts.size = static_cast<int64_t>(st.st_size);
    return facts;
}

}  // namespace

bool FactsOfPath(const std::string& path, FileFacts* facts) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    *facts = FactsOf(st);
    return true;
}

bool FactsOfDescriptor(int descriptor, FileFacts* facts) {
    struct stat st {};
    if (fstat(descriptor, &st) != 0) return false;
    *facts = FactsOf(st);
    return true;
}

int OpenForInput(const std::string& path) {
    int descriptor;
    do {
        // A signal may interrupt the open, which is then tried again; any other failure leaves the
        // loop with errno as open set it. O_CLOEXEC keeps the descriptor out of programs started
        // later, and O_NOCTTY keeps a terminal from becoming the controlling one.
        descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

void Blocking(int descriptor) {
    const int flags = fcntl(descriptor, F_GETFL);
    // Clears O_NONBLOCK alone and keeps the other flags; when they cannot be read, the descriptor
    // stays as it was.
    if (flags != -1) fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
}

void CloseDescriptor(int descriptor) { close(descriptor); }

std::FILE* StreamOn(int descriptor, const char* mode) { return fdopen(descriptor, mode); }

std::FILE* OpenStream(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

int DescriptorOf(std::FILE* stream) { return fileno(stream); }

int DescriptorOfHandle(intptr_t handle) { return static_cast<int>(handle); }

int64_t WriteSome(int descriptor, const void* bytes, size_t count) { return ::write(descriptor, bytes, count); }

// Open for writing only: closed when pxr started (StandardStreams.h).
bool StandardInputClosed() { return (fcntl(STDIN_FILENO, F_GETFL) & O_ACCMODE) == O_WRONLY; }

// Takes the lowest free descriptor. It shares its file position with standard input, so reads
// through either move both.
int DuplicateStandardInput() { return fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0); }

}  // namespace platform

std::optional<FileIdentity> IdentityOf(const std::string& path, int descriptor) {
    struct stat st {};
    // A descriptor of 0 or more decides and path is then ignored; otherwise path is examined with
    // links followed.
    if ((descriptor >= 0 ? fstat(descriptor, &st) : stat(path.c_str(), &st)) != 0) return std::nullopt;
    FileIdentity identity;
    identity.device = static_cast<uint64_t>(st.st_dev);
    identity.file = static_cast<uint64_t>(st.st_ino);
    identity.regular = S_ISREG(st.st_mode);
    return identity;
}

// Repeats pread until count bytes are in, since one call may bring fewer. End of file and an error
// both stop it, so a short count does not tell which happened.
size_t ReadHeldAt(intptr_t held, int64_t offset, void* into, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = pread(static_cast<int>(held), static_cast<char*>(into) + done, count - done,
                                static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// pread leaves the file position alone, so nothing has to be rewound afterwards.
size_t File::ReadStart(void* bytes, size_t count) { return ReadHeldAt(SystemHandle(), 0, bytes, count); }

intptr_t File::SystemHandle() const { return fileno(stream_); }

}  // namespace pxr::client
