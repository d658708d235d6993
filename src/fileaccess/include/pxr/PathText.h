// Paths as std::filesystem takes them, from the text the programs carry,
// and back: UTF-8 on Windows; on Linux the bytes as they are, since a name
// there need not be UTF-8.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#ifdef _WIN32
#include "pxr/WideText.h"
#endif

namespace pxr {

inline std::filesystem::path PathFromText(std::string_view text) {
#ifdef _WIN32
    return std::filesystem::path(Widen(text));
#else
    return std::filesystem::path(text);
#endif
}

inline std::string TextOfPath(const std::filesystem::path& path) {
#ifdef _WIN32
    return Narrow(path.native());
#else
    return path.native();
#endif
}

}  // namespace pxr
