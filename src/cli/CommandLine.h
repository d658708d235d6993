// pxr's command line, parsed by CLI11: the command, its files and options
// (which may come before the command, before or after the files, in short
// or long form), help and version, and usage errors with the command's
// usage.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Codecs.h"

namespace pxr::cli {

// A cancelled conversion exits with CancelExitStatus(): 130 for Ctrl-C.
enum ExitStatus : int { exitOk = 0, exitFailed = 1, exitUsage = 2 };

enum class Command { none, convert, check, info };

struct Settings {
    Command command = Command::none;
    std::vector<std::string> files;   // operands: paths, "-" for a standard stream
    std::optional<Format> to;         // --to
    std::optional<std::string> outputDirectory;  // -o
    int jobs = 0;                     // -j; 0: one worker per core
    std::optional<int> level;         // --level
    int depth = 0;                    // --depth: 8 or 16; 0 keeps each picture's
    bool linear = false;              // --linear: OpenEXR floats are the samples scaled, not light
    bool quiet = false;               // -q
    bool json = false;                // --json
    std::string plugin;               // --plugin; empty: the default
    bool recursive = false;           // -r: directories among the files are walked
    std::optional<std::string> filesFrom;  // --files-from: more names, "-" for standard input
    bool nulSeparated = false;        // -0: those names end with NUL, not newline
    bool noClobber = false;           // -n: targets that exist are left alone
    bool toStandardOutput = false;    // -c: the one conversion to standard output
    bool digest = false;              // check --digest: each picture's SHA-256
    bool stats = false;               // info --stats: the samples read and summed up
    int64_t maxPixels = kDefaultMaxPixels;  // --max-pixels: the largest OpenEXR picture read (0: any)
};

// Parses the arguments after the program's name. Returns nothing when the
// command is to run, else the exit status once help, the version or a usage
// error has been printed.
std::optional<int> ParseCommandLine(const std::vector<std::string>& args, Settings* settings);

// A usage error found once the arguments were parsed: the message, then the
// command's usage, on stderr. Returns exitUsage.
int UsageError(Command command, const std::string& message);

}  // namespace pxr::cli
