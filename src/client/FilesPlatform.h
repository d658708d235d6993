// What Files.cpp asks of the system, answered once per platform
// (FilesPosix.cpp, FilesWin32.cpp): descriptors are the C runtime's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace pxr::client::platform {

struct FileFacts {
    bool isDirectory = false;
    bool isRegular = false;
    int64_t size = 0;
};
// The file at path, links followed; false with errno set when it cannot be
// examined.
bool FactsOfPath(const std::string& path, FileFacts* facts);
// The file open on descriptor; false with errno set.
bool FactsOfDescriptor(int descriptor, FileFacts* facts);

// A descriptor reading the file at path, or -1 with errno set. It never
// waits (a FIFO's open would block until a writer came); Blocking makes
// its reads wait again.
int OpenForInput(const std::string& path);
void Blocking(int descriptor);
void CloseDescriptor(int descriptor);
// A stdio stream that owns descriptor, or null with errno set (the
// descriptor then still the caller's).
std::FILE* StreamOn(int descriptor, const char* mode);
// A stdio stream on the file at path, or null with errno set.
std::FILE* OpenStream(const std::string& path, const char* mode);
int DescriptorOf(std::FILE* stream);
// A C runtime descriptor that owns the file the system handle names (on
// POSIX the descriptor itself), or -1 with errno set and the handle closed.
int DescriptorOfHandle(intptr_t handle);
// One write of up to count bytes: how many went, or <= 0 on failure.
int64_t WriteSome(int descriptor, const void* bytes, size_t count);

// Standard input was closed when the program started.
bool StandardInputClosed();
// A descriptor of its own on standard input, in binary mode, or -1 with
// errno set.
int DuplicateStandardInput();

}  // namespace pxr::client::platform
