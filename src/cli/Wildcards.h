// Windows leaves wildcards to the program: "pxr.exe check *.pxr" from cmd
// gets "*.pxr" itself. They are expanded as Windows programs expand them.
#pragma once

#ifdef _WIN32
#include <string>
#include <vector>

namespace pxr::cli {

// Each argument with * or ? in its last part (and not an option) becomes
// the names of the files and folders it matches, in the order of their
// names, with the argument's folder before them; one that matches nothing
// stays as it is, for the message to name. Names are UTF-16 at the system
// and UTF-8 here.
std::vector<std::string> ExpandWildcards(const std::vector<std::wstring>& arguments);

}  // namespace pxr::cli
#endif
