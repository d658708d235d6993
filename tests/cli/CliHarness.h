// Runs the built pxr as a child process, and makes and checks the picture
// files the tests feed it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pxr::clitest {

using Bytes = std::vector<uint8_t>;

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
    int64_t peakKiB = 0;  // the program's peak resident size
};

struct RunOptions {
    std::vector<std::pair<std::string, std::string>> env;  // added to ours
    int64_t fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes
    bool fileSizeSignalIgnored = true;  // with the limit, SIGXFSZ set to be ignored (else its default)
    int64_t memoryLimit = -1;      // RLIMIT_AS in bytes
    int64_t descriptorLimit = -1;  // RLIMIT_NOFILE
    // Descriptors closed in the program (0-2), after the others are set.
    std::vector<int> closed;
    // Standard output: this file (opened as a shell's > opens it), or a
    // pipe that nothing reads; else a pipe whose bytes come back in out.
    std::string stdoutFile;
    bool stdoutReaderGone = false;
    // Run as an unprivileged user when we are the superuser, so that file
    // permissions bind.
    bool unprivileged = false;
    std::string workingDirectory;  // empty: ours
    // Standard input: these bytes through a pipe, or the file at stdinFile
    // (a regular file, which can seek); else /dev/null.
    std::optional<Bytes> input;
    std::string stdinFile;
    // Stderr on a terminal of this many columns (a pseudo-terminal; what
    // the program writes there comes back in err); 0: a pipe.
    int terminalColumns = 0;
};

// The environment that preloads library into a program, after whatever is
// preloaded into us; a program built with AddressSanitizer then lets it
// come before its runtime.
std::vector<std::pair<std::string, std::string>> Preloading(const std::string& library);
// What makes pxr see a file system without unnamed files (O_TMPFILE)
// wherever it writes, so that its outputs take named temporary files
// (NoUnnamedFiles.cpp preloaded; for the tests built with its path).
std::vector<std::pair<std::string, std::string>> WithoutUnnamedFiles();

// Runs a program (argv[0] is looked up in PATH when it has no slash).
RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options = {});
// Runs the native pxr with these arguments.
RunResult RunPxr(const std::vector<std::string>& args, const RunOptions& options = {});

// Lines of a message, without the last newline.
std::vector<std::string> Lines(const std::string& text);

void WriteFile(const std::filesystem::path& path, const Bytes& bytes);
Bytes ReadFile(const std::filesystem::path& path);
// Every name in a directory.
std::set<std::string> Listing(const std::filesystem::path& directory);

// An 8-bit picture as the converter holds it.
struct Pixels {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    Bytes samples;  // interleaved, rows top to bottom
    bool operator==(const Pixels&) const = default;
};
Pixels Noise(int32_t width, int32_t height, int32_t channels, uint32_t seed);

// PAM with the tuple type for the channel count.
Bytes MakePam(const Pixels& pixels);
// Netpbm files of any maxval: samples already in 0..maxval, written in one
// byte (maxval < 256) or two big-endian ones. header replaces the default
// header text when not empty.
Bytes MakeNetpbm(char kind, int32_t width, int32_t height, int32_t depth, int32_t maxval,
                 const std::vector<uint16_t>& samples, const std::string& header = {});
// Reads the form pxr writes: P5, P6 or P7 with MAXVAL 255. Fails the test
// on anything else.
Pixels ParseNetpbm(const Bytes& bytes, std::string* tupleType = nullptr);

struct PngCase {
    int32_t width = 0;
    int32_t height = 0;
    int colorType = 0;  // PNG_COLOR_TYPE_*
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<uint16_t> samples;  // per stored channel, or palette indices
    std::vector<uint8_t> palette;   // RGB triples
    std::vector<uint8_t> paletteAlpha;
    bool colorKey = false;  // a tRNS colour for gray or RGB
    uint16_t keyGray = 0, keyRed = 0, keyGreen = 0, keyBlue = 0;
};
void WritePng(const std::filesystem::path& path, const PngCase& fixture);

struct PngFacts {
    int colorType = 0;
    int bitDepth = 0;
    bool interlaced = false;
    Pixels pixels;
};
// Reads an 8-bit PNG without transforms.
PngFacts ReadPngFile(const std::filesystem::path& path);

}  // namespace pxr::clitest
