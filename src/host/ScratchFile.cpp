// What scratch files share on every system; the rest is in
// ScratchFilePosix.cpp and ScratchFileWin32.cpp.
#include "pxr/host/ScratchFile.h"

#include <utility>

namespace pxr::host {

ScratchFile::~ScratchFile() { Close(); }

ScratchFile::ScratchFile(ScratchFile&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

ScratchFile& ScratchFile::operator=(ScratchFile&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
}

bool ScratchFile::isOpen() const { return handle_ != kNone; }

intptr_t ScratchFile::Release() { return std::exchange(handle_, kNone); }

}  // namespace pxr::host
