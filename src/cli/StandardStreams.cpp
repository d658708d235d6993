/*
 * Keeps standard output's failures from passing unnoticed, from startup to exit status.
 * OccupyClosedStandardStreams has to run before other files are opened, since a new file takes the
 * lowest free descriptor. Writes then record their first error in firstError, and
 * FinishStandardOutput, which closes stdout and so must come last, turns that error into a message
 * and an exit status.
 */
#include "StandardStreams.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>

#include "Files.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pxr::cli {

namespace {

constexpr int kPipeStatus = 141;  // 128 + SIGPIPE

// The errno of the first write to standard output that failed; 0 for none.
std::atomic<int> firstError{0};

#ifndef _WIN32
// Whether descriptor 1 is a pipe or socket with nobody reading it.
bool ReaderGone() {
    struct stat info {};
    if (fstat(STDOUT_FILENO, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) return false;
    // No events are requested: poll reports POLLERR regardless, and the zero timeout keeps it from
    // blocking.
    pollfd out{STDOUT_FILENO, 0, 0};
    return poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0;
}
#endif

}  // namespace

void OccupyClosedStandardStreams() {
#ifdef _WIN32
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (_get_osfhandle(descriptor) >= 0) continue;
        const int null = _open("NUL", descriptor == 0 ? _O_WRONLY : _O_RDONLY);
        if (null < 0) continue;
        if (null != descriptor) {
            _dup2(null, descriptor);
            _close(null);
        }
        // The C runtime's descriptor and the Win32 standard handle are separate records, so the
        // handle is set as well.
        const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        SetStdHandle(which[descriptor], reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)));
    }
#else
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is this one, since those below are open.
        const int null = open("/dev/null", descriptor == 0 ? O_WRONLY : O_RDONLY);
        if (null >= 0 && null != descriptor) {
            dup2(null, descriptor);
            close(null);
        }
    }
#endif
}

bool WriteReport(const std::string& text) {
    if (std::fputs(text.c_str(), stdout) != EOF && std::fflush(stdout) == 0) return true;
    NoteFailedWrite(stdout, errno);
    return false;
}

void NoteFailedWrite(std::FILE* stream, int error) {
    int none = 0;
    // The exchange succeeds only while firstError is 0, so ENOSPC followed by EPIPE stays ENOSPC.
    if (stream == stdout) firstError.compare_exchange_strong(none, error);
}

int FinishStandardOutput(int status) {
    std::cout.flush();
    // Cleared so that an errno left by some earlier call is not taken for the flush's.
    errno = 0;
    bool failed = std::fflush(stdout) != 0;
    int error = firstError.load() != 0 ? firstError.load() : errno;
    failed = std::ferror(stdout) != 0 || firstError.load() != 0 || failed;
    // Closing can fail after a clean flush; an earlier failure keeps its own error.
    if (std::fclose(stdout) != 0 && !failed) {
        failed = true;
        error = errno;
    }
    if (!failed) return status;
#ifndef _WIN32
    // With error 0 the stream's error flag is set but no cause was noted, so the descriptor itself
    // is asked.
    if (error == EPIPE || (error == 0 && ReaderGone())) return status == 0 ? kPipeStatus : status;
#else
    if (error == EPIPE) return status == 0 ? kPipeStatus : status;
#endif
    std::string line = "pxr: standard output: the report could not be written";
    // Writing to a descriptor opened only for reading gives EBADF, so an occupied stream is
    // reported as closed too.
    if (error == EBADF) line += ": it is closed";
    else if (error != 0) line += ": " + client::DescribeErrno(error);
    std::fprintf(stderr, "%s\n", line.c_str());
    return status == 0 ? 1 : status;
}

}  // namespace pxr::cli
