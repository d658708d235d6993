// What Output.cpp and each platform's outputs (OutputPosix.cpp,
// OutputWin32.cpp) share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pxr/host/Failure.h"

namespace pxr::client::platform {

// The directory part of path, its separator kept so that a name can follow
// it ("" for a bare name), and the name in it.
std::string DirectoryOf(const std::string& path, std::string* base);
// The directory as a message names it.
std::string DirectoryName(const std::string& directory);

// The letters of chance at the end of a temporary name, in place of X's.
constexpr size_t kChanceLetters = 6;
// "DIR/.NAME.pxr-tmp-XXXXXX", NAME cut where the whole would pass the
// longest name a directory takes, at a character's start (never inside a
// UTF-8 sequence).
std::string TemporaryPattern(const std::string& directory, const std::string& base);

// A C runtime descriptor of its own for the output's handle (to write
// through a stream), or -1 with errno set.
int StreamDescriptor(intptr_t handle);
// Closes the output's handle: empty when closed, else why not.
std::string CloseFile(intptr_t handle);
// A handle of its own on standard output; name is what messages call it.
Outcome StandardOutput(const std::string& name, intptr_t* handle);

}  // namespace pxr::client::platform
