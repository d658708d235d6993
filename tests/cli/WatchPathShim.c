// Preloaded into pxr (LD_PRELOAD) to see how it reaches one file by name:
// each open of PXR_WATCH_PATH (open, openat, fopen, their 64-bit and
// fortified forms) appends "open" to the file PXR_WATCH_LOG, and each look
// at it by name (the stat family, access) appends "look". On the first open,
// the file PXR_WATCH_SWAP is renamed over the watched path, so that whatever
// reaches the path by name after that finds another file.
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// The match is on the spelling, not on the file: with PXR_WATCH_PATH=/t/a.pxr, opening "a.pxr"
// from inside /t does not count, nor does openat with /t's descriptor. NULL is tested first
// because strcmp may not be given one, and an unset variable matches nothing.
static int Watched(const char* path) {
    const char* watched = getenv("PXR_WATCH_PATH");
    return path != NULL && watched != NULL && strcmp(path, watched) == 0;
}

// RTLD_NEXT finds the definition that comes after this library in the search order. A wrapper
// calling its own function by plain name would land in itself again and recurse.
static void* Next(const char* name) { return dlsym(RTLD_NEXT, name); }

static void Note(const char* what) {
    const char* log = getenv("PXR_WATCH_LOG");
    // Without a log the swap still happens, since Opened renames before it calls here.
    if (log == NULL) return;
    // Taken from Next so that the log's own opening does not pass through the wrapper below and
    // get tested as one of pxr's.
    int (*next)(const char*, int, ...) = (int (*)(const char*, int, ...))Next("open");
    // O_APPEND puts each write at the current end, so earlier lines survive although the file is
    // opened anew for each event. O_CLOEXEC keeps the descriptor out of a program started
    // meanwhile.
    const int fd = next(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const size_t length = strlen(what);
    if (write(fd, what, length) != (ssize_t)length || write(fd, "\n", 1) != 1) {
        // Nothing to be done: the test finds the line missing.
    }
    close(fd);
}

// Called only once the real open has succeeded: the caller's descriptor or stream already holds
// the old file, and the rename changes only what the name leads to. Calling it earlier would hand
// the caller the replacement.
static void Opened(const char* path) {
    if (!Watched(path)) return;
    static int swapped = 0;
    const char* swap = getenv("PXR_WATCH_SWAP");
    // The exchange returns the old value, so among racing threads just one sees 0 and renames; the
    // rest see 1. It runs before swap is tested, so the first watched open uses up the chance even
    // with no PXR_WATCH_SWAP set.
    if (!__atomic_exchange_n(&swapped, 1, __ATOMIC_SEQ_CST) && swap != NULL) rename(swap, path);
    Note("open");
}

// Never swaps, so looks before the first open still meet the original file. A stat, an open and a
// stat log look, open, look, and the second stat meets the replacement.
static void Looked(const char* path) {
    if (Watched(path)) Note("look");
}

// Reading an argument that was not passed is undefined, so the list is touched only when the flags
// call for a mode: O_WRONLY | O_CREAT with 0600 gives 0600, plain O_RDONLY gives 0. Afterwards the
// caller may only va_end its list.
static mode_t ModeOf(int flags, va_list arguments) {
    return (flags & O_CREAT) != 0 || (flags & __O_TMPFILE) == __O_TMPFILE ? (mode_t)va_arg(arguments, int) : 0;
}

// The name serves both as the function defined and, through #name, as the symbol looked up, so
// each form forwards to its own namesake. A failed open is neither logged nor uses up the swap,
// and errno stays as the real call left it.
#define PXR_OPEN(name)                                                           \
    int name(const char* path, int flags, ...) {                                 \
        va_list arguments;                                                       \
        va_start(arguments, flags);                                              \
        const mode_t mode = ModeOf(flags, arguments);                            \
        va_end(arguments);                                                       \
        int (*next)(const char*, int, ...) = (int (*)(const char*, int, ...))Next(#name); \
        const int fd = next(path, flags, mode);                                  \
        if (fd >= 0) Opened(path);                                               \
        return fd;                                                               \
    }
// The loader binds each symbol by its own name, so a form without a definition here would go by
// unseen.
PXR_OPEN(open)
PXR_OPEN(open64)

#define PXR_OPENAT(name)                                                         \
    int name(int directory, const char* path, int flags, ...) {                  \
        va_list arguments;                                                       \
        va_start(arguments, flags);                                              \
        const mode_t mode = ModeOf(flags, arguments);                            \
        va_end(arguments);                                                       \
        int (*next)(int, const char*, int, ...) = (int (*)(int, const char*, int, ...))Next(#name); \
        const int fd = next(directory, path, flags, mode);                       \
        if (fd >= 0) Opened(path);                                               \
        return fd;                                                               \
    }
PXR_OPENAT(openat)
PXR_OPENAT(openat64)

#define PXR_OPEN2(name)                                                          \
    int name(const char* path, int flags) {                                      \
        int (*next)(const char*, int) = (int (*)(const char*, int))Next(#name);  \
        const int fd = next(path, flags);                                        \
        if (fd >= 0) Opened(path);                                               \
        return fd;                                                               \
    }
PXR_OPEN2(__open_2)
PXR_OPEN2(__open64_2)

#define PXR_OPENAT2(name)                                                        \
    int name(int directory, const char* path, int flags) {                       \
        int (*next)(int, const char*, int) = (int (*)(int, const char*, int))Next(#name); \
        const int fd = next(directory, path, flags);                             \
        if (fd >= 0) Opened(path);                                               \
        return fd;                                                               \
    }
PXR_OPENAT2(__openat_2)
PXR_OPENAT2(__openat64_2)

#define PXR_FOPEN(name)                                                          \
    FILE* name(const char* path, const char* mode) {                             \
        FILE* (*next)(const char*, const char*) = (FILE* (*)(const char*, const char*))Next(#name); \
        FILE* file = next(path, mode);                                           \
        if (file != NULL) Opened(path);                                          \
        return file;                                                             \
    }
PXR_FOPEN(fopen)
PXR_FOPEN(fopen64)

// The looks: whatever their result, each reached the path by its name.
#define PXR_LOOK(name, parameters, arguments, path)                              \
    int name parameters {                                                        \
        Looked(path);                                                            \
        int (*next) parameters = (int (*) parameters)Next(#name);                \
        return next arguments;                                                   \
    }
PXR_LOOK(stat, (const char* p, struct stat* s), (p, s), p)
PXR_LOOK(lstat, (const char* p, struct stat* s), (p, s), p)
PXR_LOOK(stat64, (const char* p, struct stat64* s), (p, s), p)
PXR_LOOK(lstat64, (const char* p, struct stat64* s), (p, s), p)
PXR_LOOK(fstatat, (int d, const char* p, struct stat* s, int f), (d, p, s, f), p)
PXR_LOOK(fstatat64, (int d, const char* p, struct stat64* s, int f), (d, p, s, f), p)
PXR_LOOK(statx, (int d, const char* p, int f, unsigned m, struct statx* s), (d, p, f, m, s), p)
PXR_LOOK(access, (const char* p, int m), (p, m), p)
PXR_LOOK(faccessat, (int d, const char* p, int m, int f), (d, p, m, f), p)
