// Files for the clients: UTF-8 paths on every system, binary mode, large
// stdio buffers. Outputs are in Output.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "pxr/host/Failure.h"

namespace pxr::client {

// Plain words for an errno value (Failure.h).
using pxr::DescribeErrno;

struct PathInfo {
    bool exists = false;
    bool isDirectory = false;
    bool isRegular = false;  // a plain file: not a directory, device, pipe or socket
    uint64_t size = 0;
    int error = 0;  // errno when the path could not be examined
};
PathInfo Examine(const std::string& path);

// A file as the system knows it, whatever names lead to it: its device and
// inode (on Windows its volume and file index).
struct FileIdentity {
    uint64_t device = 0;
    uint64_t file = 0;
    bool regular = false;  // a plain file, not a directory or device
    bool operator==(const FileIdentity& other) const { return device == other.device && file == other.file; }
};
// The file at path, links followed, or the one open on descriptor when that
// is 0 or more; none when there is nothing (or, on Windows, no disk file).
std::optional<FileIdentity> IdentityOf(const std::string& path, int descriptor = -1);

// "what: permission denied", errno kept with it (Failure::error): how a
// failure the system reported is made, so that its kind is known by its
// field and never by its words.
Failure ErrnoFailure(std::string file, const std::string& what, int error);

// Whether a failure is the system's lack of file descriptors (EMFILE,
// ENFILE, or the file library's code for them): a file that may well go
// through once another has closed its own.
bool IsOutOfDescriptors(const Failure& failure);

// Bytes at an offset of a file held open (File::SystemHandle: a descriptor,
// on Windows a HANDLE), read where they lie: how many came. On POSIX the
// file's position stays; Windows moves it.
size_t ReadHeldAt(intptr_t held, int64_t offset, void* into, size_t count);

// An open stdio file with a large buffer; closed when it goes away.
class File {
public:
    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    static Outcome OpenRead(const std::string& path, File* file);
    // A picture to read, opened once: whatever is found on the descriptor
    // that cannot be an input is refused (a directory, a device, pipe or
    // socket, an empty file), and everything after reads this file, even
    // if its name comes to lead elsewhere. *size gets its length.
    static Outcome OpenInput(const std::string& path, File* file, int64_t* size = nullptr);
    // Standard input, in binary mode, on a descriptor of its own; name is
    // what messages call it.
    static Outcome OpenStandardInput(const std::string& name, File* file);
    // An empty file to write and read back, among the system's temporary
    // files, gone once closed however the program ends; name is what
    // messages call what it holds.
    static Outcome OpenScratch(const std::string& name, File* file);
    // Takes over an open descriptor (of the C runtime, on Windows) to write
    // through; false, with errno kept in *error and the descriptor closed,
    // when it cannot.
    static bool FromDescriptor(int descriptor, File* file, int* error);

    bool isOpen() const { return stream_ != nullptr; }
    std::FILE* stream() const { return stream_; }

    // Reads up to count bytes; fewer only at the end of the file or on error.
    // Bytes given back (Unread) come first.
    size_t Read(void* destination, size_t count);
    // One byte as std::getc gives it (EOF at the end), given-back bytes first.
    int GetByte();
    // Gives bytes back, to be read again before the rest of the stream: a
    // pipe cannot go back to where its first bytes were.
    void Unread(const void* bytes, size_t count);
    // Back to the start, where the stream can seek (a file, not a pipe).
    bool Rewind();
    // The size of a plain file; -1 for a pipe, terminal, device or socket.
    int64_t RegularSize() const;
    // Up to count of the file's first bytes, before anything is read
    // through the stream: it stays at the start, its buffer unfilled (for
    // a file that the plug-in reads itself). A plain file only.
    size_t ReadStart(void* bytes, size_t count);
    // The open file as the system knows it.
    std::optional<FileIdentity> Identity() const;
    // The open file as the file library takes it (DocumentLocator::openFile):
    // the descriptor, or on Windows its HANDLE. It stays the File's.
    intptr_t SystemHandle() const;
    bool Write(const void* source, size_t count);
    bool failed() const;
    // Flushes and closes; false (with errno kept in *error) when the data
    // could not all be written.
    bool Close(int* error);

private:
    void Adopt(std::FILE* stream);
    std::unique_ptr<char[]> buffer_;
    std::string given_;  // bytes given back, from givenAt_ on
    size_t givenAt_ = 0;
    std::FILE* stream_ = nullptr;
};

}  // namespace pxr::client
