#include "Commands.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Batch.h"
#include "Convert.h"
#include "Files.h"
#include "Info.h"
#include "Input.h"
#include "Interrupt.h"
#include "PixarIo.h"
#include "PngWriter.h"
#include "Survey.h"
#include "Progress.h"
#include "Sniff.h"
#include "StandardStreams.h"
#include "Text.h"

#include "pxr/PathText.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pxr::cli {

using namespace client;

namespace {

// "pxr: a.pxr: the file ends inside tile 3 (error -39)", names escaped.
std::string MessageLine(const Failure& failure) { return "pxr: " + client::Printable(FailureText(failure)); }

int Report(const Failure& failure, ProgressBar* bar) {
    if (failure.cancelled && StoppedQuietly()) {
        if (bar != nullptr) bar->Clear();
        return CancelExitStatus();
    }
    if (bar != nullptr) bar->Print(stderr, MessageLine(failure));
    else std::fprintf(stderr, "%s\n", MessageLine(failure).c_str());
    return failure.cancelled ? CancelExitStatus() : exitFailed;
}

// The notes of a run: each kind of a run's notes (an alpha channel
// dropped, samples narrowed) said once, so that a batch of a thousand such
// files says it once, naming the first; a file's own (what it clips) for
// each file.
class Notes {
public:
    Notes(ProgressBar& bar, bool quiet) : bar_(bar), quiet_(quiet) {}
    NoteSink sink() {
        return [this](const std::string& file, const std::string& what, NoteScope scope) {
            if (quiet_) return;
            if (scope == NoteScope::run) {
                // The kind is what the note says with the names left out.
                const std::string kind = what.substr(0, what.find(" of "));
                std::lock_guard lock(mutex_);
                if (!said_.insert(kind).second) return;
            }
            bar_.Print(stderr, "pxr: " + client::Printable(file + ": " + what));
        };
    }

private:
    ProgressBar& bar_;
    bool quiet_;
    std::mutex mutex_;
    std::set<std::string> said_;
};

// ---- convert

int CheckOutputFormat(const Settings& s, Format format, const std::string& out) {
    if (s.level && format != Format::png)
        return UsageError(Command::convert, "--level is for PNG output only, and " + OutputName(out) + " is " +
                                                RowOf(format).word);
    return exitOk;
}

// Picture bytes are no text for a terminal.
Outcome RefuseTerminal(const std::string& out) {
    if (IsStandardStream(out) && IsTerminal(stdout))
        return Fail(kStandardOutput, "is a terminal; send it into a file or a pipe");
    return std::nullopt;
}

int ConvertOne(const Settings& s, const std::string& in, const std::string& out, Format format) {
    if (const int usage = CheckOutputFormat(s, format, out); usage != exitOk) return usage;
    // -n: an OUT that is there stays, as cp -n leaves it.
    if (s.noClobber && !IsStandardStream(out) && Examine(out).exists) return exitOk;
    if (auto failure = RefuseTerminal(out)) return Report(*failure, nullptr);
    InstallInterruptHandler();
    ProgressBar bar(!s.quiet && StderrIsTerminal());
    Notes notes(bar, s.quiet);
    client::Plugins plugins(s.plugin, PXR_PLUGIN_FROM_CLIENT);
    // One file has every core it may use (-j N caps them) for its PNG's deflate.
    const EncodeSettings settings{s.level.value_or(EncodeSettings{}.level), s.jobs > 0 ? s.jobs : CoreCount()};
    ConversionRequest request{in,      out,         format, settings, &plugins, notes.sink(), s.depth,
                              DecodeSettings{settings.threads, s.maxPixels}, s.linear};
    bar.Start("converting " + client::Printable(InputName(in)));
    if (Outcome outcome = ConvertFile(request, bar)) {
        // Whatever stage was stopped, the user stopped the conversion to OUT.
        if (outcome->cancelled) {
            outcome->file = OutputName(out);
            outcome->reason = CancelReason();
        }
        return Report(*outcome, &bar);
    }
    bar.Clear();
    return exitOk;
}

namespace fs = std::filesystem;

// directory, then name, with a "/" between them where directory does not
// end in a separator: the user's separators are kept as given (on Windows
// fs::path's "/" would put a backslash).
fs::path Joined(fs::path directory, const fs::path& name) {
    if (directory.has_filename()) directory += "/";
    directory += name;
    return directory;
}

// A path spelled with "/" on every system.
std::string GenericText(const fs::path& path) {
    return TextOfPath(fs::path(path.generic_string<fs::path::value_type>()));
}

// Where a walk found FILE mirrored under -o DIR: DIR/SUBDIRECTORY.
fs::path OutputDirectoryOf(const std::string& directory, const std::string& subdirectory) {
    return Joined(PathFromText(directory), PathFromText(subdirectory));
}

// Where a batch puts FILE: DIR/STEM.FORMAT, DIR the given one (with the
// subdirectory a walk found FILE in) or FILE's.
std::string TargetOf(const std::string& file, const std::optional<std::string>& directory, Format format,
                     const std::string& subdirectory = {}) {
    fs::path target = PathFromText(file);
    if (!directory) return TextOfPath(target.replace_extension(RowOf(format).extension));
    fs::path name = target.stem();
    name += RowOf(format).extension;
    return TextOfPath(Joined(OutputDirectoryOf(*directory, subdirectory), name));
}

// On Windows names are told apart regardless of case (of ASCII letters, as
// far as pxr goes).
std::string CaseKey(std::string text) {
#ifdef _WIN32
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
#endif
    return text;
}

// One target however it is named: an existing file by its identity (so
// links to it are it), a new one by its directory's identity and its name,
// so that "./x", "$PWD/x", "../d/x" and a linked directory agree; a path
// the system cannot tell about by its normal form ("./a", "a", "d//a" and
// "d/../a" alike; on Windows with either slash).
std::string SameFileKey(const std::string& path) {
    const auto key = [](const FileIdentity& id) { return std::to_string(id.device) + ":" + std::to_string(id.file); };
    if (const std::optional<FileIdentity> file = IdentityOf(path)) return "file " + key(*file);
    const fs::path target = PathFromText(path);
    const fs::path directory = fs::path(target).remove_filename();
    const std::string name = CaseKey(TextOfPath(target.filename()));
    if (const std::optional<FileIdentity> in = IdentityOf(directory.empty() ? "." : TextOfPath(directory)))
        return "in " + key(*in) + "/" + name;
    return "path " + CaseKey(GenericText(target.lexically_normal()));
}

Outcome MakeDirectory(const std::string& directory) {
    std::error_code error;
    const fs::path path = PathFromText(directory);
    fs::create_directories(path, error);
    if (fs::is_directory(path)) return std::nullopt;
    if (!error) error = std::make_error_code(std::errc::not_a_directory);
    return Fail(directory, "cannot make the directory: " +
                               (error.value() != 0 && error.category() == std::generic_category()
                                    ? DescribeErrno(error.value())
                                    : error.message()));
}

// Each file's size for the bar (0 when unknown).
std::vector<int64_t> SizesOf(const std::vector<std::string>& files) {
    std::vector<int64_t> sizes(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const PathInfo info = IsStandardStream(files[i]) ? PathInfo{} : Examine(files[i]);
        sizes[i] = info.isRegular ? static_cast<int64_t>(info.size) : 0;
    }
    return sizes;
}

int ConvertMany(const Settings& s, Format format) {
    const std::vector<std::string>& files = s.files;
    const auto subdirectoryOf = [&](size_t i) { return i < s.subdirectories.size() ? s.subdirectories[i] : std::string(); };
    // No file (an empty walk or list) has the summary alone.
    if (!files.empty()) {
        if (const int usage = CheckOutputFormat(s, format, TargetOf(files[0], s.outputDirectory, format));
            usage != exitOk)
            return usage;
        if (std::find(files.begin(), files.end(), "-") != files.end())
            return UsageError(Command::convert,
                              "\"-\" (standard input) is converted on its own: pxr convert --to FORMAT - -");
        if (s.outputDirectory)
            if (auto failure = MakeDirectory(*s.outputDirectory)) return Report(*failure, nullptr);
    }

    struct Item {
        std::string target;
        std::optional<size_t> sameTargetAs;  // an earlier file writes the same target
    };
    std::vector<Item> items(files.size());
    std::map<std::string, size_t> targets;
    for (size_t i = 0; i < files.size(); ++i) {
        items[i].target = TargetOf(files[i], s.outputDirectory, format, subdirectoryOf(i));
        const auto [at, fresh] = targets.emplace(SameFileKey(items[i].target), i);
        if (!fresh) items[i].sameTargetAs = at->second;
    }

    Batch batch({"converting", "converted", "not converted"}, SizesOf(files), s.jobs, s.quiet);
    // The files take the cores, a file a worker; a PNG's deflate gets what
    // is left over, shared out among them.
    // The threads that deflate the PNG files' strips are the batch's,
    // started with its first such file and kept to its end.
    const int deflateShare = std::max(1, batch.cores() / batch.workers());
    PngThreads deflateThreads(deflateShare * batch.workers());
    const EncodeSettings settings{s.level.value_or(EncodeSettings{}.level), deflateShare, &deflateThreads};
    Notes notes(batch.bar(), s.quiet);
    client::Plugins plugins(s.plugin, PXR_PLUGIN_FROM_CLIENT);
    plugins.Preload();
    return batch.Run(
        // -n: what is there already stays, and is no work.
        [&](size_t i) { return s.noClobber && Examine(items[i].target).exists; },
        [&](size_t i, ProgressSink& sink) -> Outcome {
            // A walked tree is mirrored under -o DIR.
            if (!subdirectoryOf(i).empty() && s.outputDirectory)
                if (auto failure = MakeDirectory(TextOfPath(OutputDirectoryOf(*s.outputDirectory, subdirectoryOf(i)))))
                    return failure;
            if (items[i].sameTargetAs)
                return Fail(items[i].target, "would be written twice, from " + files[*items[i].sameTargetAs] +
                                                 " and from " + files[i] + "; this one is left out");
            ConversionRequest request{files[i],     items[i].target, format, settings, &plugins,
                                      notes.sink(), s.depth,         DecodeSettings{settings.threads, s.maxPixels},
                                      s.linear};
            return ConvertFile(request, sink);
        },
        // Only failures are said, as they come.
        [](size_t, const Outcome& outcome) { return outcome ? MessageLine(*outcome) : std::string(); });
}

// ---- check

// "a.pxr: FAILED: the file ends early (error -39)", as sha256sum -c says it:
// the file as given, then what is wrong with it.
std::string CheckFailureLine(const std::string& path, const Failure& failure) {
    Failure reason = failure;
    reason.file.clear();
    std::string line = client::Printable(InputName(path)) + ": FAILED: ";
    // A failure that names another file (a plug-in not found) keeps it.
    if (!failure.file.empty() && failure.file != path && failure.file != InputName(path))
        line += client::Printable(failure.file) + ": ";
    return line + client::Printable(FailureText(reason));
}

int CheckMany(const Settings& s) {
    const std::vector<std::string>& files = s.files;
    if (std::count(files.begin(), files.end(), "-") > 1)
        return UsageError(Command::check, "\"-\" (standard input) can be read once only");
    Batch batch({"checking", "ok", "not checked", /*verdicts=*/true, /*summaryOfOne=*/false}, SizesOf(files), s.jobs,
                s.quiet);
    client::Plugins plugins(s.plugin, PXR_PLUGIN_FROM_CLIENT);
    plugins.Preload();
    // OpenEXR's threads, shared out among the files as a PNG's are.
    const DecodeSettings settings{std::max(1, batch.cores() / batch.workers()), s.maxPixels};
    // What each file's verdict says after "ok", filled by its worker.
    std::vector<std::string> found(files.size());
    return batch.Run(
        nullptr,
        [&](size_t i, ProgressSink& sink) {
            client::SampleSurvey survey(false, s.digest);
            Outcome outcome = CheckFile(files[i], plugins, sink, &survey, settings);
            if (outcome) return outcome;
            if (s.digest) {
                const std::optional<std::string> digest = survey.Digest();
                if (!digest) return Outcome(Fail(InputName(files[i]), "the system's SHA-256 failed"));
                found[i] = " " + *digest;
            }
            if (const uint64_t invalid = survey.stats().clipped.invalidWords; invalid > 0)
                found[i] += " (" + std::to_string(invalid) + (invalid == 1 ? " word above 4095 reads as black)"
                                                                          : " words above 4095 read as black)");
            return outcome;
        },
        [&](size_t i, const Outcome& outcome) {
            if (outcome) return CheckFailureLine(files[i], *outcome);
            // The digest is the verdict's point: -q leaves it.
            if (s.quiet && !s.digest) return std::string();
            return client::Printable(InputName(files[i])) + ": ok" + found[i];
        });
}

// ---- info

// Standard input, whole, for the tile table's sake: a file where it is one,
// else copied into a temporary file (Input.h), never into memory.
Outcome HoldStandardInput(File* held) {
    if (IsTerminal(stdin)) return Fail(kStandardInput, "is a terminal; give a file, or pipe a picture into pxr");
    File in;
    if (auto failure = File::OpenStandardInput(kStandardInput, &in)) return failure;
    if (in.RegularSize() < 0) {
        if (auto failure = CopyToScratch(in, kStandardInput, held)) return failure;
    } else {
        *held = std::move(in);
    }
    if (held->RegularSize() == 0) return Fail(kStandardInput, "the input is empty");
    return std::nullopt;
}

// --stats: every sample of the file held, read from its start, and what
// they come to added to its fields.
Outcome AddStats(File held, const std::string& path, Format format, client::Plugins& plugins,
                 client::InfoFields* fields) {
    Input input;
    if (auto failure = Input::Adopt(std::move(held), path, format, &input)) return failure;
    ProgressBar quiet(false);
    client::SampleSurvey survey(true, false);
    if (auto failure = SurveyInput(input, plugins, quiet, &survey)) return failure;
    fields->push_back(client::InfoOfStats(survey.stats()));
    return std::nullopt;
}

int InfoMany(const Settings& s) {
    if (std::count(s.files.begin(), s.files.end(), "-") > 1)
        return UsageError(Command::info, "\"-\" (standard input) can be read once only");
    client::Plugins plugins(s.plugin, PXR_PLUGIN_FROM_CLIENT);
    int status = exitOk;
    for (const std::string& path : s.files) {
        const std::string name = InputName(path);
        // What is told of the file (its text only where it was described)
        // and on stderr what is wrong with it; false when the report could
        // not be written.
        const auto tell = [&](const client::InfoFields& fields, const Outcome& problem, bool described = true) {
            if (!WriteReport(s.json ? client::InfoJson(fields, problem ? &*problem : nullptr) + "\n"
                             : described ? client::InfoText(name, fields)
                                         : std::string()))
                return false;
            if (problem) {
                Report(*problem, nullptr);
                status = exitFailed;
            }
            return true;
        };
        // Nothing to describe: the failure alone (in JSON with the file).
        const auto failed = [&](const Failure& failure) {
            return tell(client::InfoOfRefused(path, StoredHeader{}), failure, false);
        };
        // Held open from here on: the plug-in, the tile table and the other
        // formats' headers are all read through it.
        File held;
        int64_t size = -1;
        if (auto failure = IsStandardStream(path) ? HoldStandardInput(&held) : File::OpenInput(path, &held, &size)) {
            if (!failed(*failure)) return exitFailed;
            continue;
        }
        if (IsStandardStream(path)) size = held.RegularSize();
        const host::Document document{name, nullptr, held.SystemHandle()};
        // Another format is described from its own header.
        uint8_t start[client::kSniffBytes];
        const client::FileKind kind = client::SniffFormat(start, held.ReadStart(start, sizeof start));
        if (kind.format && *kind.format != Format::pixar && RowOf(*kind.format).reads) {
            PictureFacts facts;
            Outcome problem = !held.Rewind() ? Fail(name, "cannot read it: " + DescribeErrno(errno))
                              : kind.format == Format::png      ? ReadPngFacts(held, name, &facts)
                              : kind.format == Format::exr      ? ReadExrFacts(held, name, &facts)
                                                               : ReadNetpbmFacts(held, name, &facts);
            client::InfoFields fields = client::InfoOfPicture(path, size, facts);
            if (s.stats && !problem) problem = AddStats(std::move(held), path, *kind.format, plugins, &fields);
            if (!tell(fields, problem)) return exitFailed;
            continue;
        }
        if (kind.known() && kind.format != Format::pixar) {
            const char* reader = kind.format ? kProgram : "pxr";
            if (!failed(Fail(name, std::string("this is ") + kind.what + ", which " + reader + " does not read")))
                return exitFailed;
            continue;
        }
        // Unknown bytes go to the plug-in only under a Pixar file's name,
        // which may be one damaged at its start.
        if (!kind.known() && (IsStandardStream(path) || client::FormatOfPath(path) != Format::pixar)) {
            if (!failed(Fail(name, NotAPicture()))) return exitFailed;
            continue;
        }
        const host::PluginLibrary* library = nullptr;
        if (auto failure = plugins.plain(&library)) return Report(*failure, nullptr);
        PixarFacts facts;
        if (Outcome refused = InspectPixar(*library, document, &facts)) {
            if (!tell(client::InfoOfRefused(path, client::ReadStoredHeader(document)), refused)) return exitFailed;
            continue;
        }
        client::InfoFields fields = client::InfoOfPixar(path, facts);
        Outcome problem = TileTableDamage(name, facts);
        if (s.stats && !problem) problem = AddStats(std::move(held), path, Format::pixar, plugins, &fields);
        if (!tell(fields, problem)) return exitFailed;
    }
    return status;
}

// Whether a walk takes the file: one of a format read, by its extension.
bool IsPictureName(const fs::path& path) {
    const std::optional<Format> format = client::FormatOfPath(TextOfPath(path));
    return format && RowOf(*format).reads;
}

// The picture files below a directory, in the order of their names, each
// with its directory below the one walked ("a/b/", "" for its own files).
Outcome Walk(const std::string& root, std::vector<std::string>* files, std::vector<std::string>* subdirectories) {
    const fs::path top = PathFromText(root);
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(top, error), end; !error && it != end; it.increment(error)) {
        std::error_code kind;
        if (it->is_regular_file(kind) && IsPictureName(it->path())) found.push_back(it->path());
    }
    if (error)
        return Fail(root, "cannot walk the directory: " + (error.category() == std::generic_category()
                                                               ? DescribeErrno(error.value())
                                                               : error.message()));
    std::sort(found.begin(), found.end());
    for (const fs::path& path : found) {
        const std::string below = GenericText(path.parent_path().lexically_relative(top));
        subdirectories->push_back(below == "." || below.empty() ? std::string() : below + "/");
        files->push_back(TextOfPath(Joined(top, PathFromText(GenericText(path.lexically_relative(top))))));
    }
    return std::nullopt;
}

// The names of --files-from: one a line (or ending with NUL, -0), empty
// ones left out.
Outcome ReadNames(const std::string& list, bool nul, std::vector<std::string>* names) {
    File file;
    const std::string name = IsStandardStream(list) ? kStandardInput : list;
    if (IsStandardStream(list)) {
        if (auto failure = File::OpenStandardInput(name, &file)) return failure;
    } else if (auto failure = File::OpenRead(list, &file)) {
        return failure;
    }
    std::vector<uint8_t> bytes;
    if (auto failure = ReadAll(file, name, &bytes)) return failure;
    const char end = nul ? '\0' : '\n';
    std::string current;
    for (const uint8_t byte : bytes) {
        if (static_cast<char>(byte) != end) {
            current += static_cast<char>(byte);
        } else if (!current.empty()) {
            names->push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) names->push_back(std::move(current));
    return std::nullopt;
}

// The files to work on: those given, with --files-from's, and with -r the
// picture files of the directories among them.
Outcome Gather(const Settings& given, Settings* s) {
    *s = given;
    if (!given.recursive && !given.filesFrom) return std::nullopt;
    std::vector<std::string> names = given.files;
    if (given.filesFrom)
        if (auto failure = ReadNames(*given.filesFrom, given.nulSeparated, &names)) return failure;
    s->files.clear();
    s->subdirectories.clear();
    for (const std::string& name : names) {
        if (given.recursive && !IsStandardStream(name) && Examine(name).isDirectory) {
            if (auto failure = Walk(name, &s->files, &s->subdirectories)) return failure;
        } else {
            s->files.push_back(name);
            s->subdirectories.emplace_back();
        }
    }
    return std::nullopt;
}

// No FILE: standard input, unless it is a terminal.
std::optional<Settings> WithStandardInput(const Settings& s) {
    if (!s.files.empty()) return s;
    if (IsTerminal(stdin)) return std::nullopt;
    Settings piped = s;
    piped.files = {"-"};
    return piped;
}

// -c: one FILE (or standard input) to standard output, as gzip -c.
int ConvertToStandardOutput(const Settings& s) {
    if (s.outputDirectory) return UsageError(Command::convert, "-c writes standard output: it takes no -o DIR");
    if (s.recursive || s.filesFrom)
        return UsageError(Command::convert, "-c writes one FILE to standard output: it takes no -r or --files-from");
    if (s.files.size() > 1)
        return UsageError(Command::convert, "-c writes one FILE to standard output, and " +
                                                std::to_string(s.files.size()) + " are given");
    if (!s.to) return UsageError(Command::convert, "-c needs --to FORMAT, the format to write");
    const std::string in = s.files.empty() ? "-" : s.files[0];
    if (IsStandardStream(in) && IsTerminal(stdin))
        return UsageError(Command::convert, "-c with no FILE reads standard input, which is a terminal: give a file");
    return ConvertOne(s, in, "-", *s.to);
}

}  // namespace

int RunConvert(const Settings& given) {
    if (given.toStandardOutput) return ConvertToStandardOutput(given);
    Settings s;
    if (auto failure = Gather(given, &s)) return Report(*failure, nullptr);
    if (given.recursive || given.filesFrom) {
        if (!s.to) return UsageError(Command::convert, "-r and --files-from convert each FILE: they need --to FORMAT");
        return ConvertMany(s, *s.to);
    }
    const std::vector<std::string>& files = s.files;
    // A filter: --to FORMAT and no FILE reads standard input and writes
    // standard output, as netpbm's converters do.
    if (files.empty() && s.to && !s.outputDirectory) {
        if (IsTerminal(stdin) || IsTerminal(stdout))
            return UsageError(Command::convert,
                              "with --to FORMAT and no FILE pxr convert reads standard input and writes standard "
                              "output, and " +
                                  std::string(IsTerminal(stdin) ? kStandardInput : kStandardOutput) +
                                  " is a terminal: give files, or a pipe or a redirection");
        return ConvertOne(s, "-", "-", *s.to);
    }
    if (files.empty()) return UsageError(Command::convert, "pxr convert needs files: IN OUT, or --to FORMAT FILE...");
    // IN OUT, or IN - with the format to write.
    if (files.size() == 2 && !s.outputDirectory && (!s.to || IsStandardStream(files[1]))) {
        const std::string& out = files[1];
        if (s.to) return ConvertOne(s, files[0], out, *s.to);
        if (IsStandardStream(out))
            return UsageError(Command::convert, "writing standard output needs --to FORMAT (" +
                                                    FormatList(FormatUse::written, FormatTerm::name) + ")");
        std::string problem;
        const std::optional<Format> format = WrittenFormat(out, true, &problem);
        if (!format) return UsageError(Command::convert, out + ": " + problem);
        return ConvertOne(s, files[0], out, *format);
    }
    if (!s.to) {
        if (s.outputDirectory) return UsageError(Command::convert, "-o DIR needs --to FORMAT, the format to write");
        return UsageError(Command::convert, files.size() == 1
                                                ? "pxr convert needs OUT, or --to FORMAT to convert each FILE"
                                                : "pxr convert takes IN and OUT; give --to FORMAT to convert each FILE");
    }
    // A lone "-": standard input to standard output.
    if (files.size() == 1 && IsStandardStream(files[0]) && !s.outputDirectory) return ConvertOne(s, "-", "-", *s.to);
    // "IN OUT --to FORMAT" would convert OUT too, which is not there yet.
    if (files.size() == 2 && !s.outputDirectory && !Examine(files[1]).exists && WrittenFormat(files[1], true))
        return UsageError(Command::convert, "with --to every FILE is converted, and " + files[1] +
                                                " is none: for IN OUT leave --to out");
    return ConvertMany(s, *s.to);
}

// check and info: the files gathered, or standard input when none is given.
int RunOnFiles(const Settings& given, Command command, const char* needs, int (*many)(const Settings&)) {
    Settings s;
    if (auto failure = Gather(given, &s)) return Report(*failure, nullptr);
    if ((given.recursive || given.filesFrom) && s.files.empty()) return exitOk;
    const std::optional<Settings> piped = WithStandardInput(s);
    if (!piped) return UsageError(command, needs);
    return many(*piped);
}

int RunCheck(const Settings& given) {
    return RunOnFiles(given, Command::check, "pxr check needs files to check, or a picture on standard input",
                      CheckMany);
}

int RunInfo(const Settings& given) {
    return RunOnFiles(given, Command::info, "pxr info needs files to describe, or a picture on standard input",
                      InfoMany);
}

}  // namespace pxr::cli
