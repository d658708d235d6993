// The words for the system's error numbers.
#include "pxr/host/Failure.h"

#include <cerrno>
#include <cstring>

namespace pxr {

// Turns a system error number into a short phrase that fits into a longer message: the listed
// numbers get fixed words, with EACCES and EPERM sharing one phrase, and the rest take the C
// library's text with its leading ASCII capital lowered, so "Invalid argument" becomes "invalid
// argument".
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

}  // namespace pxr
