// UTF-8 inside, UTF-16 at the Windows API.
#pragma once

#ifdef _WIN32
#include <string>

namespace pxr::cli {
std::wstring Widen(const std::string& utf8);
std::string Narrow(const wchar_t* utf16);
}  // namespace pxr::cli
#endif
