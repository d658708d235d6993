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
#include "FileList.h"
#include "Files.h"
#include "Info.h"
#include "Input.h"
#include "Interrupt.h"
#include "PixarIo.h"
#include "PngWriter.h"
#include "Sha256.h"
#include "Survey.h"
#include "Progress.h"
#include "Sniff.h"
#include "StandardStreams.h"
#include "Text.h"

#include "pxr/Cores.h"
#include "pxr/PathText.h"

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

// out: the output, or empty for a batch's (--to FORMAT).
int CheckOutputFormat(const Settings& s, Format format, const std::string& out) {
    if (s.level && format != Format::png)
        return UsageError(Command::convert, "--level is for PNG output only, and " +
                                                (out.empty() ? std::string("--to asks for") : OutputName(out) + " is") +
                                                " " + RowOf(format).word);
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
    const EncodeSettings settings{s.level.value_or(EncodeSettings{}.level), s.jobs > 0 ? s.jobs : UsableCores()};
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

// One target however it is named: a new one by its directory's identity
// and its name, so that "./x", "$PWD/x", "../d/x" and a linked directory
// agree (a path the system cannot tell about by its normal form: "./a",
// "a", "d//a" and "d/../a" alike; on Windows with either slash); an
// existing file by its identity too, so that links to it are it. The keys
// of a target that does not exist yet stay its keys once it does.
std::vector<std::string> TargetKeys(const std::string& path) {
    const auto key = [](const FileIdentity& id) { return std::to_string(id.device) + ":" + std::to_string(id.file); };
    const fs::path target = PathFromText(path);
    const fs::path directory = fs::path(target).remove_filename();
    const std::string name = CaseKey(TextOfPath(target.filename()));
    std::vector<std::string> keys;
    if (const std::optional<FileIdentity> in = IdentityOf(directory.empty() ? "." : TextOfPath(directory)))
        keys.push_back("in " + key(*in) + "/" + name);
    else
        keys.push_back("path " + CaseKey(GenericText(target.lexically_normal())));
    if (const std::optional<FileIdentity> file = IdentityOf(path)) keys.push_back("file " + key(*file));
    return keys;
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

// What a batch knows of its files ahead, and how it takes them from the
// list. Given whole (no list, no walk), each is looked at once first, for
// the count and bytes on the bar (without lookAhead, only counted); else
// none is looked at here (the bar follows the list). more(file, info) adds
// what the command needs of it, info the look taken ahead (null where none
// was).
BatchInput InputOf(FileList& list, std::function<void(BatchFile*, const PathInfo*)> more = {},
                   bool lookAhead = true) {
    auto ahead = std::make_shared<std::vector<PathInfo>>();
    BatchInput input;
    if (lookAhead && list.count()) {
        input.files = 0;
        for (ListedFile listed; list.Next(&listed);) {
            ahead->push_back(IsStandardStream(listed.path) ? PathInfo{} : Examine(listed.path));
            ++input.files;
            if (ahead->back().isRegular) input.bytes += static_cast<int64_t>(ahead->back().size);
        }
        list.Rewind();
    } else if (list.count()) {
        // The names alone, for as many workers as there are files.
        input.files = *list.count();
    }
    input.next = [&list, ahead, more = std::move(more), taken = size_t{0}](BatchFile* file) mutable {
        ListedFile listed;
        if (!list.Next(&listed)) return false;
        file->path = std::move(listed.path);
        file->subdirectory = std::move(listed.subdirectory);
        file->refused = std::move(listed.refused);
        const PathInfo* info = taken < ahead->size() ? &(*ahead)[taken] : nullptr;
        ++taken;
        if (info != nullptr && info->isRegular) file->size = static_cast<int64_t>(info->size);
        if (more) more(file, info);
        return true;
    };
    input.list = [&list] { return list.progress(); };
    return input;
}

// Whether a walk takes the file: one of a format read, by its extension.
bool IsPictureName(const fs::path& path) {
    const std::optional<Format> format = client::FormatOfPath(TextOfPath(path));
    return format && RowOf(*format).reads;
}

// The files to work on, taken as they are needed: those given, with
// --files-from's, and with -r the picture files of the directories among
// them, -o DIR left out of the walk.
Outcome OpenFileList(const Settings& s, std::unique_ptr<FileList>* list) {
    FileListSettings settings;
    settings.files = s.files;
    settings.filesFrom = s.filesFrom;
    settings.nulSeparated = s.nulSeparated;
    settings.recursive = s.recursive;
    settings.takes = IsPictureName;
    settings.leaveOut = s.outputDirectory;
    return FileList::Open(std::move(settings), list);
}

int ConvertMany(const Settings& s, Format format) {
    if (const int usage = CheckOutputFormat(s, format, {}); usage != exitOk) return usage;
    if (std::find(s.files.begin(), s.files.end(), "-") != s.files.end())
        return UsageError(Command::convert, "\"-\" (standard input) is converted on its own: pxr convert --to FORMAT - -");
    // Made before the walk begins, so that the walk knows it to leave it out.
    if (s.outputDirectory)
        if (auto failure = MakeDirectory(*s.outputDirectory)) return Report(*failure, nullptr);
    std::unique_ptr<FileList> list;
    if (auto failure = OpenFileList(s, &list)) return Report(*failure, nullptr);

    // Each target once: the first file that is there to write it takes it
    // (one that is not, a missing input, takes none), a later one is left
    // out. The earlier file's name, by the target's key.
    std::map<std::string, std::string> targets;
    BatchInput input = InputOf(*list, [&](BatchFile* file, const PathInfo* info) {
        file->target = TargetOf(file->path, s.outputDirectory, format, file->subdirectory);
        if (file->refused || !(info != nullptr ? *info : Examine(file->path)).exists) return;
        // A walked tree is mirrored under -o DIR: the directory is made
        // first, so that the target's key is its directory's identity.
        if (!file->subdirectory.empty() && s.outputDirectory)
            if (auto failure = MakeDirectory(TextOfPath(OutputDirectoryOf(*s.outputDirectory, file->subdirectory)))) {
                file->refused = std::move(failure);
                return;
            }
        const std::vector<std::string> keys = TargetKeys(file->target);
        for (const std::string& key : keys) {
            if (const auto at = targets.find(key); at != targets.end()) {
                file->refused = Fail(file->target, "would be written twice, from " + at->second + " and from " +
                                                       file->path + "; this one is left out");
                return;
            }
        }
        for (const std::string& key : keys) targets.emplace(key, file->path);
    });

    Batch batch({"converting", "converted", "not converted"}, input.files, s.jobs, s.quiet);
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
        input,
        // -n: what is there already stays, and is no work.
        [&](const BatchFile& file) { return s.noClobber && Examine(file.target).exists; },
        [&](const BatchFile& file, ProgressSink& sink) -> Outcome {
            ConversionRequest request{file.path,    file.target, format, settings, &plugins,
                                      notes.sink(), s.depth,     DecodeSettings{settings.threads, s.maxPixels},
                                      s.linear};
            return ConvertFile(request, sink);
        },
        // Only failures are said, as they come.
        [](const BatchFile&, const Outcome& outcome) { return outcome ? MessageLine(*outcome) : std::string(); });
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

// "-" given twice, or given and read for the list, would read standard
// input twice.
bool ReadsStandardInputTwice(const Settings& s) {
    return std::count(s.files.begin(), s.files.end(), "-") + (s.filesFrom && IsStandardStream(*s.filesFrom)) > 1;
}

int CheckMany(const Settings& s, FileList& list) {
    // Said once, before any file is read, rather than as every file's failure.
    if (s.digest)
        if (const std::string why = client::Sha256::Unavailable(); !why.empty())
            return Report(Fail({}, "--digest needs the system's SHA-256, which cannot be loaded: " + why), nullptr);
    const BatchInput input = InputOf(list);
    Batch batch({"checking", "ok", "not checked", /*verdicts=*/true, /*summaryOfOne=*/false}, input.files, s.jobs,
                s.quiet);
    client::Plugins plugins(s.plugin, PXR_PLUGIN_FROM_CLIENT);
    plugins.Preload();
    // OpenEXR's threads, shared out among the files as a PNG's are.
    const DecodeSettings settings{std::max(1, batch.cores() / batch.workers()), s.maxPixels};
    // What each file's verdict says after "ok", by the file's index, filled
    // by its worker until the verdict is said.
    std::mutex foundMutex;
    std::map<size_t, std::string> found;
    return batch.Run(
        input, nullptr,
        [&](const BatchFile& file, ProgressSink& sink) {
            client::SampleSurvey survey(false, s.digest);
            Outcome outcome = CheckFile(file.path, plugins, sink, &survey, settings);
            if (outcome) return outcome;
            std::string said;
            if (s.digest) {
                const std::optional<std::string> digest = survey.Digest();
                if (!digest) return Outcome(Fail(InputName(file.path), "the system's SHA-256 failed"));
                said = " " + *digest;
            }
            if (const uint64_t invalid = survey.stats().clipped.invalidWords; invalid > 0)
                said += " (" + std::to_string(invalid) + (invalid == 1 ? " word above 4095 reads as black)"
                                                                      : " words above 4095 read as black)");
            if (!said.empty()) {
                std::lock_guard lock(foundMutex);
                found.emplace(file.index, std::move(said));
            }
            return outcome;
        },
        [&](const BatchFile& file, const Outcome& outcome) {
            std::string said;
            {
                std::lock_guard lock(foundMutex);
                if (const auto at = found.find(file.index); at != found.end()) {
                    said = std::move(at->second);
                    found.erase(at);
                }
            }
            if (outcome) return CheckFailureLine(file.path, *outcome);
            // The digest is the verdict's point: -q leaves it.
            if (s.quiet && !s.digest) return std::string();
            return client::Printable(InputName(file.path)) + ": ok" + said;
        });
}

// ---- info

// What pxr info tells of one file: its fields (none when there is nothing
// to describe) and what is wrong with it.
struct InfoReport {
    client::InfoFields fields;
    bool described = false;
};

// The file is opened once and held (standard input from a pipe copied whole
// into a temporary file, for its size and tile table): the plug-in, the
// tile table and the other formats' headers are all read through it.
Outcome Describe(const Settings& s, const std::string& path, client::Plugins& plugins, InfoReport* report);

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

Outcome Describe(const Settings& s, const std::string& path, client::Plugins& plugins, InfoReport* report) {
    Input input;
    if (auto failure = Input::Open(path, &input, /*hold=*/true)) {
        report->fields = client::InfoOfRefused(path, StoredHeader{});
        return failure;
    }
    report->described = true;
    // Another format is described from its own header.
    if (input.format() != Format::pixar) {
        PictureFacts facts;
        const Format format = input.format();
        Outcome problem = format == Format::png   ? ReadPngFacts(input.file(), input.name(), &facts)
                          : format == Format::exr ? ReadExrFacts(input.file(), input.name(), &facts)
                                                  : ReadNetpbmFacts(input.file(), input.name(), &facts);
        report->fields = client::InfoOfPicture(path, input.size(), facts);
        if (s.stats && !problem) problem = AddStats(std::move(input.file()), path, format, plugins, &report->fields);
        return problem;
    }
    const host::PluginLibrary* library = nullptr;
    if (auto failure = plugins.plain(&library)) {
        report->described = false;
        report->fields = client::InfoOfRefused(path, StoredHeader{});
        return failure;
    }
    PixarFacts facts;
    if (Outcome refused = InspectPixar(*library, input.document(), &facts)) {
        report->fields = client::InfoOfRefused(path, client::ReadStoredHeader(input.document()));
        return refused;
    }
    report->fields = client::InfoOfPixar(path, facts);
    Outcome problem = TileTableDamage(input.name(), facts);
    if (s.stats && !problem) problem = AddStats(std::move(input.file()), path, Format::pixar, plugins, &report->fields);
    return problem;
}

int InfoMany(const Settings& s, FileList& list) {
    client::Plugins plugins(s.plugin, PXR_PLUGIN_FROM_CLIENT);
    // No file is looked at before its turn: the reports are the output, with
    // no bar (nothing to size) and no summary after them.
    const BatchInput input = InputOf(list, {}, /*lookAhead=*/false);
    Batch batch({"describing", "described", "not described", /*verdicts=*/true, /*summaryOfOne=*/false,
                 /*summary=*/false},
                input.files, s.jobs, /*quiet=*/true);
    // Each file's report by its index, from its worker until it is said.
    std::mutex mutex;
    std::map<size_t, InfoReport> reports;
    return batch.Run(
        input, nullptr,
        [&](const BatchFile& file, ProgressSink&) {
            InfoReport report;
            Outcome outcome = Describe(s, file.path, plugins, &report);
            std::lock_guard lock(mutex);
            reports.emplace(file.index, std::move(report));
            return outcome;
        },
        // In the order given: the report on stdout (its text only where the
        // file was described), then on stderr what is wrong with it.
        [&](const BatchFile& file, const Outcome& problem) {
            InfoReport r;
            {
                std::lock_guard lock(mutex);
                if (const auto at = reports.find(file.index); at != reports.end()) {
                    r = std::move(at->second);
                    reports.erase(at);
                } else {
                    r.fields = client::InfoOfRefused(file.path, StoredHeader{});  // refused before any work
                }
            }
            const std::string text = s.json ? client::InfoJson(r.fields, problem ? &*problem : nullptr) + "\n"
                                     : r.described ? client::InfoText(InputName(file.path), r.fields)
                                                   : std::string();
            if (WriteReport(text) && problem) Report(*problem, nullptr);
            return std::string();
        });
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

int RunConvert(const Settings& s) {
    if (s.toStandardOutput) return ConvertToStandardOutput(s);
    if (s.recursive || s.filesFrom) {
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

// check and info: the files given, listed and walked, or standard input
// when none is given.
int RunOnFiles(const Settings& given, Command command, const char* needs, int (*many)(const Settings&, FileList&)) {
    Settings s = given;
    const bool listed = s.recursive || s.filesFrom;
    if (!listed && s.files.empty()) {
        if (IsTerminal(stdin)) return UsageError(command, needs);
        s.files = {"-"};
    }
    if (ReadsStandardInputTwice(s)) return UsageError(command, "\"-\" (standard input) can be read once only");
    std::unique_ptr<FileList> list;
    if (auto failure = OpenFileList(s, &list)) return Report(*failure, nullptr);
    if (listed && list->Empty()) return exitOk;
    return many(s, *list);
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
