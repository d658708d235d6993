// Every result code the plug-in answers: its own, and those of the file
// library, which it passes on unchanged. Any other nonzero code a host sees
// comes from that host's own callbacks. Each code has its reason in plain
// words in one table, for the messages hosts show.
#pragma once

#include <stdint.h>

typedef int16_t ErrorCode;

// The plug-in's own codes.
inline constexpr ErrorCode noError = 0;
inline constexpr ErrorCode errUnsupported = -30500;
inline constexpr ErrorCode errBadFile = -30501;
inline constexpr ErrorCode errOutOfMemory = -108;
inline constexpr ErrorCode errEndOfFile = -39;  // also the file library's, for a read past the end
inline constexpr ErrorCode errUserCancelled = -128;
inline constexpr ErrorCode errWriteFailed = -20;

// The file library's codes, in the classic file-system style.
inline constexpr ErrorCode errFileDiskFull = -34;        // no room left on the medium
inline constexpr ErrorCode errFileIo = -36;              // the system reported an input/output failure
inline constexpr ErrorCode errFileBadName = -37;         // the path cannot name a file (not UTF-8, empty)
inline constexpr ErrorCode errFilePosition = -40;        // a position before the start of the file
inline constexpr ErrorCode errFileTooManyOpen = -42;     // the system has no file handle left
inline constexpr ErrorCode errFileNotFound = -43;        // no file or folder of that name
inline constexpr ErrorCode errFileWriteProtected = -44;  // the volume is read-only
inline constexpr ErrorCode errFileBusy = -49;            // the file is held open or locked elsewhere
inline constexpr ErrorCode errFileParam = -50;           // a bad argument: mode, origin, count or pointer
inline constexpr ErrorCode errFileBadRef = -51;          // no such open file (a null FileRef)
inline constexpr ErrorCode errFileAccessDenied = -54;    // the system refused access to the file
inline constexpr ErrorCode errFileNotWritable = -61;     // a write to a file opened for reading
inline constexpr ErrorCode errFileNotAFile = -1302;      // the path names a folder
inline constexpr ErrorCode errFileTooLarge = -1310;      // the file would pass the size the system allows it

struct ErrorReason {
    ErrorCode code;
    const char* reason;
};

inline constexpr ErrorReason errorReasons[] = {
    {noError, "no error"},
    {errUnsupported, "not supported by the Pixar plug-in"},
    {errBadFile, "not a valid Pixar file or a damaged one"},
    {errOutOfMemory, "out of memory"},
    {errEndOfFile, "the file ends early"},
    {errUserCancelled, "cancelled"},
    {errWriteFailed, "the file could not be written"},
    {errFileDiskFull, "the disk is full"},
    {errFileIo, "the file could not be read or written (input/output error)"},
    {errFileBadName, "the name cannot be a file's name"},
    {errFilePosition, "a position before the start of the file"},
    {errFileTooManyOpen, "too many files are open"},
    {errFileNotFound, "no such file or folder"},
    {errFileWriteProtected, "the disk is write-protected"},
    {errFileBusy, "the file is in use elsewhere"},
    {errFileParam, "the file library was given a bad argument"},
    {errFileBadRef, "the file is not open"},
    {errFileAccessDenied, "permission denied"},
    {errFileNotWritable, "the file was opened for reading only"},
    {errFileNotAFile, "that is a folder, not a file"},
    {errFileTooLarge, "the file would exceed the file-size limit"},
};

// The code's reason, or null for a code that is not in the table.
constexpr const char* ErrorReasonOf(ErrorCode code) {
    for (const ErrorReason& entry : errorReasons)
        if (entry.code == code) return entry.reason;
    return nullptr;
}
