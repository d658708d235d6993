// pxr: converts pictures to and from Pixar files, and describes Pixar files.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "Codecs.h"
#include "Convert.h"
#include "Failure.h"
#include "Files.h"
#include "Interrupt.h"
#include "PixarIo.h"
#include "PluginPath.h"
#include "Progress.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "Utf8.h"
#endif

#ifndef PXR_VERSION
#error "PXR_VERSION comes from the build"
#endif
#ifndef PXR_PLUGIN_FROM_CLIENT
#error "PXR_PLUGIN_FROM_CLIENT (the installed plug-in's folder, seen from pxr's) comes from the build"
#endif

namespace pxr::cli {

namespace {

// A cancelled conversion exits with CancelExitStatus(): 130 for Ctrl-C.
enum ExitStatus : int { exitOk = 0, exitFailed = 1, exitUsage = 2 };

constexpr const char* kUsage =
    "usage: pxr convert IN OUT [--level N] [--quiet] [--plugin PATH]\n"
    "       pxr info FILE.pxr [--json] [--plugin PATH]\n"
    "       pxr --help | --version\n";

void PrintHelp() {
    std::string text = "pxr " PXR_VERSION " - converts pictures to and from the Pixar raster format\n\n";
    text += kUsage;
    text +=
        "\n"
        "pxr convert IN OUT\n"
        "  Reads IN and writes OUT. The file types come from the extensions, in any case:\n"
        "    .pxr  Pixar raster, read and written through the Pixar plug-in. Any readable\n"
        "          Pixar file (8 or 12 bits, plain or packet-encoded, any tiling) is\n"
        "          written as one tile of plain 8-bit samples; at most 32767 rows and\n"
        "          32767 columns.\n";
    text +=
        "    .png  PNG: gray, gray+alpha, RGB, RGBA and palette pictures (transparency\n"
        "          becomes alpha), interlaced or not; 16-bit samples are rounded to 8.\n"
        "          An interlaced picture is held whole while it is read.\n"
        "    .pam  PAM (P7) with TUPLTYPE GRAYSCALE, GRAYSCALE_ALPHA, RGB or RGB_ALPHA.\n"
        "    .pgm  binary PGM (P5): gray pictures only.\n"
        "    .ppm  binary PPM (P6): RGB pictures only.\n"
        "  Any type converts to any other. Samples are 8 bits; PAM, PGM and PPM files\n"
        "  with a MAXVAL other than 255 (up to 65535) are scaled with rounding, and\n"
        "  files are written with MAXVAL 255. Pictures pass through a few rows at a\n"
        "  time (a Pixar file in narrow tiles, one row of tiles), whatever their size.\n"
        "  OUT is written as a temporary file beside it and replaces an existing OUT\n"
        "  only when complete, keeping its permissions (and its owner and group where\n"
        "  allowed). A symbolic link stays a link: the file it points to is replaced.\n"
        "  Other hard links to an existing OUT keep the old contents. A pipe or a\n"
        "  device is written directly.\n";
    text += PngLevelHelp();
    text +=
        "  --quiet        no progress bar (shown only when stderr is a terminal)\n"
        "  --plugin PATH  the Pixar plug-in to load (default: $PXR_PLUGIN, else\n";
    if (std::string_view(PXR_PLUGIN_FROM_CLIENT).empty())
        text += std::string("                 ") + pluginFileName + " beside pxr)\n";
    else
        text += std::string("                 ") + PXR_PLUGIN_FROM_CLIENT "/" + pluginFileName +
                " from pxr's folder, else\n                 " + pluginFileName + " beside pxr)\n";
    text +=
        "\n"
        "pxr info FILE.pxr\n"
        "  Describes a Pixar file: size, tiles, channels, bits, storage, block size\n"
        "  and a summary of its tile table.\n"
        "  --json         one JSON object instead of text\n"
        "  --plugin PATH  as for convert\n"
        "\n"
        "pxr help, --help, -h   this text\n"
        "pxr --version          the version\n"
        "\n"
#ifdef _WIN32
        "Ctrl-C, Ctrl-Break or closing the console stops a conversion and leaves no\n"
        "output behind; a second Ctrl-C or Ctrl-Break ends pxr at once, still leaving\n"
        "nothing.\n"
        "Exit status: 0 done, 1 failed, 2 wrong usage, 130 cancelled by Ctrl-C, 149 by\n"
        "Ctrl-Break, 129 by closing the console.\n";
#else
        "Ctrl-C (SIGINT), SIGTERM, SIGHUP or SIGPIPE stops a conversion and leaves no\n"
        "output behind; a second signal ends pxr at once, still leaving nothing.\n"
        "Exit status: 0 done, 1 failed, 2 wrong usage, 130 cancelled by Ctrl-C, and\n"
        "128 + the signal's number when stopped by another (143 SIGTERM, 129 SIGHUP,\n"
        "141 SIGPIPE).\n";
#endif
    std::fputs(text.c_str(), stdout);
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "pxr: %s\n%s", message.c_str(), kUsage);
    return exitUsage;
}

int Report(const Failure& failure, ProgressBar* bar) {
    if (bar != nullptr) bar->Clear();
    std::fprintf(stderr, "pxr: %s\n", FailureText(failure).c_str());
    return failure.cancelled ? CancelExitStatus() : exitFailed;
}

struct Arguments {
    std::vector<std::string> operands;
    int level = 1;
    bool quiet = false;
    bool json = false;
    std::string plugin;
};

// Parses what follows the command; empty on success, else the usage error.
std::string ParseArguments(const std::string& command, const std::vector<std::string>& args, Arguments* out) {
    const bool convert = command == "convert";
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            out->operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::string value;
        bool hasValue = false;
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        const auto takeValue = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= args.size()) return false;
            value = args[++i];
            return true;
        };
        if (name == "--plugin") {
            if (!takeValue() || value.empty()) return "--plugin needs a path";
            out->plugin = value;
        } else if (convert && name == "--level") {
            if (!takeValue() || value.size() != 1 || value[0] < '0' || value[0] > '9')
                return "--level needs a number from 0 to 9";
            out->level = value[0] - '0';
        } else if (convert && name == "--quiet" && !hasValue) {
            out->quiet = true;
        } else if (!convert && name == "--json" && !hasValue) {
            out->json = true;
        } else {
            return "unknown option '" + arg + "' for 'pxr " + command + "'";
        }
    }
    return {};
}

int Info(const std::string& path, const Arguments& args) {
    if (auto failure = CheckInput(path)) return Report(*failure, nullptr);
    std::unique_ptr<host::PluginLibrary> plugin;
    if (auto failure = LoadPlugin(args.plugin, PXR_PLUGIN_FROM_CLIENT, &plugin)) return Report(*failure, nullptr);
    PixarFacts facts;
    if (auto failure = InspectPixar(*plugin, host::Document{path, nullptr}, &facts)) return Report(*failure, nullptr);
    const PictureInfo& p = facts.picture;
    const TileTableSummary& t = facts.table;
    const int bits = p.wideSamples ? 12 : 8;
    const char* storage = p.encoded ? "packet-encoded" : "plain";
    const bool allInFile = t.entriesInFile == t.entries;
    std::string out;
    if (args.json) {
        out = FactsJson(path, facts) + "\n";
    } else {
        out = path + "\n";
        out += "  file size:   " + std::to_string(p.fileSize) + " bytes\n";
        out += "  picture:     " + std::to_string(p.width) + " x " + std::to_string(p.height) + " pixels\n";
        out += "  tiles:       " + std::to_string(p.tileWidth) + " x " + std::to_string(p.tileHeight) + ", " +
               std::to_string(p.tilesAcross) + " across, " + std::to_string(p.tilesDown) + " down\n";
        out += "  channels:    " + std::to_string(facts.channels) + " (" + ChannelWords(facts.channels) +
               ", mask " + std::to_string(p.channelMask) + ")\n";
        out += "  bits:        " + std::to_string(bits) + "\n";
        out += std::string("  storage:     ") + storage + " (" + std::to_string(p.storage) + ")\n";
        out += "  block size:  " + std::to_string(p.blockSize) + "\n";
        out += "  tile table:  " + std::to_string(t.entries) + (t.entries == 1 ? " entry, " : " entries, ") +
               (allInFile ? std::string("all") : std::to_string(t.entriesInFile)) + " inside the file\n";
        if (t.entriesInFile > 0) {
            out += "  data offsets: " + std::to_string(t.offsetMin) + " to " + std::to_string(t.offsetMax);
            out += t.dataOutsideFile == 0 ? std::string(", all inside the file\n")
                                          : ", " + std::to_string(t.dataOutsideFile) + " at or past its end\n";
        }
    }
    std::fputs(out.c_str(), stdout);
    return std::fflush(stdout) == 0 ? exitOk : exitFailed;
}

int Convert(const std::string& in, const std::string& out, const Arguments& args) {
    const auto inFormat = FormatFromPath(in);
    const auto outFormat = FormatFromPath(out);
    for (const auto& [path, format] : {std::pair{in, inFormat}, std::pair{out, outFormat}}) {
        if (!format) {
            const std::string extension = ExtensionOf(path);
            return UsageError(path + ": unknown file type " +
                              (extension.empty() ? std::string("(no extension)") : "'" + extension + "'") +
                              "; use .pxr, .png, .pam, .pgm or .ppm");
        }
    }
    if (auto failure = CheckInput(in)) return Report(*failure, nullptr);
    std::unique_ptr<host::PluginLibrary> plugin;
    if (*inFormat == Format::pixar || *outFormat == Format::pixar) {
        if (auto failure = LoadPlugin(args.plugin, PXR_PLUGIN_FROM_CLIENT, &plugin)) return Report(*failure, nullptr);
    }

    ProgressBar bar(!args.quiet && StderrIsTerminal());
    ConversionRequest request{in, *inFormat, out, *outFormat, EncodeSettings{args.level}, plugin.get()};
    if (Outcome outcome = ConvertFile(request, bar)) {
        // Whatever stage was stopped, the user stopped the conversion to OUT.
        if (outcome->cancelled) {
            outcome->file = out;
            outcome->reason = CancelReason();
        }
        return Report(*outcome, &bar);
    }
    bar.Clear();
    return exitOk;
}

int Run(const std::vector<std::string>& argv) {
    if (argv.size() < 2) return UsageError("no command given");
    const std::string& command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        if (argv.size() > 2 && command != "help") return UsageError("'" + command + "' takes no arguments");
        PrintHelp();
        return exitOk;
    }
    if (command == "--version") {
        if (argv.size() > 2) return UsageError("'" + command + "' takes no arguments");
        std::fputs("pxr " PXR_VERSION "\n", stdout);
        return exitOk;
    }
    if (command != "convert" && command != "info") return UsageError("unknown command '" + command + "'");
    Arguments args;
    const std::vector<std::string> rest(argv.begin() + 2, argv.end());
    if (const std::string problem = ParseArguments(command, rest, &args); !problem.empty()) return UsageError(problem);
    if (command == "info") {
        if (args.operands.size() != 1) return UsageError("'pxr info' takes one file");
        return Info(args.operands[0], args);
    }
    if (args.operands.size() != 2) return UsageError("'pxr convert' takes an input and an output file");
    InstallInterruptHandler();
    return Convert(args.operands[0], args.operands[1], args);
}

}  // namespace

}  // namespace pxr::cli

namespace {

int Guarded(const std::vector<std::string>& args) {
    try {
        return pxr::cli::Run(args);
    } catch (const std::bad_alloc&) {
        std::fputs("pxr: not enough memory for the picture\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pxr: %s\n", e.what());
    }
    return 1;
}

}  // namespace

#ifdef _WIN32
int main() {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 0; wide != nullptr && i < count; ++i) args.push_back(pxr::cli::Narrow(wide[i]));
    if (wide != nullptr) LocalFree(wide);
    // Messages are UTF-8; the console's code page is the console's, so it
    // goes back to what it was for the programs after us.
    const UINT codePage = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    const int status = Guarded(args);
    if (codePage != 0) SetConsoleOutputCP(codePage);
    return status;
}
#else
int main(int argc, char** argv) { return Guarded(std::vector<std::string>(argv, argv + argc)); }
#endif
