// The result codes of our file library, in the classic file-system style.
// They are the library's own: the plug-in's codes live apart, and a code
// from here reaches a host unchanged through the plug-in's result word.
#pragma once

#include <stdint.h>

namespace pxr {

inline constexpr int16_t errFileDiskFull = -34;        // no room left on the medium
inline constexpr int16_t errFileIo = -36;              // the system reported an input/output failure
inline constexpr int16_t errFileBadName = -37;         // the path cannot name a file (not UTF-8, empty)
inline constexpr int16_t errFileEndOfFile = -39;       // a read would pass the end of the file
inline constexpr int16_t errFilePosition = -40;        // a position before the start of the file
inline constexpr int16_t errFileTooManyOpen = -42;     // the system has no file handle left
inline constexpr int16_t errFileNotFound = -43;        // no file or folder of that name
inline constexpr int16_t errFileWriteProtected = -44;  // the volume is read-only
inline constexpr int16_t errFileBusy = -49;            // the file is held open or locked elsewhere
inline constexpr int16_t errFileParam = -50;           // a bad argument: mode, origin, count or pointer
inline constexpr int16_t errFileBadRef = -51;          // no such open file (a null FileRef)
inline constexpr int16_t errFileAccessDenied = -54;    // the system refused access to the file
inline constexpr int16_t errFileNotWritable = -61;     // a write to a file opened for reading
inline constexpr int16_t errFileNotAFile = -1302;      // the path names a folder

// What an injected failure returns: a failing write looks like a full disk,
// every other injected failure like an input/output error.
inline constexpr int16_t kInjectedWriteError = errFileDiskFull;
inline constexpr int16_t kInjectedError = errFileIo;

}  // namespace pxr
