// Plain words for the result codes a host can see: the plug-in's own, the
// file library's and the host's.
#include "pxr/host/Host.h"

#include "ErrorCodes.h"
#include "pxr/FileErrors.h"

namespace pxr::host {

// Turns a 16-bit result code into a lower-case phrase without a full stop, because ReadRows and
// SaveRows build longer sentences around it, putting text such as "the file cannot be opened: "
// before it or a place after it. One switch serves all three sources of codes, so their values
// must stay distinct; a shared value gets one case.
std::string DescribeCode(int16_t code) {
    switch (code) {
        case noError: return "no error";
        // The plug-in's codes.
        case errUnsupported: return "not supported by the Pixar plug-in";
        case errBadFile: return "not a valid Pixar file or a damaged one";
        case errOutOfMemory: return "out of memory";
        // During ReadStart this becomes "the file ends early, inside its header"; during
        // ReadContinue, a band with top 16 and bottom 32 adds ", in rows 16-31".
        case errEndOfFile: return "the file ends early";  // also the file library's end-of-file code
        case errUserCancelled: return "cancelled";
        case errWriteFailed: return "the file could not be written";
        // The file library's codes.
        case errFileDiskFull: return "the disk is full";
        case errFileIo: return "the file could not be read or written (input/output error)";
        case errFileBadName: return "the name cannot be a file's name";
        case errFilePosition: return "a position before the start of the file";
        case errFileTooManyOpen: return "too many files are open";
        case errFileNotFound: return "no such file or folder";
        case errFileWriteProtected: return "the disk is write-protected";
        case errFileBusy: return "the file is in use elsewhere";
        case errFileParam: return "the file library was given a bad argument";
        case errFileBadRef: return "the file is not open";
        case errFileAccessDenied: return "permission denied";
        case errFileNotWritable: return "the file was opened for reading only";
        case errFileNotAFile: return "that is a folder, not a file";
        // The host's codes.
        case errHostAdvance: return "the host could not exchange the band of pixels";
        // The drivers prefer the exact reason saved in bandFailure when there is one.
        case errHostBadBand: return "the plug-in described a band outside the picture or its buffer";
        case errHostBadPicture: return "a picture size or channel count the host cannot take";
        // FirstFailure::Fail also files a failure under this code when it is given code 0.
        case errHostContract: return "the plug-in broke the host's rules";
        case errHostBadRequest: return "the plug-in asked for a buffer of negative size";
        case errHostNoEntry: return "no plug-in to call";
        // Catches every value without a case, so the phrase is never empty.
        default: return "host or library error";
    }
}

}  // namespace pxr::host
