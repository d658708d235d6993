// Files for the converter: UTF-8 paths on every system, binary mode, large
// stdio buffers, and outputs that appear under their name only when whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "Failure.h"

namespace pxr::client {

// Plain words for an errno value ("no such file", "permission denied").
std::string DescribeErrno(int error);

struct PathInfo {
    bool exists = false;
    bool isDirectory = false;
    bool isRegular = false;  // a plain file: not a directory, device, pipe or socket
    uint64_t size = 0;
    int error = 0;  // errno when the path could not be examined
};
PathInfo Examine(const std::string& path);

// Refuses what cannot be an input before any work is done: a missing path,
// a directory, an empty or unreadable file.
Outcome CheckInput(const std::string& path);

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
    // Creates the file; fails with EEXIST in *error when it is already there.
    static bool CreateExclusive(const std::string& path, File* file, int* error);

    bool isOpen() const { return stream_ != nullptr; }
    std::FILE* stream() const { return stream_; }

    // Reads up to count bytes; fewer only at the end of the file or on error.
    size_t Read(void* destination, size_t count);
    bool Write(const void* source, size_t count);
    bool failed() const;
    // Flushes and closes; false (with errno kept in *error) when the data
    // could not all be written.
    bool Close(int* error);

private:
    void Adopt(std::FILE* stream);
    std::unique_ptr<char[]> buffer_;
    std::FILE* stream_ = nullptr;
};

// A new file beside the target (".NAME.pxr-tmp-XXXXXX" in the same
// directory), renamed over the target by Commit and removed otherwise.
class TempOutput {
public:
    TempOutput() = default;
    ~TempOutput();
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;

    static Outcome Create(const std::string& target, TempOutput* output);

    File& file() { return file_; }
    const std::string& path() const { return path_; }
    // Lets another writer (the plug-in) open the path itself.
    void CloseUnused();
    // Closes our stream if it is still open, then puts the file in the
    // target's place. On failure the temporary file is gone.
    Outcome Commit();
    // Removes the temporary file now.
    void Discard();

private:
    std::string target_;
    std::string path_;
    File file_;
    bool live_ = false;
};

}  // namespace pxr::client
