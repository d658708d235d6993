// What went wrong, as one value from the host up to every client (pxr, the
// client library, the Python package, the editors' loaders): the file as
// the user named it, the reason in plain words and, when there is one, the
// result code behind it. A sink's or a source's own failure passes through
// the host's drivers as it is.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace pxr {

struct Failure {
    std::string file;    // as the user named it; empty for a file in memory, or where the host cannot know it
    std::string reason;  // plain words, no file name
    int code = 0;        // a plug-in, host or file-library code; 0 when none
    bool cancelled = false;
    int error = 0;       // the system's errno behind it, when it refused (clients map it: Python's OSError kinds)
};

// Empty on success.
using Outcome = std::optional<Failure>;

inline Failure Fail(std::string file, std::string reason, int code = 0) {
    return Failure{std::move(file), std::move(reason), code, false};
}

// A failure the system reported as errno `error`.
inline Failure SystemFailure(std::string file, std::string reason, int error) {
    Failure failure = Fail(std::move(file), std::move(reason));
    failure.error = error;
    return failure;
}

inline Failure Cancelled(std::string file) {
    Failure failure{std::move(file), "cancelled", 0, true};
    return failure;
}

// Plain words for an errno value ("no such file or directory", "permission
// denied"), the one table every client says them with.
std::string DescribeErrno(int error);

// "a.pxr: the file ends inside tile 3 (error -39)"
inline std::string FailureText(const Failure& failure) {
    std::string line;
    if (!failure.file.empty()) line += failure.file + ": ";
    line += failure.reason;
    if (failure.code != 0) line += " (error " + std::to_string(failure.code) + ")";
    return line;
}

}  // namespace pxr
