// Preloaded into pxr (LD_PRELOAD), makes every directory one of a file
// system without unnamed files: open and openat refuse O_TMPFILE with
// EOPNOTSUPP, as such a file system does, and pass everything else on.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

namespace {

bool Refused(int flags) {
    if ((flags & O_TMPFILE) != O_TMPFILE) return false;
    errno = EOPNOTSUPP;
    return true;
}

// Whether a mode argument comes: only with a file to create.
bool HasMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    va_list arguments;
    va_start(arguments, flags);
    if (HasMode(flags)) mode = va_arg(arguments, mode_t);
    va_end(arguments);
    static const auto next = Next<int (*)(const char*, int, ...)>("open");
    return Refused(flags) ? -1 : next(path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...) {
    mode_t mode = 0;
    va_list arguments;
    va_start(arguments, flags);
    if (HasMode(flags)) mode = va_arg(arguments, mode_t);
    va_end(arguments);
    static const auto next = Next<int (*)(int, const char*, int, ...)>("openat");
    return Refused(flags) ? -1 : next(directory, path, flags, mode);
}

// The same calls under their large-file names.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));
int openat64(int directory, const char* path, int flags, ...) __attribute__((alias("openat")));

}  // extern "C"
