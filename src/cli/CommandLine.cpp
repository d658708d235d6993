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
#if !defined(_WIN32) && !defined(PXR_MANUAL_DIR)
#error "PXR_MANUAL_DIR (where the README and the manual's pages are installed) comes from the build"
#endif

namespace pxr::cli {

namespace {

// The one spelling of each command: addCommand registers it with CLI11, "pxr help COMMAND" is
// compared with it, and Problem quotes it. The switch has no default label, so a compiler that
// warns of unhandled enumerators points here when a command is added.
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
                   "       pxr convert -c --to FORMAT [OPTIONS] FILE > OUT\n"
                   "       pxr convert --to FORMAT [OPTIONS] < IN > OUT\n";
        case Command::check: return "usage: pxr check [-j N] [-q] [-r] [--digest] [--plugin PATH] [FILE...]\n";
        case Command::info: return "usage: pxr info [--json] [--stats] [-r] [--plugin PATH] [FILE...]\n";
        case Command::none: break;
    }
    return "usage: pxr convert [OPTIONS] IN OUT\n"
           "       pxr convert --to FORMAT [-o DIR] [-j N] [-r] [-n] [OPTIONS] FILE...\n"
           "       pxr convert -c --to FORMAT [OPTIONS] FILE > OUT\n"
           "       pxr convert --to FORMAT [OPTIONS] < IN > OUT\n"
           "       pxr check [-j N] [-q] [-r] [--digest] [--plugin PATH] [FILE...]\n"
           "       pxr info [--json] [--stats] [-r] [--plugin PATH] [FILE...]\n"
           "       pxr --help | --version | help [COMMAND] | COMMAND --help\n";
}

std::string FormatsText() {
    return "Formats. A file read is told by its first bytes, whatever its name, so that\n"
           "pipes and misnamed files work; a file written takes the format of OUT's\n"
           "extension, in any case, or of --to:\n" +
           FormatsHelp() +
           "Any type converts to any other, as netpbm and ImageMagick do: gray becomes\n"
           "RGB by repeating the sample, RGB becomes gray by its Rec. 601 luma\n"
           "(0.299 R + 0.587 G + 0.114 B, rounded), and alpha is dropped for PGM, PPM\n"
           "and PNM, with a note on stderr. PAM and PNM files are read with any MAXVAL\n"
           "up to 65535 and written with MAXVAL 255 or 65535. Depth is kept (see\n"
           "--depth): a 12-bit Pixar file becomes 16-bit PNG and Netpbm files or float\n"
           "OpenEXR ones, and deeper input a 12-bit Pixar file.\n";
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
           "one row of tiles), whatever their size; a Pixar or OpenEXR file from a\n"
           "pipe is first copied into a temporary file, as it is read out of order.\n"
           "Outputs to a pipe are written as they are made.\n"
           "OUT is written as a temporary file beside it and replaces an existing OUT\n"
           "only when complete, keeping its permissions (and its owner and group where\n"
           "allowed). A symbolic link stays a link: the file it points to is replaced.\n"
           "Other hard links to an existing OUT keep the old contents. A pipe or a\n"
           "device is written directly. Ctrl-C stops every conversion and leaves no\n"
           "partial output; the files already converted stay.\n";
}

// Ends pxr's help and that of convert. The statuses depend on the system: where signals stop the
// work they are 128 plus the signal's number, so SIGTERM, 15, gives 143.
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

// Where every help ends: the reference of every option and the manual.
std::string MoreNotes() {
#ifdef _WIN32
    return "More: README.md beside pxr.exe, and the manual's pages in its docs folder.\n";
#else
    return "More: the manual page (man pxr) tells every option; the manual is\n"
           "  " PXR_MANUAL_DIR "/README.md and its pages in docs/ beside it.\n";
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
           FormatsText() + "\n" + EndNotes() + "\n" + MoreNotes();
}

// What a help ends with, after the options: made only when a help is
// written, not at every start.
std::string Footer(Command command) {
    switch (command) {
        case Command::convert: return ConvertNotes() + "\n" + EndNotes() + "\n" + MoreNotes();
        case Command::check:
            return "Prints \"FILE: ok\" for each file that decodes whole and \"FILE: FAILED: reason\n"
                   "(error N)\" for each that does not, on stdout in the order given, as\n"
                   "sha256sum -c does, then a summary on stderr; -q leaves the failures alone.\n"
                   "A 12-bit Pixar file's words above 4095, which hold no 12-bit value and\n"
                   "read as black, are told in its verdict: \"FILE: ok (3 words above 4095\n"
                   "read as black)\". With --digest, \"FILE: ok SHA256\": the SHA-256 of the\n"
                   "picture's canonical form, the same however it is stored (man pxr, DIGEST).\n"
                   "Any format pxr reads, told by its bytes; with no FILE, standard input.\n"
                   "Exit status: 0 all ok, 1 any bad, 2 wrong usage, 130 cancelled by Ctrl-C.\n\n" + MoreNotes();
        case Command::info:
            return "Tells of a Pixar file its size, tiles, channels, bits, storage, block size\n"
                   "and a summary of its tile table, from its header and tile table; of a PNG,\n"
                   "PAM, PGM, PPM or PBM file its size, channels, bits, interlacing and, for\n"
                   "PNG, the chunks it holds (pxr check decodes the pixels; --stats reads\n"
                   "them here too); with no FILE,\n"
                   "standard input. Of a damaged file it tells what it can, with the\n"
                   "error on stderr. With --json: one object per file and line, names escaped\n"
                   "so that every line parses (bytes that are not UTF-8 as \\udcXX); a damaged\n"
                   "file's object has \"error\": {\"reason\", \"code\"}.\n"
                   "Exit status: 0 all described, 1 any damaged or unreadable, 2 wrong usage.\n\n" +
                   MoreNotes();
        case Command::none: break;
    }
    return MainHelpFooter();
}

// Which commands take an option.
enum : unsigned { forConvert = 1, forCheck = 2, forInfo = 4, forAll = 7 };

struct CommandApp {
    Command command;
    // A single bit, tested against CommandOption::commands with &.
    unsigned bit;  // forConvert, forCheck or forInfo
    // Owned by the CLI::App in ParseCommandLine, so it is valid no longer than that object; Of
    // compares it by address.
    CLI::App* app;
};

// An option that commands take. Each is pxr's own, as CLI11 reads what comes
// before a command on pxr, and the commands fall through to pxr for what
// follows; a command that does not take it excludes it.
struct CommandOption {
    CLI::Option* option;
    // A sum of the bits above: forConvert | forCheck is 3, and 3 & forInfo (4) is 0, so info
    // excludes such an option and leaves it out of its help.
    unsigned commands;
    Command amended = Command::none;  // the command whose help says more of it
    // Joined directly to the end of the description, so it brings its own comma and space.
    std::string amendment{};
};

// pxr's command line as declared: pxr, its commands and their options.
struct Declaration {
    CLI::App* pxr = nullptr;
    std::vector<CommandApp> commands;
    std::vector<CommandOption> options;
    CLI::Option* plugin = nullptr;
    CLI::Option* version = nullptr;
    bool versionAsked = false;
    CLI::App* help = nullptr;  // pxr help [COMMAND]
    std::string helpTopic;

    // Null for pxr itself, which make_help takes as the sign to print the main help.
    const CommandApp* Of(const CLI::App* app) const {
        for (const CommandApp& command : commands)
            if (command.app == app) return &command;
        return nullptr;
    }
    // The command found on the command line, or null. At most one can be parsed, as
    // require_subcommand(0, 1) sets. It is also asked after a parse that threw, to choose whose
    // help or usage to print. The help subcommand is not in the vector, so it gives null too.
    const CommandApp* Parsed() const {
        for (const CommandApp& command : commands)
            if (command.app->parsed()) return &command;
        return nullptr;
    }
    // Keeps the commands' options out of pxr's own list, which is then left with --help and
    // --version.
    bool IsCommandOption(const CLI::Option* option) const {
        return std::any_of(options.begin(), options.end(),
                           [option](const CommandOption& o) { return o.option == option; });
    }
};

// The help of pxr and of each command: what it does, its usage, the options
// it takes (for a command, its help flag and the options of pxr it does not
// exclude) laid out by CLI11, and the notes.
class HelpFormatter final : public CLI::Formatter {
public:
    // Keeps a reference, not a copy: the formatter is made while the declaration is still empty
    // and reads it when help is printed, by which time the commands and options are in it. The
    // declaration must therefore outlive the formatter.
    explicit HelpFormatter(const Declaration& declaration) : declaration_(declaration) {
        column_width(kDescriptionColumn);
    }

    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
        const CommandApp* command = declaration_.Of(app);
        std::string text = app->get_description() + "\n\n" + Usage(command ? command->command : Command::none) +
                           "\n" + get_label("Options") + ":\n";
        if (command == nullptr) {
            for (const CLI::Option* option : app->get_options([this](const CLI::Option* o) {
                     return o->nonpositional() && !declaration_.IsCommandOption(o);
                 }))
                text += Line(option, option->get_description());
        } else {
            text += Line(app->get_help_ptr(), app->get_help_ptr()->get_description());
            for (const CommandOption& o : declaration_.options)
                if (o.commands & command->bit)
                    text += Line(o.option, o.option->get_description() +
                                               (o.amended == command->command ? o.amendment : std::string()));
        }
        // pxr's footer, a command's, or none (help's own help).
        const bool footed = command != nullptr || app == declaration_.pxr;
        return text + "\n" + (footed ? Footer(command ? command->command : Command::none) : std::string());
    }

private:
    static constexpr size_t kDescriptionColumn = 24;
    static constexpr size_t kLineEnd = 79;

    // "  -j,--jobs N           files worked on ...".
    std::string Line(const CLI::Option* option, const std::string& description) const {
        std::ostringstream line;
        // format_help comes from CLI11's detail namespace, which is not its public interface, so
        // look at this call again when CLI11 is upgraded.
        CLI::detail::format_help(line, make_option_name(option, false) + make_option_opts(option), Wrapped(description),
                                 column_width_);
        return line.str();
    }

    // The words in lines that end by kLineEnd; CLI11 puts each under the first.
    std::string Wrapped(const std::string& text) const {
        // Splitting at whitespace drops any line breaks or double spaces in a description. An
        // empty text gives an empty result.
        std::istringstream words(text);
        std::string wrapped, word;
        size_t lineLength = 0;
        while (words >> word) {
            // The text starts at column 24, which leaves 55 characters. With 50 on the line, a
            // word of 4 gives 24 + 50 + 1 + 4 = 79 and stays, while one of 5 gives 80 and moves
            // down. The test on lineLength lets a word longer than the room stand on its own line
            // instead of putting an empty line before it.
            if (lineLength > 0 && column_width_ + lineLength + 1 + word.size() > kLineEnd) {
                wrapped += "\n";
                lineLength = 0;
            }
            wrapped += (lineLength > 0 ? " " : "") + word;
            lineLength += (lineLength > 0 ? 1 : 0) + word.size();
        }
        return wrapped;
    }

    // Refers to the Declaration in ParseCommandLine; see the constructor for how long it must
    // live.
    const Declaration& declaration_;
};

// A check of an option's value whose failure says what the option needs
// ("--level: needs a number from 0 to 9"), not what CLI11 says of the value.
CLI::Validator Needs(const std::string& what, const CLI::Validator& check) {
    // For CLI11 an empty string means the value passed, and other text is the error. Both captures
    // are copies, because the validator is kept by the option long after the temporaries passed in
    // here are gone.
    return CLI::Validator(
        [what, check](std::string& value) { return check(value).empty() ? std::string() : "needs " + what; }, "");
}

// The same for a plain yes-or-no test of the text, such as NotEmpty or IsFormatName.
CLI::Validator Needs(const std::string& what, bool (*holds)(const std::string&)) {
    return CLI::Validator([what, holds](std::string& value) { return holds(value) ? std::string() : "needs " + what; },
                          "");
}

// Needed for --plugin above all: an empty Settings::plugin stands for the default, so an empty
// value given by the user could not be told from no option.
bool NotEmpty(const std::string& text) { return !text.empty(); }

bool IsFormatName(const std::string& name) { return WrittenFormat(name, false).has_value(); }

// The options of the commands, defined on pxr, in the order the commands'
// help lists them.
void DeclareOptions(CLI::App& pxr, Settings& s, Declaration& d) {
    // Declared only where a command declared takes it.
    unsigned declared = 0;
    for (const CommandApp& command : d.commands) declared |= command.bit;
    const auto offer = [&](unsigned commands, const auto& declare, Command amended = Command::none,
                           const char* amendment = "") -> CLI::Option* {
        if (!(commands & declared)) return nullptr;
        CLI::Option* option = declare();
        d.options.push_back({option, commands, amended, amendment});
        return option;
    };
    offer(forConvert, [&] {
        return pxr
            .add_option_function<std::string>(
                "--to", [&s](const std::string& name) { s.to = WrittenFormat(name, false); },
                "the format to write: " + FormatList(FormatUse::written, FormatTerm::name) +
                    ". With it every FILE is converted (to standard output for \"IN -\")")
            ->type_name("FORMAT")
            ->check(Needs("one of " + FormatList(FormatUse::written, FormatTerm::name), IsFormatName));
    });
    offer(forConvert, [&] {
        return pxr
            .add_option_function<std::string>(
                "-o,--output-dir", [&s](const std::string& dir) { s.outputDirectory = dir; },
                "where the converted files go (default: beside each FILE); created if missing")
            ->type_name("DIR")
            ->check(Needs("a directory", NotEmpty));
    });
    offer(forConvert | forCheck, [&] {
        return pxr
            .add_option("-j,--jobs", s.jobs,
                        "files worked on at once, and the threads one PNG may take (default: one per core)")
            ->type_name("N")
            ->check(Needs("a number of workers from 1 to 1024", CLI::Range(1, 1024)));
    });
    offer(forConvert, [&] {
        return pxr
            .add_option_function<int>(
                "--level", [&s](int level) { s.level = level; }, PngLevelHelp())
            ->type_name("N")
            ->check(Needs("a number from 0 to 9", CLI::Range(0, 9)));
    });
    offer(forConvert, [&] {
        return pxr
            .add_option("--depth", s.depth,
                        "8 or 16 bits a sample (default: as deep as the input: 12-bit Pixar files and 16-bit "
                        "samples give 16-bit PNG and Netpbm files, 16-bit input a 12-bit Pixar file)")
            ->type_name("8|16")
            ->check(Needs("8 or 16", CLI::IsMember({"8", "16"})));
    });
    offer(forConvert, [&] {
        return pxr.add_flag("--linear", s.linear,
                            "OpenEXR holds the samples as they are, scaled (w / 2048 for a 12-bit word, x / 65535, "
                            "v / 255), for pictures whose samples are linear light already; without it, linear light "
                            "through the sRGB curve, as every OpenEXR reader takes it");
    });
    offer(forConvert | forCheck, [&] {
        return pxr
            .add_option("--max-pixels", s.maxPixels,
                        "the largest OpenEXR picture read, in pixels; 0: any (default: " +
                            std::to_string(kDefaultMaxPixels) + ", 32767 x 32767, the largest Pixar picture)")
            ->type_name("N")
            ->check(Needs("a number of pixels, 0 or more", CLI::NonNegativeNumber));
    });
    offer(
        forConvert | forCheck,
        [&] {
            return pxr.add_flag("-q,--quiet", s.quiet,
                                "no progress bar (shown only when stderr is a terminal), no notes, no summary");
        },
        Command::check, ", no \"ok\" lines");
    offer(forInfo, [&] { return pxr.add_flag("--json", s.json, "one JSON object per line instead of text"); });
    offer(forInfo, [&] {
        return pxr.add_flag(
            "--stats", s.stats,
            "reads every sample: per channel the least and greatest value, and what outputs would clip");
    });
    offer(forCheck, [&] {
        return pxr.add_flag("--digest", s.digest,
                            "\"FILE: ok SHA256\": the SHA-256 of the picture's canonical form (see the manual page)");
    });
    offer(
        forAll,
        [&] {
            return pxr.add_flag(
                "-r,--recursive", s.recursive,
                "every picture file (by its extension: " + FormatList(FormatUse::read, FormatTerm::extension) +
                    ", in any case) in the directories given as FILE and below them");
        },
        Command::convert, ", the tree mirrored under -o DIR");
    offer(forAll, [&] {
        return pxr
            .add_option("--files-from", s.filesFrom,
                        "more FILEs, one a line, from the file LIST (\"-\": standard input)")
            ->type_name("LIST");
    });
    offer(forAll, [&] {
        return pxr.add_flag("-0,--null", s.nulSeparated,
                            "the names of --files-from end with NUL, as find -print0 writes them");
    });
    offer(forConvert, [&] {
        return pxr.add_flag("-c,--stdout", s.toStandardOutput,
                            "writes the one FILE's conversion to standard output, as gzip -c does (with --to FORMAT)");
    });
    offer(forConvert, [&] {
        return pxr.add_flag("-n,--no-clobber", s.noClobber,
                            "leaves targets that exist as they are, converting only what is missing");
    });
    const std::string plugin = client::pluginFileName;
    d.plugin = offer(forAll, [&] {
        return pxr
            .add_option("--plugin", s.plugin,
                        "the Pixar plug-in to load (default: $PXR_PLUGIN, else " +
                            (std::string_view(PXR_PLUGIN_FROM_CLIENT).empty()
                                 ? plugin + " beside pxr)"
                                 : std::string(PXR_PLUGIN_FROM_CLIENT) + "/" + plugin + " from pxr's folder, else " +
                                       plugin + " beside pxr)"))
            ->type_name("PATH")
            ->check(Needs("a path", NotEmpty));
    });
    for (const CommandOption& o : d.options)
        for (const CommandApp& command : d.commands)
            if (!(o.commands & command.bit)) command.app->excludes(o.option);
}

// Shared by Problem and ParseCommandLine, so the message is the same whether CLI11 rejects the
// extra words or the parse succeeds and the test afterwards does.
const char kVersionAlone[] = "--version takes nothing else";

// What a usage error says: CLI11's words, but for the errors pxr words its
// own way.
std::string Problem(const CLI::ParseError& error, const Declaration& d, const CLI::Option& version) {
    // Whatever CLI11 found first, an option the command does not take.
    if (const CommandApp* command = d.Parsed())
        for (const CommandOption& o : d.options)
            if (!(o.commands & command->bit) && o.option->count() > 0)
                return o.option->get_name() + " is no option of pxr " + CommandName(command->command);
    // Words that nothing took. After --version they are what it may not be given with. Without any
    // subcommand the first of them is taken for a mistyped command: "pxr convrt a.png" says
    // "unknown command 'convrt'". A "--" is skipped, as it is no name.
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        if (version.count() > 0) return kVersionAlone;
        if (d.pxr->get_subcommands().empty())
            for (const std::string& word : d.pxr->remaining())
                if (word != "--") return "unknown command '" + word + "'";
    }
    return error.what();
}

// pxr's version, the plug-in it would load, and the libraries' versions.
std::string VersionText(const std::string& pluginOption) {
    std::string text = "pxr " PXR_VERSION "\n";
    std::string plugin = pluginOption;
    if (plugin.empty()) {
        // Finding no plug-in is part of the report, not an error: the reason takes the place of
        // the path and --version still exits with 0. A path given with --plugin is shown without
        // being looked up.
        if (auto failure = client::FindPlugin(PXR_PLUGIN_FROM_CLIENT, &plugin))
            plugin = "none found (" + FailureText(*failure) + ")";
    }
    text += "plug-in: " + client::Printable(plugin) + "\n";
    // The file library is the plug-in's, loaded beside it, and part of this release.
    text += "file library: PLUGIN " PXR_VERSION "\n";
    return text + PngLibraries() + "\n";
}

// Goes through the formatter the app holds, which for a command is the HelpFormatter inherited
// from pxr.
std::string Help(const CLI::App& app) { return app.get_formatter()->make_help(&app, "", CLI::AppFormatMode::Normal); }

// More files than a command line holds: while a command still wants files,
// CLI11 gives it what follows its "--", instead of handing that back to pxr.
constexpr int kFilesWanted = 1 << 28;

// pxr's command line in CLI11's terms: pxr with its options, and every
// command, or only the one `only` names (with the help command left out).
void Declare(CLI::App& app, Settings& s, Declaration& d, Command only) {
    d.pxr = &app;
    app.formatter(std::make_shared<HelpFormatter>(d));
    // A path is never an option, on Windows either.
    app.allow_windows_style_options(false);
    // One command: a command's name after it is a file.
    app.require_subcommand(0, 1);
    const bool whole = only == Command::none;
    if (whole) {
        app.set_help_flag("-h,--help", "this text; with a command, that command's");
        d.version = app.add_flag("-V,--version", d.versionAsked, "the version");
    } else {
        // Help and the version are the whole declaration's: alone, a
        // command takes neither, so that asking for them is an error that
        // sends the arguments there.
        app.set_help_flag();
    }

    const auto addCommand = [&](Command command, unsigned bit, const char* description) {
        if (only != Command::none && command != only) return;
        CLI::App* sub = app.add_subcommand(CommandName(command), description);
        sub->fallthrough();
        if (whole) sub->set_help_flag("-h,--help", "this text");
        sub->add_option("FILE", s.files, "files; \"-\" is standard input (or, as OUT, output)")
            ->expected(kFilesWanted)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        // CLI11 takes "-0" for a number where the command has no option of
        // that name, so the command names pxr's -0 too.
        sub->add_flag("-0", s.nulSeparated)->group("");
        d.commands.push_back({command, bit, sub});
    };
    addCommand(Command::convert, forConvert, "pxr convert - converts pictures to and from Pixar files, one or many");
    addCommand(Command::check, forCheck, "pxr check - decodes every pixel of each file");
    addCommand(Command::info, forInfo, "pxr info - describes pictures");
    if (whole) {
        d.help = app.add_subcommand("help", "this text");
        d.help->add_option("COMMAND", d.helpTopic);
    }
    DeclareOptions(app, s, d);
}

const char kDescription[] = "pxr " PXR_VERSION " - converts pictures to and from the Pixar raster format";

// The command a run names: the first word that is a command's name (or an
// option's value: the parse tells), before any "--" or "help".
Command NamedCommand(const std::vector<std::string>& args) {
    for (const std::string& word : args) {
        if (word == "--" || word == "help") break;
        for (const Command command : {Command::convert, Command::check, Command::info})
            if (word == CommandName(command)) return command;
    }
    return Command::none;
}

// Most runs name their command and use it plainly. Declared alone, it
// parses in a fraction of the time that declaring every command takes at
// every start. Whatever else comes of the arguments (help, the version,
// any error, no command after all) is left to the whole declaration, which
// says it in the words it always has: true only when the command is to run,
// with *settings as the whole declaration would have made them.
bool ParsedAlone(const std::vector<std::string>& args, Command command, Settings* settings) {
    Settings s = *settings;
    Declaration d;
    CLI::App app(kDescription, "pxr");
    Declare(app, s, d, command);
    // CLI11 takes the arguments in reverse.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::Error&) {
        return false;
    }
    const CommandApp* parsed = d.Parsed();
    if (parsed == nullptr || d.versionAsked) return false;
    s.command = parsed->command;
    *settings = std::move(s);
    return true;
}

}  // namespace

int UsageError(Command command, const std::string& message) {
    // The message may quote the user's arguments, so it goes through Printable, and both texts are
    // passed as %s arguments so that a percent sign in a file name is not read as a format.
    std::fprintf(stderr, "pxr: %s\n%s", client::Printable(message).c_str(), Usage(command).c_str());
    return exitUsage;
}

std::optional<int> ParseCommandLine(const std::vector<std::string>& args, Settings* settings) {
    if (const Command named = NamedCommand(args); named != Command::none && ParsedAlone(args, named, settings))
        return std::nullopt;
    Settings& s = *settings;
    Declaration d;
    CLI::App app(kDescription, "pxr");
    Declare(app, s, d, Command::none);
    const CLI::Option* version = d.version;

    // CLI11 takes the arguments in reverse.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        const CommandApp* command = d.Parsed();
        WriteReport(Help(command ? *command->app : app));
        return exitOk;
    } catch (const CLI::ParseError& e) {
        const CommandApp* command = d.Parsed();
        return UsageError(command ? command->command : Command::none, Problem(e, d, *version));
    }

    const CommandApp* command = d.Parsed();
    if (d.help->parsed()) {
        const CLI::App* topic = d.helpTopic.empty() ? &app : nullptr;
        for (const CommandApp& c : d.commands)
            if (d.helpTopic == CommandName(c.command)) topic = c.app;
        if (topic == nullptr) return UsageError(Command::none, "no command '" + d.helpTopic + "' to tell of");
        WriteReport(Help(*topic));
        return exitOk;
    }
    if (d.versionAsked) {
        // --plugin may say which plug-in it is about.
        const bool alone = std::all_of(d.options.begin(), d.options.end(), [&d](const CommandOption& o) {
            return o.option == d.plugin || o.option->count() == 0;
        });
        if (command != nullptr || !alone || version->count() > 1) return UsageError(Command::none, kVersionAlone);
        WriteReport(VersionText(s.plugin));
        return exitOk;
    }
    if (command == nullptr) return UsageError(Command::none, "no command given");
    s.command = command->command;
    return std::nullopt;
}

}  // namespace pxr::cli
