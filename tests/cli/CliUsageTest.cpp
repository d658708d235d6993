// pxr's command line: wrong usage, the plug-in's location, help and version,
// and options wherever they stand.
#include "CliFixture.h"

#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "Formats.h"

namespace pxr::clitest {
namespace {

// The usage a wrong command line gets: the command's own where it named one.
const std::string kConvertUsage = "usage: pxr convert [OPTIONS] IN OUT\n";
// Ends after the command's name, so the comparison below accepts whatever operands the usage goes
// on to list. kConvertUsage ends in a newline instead and pins its line to the end.
const std::string kCheckUsage = "usage: pxr check ";
const std::string kInfoUsage = "usage: pxr info ";

// Runs each wrong command line in a directory that holds nothing but a.pam, then checks status,
// message, usage and the directory itself. To cover a new usage error, add a row to the table.
TEST_F(Cli, UsageErrorsExitWithTwoAndTheCommandsUsage) {
    WriteFile(P("a.pam"), MakePam(Noise(2, 2, 1, 1)));
    struct Case {
        // The words after the program's name; an empty list is pxr run bare.
        std::vector<std::string> args;
        std::string usage;     // the usage printed after the message
        std::string message;   // in the first line
    };
    // Runs on into the second usage line, so a match needs both forms of convert, the second
    // indented by the seven characters of "usage: ".
    const std::string general = "usage: pxr convert [OPTIONS] IN OUT\n       pxr convert --to FORMAT";
    // Several rows name inputs that are never written, such as b.pam and a.pxr. They still expect
    // a usage error, so a wrong command line has to be reported ahead of a missing file.
    const std::vector<Case> cases = {
        {{}, general, "no command given"},
        {{"frobnicate"}, general, "unknown command 'frobnicate'"},
        {{"--bogus"}, general, "unknown command '--bogus'"},
        {{"--version", "extra"}, general, "--version takes nothing else"},
        {{"-q", "--version"}, general, "--version takes nothing else"},
        {{"--version", "info"}, general, "--version takes nothing else"},
        {{"convert"}, kConvertUsage, "needs files"},
        {{"convert", P("a.pam")}, kConvertUsage, "needs OUT, or --to FORMAT"},
        {{"convert", P("a.pam"), P("b.pam"), P("c.pam")}, kConvertUsage, "give --to FORMAT to convert each FILE"},
        {{"convert", P("a.pam"), P("b.bmp")}, kConvertUsage,
         "unknown file type '.bmp'; use .pxr, .png, .pam, .pgm, .ppm, .pnm or .exr"},
        {{"convert", P("a.pam"), P("b.pbm")}, kConvertUsage,
         "pxr reads PBM files but does not write them; use .pxr, .png, .pam, .pgm, .ppm, .pnm or .exr"},
        {{"convert", "--to", "pbm", P("a.pam")}, kConvertUsage, "--to: needs one of pxr, png, pam, pgm, ppm, pnm or exr"},
        {{"convert", P("a.pam"), P("noextension")}, kConvertUsage, "(no extension)"},
        {{"convert", P("a.pam"), "-"}, kConvertUsage, "writing standard output needs --to FORMAT"},
        {{"convert", "-o", P("out"), P("a.pam"), P("b.pam")}, kConvertUsage, "-o DIR needs --to FORMAT"},
        {{"convert", "--to", "gif", P("a.pam")}, kConvertUsage, "--to: needs one of pxr, png, pam, pgm, ppm, pnm or exr"},
        {{"convert", "--to"}, kConvertUsage, "--to: 1 required FORMAT missing"},
        {{"convert", "-c", P("a.pam")}, kConvertUsage, "-c needs --to FORMAT"},
        {{"convert", "-c", "--to", "png", P("a.pam"), P("a.pam")}, kConvertUsage,
         "-c writes one FILE to standard output, and 2 are given"},
        {{"convert", "--stdout", "--to", "png", "-o", P("out"), P("a.pam")}, kConvertUsage,
         "-c writes standard output: it takes no -o DIR"},
        {{"convert", "-c", "-r", "--to", "png", P("a.pam")}, kConvertUsage, "it takes no -r or --files-from"},
        {{"check", "-c", P("a.pam")}, kCheckUsage, "--stdout is no option of pxr check"},
        {{"convert", "--to", "png", P("a.pam"), "-", P("b.pam")}, kConvertUsage, "converted on its own"},
        {{"convert", P("a.pam"), P("new.png"), "--to", "png"}, kConvertUsage, "for IN OUT leave --to out"},
        {{"convert", P("a.pam"), P("b.png"), "--level", "10"}, kConvertUsage, "--level: needs a number from 0 to 9"},
        {{"convert", P("a.pam"), P("b.png"), "--level"}, kConvertUsage, "--level: 1 required N missing"},
        {{"convert", P("a.pam"), P("b.png"), "--level=x"}, kConvertUsage, "--level: needs a number from 0 to 9"},
        {{"convert", P("a.pam"), P("b.pam"), "--level", "3"}, kConvertUsage, "--level is for PNG output only"},
        {{"convert", "--to", "pxr", "--level", "3", P("a.pam")}, kConvertUsage, "--level is for PNG output only"},
        {{"convert", "-j", "0", "--to", "png", P("a.pam")}, kConvertUsage, "--jobs: needs a number of workers"},
        {{"convert", "-j", "x", "--to", "png", P("a.pam")}, kConvertUsage, "--jobs: needs a number of workers"},
        {{"convert", "-j", "-2", "--to", "png", P("a.pam")}, kConvertUsage, "--jobs: needs a number of workers"},
        {{"convert", "-j", "1025", "--to", "png", P("a.pam")}, kConvertUsage, "--jobs: needs a number of workers"},
        {{"convert", "--depth", "12", P("a.pam"), P("b.png")}, kConvertUsage, "--depth: needs 8 or 16"},
        {{"convert", "-o", "", "--to", "png", P("a.pam")}, kConvertUsage, "--output-dir: needs a directory"},
        {{"convert", P("a.pam"), P("b.png"), "--bogus"}, kConvertUsage, "not expected: --bogus"},
        {{"convert", P("a.pam"), P("b.png"), "--json"}, kConvertUsage, "--json is no option of pxr convert"},
        {{"convert", P("a.pam"), P("b.pxr"), "--plugin"}, kConvertUsage, "--plugin: 1 required PATH missing"},
        {{"convert", P("a.pam"), P("b.pxr"), "--plugin="}, kConvertUsage, "--plugin: 1 required PATH missing"},
        {{"convert", P("a.pam"), P("b.pxr"), "--plugin", ""}, kConvertUsage, "--plugin: needs a path"},
        {{"--json", "convert", P("a.pam"), P("b.png")}, kConvertUsage, "--json is no option of pxr convert"},
        {{"check", "--to", "png", P("a.pam")}, kCheckUsage, "--to is no option of pxr check"},
        // Not taken by the command, whatever else is wrong with it.
        {{"check", "--to", "gif", P("a.pam")}, kCheckUsage, "--to is no option of pxr check"},
        {{"check", P("a.pam"), "-n"}, kCheckUsage, "--no-clobber is no option of pxr check"},
        {{"check", "-", "-"}, kCheckUsage, "can be read once only"},
        {{"info", P("a.pxr"), "--quiet"}, kInfoUsage, "--quiet is no option of pxr info"},
        {{"-q", "info", P("a.pxr")}, kInfoUsage, "--quiet is no option of pxr info"},
        {{"info", "-j", "2", P("a.pxr")}, kInfoUsage, "--jobs is no option of pxr info"},
        {{"--level", "3", "info", P("a.pxr")}, kInfoUsage, "--level is no option of pxr info"},
        {{"help", "frobnicate"}, general, "no command 'frobnicate'"},
    };
    // The trace shows the arguments joined by spaces, since a failure inside the loop would not
    // tell which row it came from.
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += " " + a;
        SCOPED_TRACE(joined);
        const RunResult r = RunPxr(c.args);
        // Status 2 is for a wrong command line alone. A file or plug-in that fails gives 1, as the
        // tests further down expect.
        EXPECT_EQ(r.status, 2);
        const std::vector<std::string> lines = Lines(r.err);
        // Stops this test if the output is too short, because lines[0] is read next and the
        // position check below needs a first newline to exist.
        ASSERT_GE(lines.size(), 2u) << r.err;
        // rfind with position 0 looks at the start only, which makes it a prefix test; the same
        // idiom recurs throughout these tests.
        EXPECT_EQ(lines[0].rfind("pxr: ", 0), 0u) << r.err;
        EXPECT_NE(lines[0].find(c.message), std::string::npos) << r.err;
        // The usage has to begin right after the first newline. Were the first line just "pxr: no
        // command given", 21 characters, the newline would be at 21 and the usage due at 22. A
        // usage that is missing gives npos and fails too.
        EXPECT_EQ(r.err.find('\n') + 1, r.err.find(c.usage)) << "the usage follows the message:\n" << r.err;
        EXPECT_EQ(r.out, "");
        // No output file, and no directory for the rows with -o, may be left by a command line
        // that was refused.
        EXPECT_EQ(Listing(dir_), std::set<std::string>{"a.pam"});
    }
}

// The steps share one directory and build on each other: files made early, such as b.png and
// -odd.pam, are counted or read again later, so reordering the steps changes the expected
// listings.
TEST_F(Cli, OptionsComeBeforeOrAfterTheFilesAndTheCommand) {
    // Kept for the whole test: each conversion below is lossless, so its output has to equal this
    // picture exactly.
    const Pixels picture = Noise(5, 4, 3, 2);
    WriteFile(P("a.pam"), MakePam(picture));
    // Each row asks for the same conversion, a.pam to b.png, so one check of the pixels serves
    // them all.
    const std::vector<std::vector<std::string>> spellings = {
        {"convert", P("a.pam"), P("b.png"), "--level", "9", "--quiet"},
        {"convert", "--level=9", "-q", P("a.pam"), P("b.png")},
        {"-q", "convert", P("a.pam"), "--level", "9", P("b.png")},
        {"--level", "9", "convert", P("a.pam"), P("b.png")},
        {"convert", "-q", "--", P("a.pam"), P("b.png")},
        {"convert", P("a.pam"), "--", P("b.png")},
    };
    for (const auto& args : spellings) {
        std::string joined;
        for (const auto& a : args) joined += " " + a;
        SCOPED_TRACE(joined);
        // Takes away the previous row's output, which would otherwise satisfy the pixel check even
        // if this run wrote nothing. On the first row there is nothing to remove, which is no
        // error.
        fs::remove(P("b.png"));
        const RunResult r = RunPxr(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadPngFile(P("b.png")).pixels, picture);
    }
    // After "--", before the files or after one of them, a name that starts
    // with "-" is a file: "-odd.pam" is no -o dd.pam, "-q" no --quiet.
    WriteFile(P("-odd.pam"), MakePam(picture));
    // A name can begin with "-" only when it is given bare, so these runs start inside the
    // directory and use relative names.
    RunOptions here;
    here.workingDirectory = dir_.string();
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"convert", "--to", "ppm", "-q", "--", "-odd.pam", "a.pam"},
             {"convert", "--to", "ppm", "a.pam", "-q", "--", "-odd.pam"},
         }) {
        // Words 4 and 5 tell the two rows apart: "-- -odd.pam" for the first, "-q --" for the
        // second.
        SCOPED_TRACE(args[4] + " " + args[5]);
        const RunResult dashed = RunPxr(args, here);
        ASSERT_EQ(dashed.status, 0) << dashed.err;
        // Without -o the output lands beside its input with the extension exchanged, and the
        // leading dash stays. The second row finds both outputs there already and still has to
        // succeed, as --no-clobber is not given.
        EXPECT_EQ(ReadPam("-odd.ppm"), picture);
        EXPECT_EQ(ReadPam("a.ppm"), picture);
        // The full listing also catches strays: an "-odd.pam" read as -o with the value "dd.pam"
        // could leave a directory of that name. b.png is left from the last spelling above.
        EXPECT_EQ(Listing(dir_), (std::set<std::string>{"a.pam", "-odd.pam", "b.png", "a.ppm", "-odd.ppm"}));
    }
    // No file named "-q" exists, so the complaint about it proves that the word was taken as a
    // file and not as the option.
    const RunResult fileNamedQ = RunPxr({"convert", "--to", "ppm", "a.pam", "--", "-q"}, here);
    EXPECT_EQ(fileNamedQ.status, 1);
    EXPECT_NE(fileNamedQ.err.find("pxr: -q: no such file"), std::string::npos) << fileNamedQ.err;
    // One failing file does not stop the batch: a.pam is converted all the same, and the status is
    // 1 because of the other.
    EXPECT_NE(fileNamedQ.err.find("1 converted, 1 failed"), std::string::npos) << fileNamedQ.err;
    // -0 before the command or after it, alone or with another flag.
    RunOptions listed = here;
    // The NULs are added as single characters, because a NUL inside a literal would end the string
    // there. The list is 15 bytes: 5 and 8 for the names and one NUL after each.
    const std::string names = std::string("a.pam") + '\0' + "-odd.pam" + '\0';
    listed.input = Bytes(names.begin(), names.end());
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-0", "check", "--files-from", "-"},
             {"check", "--files-from", "-", "-0"},
             {"check", "-q0", "--files-from", "-"},
         }) {
        // The first two words are enough to name the row, and the second one also picks the
        // expected output below.
        SCOPED_TRACE(args[0] + " " + args[1]);
        const RunResult r = RunPxr(args, listed);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // In "-q0" the two flags share one dash, and quiet leaves nothing to print for good files.
        // In the other rows the verdicts come in the list's order. A listed name with a leading
        // dash needs no "--".
        EXPECT_EQ(r.out, args[1] == "-q0" ? "" : "a.pam: ok\n-odd.pam: ok\n");
    }
    // One command: another command's name after it is a file.
    const RunResult named = RunPxr({"check", "info", "a.pam"}, here);
    // There is no file named "info" at this point, so taking the word as a file has to end in a
    // failure, while a second command would have been a usage error.
    EXPECT_EQ(named.status, 1);
    // check gives its verdicts on standard output, failures included, in the order of the
    // arguments.
    EXPECT_EQ(named.out.rfind("info: FAILED: ", 0), 0u) << named.out;
    // The newline in front ties the verdict to the start of a line, so it cannot match inside
    // another one.
    EXPECT_NE(named.out.find("\na.pam: ok\n"), std::string::npos) << named.out;
    // Before the command, an option's value that names another command is
    // the value: -o's directory "info", convert's files into it.
    const RunResult intoInfo = RunPxr({"-o", "info", "convert", "--to", "ppm", "-q", "a.pam"}, here);
    // Stops here on failure, since the next line reads the file this run should have written.
    ASSERT_EQ(intoInfo.status, 0) << intoInfo.err;
    // Nothing in the test creates the directory "info": the run makes it for its output.
    EXPECT_EQ(ReadPam("info/a.ppm"), picture);
    // Short and long forms of -j, -o and --to.
    const RunResult batch = RunPxr({"convert", "-j", "2", "-o", P("dir"), "--to=pam", P("a.pam"), P("-odd.pam"), "-q"});
    ASSERT_EQ(batch.status, 0) << batch.err;
    // PAM to PAM keeps the names, and the separate directory keeps the outputs off their inputs.
    EXPECT_EQ(Listing(P("dir")), (std::set<std::string>{"a.pam", "-odd.pam"}));
}

// Uses a plug-in path that does not exist as the probe: a run that fails has tried to load it, and
// a run that succeeds has used another plug-in or none.
TEST_F(Cli, PluginComesFromTheOptionOrTheEnvironment) {
    WriteFile(P("a.pam"), MakePam(Noise(4, 4, 3, 1)));
    const std::string missing = P("no-such-plugin.so");
    // Status 1 and not 2: the command line is well formed, and only the loading fails.
    ExpectFailure(RunPxr({"convert", P("a.pam"), P("b.pxr"), "--plugin", missing}), 1, missing,
                  "cannot load the Pixar plug-in");
    // Used twice: alone it must fail, and together with a working --plugin it must do no harm.
    RunOptions badEnv;
    badEnv.env = {{"PXR_PLUGIN", missing}};
    ExpectFailure(RunPxr({"convert", P("a.pam"), P("c.pxr")}, badEnv), 1, missing, "cannot load the Pixar plug-in");
    // The option wins over the environment.
    const RunResult r = RunPxr({"convert", P("a.pam"), P("b.pxr"), "--plugin=" PXR_TEST_PLUGIN}, badEnv);
    // The environment still names the missing file, so success can only come from the option's
    // path.
    EXPECT_EQ(r.status, 0) << r.err;
    // Without Pixar on either side no plug-in is needed.
    const RunResult noPlugin = RunPxr({"convert", P("a.pam"), P("c.png"), "--plugin", missing});
    // A wrong --plugin path is thus no error in itself; it matters once a conversion needs the
    // plug-in.
    EXPECT_EQ(noPlugin.status, 0) << noPlugin.err;
}

// Holds the help to what the program does, not just to its wording: the formats it lists are tried
// out, and its two ways of asking are compared with each other.
TEST_F(Cli, HelpAndVersionTellWhatThereIs) {
    for (const char* spelling : {"--help", "help", "-h"}) {
        SCOPED_TRACE(spelling);
        const RunResult r = RunPxr({spelling});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // Fragments, not the whole text, so the help can be reworded around them without touching
        // this test.
        for (const char* word : {"pxr convert [OPTIONS] IN OUT", "pxr convert --to FORMAT", "pxr check", "pxr info",
                                 "--version", "COMMAND --help", ".pxr", ".png", ".pam", ".pgm", ".ppm", ".pnm", ".pbm",
                                 "GRAYSCALE_ALPHA", "RGB_ALPHA", "0.299 R + 0.587 G + 0.114 B", "130", "man pxr",
                                 "/README.md"})
            EXPECT_NE(r.out.find(word), std::string::npos) << word;
    }
    // Each format the help lists ("  .png  PNG: ...") is one this build
    // writes, unless the help says it is read only.
    WriteFile(P("a.pam"), MakePam(Noise(3, 2, 3, 1)));
    // Counts the lines recognised as formats, so that the loop cannot pass by recognising none.
    int listed = 0;
    for (const std::string& line : Lines(RunPxr({"--help"}).out)) {
        // A format's line is two spaces and then a dot; other lines of the help are skipped.
        if (line.rfind("  .", 0) != 0) continue;
        // In "  .png  PNG: ..." the first space from position 2 on is at 6, so the substring takes
        // 4 characters: ".png".
        const std::string extension = line.substr(2, line.find(' ', 2) - 2);
        SCOPED_TRACE(extension);
        ++listed;
        const RunResult r = RunPxr({"convert", "-q", P("a.pam"), P("listed" + extension)});
        // A format that can only be read is refused as an output from its extension alone, which
        // makes it a usage error with status 2.
        if (line.find("read only") != std::string::npos) {
            EXPECT_EQ(r.status, 2) << r.err;
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(fs::is_regular_file(P("listed" + extension)));
        }
    }
    // If the help's indentation changed, no line would match above and not one conversion would be
    // tried; this turns that into a failure.
    EXPECT_GT(listed, 0) << "the help lists no formats";
    // Each command's help has its usage and every option it takes.
    struct Topic {
        std::vector<std::string> args;
        std::vector<std::string> words;
    };
    const std::vector<Topic> topics = {
        {{"convert", "--help"},
         {"usage: pxr convert [OPTIONS] IN OUT", "--to FORMAT", "-o,--output-dir DIR", "-j,--jobs N", "--level N",
          "-q,--quiet", "--plugin PATH", "-h,--help", "47 converted, 1 failed", "standard output", "man pxr"}},
        {{"help", "convert"}, {"usage: pxr convert [OPTIONS] IN OUT", "--to FORMAT"}},
        {{"check", "-h"}, {"usage: pxr check", "-j,--jobs N", "-q,--quiet", "--plugin PATH", "FILE: ok", "man pxr"}},
        {{"info", "--help"}, {"usage: pxr info", "--json", "--plugin PATH", "\\udcXX", "man pxr"}},
        {{"-q", "convert", "a", "b", "--help"}, {"usage: pxr convert"}},
    };
    for (const Topic& topic : topics) {
        // Reads two words, so every row needs at least two arguments.
        SCOPED_TRACE(topic.args[0] + " " + topic.args[1]);
        const RunResult r = RunPxr(topic.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        for (const std::string& word : topic.words) EXPECT_NE(r.out.find(word), std::string::npos) << word;
    }
    // "pxr help COMMAND" is that command's help, "pxr help" pxr's, word for word.
    for (const std::string command : {"convert", "check", "info"}) {
        SCOPED_TRACE("help " + command);
        const RunResult help = RunPxr({"help", command});
        EXPECT_EQ(help.status, 0);
        // Compared in full, where the table above looks for fragments: the two spellings may not
        // differ by a character.
        EXPECT_EQ(help.out, RunPxr({command, "--help"}).out);
        EXPECT_EQ(help.out.rfind("pxr " + command + " - ", 0), 0u) << help.out;
    }
    EXPECT_EQ(RunPxr({"help"}).out, RunPxr({"--help"}).out);

    // The version, the plug-in it would load, and the libraries'.
    const std::string libraries = std::string("libpng ") + png_get_libpng_ver(nullptr) + ", libdeflate " +
                                  LIBDEFLATE_VERSION_STRING + ", zlib " + zlibVersion();
    // The plug-in's default place is the directory of the pxr program itself, not the working
    // directory.
    const fs::path beside = fs::path(PXR_CLI_PATH).parent_path() / "Pixar.so";
    struct Version {
        std::vector<std::string> args;
        RunOptions options;
        std::string plugin;
    };
    RunOptions elsewhere;
    elsewhere.env = {{"PXR_PLUGIN", "/opt/elsewhere/Pixar.so"}};
    // From the top: the default, the environment's path, then the option before and after the
    // version flag. The test never creates mine.so, so --version has to name a plug-in without
    // needing it to be there.
    const std::vector<Version> versions = {
        {{"--version"}, {}, beside.string()},
        {{"-V"}, {}, beside.string()},
        {{"--version"}, elsewhere, "/opt/elsewhere/Pixar.so"},
        {{"--version", "--plugin", P("mine.so")}, {}, P("mine.so")},
        {{"--plugin=" + P("mine.so"), "-V"}, {}, P("mine.so")},
    };
    for (const Version& v : versions) {
        SCOPED_TRACE(v.args[0]);
        const RunResult version = RunPxr(v.args, v.options);
        EXPECT_EQ(version.status, 0) << version.err;
        // The whole output is compared, so an added line fails as well. The library versions come
        // from this test's own libpng, zlib and libdeflate header, so pxr has to be built with the
        // same ones.
        EXPECT_EQ(version.out, "pxr " PXR_TEST_VERSION "\nplug-in: " + v.plugin + "\nfile library: PLUGIN " PXR_TEST_VERSION
                               "\n" + libraries + "\n");
    }
}

// What an option's words say its default is: the text of "(default: ...)",
// parentheses inside it kept; empty where they give none.
std::string DefaultOf(const std::string& words) {
    // Ends in the space after the colon, so the returned text starts with the default's first
    // character.
    const std::string opening = "(default: ";
    const size_t at = words.find(opening);
    if (at == std::string::npos) return {};
    // The opening parenthesis is already passed, so counting starts inside it.
    int depth = 1;
    for (size_t i = at + opening.size(); i < words.size(); ++i) {
        depth += words[i] == '(' ? 1 : words[i] == ')' ? -1 : 0;
        // Only the parenthesis that matches the opening one ends the text. For "(default: a (b) c)
        // more" the depth is 2 at position 12, 1 at 14 and 0 at 17, and the 7 characters from 10
        // on are returned: "a (b) c".
        if (depth == 0) return words.substr(at + opening.size(), i - at - opening.size());
    }
    // Reached when the parenthesis is never closed: everything after the opening counts as the
    // default.
    return words.substr(at + opening.size());
}

// Every name an option is spelled by ("-j,--jobs" gives -j and --jobs), with
// its default.
using OptionDefaults = std::map<std::string, std::string>;
void AddNames(const std::string& spelled, const std::string& fallback, OptionDefaults* options) {
    // The end is the position past the last name: after it, from is size + 1, which ends the loop.
    // An empty string therefore still adds one empty name.
    for (size_t from = 0; from <= spelled.size();) {
        // min turns the npos of the last name into the string's end. "-j,--jobs" has 9 characters:
        // the comma at 2 gives "-j", then from is 3, the clamped end 9, and the rest is "--jobs".
        const size_t comma = std::min(spelled.find(',', from), spelled.size());
        (*options)[spelled.substr(from, comma - from)] = fallback;
        from = comma + 1;
    }
}

// The options a help text lists, each with the default its words give;
// the words run on in the lines below, in the column of descriptions.
OptionDefaults HelpOptions(const std::string& help) {
    OptionDefaults options;
    // Starts at the newline before the heading. A help text without the heading makes substr
    // throw, which fails the test instead of returning an empty list.
    std::istringstream lines(help.substr(help.find("\nOptions:\n")));
    std::string line;
    // Two lines are dropped: the empty one made by that leading newline, then "Options:" itself.
    std::getline(lines, line);
    std::getline(lines, line);
    // Words are collected in full before their default is looked for, because a "(default: ...)"
    // may be broken over two lines.
    std::vector<std::pair<std::string, std::string>> listed;  // spelled, words
    // The first empty line ends the list, so sections that follow it are not taken for options.
    for (; std::getline(lines, line) && !line.empty();) {
        if (line.rfind("  -", 0) == 0) {
            const size_t end = line.find(' ', 2);
            // The name ends at the first space, so "  -j,--jobs N" gives "-j,--jobs" without its
            // N. Descriptions start in column 24; a line no longer than that has its words on the
            // lines below, and starts with none.
            listed.push_back({line.substr(2, end - 2), line.size() > 24 ? line.substr(24) : std::string()});
        } else if (!listed.empty()) {
            // A continuation joins the option above it, with one space for the line break and its
            // indentation. Lines before the first option belong to none and are passed over.
            listed.back().second.append(1, ' ').append(line, line.find_first_not_of(' '));
        }
    }
    for (const auto& [spelled, words] : listed) AddNames(spelled, DefaultOf(words), &options);
    return options;
}

std::string ReadText(const char* path) {
    std::ifstream in(path);
    std::ostringstream text;
    // A file that cannot be opened leaves the text empty without an error, so callers have to test
    // for that where it matters.
    text << in.rdbuf();
    return text.str();
}

// Text as a reader sees it: the manual's font changes and escapes gone,
// every run of white space one space.
std::string Flowing(const std::string& text) {
    // The font escapes go first: they stand for nothing in the text, while the escapes below
    // become a character each.
    std::string plain = std::regex_replace(text, std::regex(R"(\\f[BIR])"), "");
    plain = std::regex_replace(plain, std::regex(R"(\\\((lq|rq))"), "\"");
    // The escaped hyphen and both dashes all become a plain "-", so the manual's options compare
    // equal to the ones typed.
    plain = std::regex_replace(plain, std::regex(R"(\\(-|\(em|\(en))"), "-");
    plain = std::regex_replace(plain, std::regex(R"(\\\(mu)"), "x");
    // Newlines count as white space too, so a phrase can be found although the source breaks its
    // line. "\fB\-\-to\fR", a newline and "\fIFORMAT\fR" end up as "--to FORMAT".
    return std::regex_replace(plain, std::regex(R"(\s+)"), " ");
}

// The options a part of the manual page lists, one .TP item each, with the
// default its words give: "\fB\-j\fR, \fB\-\-jobs\fR \fIN\fR" gives -j and
// --jobs.
OptionDefaults ManualOptions(const std::string& page, const std::string& from, const std::string& to) {
    const size_t start = page.find(from);
    // The search for the end starts behind the heading. If the end is not found, the part runs to
    // the end of the page.
    const std::string part = page.substr(start, page.find(to, start + from.size()) - start);
    OptionDefaults options;
    // An item is .TP, one line of names, and the lines after it up to one that is empty or begins
    // with a dot. A name is bold text that starts with an escaped hyphen and may hold more of
    // them, as "\-\-output\-dir" does; arguments in italics do not match.
    const std::regex item(R"(\.TP\n([^\n]*)\n((?:[^.\n][^\n]*\n)*))"), name(R"(\\fB(\\-[^\\ ]*(?:\\-[^\\ ]*)*)\\fR)");
    for (std::sregex_iterator it(part.begin(), part.end(), item), end; it != end; ++it) {
        // A named copy, because the iterators over the names point into it and would dangle with a
        // temporary.
        const std::string line = (*it)[1];
        // Flattened before the search, since the default may be spread over lines or carry font
        // changes that the help does not have.
        const std::string fallback = DefaultOf(Flowing((*it)[2]));
        for (std::sregex_iterator n(line.begin(), line.end(), name); n != std::sregex_iterator(); ++n)
            options[std::regex_replace((*n)[1].str(), std::regex(R"(\\-)"), "-")] = fallback;
    }
    return options;
}

// The manual page and the bash completion list every option --help lists,
// command by command, and no other.
TEST_F(Cli, ManualPageAndCompletionMatchTheHelp) {
    // The page is kept as it is written: ManualOptions needs its macros and fonts to find the
    // items.
    const std::string page = ReadText(PXR_MANUAL_PAGE);
    const std::string completion = ReadText(PXR_BASH_COMPLETION);
    // ReadText returns an empty text for a file it cannot read; this reports it here and not as a
    // list of missing options.
    ASSERT_FALSE(page.empty());
    ASSERT_FALSE(completion.empty());
    struct Part {
        // Empty for pxr's own options, the ones given without a command.
        std::string command;
        // Each part ends where the next heading begins, so moving a section of the manual means
        // changing these pairs.
        std::string from, to;  // the manual's part
    };
    const std::vector<Part> parts = {
        {"convert", ".SS convert", ".SS check"},
        {"check", ".SS check", ".SS info"},
        {"info", ".SS info", ".SS help"},
        {"", ".SH OPTIONS", ".SH ENVIRONMENT"},
    };
    for (const Part& p : parts) {
        SCOPED_TRACE(p.command.empty() ? "pxr" : p.command);
        const RunResult help = RunPxr(p.command.empty() ? std::vector<std::string>{"--help"}
                                                        : std::vector<std::string>{p.command, "--help"});
        OptionDefaults options = HelpOptions(help.out);
        // Even a lone "-h,--help" counts as two names. Fewer means that the help was not
        // understood, and comparing two empty lists would prove nothing.
        ASSERT_GE(options.size(), 2u) << help.out;
        // The manual tells the installed package's plug-in path.
        for (auto& [option, fallback] : options)
            fallback = std::regex_replace(fallback, std::regex(PXR_PLUGIN_FROM_CLIENT "/"), "../lib/x86_64-linux-gnu/pxr/");
        // Compares names and defaults in both directions: an option missing on either side fails,
        // and so does one whose default is told differently.
        EXPECT_EQ(ManualOptions(page, p.from, p.to), options);
        // The completion holds names without defaults, so only the keys are compared with it.
        std::set<std::string> names;
        for (const auto& [option, fallback] : options) names.insert(option);
        // "_pxr_options" for pxr itself, "_pxr_convert_options" for convert. The opening quote is
        // part of the search, so the value begins right behind the match.
        const std::string variable = "_pxr" + (p.command.empty() ? "" : "_" + p.command) + "_options=\"";
        const size_t at = completion.find(variable);
        ASSERT_NE(at, std::string::npos) << variable;
        // Takes the value up to its closing quote; reading it as a stream splits it at spaces and
        // line breaks alike.
        std::istringstream words(completion.substr(at + variable.size(),
                                                   completion.find('"', at + variable.size()) - at - variable.size()));
        // As sets, so the order in the completion script does not matter.
        EXPECT_EQ(std::set<std::string>(std::istream_iterator<std::string>(words), {}), names);
    }
    // Every command has its part, and the synopsis its usage lines.
    for (const char* usage : {"pxr convert", "pxr check", "pxr info", "help"})
        EXPECT_NE(page.find(usage), std::string::npos) << usage;

    // The completion at work in bash: what it offers for a word being typed.
    struct Typed {
        std::string line;  // the words before the cursor's, and the word being typed last
        // Sorted, with one space between the words, as the script below prints them.
        std::string offered;
    };
    // Empty content is enough, as the completion goes by the file's name.
    WriteFile(P("pic-a.pxr"), {});
    const std::vector<Typed> typed = {
        {"pxr con", "convert"},
        {"pxr --v", "--version"},
        {"pxr convert --t", "--to"},
        {"pxr convert --to p", "pam pgm png pnm ppm pxr"},
        {"pxr check --j", "--jobs"},
        {"pxr info --j", "--json"},
        {"pxr help in", "info"},
        {"pxr convert --no-c", "--no-clobber"},
        {"pxr check " + P("pic-"), P("pic-a.pxr")},
    };
    for (const Typed& t : typed) {
        SCOPED_TRACE(t.line);
        // Sets by hand what bash sets when the user asks for completion, then calls the function.
        // The line is unquoted, so bash splits it itself: "pxr convert --to p" is 4 words, and
        // COMP_CWORD is 3, the last. Sorting makes the result independent of the order of the
        // offers.
        const std::string script = "source '" + std::string(PXR_BASH_COMPLETION) + "'; COMP_WORDS=(" + t.line +
                                   "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _pxr; "
                                   "printf '%s\\n' \"${COMPREPLY[@]}\" | sort | tr '\\n' ' '";
        const RunResult r = RunProgram({"bash", "-c", script});
        EXPECT_EQ(r.status, 0) << r.err;
        // The added space is the last offer's newline, which tr has turned into a space like the
        // others.
        EXPECT_EQ(r.out, t.offered + " ");
    }
}

// Every list of formats is the table's: the manual page's NAME line and
// its lists, the help, and what the completion offers after --to.
TEST_F(Cli, EveryListOfFormatsIsTheTables) {
    using client::FormatList;
    using client::FormatTerm;
    using client::FormatUse;
    // Kept beside the flattened text because the check for bold extensions below needs the font
    // escapes.
    const std::string page = ReadText(PXR_MANUAL_PAGE);
    const std::string manual = Flowing(page);
    const std::string nameLine = Flowing(page.substr(page.find(".SH NAME"), page.find(".SH SYNOPSIS") - page.find(".SH NAME")));
    const std::string help = Flowing(RunPxr({"convert", "--help"}).out);
    // Flowing leaves the macros in, so ".TP" still marks where an item ends.
    const std::string formats =
        Flowing(page.substr(page.find(".SH FORMATS"), page.find(".SH DIGEST") - page.find(".SH FORMATS")));
    for (const client::FormatRow& row : client::Formats()) {
        SCOPED_TRACE(row.name);
        EXPECT_NE(nameLine.find(row.word), std::string::npos) << nameLine;
        // Its item of FORMATS: what it is, whether read and written, its first bytes.
        const std::string starts = client::StartWords(row);
        // The words follow from the row's two flags, so a format that gains writing fails here
        // until the manual says "read and written" in place of "read only".
        const std::string told = std::string(row.extension) + " " + row.word + ", " +
                                 (row.reads && row.writes ? "read and written" : row.reads ? "read only" : "written");
        const size_t at = formats.find(told);
        // Has to hold before the item is cut out at this position.
        ASSERT_NE(at, std::string::npos) << formats;
        // Cut at the next .TP, so that a neighbour's words cannot satisfy the check; the last item
        // runs to the end of the section.
        const std::string item = formats.substr(at, formats.find(".TP", at) - at);
        EXPECT_EQ(item.find("first bytes " + starts + "."), starts.empty() ? std::string::npos : item.find("first bytes"))
            << item;
        const std::string extension = row.extension;
        if (row.writes) {
            // Searched in the raw page, as the flattened one has lost the \fB and \fR that show
            // the extension is set in bold.
            EXPECT_NE(page.find("\\fB" + extension + "\\fR"), std::string::npos);
        }
        // The space behind matters: in the list ".pxr, .png, ..." of the same help, a comma
        // follows, so that mention does not count.
        EXPECT_NE(help.find(std::string(" ").append(extension).append(" ")), std::string::npos) << "its help";
    }
    const std::string written = FormatList(FormatUse::written, FormatTerm::name);
    const std::string walked = FormatList(FormatUse::read, FormatTerm::extension);
    // Written out, because the checks below only compare texts with the table. These two lines pin
    // the table itself, and a new format means changing them: .pbm is in the second list only,
    // being read but not written.
    EXPECT_EQ(written, "pxr, png, pam, pgm, ppm, pnm or exr");
    EXPECT_EQ(walked, ".pxr, .png, .pam, .pgm, .ppm, .pnm, .pbm or .exr");
    for (const std::string& text : {manual, help}) {
        EXPECT_NE(text.find("the format to write: " + written), std::string::npos);
        EXPECT_NE(text.find("by its extension: " + walked), std::string::npos);
    }
    const std::string completion = ReadText(PXR_BASH_COMPLETION);
    const std::string variable = "_pxr_formats=\"";
    const size_t at = completion.find(variable);
    // The value is cut out from this position, so a missing variable has to stop the test first.
    ASSERT_NE(at, std::string::npos);
    const std::string offered =
        completion.substr(at + variable.size(), completion.find('"', at + variable.size()) - at - variable.size());
    // Commas and "or" become single spaces: "ppm, pnm or exr" turns into "ppm pnm exr". The order
    // counts here, unlike in the comparison of options, so the script has to list the formats as
    // the table does.
    EXPECT_EQ(offered, std::regex_replace(written, std::regex(",? or |, "), " "));
}

}  // namespace
}  // namespace pxr::clitest
