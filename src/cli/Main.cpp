// pxr: converts pictures to and from Pixar files, checks them, and
// describes Pixar files.
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "StandardStreams.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "Utf8.h"
#include "Wildcards.h"
#endif

namespace {

int Run(const std::vector<std::string>& args) {
    using namespace pxr::cli;
    Settings settings;
    if (const std::optional<int> done = ParseCommandLine(args, &settings)) return *done;
    switch (settings.command) {
        case Command::convert: return RunConvert(settings);
        case Command::check: return RunCheck(settings);
        case Command::info: return RunInfo(settings);
        case Command::none: break;
    }
    return UsageError(Command::none, "no command given");
}

// pxr whole: no exception leaves it, and standard output is finished
// (flushed, a failed write said) whatever came of the command.
int RunToTheEnd(const std::vector<std::string>& args) {
    int status = pxr::cli::exitFailed;
    try {
        status = Run(args);
    } catch (const std::bad_alloc&) {
        std::fputs("pxr: not enough memory for the picture\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pxr: %s\n", e.what());
    }
    return pxr::cli::FinishStandardOutput(status);
}

}  // namespace

#ifdef _WIN32
int main() {
    pxr::cli::OccupyClosedStandardStreams();
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> arguments;
    for (int i = 1; wide != nullptr && i < count; ++i) arguments.emplace_back(wide[i]);
    if (wide != nullptr) LocalFree(wide);
    const std::vector<std::string> args = pxr::cli::ExpandWildcards(arguments);
    // Messages are UTF-8; the console's code page is the console's, so it
    // goes back to what it was for the programs after us.
    const UINT codePage = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    const int status = RunToTheEnd(args);
    if (codePage != 0) SetConsoleOutputCP(codePage);
    return status;
}
#else
int main(int argc, char** argv) {
    pxr::cli::OccupyClosedStandardStreams();
    // A file-size limit makes the write fail (EFBIG), which is said and
    // leaves nothing, instead of killing pxr with no word.
    signal(SIGXFSZ, SIG_IGN);
    return RunToTheEnd(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
