// Outputs on POSIX systems: an unnamed temporary file (O_TMPFILE) where the
// file system has them, else one under a name the signal handler knows.
#include <climits>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Output.h"
#include "OutputPlatform.h"

namespace pxr::client {

using platform::DirectoryName;
using platform::DirectoryOf;
using platform::kChanceLetters;
using platform::TemporaryPattern;

namespace {

// The named temporary files of the moment, in a table of fixed size that
// the signal handler walks at any time without a lock. A slot goes
//   free -> making: its thread writes the name and creates the file there,
//                   every signal held back on that thread meanwhile;
//   making -> live: the handler may remove the file, taking the slot as
//                   removing while it does, which its owner waits out;
//   live -> free:   the file is renamed into place or removed.
// The name is written only while the slot is making, when nobody reads it.
enum : int { kFree, kMaking, kLive, kRemoving };

struct NameSlot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler may only use lock-free atomics");

// Zero from the start, without a constructor run at start-up: a megabyte
// that no page of is touched until a slot is taken.
constinit NameSlot nameSlots[kMaxNamedOutputs];

// Every slot is taken.
constexpr int kNoSlot = -1;
// Tries at a free name for an unnamed file, each a name mkostemp found.
constexpr int kLinkAttempts = 100;

// Keeps this thread's signals back for a moment: a handler running here
// would wait for this thread's own slot to be made.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &before_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t before_{};
};

// A file under a name of pattern's form, in a slot from before it exists
// until ReleaseSlot: make(path) turns the pattern in path into the name of
// a new file, giving 0 or an errno. Null with *error set (kNoSlot, or
// make's) when there is none.
template <typename Make>
NameSlot* MakeNamed(const std::string& pattern, const Make& make, int* error) {
    if (pattern.size() >= PATH_MAX) {
        *error = ENAMETOOLONG;
        return nullptr;
    }
    const SignalsHeld held;
    for (NameSlot& slot : nameSlots) {
        int expected = kFree;
        if (!slot.state.compare_exchange_strong(expected, kMaking, std::memory_order_acquire)) continue;
        std::memcpy(slot.path, pattern.c_str(), pattern.size() + 1);
        *error = make(slot.path);
        slot.state.store(*error == 0 ? kLive : kFree, std::memory_order_release);
        return *error == 0 ? &slot : nullptr;
    }
    *error = kNoSlot;
    return nullptr;
}

void ReleaseSlot(void* slot) {
    if (slot == nullptr) return;
    auto& state = static_cast<NameSlot*>(slot)->state;
    // While the handler removes the file the slot stays its own.
    int expected = kLive;
    while (!state.compare_exchange_weak(expected, kFree, std::memory_order_release, std::memory_order_relaxed))
        expected = kLive;
}

// The umask, which only /proc tells without setting it (setting it, even
// back, would race other threads' new files); 077 where it is not known.
mode_t CurrentUmask() {
    const int descriptor = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return 077;
    char text[4096];
    const ssize_t n = read(descriptor, text, sizeof text - 1);
    close(descriptor);
    if (n <= 0) return 077;
    text[n] = '\0';
    const char* line = std::strstr(text, "\nUmask:");
    if (line == nullptr) return 077;
    return static_cast<mode_t>(std::strtoul(line + 7, nullptr, 8)) & 0777;
}

// What open gives where the kernel or the file system has no O_TMPFILE.
bool TmpfileUnsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

std::string ProcPath(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

// Gives an unnamed file a name; EEXIST when the name is taken.
int LinkAt(int descriptor, const std::string& name) {
    // Straight from the descriptor where we may (CAP_DAC_READ_SEARCH), else
    // through /proc.
    if (linkat(descriptor, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return EEXIST;
    if (linkat(AT_FDCWD, ProcPath(descriptor).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    return errno;
}

bool OnProcFileSystem(const std::string& directory) {
    struct statfs info {};
    return statfs(directory.empty() ? "." : directory.c_str(), &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

bool ReadLink(const std::string& path, std::string* target) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return false;
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            *target = std::move(buffer);
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Where the target leads. Symbolic links are followed to the file they name
// (which may not exist yet), and the path to it is kept as the links give
// it, so the temporary file lands beside that file. A link that the system
// makes up (/dev/stdout, /proc/self/fd/N) is opened as it is.
struct Destination {
    std::string path;
    bool direct = false;   // not a regular file: written as it is
    bool existing = false; // a regular file is there
    struct stat info {};
};

constexpr int kMaxLinks = 40;

Outcome Locate(const std::string& target, Destination* where) {
    std::string path = target;
    for (int links = 0;; ++links) {
        struct stat info {};
        // Whatever keeps us from looking (a missing or closed directory)
        // is said when the file cannot be created there.
        if (lstat(path.c_str(), &info) != 0) {
            where->path = path;
            return std::nullopt;
        }
        if (S_ISLNK(info.st_mode)) {
            if (links == kMaxLinks) return ErrnoFailure(target, "cannot write the file", ELOOP);
            std::string base;
            const std::string directory = DirectoryOf(path, &base);
            if (OnProcFileSystem(directory)) {
                where->path = path;
                where->direct = true;
                return std::nullopt;
            }
            std::string link;
            if (!ReadLink(path, &link) || link.empty())
                return ErrnoFailure(target, "cannot follow the symbolic link " + path, errno);
            path = link[0] == '/' ? link : directory + link;
            continue;
        }
        if (S_ISDIR(info.st_mode)) return SystemFailure(target, "is a directory", EISDIR);
        where->path = path;
        where->existing = S_ISREG(info.st_mode);
        where->direct = !where->existing;
        where->info = info;
        return std::nullopt;
    }
}

}  // namespace

namespace platform {

// A descriptor of its own for the stream, or -1 with errno set.
int StreamDescriptor(intptr_t handle) { return fcntl(static_cast<int>(handle), F_DUPFD_CLOEXEC, 0); }

// Empty when closed, else why not. After EINTR the descriptor is gone all
// the same.
std::string CloseFile(intptr_t handle) {
    if (close(static_cast<int>(handle)) == 0 || errno == EINTR) return {};
    return DescribeErrno(errno);
}

Outcome StandardOutput(const std::string& name, intptr_t* handle) {
    // Open for reading only: closed when the program started, and the null
    // device put there to keep its number.
    if ((fcntl(STDOUT_FILENO, F_GETFL) & O_ACCMODE) == O_RDONLY) return Fail(name, "cannot write it: it is closed");
    const int descriptor = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0) return ErrnoFailure(name, "cannot write it", errno);
    *handle = descriptor;
    return std::nullopt;
}

}  // namespace platform

Outcome Output::CannotCreate(int error) const {
    std::string base;
    const std::string where = DirectoryName(DirectoryOf(final_, &base));
    return ErrnoFailure(target_, "cannot create a file in " + where, error);
}

Outcome Output::Open(const std::string& target, Output* output) {
    output->Discard();
    output->target_ = target;
    Destination where;
    if (auto failure = Locate(target, &where)) return failure;
    output->final_ = where.path;
    if (where.direct) return output->OpenDirect();
    output->replaces_ = where.existing;
    if (where.existing) {
        output->mode_ = where.info.st_mode & 07777;
        output->owner_ = where.info.st_uid;
        output->group_ = where.info.st_gid;
    }
    return output->CreateTemporary();
}

Outcome Output::OpenDirect() {
    // A FIFO opens when a reader comes; a signal cuts the wait short, as
    // one asking to stop does.
    const int descriptor = open(final_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        const int error = errno;
        return ErrnoFailure(target_, "cannot open the file for writing", error);
    }
    handle_ = descriptor;
    kind_ = Kind::direct;
    // A regular file reached through /dev/stdout starts empty, as after ">".
    struct stat info {};
    if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && ftruncate(descriptor, 0) != 0) {
        const int error = errno;
        Discard();
        return ErrnoFailure(target_, "cannot write the file", error);
    }
    return OpenStream();
}

Outcome Output::CreateTemporary() {
    std::string base;
    const std::string directory = DirectoryOf(final_, &base);
    // Only the old file's permissions let anyone else read the new one.
    const int descriptor =
        open(directory.empty() ? "." : directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, replaces_ ? 0600 : 0666);
    if (descriptor >= 0) {
        // It is named through /proc in the end.
        if (access(ProcPath(descriptor).c_str(), F_OK) == 0) {
            handle_ = descriptor;
            kind_ = Kind::anonymous;
            return OpenStream();
        }
        close(descriptor);
    } else if (!TmpfileUnsupported(errno)) {
        return CannotCreate(errno);
    }
    int made = -1;
    int error = 0;
    NameSlot* slot = MakeNamed(TemporaryPattern(directory, base), [&made](char* path) {
        made = mkostemp(path, O_CLOEXEC);
        return made >= 0 ? 0 : errno;
    }, &error);
    if (slot == nullptr) return error == kNoSlot ? NoSlotLeft() : CannotCreate(error);
    // mkostemp makes it rw-------: a new target gets what a plain create
    // would give it, where the file system keeps permissions at all.
    if (!replaces_) (void)fchmod(made, 0666 & ~CurrentUmask());
    handle_ = made;
    temporary_ = slot->path;
    slot_ = slot;
    kind_ = Kind::named;
    return OpenStream();
}

Outcome Output::NoSlotLeft() const {
    std::string base;
    const std::string where = DirectoryName(DirectoryOf(final_, &base));
    return SystemFailure(target_,
                         "cannot create a file in " + where + ": " + std::to_string(kMaxNamedOutputs) +
                             " unfinished outputs have temporary names already, the most there may be at once",
                         EMFILE);
}

Outcome Output::GiveOldPermissions() {
    const int descriptor = static_cast<int>(handle_);
    struct stat now {};
    if (fstat(descriptor, &now) != 0) return ErrnoFailure(target_, "cannot write the file", errno);
    const auto owner = static_cast<uid_t>(owner_);
    const auto group = static_cast<gid_t>(group_);
    // Owner and group first: a change of owner clears the set-ID bits.
    if ((now.st_uid != owner || now.st_gid != group) && fchown(descriptor, owner, group) != 0) {
        // Not ours to give away (EPERM; EINVAL outside our user namespace's
        // ids); the group alone may be.
        if (errno != EPERM && errno != EINVAL)
            return ErrnoFailure(target_, "cannot give the file its owner", errno);
        if (now.st_gid != group && fchown(descriptor, static_cast<uid_t>(-1), group) != 0 && errno != EPERM &&
            errno != EINVAL)
            return ErrnoFailure(target_, "cannot give the file its group", errno);
    }
    if (fchmod(descriptor, static_cast<mode_t>(mode_)) != 0)
        return ErrnoFailure(target_, "cannot give the file its permissions", errno);
    return std::nullopt;
}

Outcome Output::GiveName(bool* placed) {
    *placed = false;
    const int descriptor = static_cast<int>(handle_);
    // A new file takes its name at once; nothing can be half-done.
    if (!replaces_) {
        const int error = LinkAt(descriptor, final_);
        if (error == 0) {
            *placed = true;
            return std::nullopt;
        }
        // Someone made the file meanwhile: replace it as any other.
        if (error != EEXIST) return ErrnoFailure(target_, "cannot create the file", error);
    }
    std::string base;
    const std::string directory = DirectoryOf(final_, &base);
    int error = 0;
    NameSlot* slot = MakeNamed(TemporaryPattern(directory, base), [descriptor](char* path) {
        const size_t chance = std::strlen(path) - kChanceLetters;
        for (int attempt = 0; attempt < kLinkAttempts; ++attempt) {
            // mkostemp finds a name nobody has; its empty file makes way
            // for ours, unless someone takes the name in between.
            const int placeholder = mkostemp(path, O_CLOEXEC);
            if (placeholder < 0) return errno;
            close(placeholder);
            unlink(path);
            const int linked = LinkAt(descriptor, path);
            if (linked != EEXIST) return linked;
            std::memset(path + chance, 'X', kChanceLetters);
        }
        return EEXIST;
    }, &error);
    if (slot == nullptr) return error == kNoSlot ? NoSlotLeft() : CannotCreate(error);
    temporary_ = slot->path;
    slot_ = slot;
    kind_ = Kind::named;
    return std::nullopt;
}

Outcome Output::Place() {
    if (std::rename(temporary_.c_str(), final_.c_str()) != 0) {
        const int error = errno;
        Discard();
        return ErrnoFailure(target_, "cannot replace the file", error);
    }
    ForgetTemporaryName();
    return std::nullopt;
}

void Output::ForgetTemporaryName() {
    temporary_.clear();
    ReleaseSlot(std::exchange(slot_, nullptr));
}

void Output::Discard() {
    file_.Close(nullptr);
    if (!temporary_.empty()) unlink(temporary_.c_str());
    ForgetTemporaryName();
    if (handle_ >= 0) close(static_cast<int>(std::exchange(handle_, -1)));
    kind_ = Kind::none;
}

Outcome Output::PutInPlace() {
    if (replaces_) {
        if (auto failure = GiveOldPermissions()) {
            Discard();
            return failure;
        }
    }
    bool placed = false;
    if (kind_ == Kind::anonymous) {
        if (auto failure = GiveName(&placed)) {
            Discard();
            return failure;
        }
    }
    if (placed) return std::nullopt;
    return Place();
}

void RemoveUnfinishedOutputs() {
    // A slot being made is live or free again in a moment (not on this
    // thread, which would hold the signal back): waited for, though not
    // beyond a second, should its thread be stuck in the file system.
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const auto patient = [&start] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return (now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < 1000000000L;
    };
    for (NameSlot& slot : nameSlots) {
        int state = kLive;
        while (!slot.state.compare_exchange_weak(state, kRemoving, std::memory_order_acquire)) {
            // Free, or another signal's handler at it.
            if (state != kLive && (state != kMaking || !patient())) break;
            state = kLive;
        }
        if (state != kLive) continue;
        unlink(slot.path);
        slot.state.store(kLive, std::memory_order_release);
    }
}

}  // namespace pxr::client
