/*
 * Turns UTF-16 arguments into UTF-8 ones, replacing a pattern by the files and folders it matches.
 * Arguments are taken in order and each gives at least one result: options, plain names and
 * patterns without a match pass through as typed. LastPart decides both where a wildcard counts
 * and which folder goes back before the names found.
 */
#include "Wildcards.h"

#include <windows.h>

#include <algorithm>

#include "Utf8.h"

namespace pxr::cli {

namespace {

// Where the last part of a path starts: after its last slash, backslash or
// drive colon.
size_t LastPart(const std::wstring& path) {
    const size_t at = path.find_last_of(L"\\/:");
    return at == std::wstring::npos ? 0 : at + 1;
}

// The first wildcard of the whole argument must lie in its last part, as the search matches names
// in one folder only: a*\b?.pxr has its last part at 3 but its first wildcard at 1, so it is not
// expanded.
bool HasWildcard(const std::wstring& argument) {
    return argument.find_first_of(L"*?", LastPart(argument)) != std::wstring::npos &&
           argument.find_first_of(L"*?") >= LastPart(argument);
}

}  // namespace

std::vector<std::string> ExpandWildcards(const std::vector<std::wstring>& arguments) {
    std::vector<std::string> expanded;
    bool operandsOnly = false;  // after "--"
    for (const std::wstring& argument : arguments) {
        if (argument == L"--") operandsOnly = true;
        const bool option = !operandsOnly && argument.size() > 1 && argument[0] == L'-';
        if (option || !HasWildcard(argument)) {
            expanded.push_back(Narrow(argument));
            continue;
        }
        const std::wstring folder = argument.substr(0, LastPart(argument));
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileExW(argument.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                               nullptr, 0);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                // The search gives bare names, so the folder is put back; * can also find the
                // folder itself and its parent.
                if (name != L"." && name != L"..") names.push_back(folder + name);
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        if (names.empty()) {
            expanded.push_back(Narrow(argument));
            continue;
        }
        // The order of a search depends on the file system; this one ignores case.
        std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
            return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                        TRUE) == CSTR_LESS_THAN;
        });
        for (const std::wstring& name : names) expanded.push_back(Narrow(name));
    }
    return expanded;
}

}  // namespace pxr::cli
