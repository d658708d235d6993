#include "CommandLine.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "PluginPath.h"
#include "StandardStreams.h"
#include "Text.h"

#ifndef PXR_VERSION
#error "PXR_VERSION comes from the build"
#endif
#ifndef PXR_PLUGIN_FROM_CLIENT
#error "PXR_PLUGIN_FROM_CLIENT (the installed plug-in's folder, seen from pxr's) comes from the build"
#endif

namespace pxr::cli {

namespace {

const char* CommandName(Command command) {
    switch (command) {
        case Command::convert: return "convert";
        case Command::check: return "check";
        case Command::info: return "info";
        case Command::none: break;
    }
    return "";
}

std::string Usage(Command command) {
    switch (command) {
        case Command::convert:
            return "usage: pxr convert [OPTIONS] IN OUT\n"
                   "       pxr convert --to FORMAT [-o DIR] [-j N] [-r] [-n] [OPTIONS] FILE...\n"
                   "       pxr convert --to FORMAT [OPTIONS] < IN > OUT\n";
        case Command::check: return "usage: pxr check [-j N] [-q] [-r] [--plugin PATH] [FILE...]\n";
        case Command::info: return "usage: pxr info [--json] [-r] [--plugin PATH] [FILE...]\n";
        case Command::none: break;
    }
    return "usage: pxr convert [OPTIONS] IN OUT\n"
           "       pxr convert --to FORMAT [-o DIR] [-j N] [-r] [-n] [OPTIONS] FILE...\n"
           "       pxr convert --to FORMAT [OPTIONS] < IN > OUT\n"
           "       pxr check [-j N] [-q] [-r] [--plugin PATH] [FILE...]\n"
           "       pxr info [--json] [-r] [--plugin PATH] [FILE...]\n"
           "       pxr --help | --version | help [COMMAND] | COMMAND --help\n";
}

std::string FormatsText() {
    std::string text =
        "Formats. A file read is told by its first bytes, whatever its name, so that\n"
        "pipes and misnamed files work; a file written takes the format of OUT's\n"
        "extension, in any case, or of --to:\n"
        "  .pxr  Pixar raster, read and written through the Pixar plug-in. Any readable\n"
        "        Pixar file (8 or 12 bits, plain or packet-encoded, any tiling) is\n"
        "        written as one tile of plain samples: 8-bit ones, or 12-bit ones for\n"
        "        12-bit, 16-bit or float input; at most 32767 rows and 32767 columns.\n";
    text +=
        "  .png  PNG: gray, gray+alpha, RGB, RGBA and palette pictures (transparency\n"
        "        becomes alpha), interlaced or not, 8 or 16 bits a sample.\n"
        "        An interlaced picture is held whole while it is read.\n"
        "  .pam  PAM (P7) with TUPLTYPE GRAYSCALE, GRAYSCALE_ALPHA, RGB or RGB_ALPHA;\n"
        "        BLACKANDWHITE and BLACKANDWHITE_ALPHA are read as gray 0 and 255.\n"
        "  .pgm  PGM, gray: P5 written, P2 (plain) and P5 read.\n"
        "  .ppm  PPM, RGB: P6 written, P3 (plain) and P6 read.\n"
        "  .pnm  written as P5 for gray pictures and P6 for colour ones.\n"
        "  .pbm  PBM bitmaps, P1 and P4, read only: black 0, white 255.\n";
#ifndef _WIN32
    text +=
        "  .exr  OpenEXR: FLOAT channels Y, YA, RGB or RGBA, ZIP-compressed scanlines,\n"
        "        a few rows at a time; not to a pipe, since its table of rows comes last.\n";
#endif
    text +=
        "Any type converts to any other, as netpbm and ImageMagick do: gray becomes\n"
        "RGB by repeating the sample, RGB becomes gray by its Rec. 601 luma\n"
        "(0.299 R + 0.587 G + 0.114 B, rounded), and alpha is dropped for PGM, PPM\n"
        "and PNM, with a note on stderr. PAM and PNM files are read with any MAXVAL\n"
        "up to 65535 and written with MAXVAL 255 or 65535. Depth is kept (see\n"
        "--depth): a 12-bit Pixar file becomes 16-bit PNG and Netpbm files or float\n"
        "OpenEXR ones, and deeper input a 12-bit Pixar file.\n";
    return text;
}

std::string ConvertNotes() {
    return FormatsText() +
           "\n"
           "pxr convert IN OUT converts one file; IN \"-\" reads standard input and OUT \"-\"\n"
           "writes standard output, which needs --to FORMAT. With --to every FILE is\n"
           "converted, into DIR/STEM.FORMAT (-o DIR, created if missing; else beside\n"
           "the FILE), on N workers at once, each failure said on its own line while\n"
           "the others go on, then a summary (\"47 converted, 1 failed\").\n"
           "Pictures pass through a few rows at a time (a Pixar file in narrow tiles,\n"
           "one row of tiles), whatever their size; a Pixar file from a pipe is read\n"
           "into memory first, as the plug-in needs to seek in it. Outputs to a pipe\n"
           "are written as they are made.\n"
           "OUT is written as a temporary file beside it and replaces an existing OUT\n"
           "only when complete, keeping its permissions (and its owner and group where\n"
           "allowed). A symbolic link stays a link: the file it points to is replaced.\n"
           "Other hard links to an existing OUT keep the old contents. A pipe or a\n"
           "device is written directly. Ctrl-C stops every conversion and leaves no\n"
           "partial output; the files already converted stay.\n";
}

std::string EndNotes() {
    return
#ifdef _WIN32
        "Ctrl-C, Ctrl-Break or closing the console stops the work and leaves no\n"
        "output behind; a second Ctrl-C or Ctrl-Break ends pxr at once, still leaving\n"
        "nothing.\n"
        "Exit status: 0 done, 1 failed (for many files: any of them), 2 wrong usage,\n"
        "130 cancelled by Ctrl-C, 149 by Ctrl-Break, 129 by closing the console.\n";
#else
        "Ctrl-C (SIGINT), SIGTERM, SIGHUP or SIGPIPE stops the work and leaves no\n"
        "output behind; a second signal ends pxr at once, still leaving nothing.\n"
        "Exit status: 0 done, 1 failed (for many files: any of them), 2 wrong usage,\n"
        "130 cancelled by Ctrl-C, and 128 + the signal's number when stopped by\n"
        "another (143 SIGTERM, 129 SIGHUP, 141 SIGPIPE).\n";
#endif
}

std::string MainHelpFooter() {
    return "Commands:\n"
           "  convert   converts IN to OUT, or every FILE to --to FORMAT on all cores\n"
           "  check     decodes every pixel of each FILE and says whether it is whole\n"
           "  info      describes pictures from their headers: size, channels, bits;\n"
           "            for Pixar tiles, storage and the tile table, for PNG the chunks\n"
           "\n"
           "A command's options may come before it, and before or after its files;\n"
           "\"--\" ends them. \"-\" as a file means standard input (standard output as\n"
           "OUT). pxr help COMMAND (or pxr COMMAND --help) tells more of a command.\n"
           "\n" +
           FormatsText() + "\n" + EndNotes();
}

// The help of each command: what it does, its usage, its options as CLI11
// knows them, and the notes.
class HelpFormatter final : public CLI::Formatter {
public:
    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
        std::ostringstream out;
        out << app->get_description() << "\n\n" << UsageOf(app) << "\nOptions:\n";
        for (const CLI::Option* option :
             app->get_options([](const CLI::Option* o) { return o->nonpositional() && !o->get_group().empty(); }))
            out << OptionLine(option);
        const std::string footer = app->get_footer();
        if (!footer.empty()) out << "\n" << footer;
        return out.str();
    }

private:
    static constexpr size_t kDescriptionColumn = 24;
    static constexpr size_t kLineEnd = 79;

    // "  -j,--jobs N           files worked on ...", the description wrapped
    // under itself.
    std::string OptionLine(const CLI::Option* option) const {
        std::string line = "  " + make_option_name(option, false) + make_option_opts(option);
        std::string out;
        if (line.size() + 2 > kDescriptionColumn) {
            out = line + "\n";
            line.clear();
        }
        line.resize(kDescriptionColumn, ' ');
        std::istringstream words(option->get_description());
        std::string word;
        bool first = true;
        while (words >> word) {
            if (!first && line.size() + 1 + word.size() > kLineEnd) {
                out += line + "\n";
                line = std::string(kDescriptionColumn, ' ');
                first = true;
            }
            line += (first ? "" : " ") + word;
            first = false;
        }
        return out + line + "\n";
    }

    static std::string UsageOf(const CLI::App* app) {
        const std::string name = app->get_parent() == nullptr ? "" : app->get_name();
        if (name == "convert") return Usage(Command::convert);
        if (name == "check") return Usage(Command::check);
        if (name == "info") return Usage(Command::info);
        return Usage(Command::none);
    }
};

// Which commands an option belongs to.
enum : unsigned { forConvert = 1, forCheck = 2, forInfo = 4, forAll = 7 };

// Empty when text is a whole number from low to high, else what it needs.
std::string NumberProblem(const std::string& text, long low, long high, const std::string& what) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stol(text) < low || std::stol(text) > high)
        return "needs " + what;
    return {};
}

// Options are defined on each command and, for being given before it, on
// pxr itself (hidden from its help), all into the same settings.
void DefineOptions(CLI::App& app, Settings& s, unsigned commands, bool hidden) {
    const auto add = [&](CLI::Option* option) {
        if (hidden) option->group("");
    };
    if (commands & forConvert) {
        add(app.add_option_function<std::string>(
                   "--to", [&s](const std::string& name) { s.to = FormatFromName(name); },
                   std::string("the format to write: ") + FormatNames() +
                       ". With it every FILE is converted (to standard output for \"IN -\")")
                ->type_name("FORMAT")
                ->check(CLI::Validator(
                    [](std::string& name) -> std::string {
                        return FormatFromName(name) ? "" : std::string("needs one of ") + FormatNames();
                    },
                    "")));
        add(app.add_option_function<std::string>(
                   "-o,--output-dir", [&s](const std::string& dir) { s.outputDirectory = dir; },
                   "where the converted files go (default: beside each FILE); created if missing")
                ->type_name("DIR")
                ->check(CLI::Validator(
                    [](std::string& dir) -> std::string { return dir.empty() ? "needs a directory" : ""; }, "")));
    }
    if (commands & (forConvert | forCheck)) {
        add(app.add_option("-j,--jobs", s.jobs, "files worked on at once, and the threads one PNG may take (default: one per core)")
                ->type_name("N")
                ->check(CLI::Validator(
                    [](std::string& n) { return NumberProblem(n, 1, 1024, "a number of workers from 1 to 1024"); }, "")));
    }
    if (commands & forConvert) {
        add(app.add_option_function<int>(
                   "--level", [&s](int level) { s.level = level; },
                   PngLevelHelp())
                ->type_name("N")
                ->check(CLI::Validator([](std::string& n) { return NumberProblem(n, 0, 9, "a number from 0 to 9"); }, "")));
        add(app.add_option_function<int>(
                   "--depth", [&s](int depth) { s.depth = depth; },
                   "8 or 16 bits a sample (default: as deep as the input: 12-bit Pixar files and 16-bit samples "
                   "give 16-bit PNG and Netpbm files, 16-bit input a 12-bit Pixar file)")
                ->type_name("8|16")
                ->check(CLI::Validator(
                    [](std::string& n) { return n == "8" || n == "16" ? std::string() : std::string("8 or 16"); }, "")));
    }
    if (commands & (forConvert | forCheck)) {
        add(app.add_flag("-q,--quiet", s.quiet,
                         "no progress bar (shown only when stderr is a terminal), no notes, no summary" +
                             std::string(commands == forCheck ? ", no \"ok\" lines" : "")));
    }
    if (commands & forInfo) add(app.add_flag("--json", s.json, "one JSON object per line instead of text"));
    add(app.add_flag("-r,--recursive", s.recursive,
                     "every picture file (by its extension) in the directories given as FILE and below them" +
                         std::string(commands == forConvert ? ", the tree mirrored under -o DIR" : "")));
    add(app.add_option("--files-from", s.filesFrom,
                       "more FILEs, one a line, from the file LIST (\"-\": standard input)")
            ->type_name("LIST"));
    add(app.add_flag("-0,--null", s.nulSeparated, "the names of --files-from end with NUL, as find -print0 writes them"));
    if (commands & forConvert)
        add(app.add_flag("-n,--no-clobber", s.noClobber,
                         "leaves targets that exist as they are, converting only what is missing"));
    const std::string plugin = client::pluginFileName;
    add(app.add_option("--plugin", s.plugin,
                       "the Pixar plug-in to load (default: $PXR_PLUGIN, else " +
                           (std::string_view(PXR_PLUGIN_FROM_CLIENT).empty()
                                ? plugin + " beside pxr)"
                                : std::string(PXR_PLUGIN_FROM_CLIENT) + "/" + plugin + " from pxr's folder, else " +
                                      plugin + " beside pxr)"))
            ->type_name("PATH")
            ->check(CLI::Validator([](std::string& path) -> std::string { return path.empty() ? "needs a path" : ""; },
                                   "")));
}

// pxr's version, the plug-in it would load, and the libraries' versions.
std::string VersionText(const std::string& pluginOption) {
    std::string text = "pxr " PXR_VERSION "\n";
    std::string plugin = pluginOption;
    if (plugin.empty()) {
        if (auto failure = client::FindPlugin(PXR_PLUGIN_FROM_CLIENT, &plugin))
            plugin = "none found (" + FailureText(*failure) + ")";
    }
    text += "plug-in: " + client::Printable(plugin) + "\n";
    // The file library is the plug-in's, loaded beside it, and part of this release.
    text += "file library: PLUGIN " PXR_VERSION "\n";
    return text + PngLibraries() + "\n";
}

void PrintUsageError(Command command, const std::string& message) {
    std::fprintf(stderr, "pxr: %s\n%s", client::Printable(message).c_str(), Usage(command).c_str());
}

}  // namespace

int UsageError(Command command, const std::string& message) {
    PrintUsageError(command, message);
    return exitUsage;
}

std::optional<int> ParseCommandLine(const std::vector<std::string>& args, Settings* settings) {
    Settings& s = *settings;
    CLI::App app("pxr " PXR_VERSION " - converts pictures to and from the Pixar raster format", "pxr");
    app.formatter(std::make_shared<HelpFormatter>());
    // A path is never an option, on Windows either.
    app.allow_windows_style_options(false);
    app.set_help_flag("-h,--help", "this text; with a command, that command's");
    bool version = false;
    app.add_flag("-V,--version", version, "the version");
    app.footer(MainHelpFooter());
    // Files after "--" that the command did not take come back to pxr.
    app.allow_extras();
    DefineOptions(app, s, forAll, true);

    struct Sub {
        Command command;
        CLI::App* app;
    };
    std::vector<Sub> subs;
    const auto addSub = [&](Command command, const char* description, unsigned options, const std::string& footer) {
        CLI::App* sub = app.add_subcommand(CommandName(command), description);
        sub->allow_extras(false);
        sub->set_help_flag("-h,--help", "this text");
        sub->add_option("FILE", s.files, "files; \"-\" is standard input (or, as OUT, output)")->type_name("");
        DefineOptions(*sub, s, options, false);
        sub->footer(footer);
        subs.push_back({command, sub});
    };
    addSub(Command::convert, "pxr convert - converts pictures to and from Pixar files, one or many", forConvert,
           ConvertNotes() + "\n" + EndNotes());
    addSub(Command::check, "pxr check - decodes every pixel of each file", forCheck,
           "Prints \"FILE: ok\" for each file that decodes whole and \"FILE: FAILED: reason\n"
           "(error N)\" for each that does not, on stdout in the order given, as\n"
           "sha256sum -c does, then a summary on stderr; -q leaves the failures alone.\n"
           "Any format pxr reads, told by its bytes; with no FILE, standard input.\n"
           "Exit status: 0 all ok, 1 any bad, 2 wrong usage, 130 cancelled by Ctrl-C.\n");
    addSub(Command::info, "pxr info - describes pictures", forInfo,
           "Tells of a Pixar file its size, tiles, channels, bits, storage, block size\n"
           "and a summary of its tile table, from its header and tile table; of a PNG,\n"
           "PAM, PGM, PPM or PBM file its size, channels, bits, interlacing and, for\n"
           "PNG, the chunks it holds (pxr check decodes the pixels); with no FILE,\n"
           "standard input. Of a damaged file it tells what it can, with the\n"
           "error on stderr. With --json: one object per file and line, names escaped\n"
           "so that every line parses (bytes that are not UTF-8 as \\udcXX); a damaged\n"
           "file's object has \"error\": {\"reason\", \"code\"}.\n"
           "Exit status: 0 all described, 1 any damaged or unreadable, 2 wrong usage.\n");
    CLI::App* help = app.add_subcommand("help", "this text")->group("");
    help->allow_extras(false);
    std::string helpTopic;
    help->add_option("COMMAND", helpTopic);

    // CLI11 takes the arguments in reverse.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    Command parsing = Command::none;
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        for (const Sub& sub : subs)
            if (sub.app->parsed()) {
                WriteReport(sub.app->help());
                return exitOk;
            }
        WriteReport(app.help());
        return exitOk;
    } catch (const CLI::ParseError& e) {
        for (const Sub& sub : subs)
            if (sub.app->parsed()) parsing = sub.command;
        return UsageError(parsing, e.what());
    }

    for (const Sub& sub : subs)
        if (sub.app->parsed()) s.command = sub.command;
    if (help->parsed()) {
        // CLI11 may take the topic for the command itself.
        for (const Sub& sub : subs)
            if (helpTopic == sub.app->get_name() || (helpTopic.empty() && sub.app->parsed())) {
                WriteReport(sub.app->help());
                return exitOk;
            }
        if (!helpTopic.empty()) return UsageError(Command::none, "no command '" + helpTopic + "' to tell of");
        // Not app.help(), which would tell of the help command.
        WriteReport(app.get_formatter()->make_help(&app, "", CLI::AppFormatMode::Normal));
        return exitOk;
    }
    const std::vector<std::string> extras = app.remaining();
    if (version) {
        // --plugin may say which plug-in it is about.
        const size_t pluginArgs =
            s.plugin.empty() ? 0
            : std::any_of(args.begin(), args.end(), [](const std::string& a) { return a.rfind("--plugin=", 0) == 0; })
                ? 1
                : 2;
        if (s.command != Command::none || !extras.empty() || args.size() != 1 + pluginArgs)
            return UsageError(Command::none, "--version takes nothing else");
        WriteReport(VersionText(s.plugin));
        return exitOk;
    }
    if (s.command == Command::none) {
        if (extras.empty()) return UsageError(Command::none, "no command given");
        return UsageError(Command::none, "unknown command '" + extras.front() + "'");
    }
    // What the command did not take: the files after "--" beyond its first,
    // which must be the last arguments, or words before the command.
    if (!extras.empty()) {
        const auto dashes = std::find(args.begin(), args.end(), std::string("--"));
        const bool tail = std::equal(extras.begin(), extras.end(), args.end() - static_cast<long>(extras.size()));
        if (dashes == args.end() || !tail || args.end() - dashes <= static_cast<long>(extras.size()))
            return UsageError(s.command, "unexpected argument '" + extras.front() + "'");
        s.files.insert(s.files.end(), extras.begin(), extras.end());
    }
    // Options given before the command must be the command's.
    const CLI::App* chosen = nullptr;
    for (const Sub& sub : subs)
        if (sub.command == s.command) chosen = sub.app;
    for (const CLI::Option* option : app.get_options([](const CLI::Option* o) { return o->get_group().empty(); })) {
        // Every option has a long name; hidden ones have no other.
        const std::string name = "--" + option->get_lnames().front();
        if (option->count() > 0 && chosen->get_option_no_throw(name) == nullptr)
            return UsageError(s.command, name + " is no option of pxr " + CommandName(s.command));
    }
    return std::nullopt;
}

}  // namespace pxr::cli
