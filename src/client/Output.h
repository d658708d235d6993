// Where a conversion's result goes: nothing half-written is ever left behind,
// and an existing file is replaced only by a whole new one.
//
// A regular file (or a name not yet taken) is written as a temporary file in
// the directory of the file it will replace - found through symbolic links,
// so that a link stays a link and the file it points to is replaced - and
// renamed into place when complete, taking the old file's permission bits
// and, where the user may set them, its owner and group. A rename gives the
// name a new file: other hard links to the old one keep the old contents.
//
// On Linux the temporary file has no name until it is complete (O_TMPFILE),
// so it cannot outlive the program however the program ends. Where the file
// system has no such files it is ".NAME.pxr-tmp-XXXXXX" (NAME shortened
// at a character's start where the whole would pass 255 bytes), which
// RemoveUnfinishedOutputs finds; at most kMaxNamedOutputs such names exist at once, and an output
// that would need one more is refused as if descriptors had run out
// (EMFILE: pxr's batches then wait for another file to end). On Windows it
// is marked for deletion until it is complete, so it goes when the program
// ends, however it ends.
//
// A pipe, a device, a terminal or /dev/stdout is written directly: there is
// no file to replace and a reader may be waiting.
//
// Outputs are independent of each other and may be used on many threads.
#pragma once

#include <cstdint>
#include <string>

#include "Files.h"
#include "pxr/host/Host.h"

namespace pxr::client {

// Named temporary files that may exist at once, in all threads: those of
// file systems without unnamed files, and each replaced file's new one for
// the moment of its rename.
constexpr int kMaxNamedOutputs = 256;

class Output {
public:
    Output() = default;
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Refuses a directory, and whatever cannot be created, before anything
    // is written.
    static Outcome Open(const std::string& target, Output* output);
    // Standard output, written directly where it stands (a pipe, a file the
    // shell opened, a device); name is what messages call it.
    static Outcome OpenStandardOutput(const std::string& name, Output* output);

    // For the converter's own writers.
    File& file() { return file_; }
    // For the plug-in, which writes through the file library: the open file,
    // never a name.
    host::Document document() const;
    // Written straight to the target: no temporary file, no rename.
    bool direct() const { return kind_ == Kind::direct; }

    // Puts the file in place. On failure nothing is left and an existing
    // target is as it was.
    Outcome Commit();
    // Drops what was written; an existing target is as it was.
    void Discard();

private:
    enum class Kind { none, anonymous, named, direct };

    Outcome OpenDirect();
    Outcome CreateTemporary();
    Outcome OpenStream();
    Outcome CannotCreate(int error) const;
    // Gives the complete temporary file its place (and, on Linux, the old
    // file's permissions); discards it on failure.
    Outcome PutInPlace();
    // Renames the complete temporary file over the target.
    Outcome Place();
#ifndef _WIN32
    // Every name the signal handler can know of is taken.
    Outcome NoSlotLeft() const;
    Outcome GiveOldPermissions();
    // Names an unnamed file: the target itself when it is new (*placed),
    // else a temporary name for Place.
    Outcome GiveName(bool* placed);
    void ForgetTemporaryName();
#endif

    Kind kind_ = Kind::none;
    std::string target_;     // as the user named it, for messages
    std::string final_;      // the file to put in place: the target, or where its links lead
    std::string temporary_;  // the temporary file's name, while it has one
    intptr_t handle_ = -1;   // a descriptor, or a Win32 HANDLE
    File file_;
    // The regular file that is replaced: its permission bits, owner, group.
    bool replaces_ = false;
    uint32_t mode_ = 0;
    int64_t owner_ = -1;
    int64_t group_ = -1;
    void* slot_ = nullptr;  // where the signal handler finds temporary_
};

// For the signal handler's second signal, just before the program ends: no
// unfinished output may outlive it. Removes every named temporary file of
// every thread (on Windows, where they go with the program, it lets a
// rename in progress end). Async-signal-safe.
void RemoveUnfinishedOutputs();

}  // namespace pxr::client
