// pxr on many files at once: each file converted or checked on one of N
// workers, a failure said on its own line while the others go on, one
// summary, Ctrl-C stopping every worker with nothing partial left, and one
// progress bar for the batch that fits the terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "ChildProcess.h"
#include "CliFixture.h"
#include "Sanitizers.h"

namespace pxr::clitest {
namespace {

// Files of every kind, the third one damaged; each with the picture it holds.
struct BatchFiles {
    std::vector<std::string> names;
    std::map<std::string, Pixels> pictures;  // by stem
    std::string damaged;
};

class Batch : public Cli {
protected:
    BatchFiles MakeFiles() {
        BatchFiles files;
        const auto add = [&](const std::string& name, const Pixels& picture) {
            files.names.push_back(P(name));
            files.pictures[name.substr(0, name.find('.'))] = picture;
        };
        const tk::Picture tiled = tk::MakeTestPicture(70, 40, 4, true, 3);
        tk::EncodeOptions small;
        small.tileWidth = 16;
        small.tileHeight = 16;
        WritePixar("tiled.pxr", tiled, small);
        add("tiled.pxr", FromReference(tiled));
        const Pixels rgb = Noise(33, 21, 3, 1), gray = Noise(17, 9, 1, 2), rgba = Noise(25, 25, 4, 4);
        WriteFile(P("rgb.pam"), MakePam(rgb));
        add("rgb.pam", rgb);
        // In the middle: a Pixar file cut short.
        const tk::Bytes whole = tk::EncodePicture(tk::MakeTestPicture(40, 30, 3, false, 2)).bytes;
        WriteFile(P("cut.pxr"), tk::Bytes(whole.begin(), whole.begin() + 1500));
        files.names.push_back(P("cut.pxr"));
        files.damaged = P("cut.pxr");
        WriteFile(P("gray.pgm"), MakeNetpbm('5', 17, 9, 1, 255, std::vector<uint16_t>(gray.samples.begin(), gray.samples.end())));
        add("gray.pgm", gray);
        WriteFile(P("rgba.pam"), MakePam(rgba));
        Convert("rgba.pam", "alpha.png");
        add("alpha.png", rgba);
        const tk::Picture plain = tk::MakeTestPicture(31, 7, 1, false, 5);
        WritePixar("plain.pxr", plain);
        add("plain.pxr", FromReference(plain));
        return files;
    }

    // Whole files only: each output the picture, nothing half-made beside.
    void ExpectOutputs(const BatchFiles& files, const std::string& dir, const std::string& format) {
        for (const auto& [stem, picture] : files.pictures) {
            SCOPED_TRACE(stem);
            const std::string out = dir + "/" + stem + "." + format;
            if (format != "pam") {
                Convert(out, "back.pam");
                EXPECT_EQ(ReadPam("back.pam"), picture);
            } else {
                EXPECT_EQ(ParseNetpbm(ReadFile(out)), picture);
            }
        }
        EXPECT_FALSE(fs::exists(dir + "/cut." + format));
        EXPECT_TRUE(NoTemporaryFiles());
    }
};

TEST_F(Batch, ConvertsTheOthersAndSaysTheDamagedOne) {
    const BatchFiles files = MakeFiles();
    struct Case {
        std::vector<std::string> options;
        std::string dir;  // where the outputs go, below ours; empty: beside the inputs
        std::string format;
    };
    // Beside the inputs rgb.pam would be written over itself: it is left
    // as it is, refused. To Pixar, Pixar files are read and saved by two
    // threads each.
    const Case cases[] = {{{"-j", "1"}, "", "pam"},
                          {{"-j", "4"}, "", "pam"},
                          {{"-j", "3", "-o", P("out/sub")}, "out/sub", "pxr"},
                          {{"--output-dir", P("elsewhere")}, "elsewhere", "png"}};
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& o : c.options) joined += o + " ";
        SCOPED_TRACE(joined + c.format);
        // --depth 8: the 12-bit inputs narrowed as the reference decode has them.
        std::vector<std::string> args = {"convert", "--depth", "8", "--to", c.format};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), files.names.begin(), files.names.end());
        const RunResult r = RunPxr(args);
        EXPECT_EQ(r.status, 1);
        std::vector<std::string> lines = Lines(r.err);
        // tiled.pxr's 12-bit samples are narrowed, said once, whenever it is
        // done, and what that clips is counted.
        const std::string tiled = "pxr: " + (c.dir.empty() ? dir_.string() : P(c.dir)) + "/tiled." + c.format + ": ";
        const auto noted = std::find(lines.begin(), lines.end(),
                                     tiled + "the 12-bit samples of " + P("tiled.pxr") + " are narrowed to 8 bits");
        ASSERT_NE(noted, lines.end()) << r.err;
        lines.erase(noted);
        const auto counted = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.rfind(tiled, 0) == 0 && line.find(" are clipped (") != std::string::npos;
        });
        ASSERT_NE(counted, lines.end()) << r.err;
        lines.erase(counted);
        const bool overItself = c.dir.empty() && c.format == "pam";
        ASSERT_EQ(lines.size(), overItself ? 3u : 2u) << r.err;
        if (overItself) {
            const std::string refused = "pxr: " + P("rgb.pam") + ": is the input " + P("rgb.pam") + " itself";
            const auto at = std::find_if(lines.begin(), lines.end(),
                                         [&](const std::string& line) { return line.rfind(refused, 0) == 0; });
            ASSERT_NE(at, lines.end()) << r.err;
            lines.erase(at);
        }
        EXPECT_EQ(lines[0].rfind("pxr: " + files.damaged + ": ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find("(error -39)"), std::string::npos) << lines[0];
        EXPECT_EQ(lines[1], overItself ? "4 converted, 2 failed" : "5 converted, 1 failed");
        EXPECT_EQ(r.out, "");
        ExpectOutputs(files, c.dir.empty() ? dir_.string() : P(c.dir), c.format);
    }
    // Quiet: the failure still, no summary.
    const RunResult quiet = RunPxr({"convert", "-q", "--to", "pam", "-o", P("q"), files.damaged, files.names[0]});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(Lines(quiet.err).size(), 1u) << quiet.err;
    EXPECT_EQ(Listing(P("q")), std::set<std::string>{"tiled.pam"});
}

// Batches that fit archives: -r walks directories and mirrors the tree
// under -o DIR, --files-from takes names by line or NUL, -n converts only
// what is missing and says how many it left.
TEST_F(Batch, TreesListsAndNoClobber) {
    const Pixels picture = Noise(6, 5, 3, 9);
    for (const char* dir : {"tree/a/b", "tree/c", "tree/empty"}) fs::create_directories(P(dir));
    WriteFile(P("tree/top.pam"), MakePam(picture));
    Convert("tree/top.pam", "tree/a/one.PXR");
    Convert("tree/top.pam", "tree/a/b/two.png");
    Convert("tree/top.pam", "tree/c/three.EXR");  // every format read is walked
    WriteFile(P("tree/c/notes.txt"), {'h', 'i', '\n'});
    const std::set<std::string> mirrored = {"top.pxr", "a", "a/one.pxr", "a/b", "a/b/two.pxr", "c", "c/three.pxr"};
    const auto tree = [&](const std::string& root) {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(P(root)))
            names.insert(entry.path().lexically_relative(P(root)).generic_string());
        return names;
    };
    RunResult r = RunPxr({"convert", "-r", "--to", "pxr", "-o", P("out"), P("tree")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "pxr: " + P("out/c/three.pxr") + ": the 32-bit samples of " + P("tree/c/three.EXR") +
                         " are narrowed to 12 bits\n4 converted, 0 failed\n");
    EXPECT_EQ(tree("out"), mirrored);
    Convert("out/a/b/two.pxr", "back.pam");
    EXPECT_EQ(ReadPam("back.pam"), picture);

    // -n: only what is missing; an existing target keeps its bytes.
    fs::remove(P("out/a/one.pxr"));
    WriteFile(P("out/top.pxr"), {'o', 'l', 'd'});
    r = RunPxr({"convert", "-r", "-n", "--to", "pxr", "-o", P("out"), P("tree")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "1 converted, 0 failed, 3 skipped (already there)\n");
    EXPECT_EQ(tree("out"), mirrored);
    EXPECT_EQ(ReadFile(P("out/top.pxr")), (Bytes{'o', 'l', 'd'}));
    // IN OUT too, silently, as cp -n.
    r = RunPxr({"convert", "-n", P("tree/top.pam"), P("out/top.pxr")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(P("out/top.pxr")), (Bytes{'o', 'l', 'd'}));

    // --files-from a file, one a line, or NUL-separated from standard input;
    // empty names are left out, and check reads lists too.
    WriteFile(P("list"), {});
    const std::string lines = P("tree/top.pam") + "\n\n" + P("tree/a/b/two.png") + "\n";
    WriteFile(P("list"), Bytes(lines.begin(), lines.end()));
    r = RunPxr({"convert", "--files-from", P("list"), "--to", "ppm", "-o", P("flat")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Listing(P("flat")), (std::set<std::string>{"top.ppm", "two.ppm"}));
    const std::string nul = P("tree/a/one.PXR") + std::string(1, '\0') + P("tree/c/notes.txt") + std::string(1, '\0');
    RunOptions piped;
    piped.input = Bytes(nul.begin(), nul.end());
    r = RunPxr({"check", "-0", "--files-from", "-"}, piped);
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> verdicts = Lines(r.out);
    ASSERT_EQ(verdicts.size(), 2u) << r.out;
    EXPECT_EQ(verdicts[0], P("tree/a/one.PXR") + ": ok");
    EXPECT_EQ(verdicts[1].rfind(P("tree/c/notes.txt") + ": FAILED: ", 0), 0u) << verdicts[1];
    // check -r takes the picture files only; a list that is not there fails.
    r = RunPxr({"check", "-r", P("tree")});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Lines(r.out).size(), 4u) << r.out;
    r = RunPxr({"convert", "--files-from", P("nolist"), "--to", "png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pxr: " + P("nolist") + ": cannot open the list of files: no such file or directory\n");
    EXPECT_EQ(RunPxr({"convert", "-r", P("tree"), P("x.png")}).status, 2) << "-r needs --to";
}

// --files-from, line by line as the batch takes them: a name holding a NUL
// byte is no file (the shorter name before it is never checked), a list
// written with CR LF reads as one with LF, a listed file that is missing
// fails alone; a list that cannot be opened is named as the list.
TEST_F(Batch, ListedNamesAreTakenOneLineAtATime) {
    WritePixar("a.pxr", tk::MakeTestPicture(5, 4, 3, false, 1));
    WritePixar("b", tk::MakeTestPicture(5, 4, 1, false, 2));  // what a name cut at its NUL would be
    WritePixar("x\ny.pxr", tk::MakeTestPicture(3, 3, 2, false, 3));
    fs::create_directory(P("folder"));
    const std::string a = P("a.pxr"), nul(1, '\0');
    struct Case {
        const char* what;
        std::vector<std::string> args;  // besides "check --files-from LIST"
        std::string list;               // written to LIST; none when empty and the path is given
        std::string listPath;           // LIST, when not the file written
        int status;
        std::string out, err;
    };
    const std::string list = P("list");
    const Case cases[] = {
        {"a NUL in a line", {}, a + "\n" + P("b") + nul + "c.pxr\n", "", 1,
         a + ": ok\n" + P("b") + "\\x00c.pxr: FAILED: the name holds a NUL byte, which no file name can (line 2 of " +
             list + ")\n",
         ""},
        {"CR LF", {}, a + "\r\n\r\n" + a + "\r\n", "", 0, a + ": ok\n" + a + ": ok\n", ""},
        {"a missing file", {}, P("missing.pxr") + "\n" + a, "", 1,
         P("missing.pxr") + ": FAILED: no such file\n" + a + ": ok\n", ""},
        {"NUL-separated, a newline in a name", {"-0"}, P("x\ny.pxr") + nul + a + nul, "", 0,
         P("x\ny.pxr").substr(0, P("").size()) + "x\\ny.pxr: ok\n" + a + ": ok\n", ""},
        {"standard input in a list", {}, "-\n" + a + "\n", "", 1,
         "standard input: FAILED: standard input is named on the command line, not in a list (line 1 of " + list +
             ")\n" + a + ": ok\n",
         ""},
        {"no list", {}, "", P("nolist"), 1, "",
         "pxr: " + P("nolist") + ": cannot open the list of files: no such file or directory\n"},
        {"a directory for a list", {}, "", P("folder"), 1, "",
         "pxr: " + P("folder") + ": cannot open the list of files: is a directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.listPath.empty()) WriteFile(list, Bytes(c.list.begin(), c.list.end()));
        std::vector<std::string> args = {"check", "--files-from", c.listPath.empty() ? list : c.listPath};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = RunPxr(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
    }
}

// Walks: a subdirectory that cannot be read is named and failed while the
// rest converts; -o DIR inside the tree walked is never walked, so runs
// again and again write no out/out; a missing input takes no target, so
// the file that names it too is converted.
TEST_F(Batch, WalksNameWhatTheyCannotReadAndLeaveTheirOutputOut) {
    // pxr runs as an ordinary user here, for whom the modes below bind.
    fs::permissions(dir_, fs::perms::all);
    RunOptions user;
    user.unprivileged = true;
    const Pixels picture = Noise(6, 5, 3, 9);
    for (const char* d : {"tree/a", "tree/locked", "tree/z"}) fs::create_directories(P(d));
    for (const char* f : {"tree/top.pam", "tree/a/one.pam", "tree/locked/hidden.pam", "tree/z/last.pam"})
        WriteFile(P(f), MakePam(picture));
    for (const char* d : {"tree", "tree/a", "tree/z"}) fs::permissions(P(d), fs::perms::all);
    fs::permissions(P("tree/locked"), fs::perms::none);

    RunResult r = RunPxr({"convert", "-r", "--to", "ppm", "-o", P("out"), P("tree")}, user);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pxr: " + P("tree/locked") + ": cannot read the directory: permission denied\n3 converted, 1 failed\n");
    EXPECT_EQ(Listing(P("out")), (std::set<std::string>{"top.ppm", "a", "z"}));
    r = RunPxr({"check", "-r", P("tree")}, user);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, P("tree/a/one.pam") + ": ok\n" + P("tree/locked") +
                         ": FAILED: cannot read the directory: permission denied\n" + P("tree/top.pam") + ": ok\n" +
                         P("tree/z/last.pam") + ": ok\n");
    fs::permissions(P("tree/locked"), fs::perms::all);

    // -o inside the tree, three times over: the same three files each time.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        r = RunPxr({"convert", "-r", "--to", "pam", "-o", P("tree/out"), P("tree")});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "4 converted, 0 failed\n");
        EXPECT_FALSE(fs::exists(P("tree/out/out")));
    }
    EXPECT_EQ(Listing(P("tree/out")), (std::set<std::string>{"top.pam", "a", "locked", "z"}));

    // A missing input and a file with its stem: the file's target is its own.
    r = RunPxr({"convert", "--to", "ppm", "-o", P("o2"), P("gone/top.png"), P("tree/top.pam")});
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_EQ(lines[0], "pxr: " + P("gone/top.png") + ": no such file");
    EXPECT_EQ(lines[1], "1 converted, 1 failed");
    EXPECT_EQ(ParseNetpbm(ReadFile(P("o2/top.ppm"))), picture);
}

// Where a batch puts each file, for names of every kind: a dotted stem, a
// name that only starts with a dot, no extension, bytes that are not
// UTF-8; beside the file, under -o DIR (with its slash or without), and
// mirrored from a walk, which takes picture files by their extension.
TEST_F(Batch, TargetsAreTheStemsWithTheFormatsExtension) {
    const Bytes pam = MakePam(Noise(3, 2, 3, 1));
    const std::string odd = "\xff\xfe odd";
    fs::create_directories(P("in/" + odd + ".d/deeper"));
    const std::vector<std::string> inputs = {"in/a.b.pam", "in/.hidden", "in/plain", "in/" + odd + ".PAM",
                                             "in/" + odd + ".d/deeper/x.pam"};
    for (const std::string& name : inputs) WriteFile(P(name), pam);
    struct Case {
        std::vector<std::string> args;
        std::set<std::string> made;
    };
    const Case cases[] = {
        {{"--to", "png", P(inputs[0]), P(inputs[1]), P(inputs[2]), P(inputs[3])},
         {"in/a.b.png", "in/.hidden.png", "in/plain.png", "in/" + odd + ".png"}},
        {{"--to", "ppm", "-o", P("out"), P(inputs[0]), P(inputs[4])}, {"out/a.b.ppm", "out/x.ppm"}},
        {{"--to", "ppm", "-o", P("out") + "/", P(inputs[2])}, {"out/plain.ppm"}},
        {{"-r", "--to", "pgm", "-o", P("out"), P("in")},
         {"out/a.b.pgm", "out/" + odd + ".pgm", "out/" + odd + ".d/deeper/x.pgm"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = RunPxr(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, std::to_string(c.made.size()) + " converted, 0 failed\n");
        std::set<std::string> made;
        for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
            const std::string name = entry.path().lexically_relative(dir_).string();
            if (entry.is_regular_file() && std::find(inputs.begin(), inputs.end(), name) == inputs.end())
                made.insert(name);
        }
        EXPECT_EQ(made, c.made);
        for (const std::string& name : made) fs::remove(P(name));
    }
}

TEST_F(Batch, TwoFilesForOneTargetAreRefusedNotRaced) {
    const Pixels picture = Noise(9, 9, 3, 3);
    WriteFile(P("a.pam"), MakePam(picture));
    Convert("a.pam", "a.png");
    fs::create_directory(P("d"));
    WriteFile(P("d/a.ppm"), MakePam(Noise(4, 4, 3, 1)));
    const RunResult r = RunPxr({"convert", "--to", "pam", "-o", P("out"), P("a.pam"), P("./a.png"), P("d/a.ppm")});
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 3u) << r.err;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(lines[static_cast<size_t>(i)].rfind("pxr: " + P("out") + "/a.pam: would be written twice, from " + P("a.pam"), 0), 0u)
            << lines[static_cast<size_t>(i)];
    }
    EXPECT_EQ(lines[2], "1 converted, 2 failed");
    EXPECT_EQ(ParseNetpbm(ReadFile(P("out/a.pam"))), picture);
}

// Targets are one when the system says so, however they are spelled: an
// absolute path, "..", a linked directory.
TEST_F(Batch, OneTargetHoweverItIsNamed) {
    const Pixels picture = Noise(9, 9, 3, 3);
    fs::create_directory(P("d"));
    WriteFile(P("d/a.pam"), MakePam(picture));
    Convert("d/a.pam", "d/a.pxr");
    Convert("d/a.pam", "d/a.png");
    fs::create_directory_symlink(P("d"), P("link"));
    const std::string second[] = {P("d/a.png"), "../" + dir_.filename().string() + "/d/a.png", "link/a.png",
                                  "./d/../link/a.png"};
    for (const bool existing : {false, true}) {
        for (const std::string& other : second) {
            SCOPED_TRACE(other + (existing ? ", the target there" : ""));
            if (existing) WriteFile(P("d/a.ppm"), {'o', 'l', 'd'});
            RunOptions options;
            options.workingDirectory = dir_.string();
            const RunResult r = RunPxr({"convert", "--to", "ppm", "-j", "2", "d/a.pxr", other}, options);
            EXPECT_EQ(r.status, 1);
            const std::vector<std::string> lines = Lines(r.err);
            ASSERT_EQ(lines.size(), 2u) << r.err;
            EXPECT_NE(lines[0].find(": would be written twice, from d/a.pxr and from " + other), std::string::npos)
                << lines[0];
            EXPECT_EQ(lines[1], "1 converted, 1 failed");
            EXPECT_EQ(ParseNetpbm(ReadFile(P("d/a.ppm"))), picture);
            fs::remove(P("d/a.ppm"));
        }
    }
}

// A file that the batch cannot hold - a plain header claiming 2^31 - 1
// columns, a row too wide for the memory there is - fails on its own line,
// named, and the others are converted: no exception ends the batch.
TEST_F(Batch, AFileThatCannotBeHeldFailsAloneAndTheOthersGoOn) {
    const tk::Picture good = tk::MakeTestPicture(20, 10, 3, false, 4);
    WritePixar("good.pxr", good);
    WriteFile(P("a.ppm"), {'P', '3', '\n', '2', '1', '4', '7', '4', '8', '3', '6', '4', '7', ' ', '1', '\n',
                           '2', '5', '5', '\n', '1', ' ', '2', ' ', '3', ' ', '4', ' ', '5', ' ', '6', '\n'});
    struct Case {
        const char* file;
        const char* fragment;
    };
    std::vector<Case> cases = {{"a.ppm", "the file ends inside the pixel data (row 1 of 1)"}};
#if !defined(PXR_UNDER_ASAN) && !defined(PXR_UNDER_TSAN)
    // 400 million gray columns, all there (a sparse file): a row wider
    // than pxr holds, refused before anything is taken for it, where the
    // memory is limited to 1 GiB. The sanitizers cannot run in so little
    // address space.
    const std::string header = "P5\n400000000 1\n255\n";
    WriteFile(P("wide.pgm"), Bytes(header.begin(), header.end()));
    fs::resize_file(P("wide.pgm"), header.size() + 400000000);
    cases.push_back({"wide.pgm", "a row of 400000000 pixels takes 400000000 bytes; pxr reads rows of at most 4 MiB"});
#endif
    for (const Case& c : cases) {
        for (const char* jobs : {"1", "2"}) {
            SCOPED_TRACE(std::string(c.file) + ", -j " + jobs);
            RunOptions options;
#if !defined(PXR_UNDER_ASAN) && !defined(PXR_UNDER_TSAN)
            options.memoryLimit = int64_t{1} << 30;
#endif
            const RunResult r = RunPxr({"convert", "--to", "ppm", "-j", jobs, "-o", P("out"), P(c.file), P("good.pxr")},
                                       options);
            EXPECT_EQ(r.status, 1);
            const std::vector<std::string> lines = Lines(r.err);
            ASSERT_EQ(lines.size(), 2u) << r.err;
            EXPECT_EQ(lines[0], "pxr: " + P(c.file) + ": " + c.fragment);
            EXPECT_EQ(lines[1], "1 converted, 1 failed");
            EXPECT_EQ(Listing(P("out")), std::set<std::string>{"good.ppm"});
            fs::remove_all(P("out"));
        }
    }
}

// With few descriptors and many workers, files wait for one to be free
// rather than fail for want of the others' (Pixar both ways: the plug-in
// opens its file through the file library).
TEST_F(Batch, WorkersWaitForADescriptorRatherThanFail) {
#ifdef PXR_UNDER_ASAN
    // The sanitizers' runtime tests memory through a pipe of its own: with
    // no descriptor left it takes good objects for bad ones.
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
    std::vector<std::string> pixar, pam;
    for (int i = 0; i < 24; ++i) {
        const std::string name = std::string("f").append(std::to_string(i));
        WritePixar(name + ".pxr", tk::MakeTestPicture(40, 20, 3, false, static_cast<uint32_t>(i)));
        pixar.push_back(P(name + ".pxr"));
        WriteFile(P(name + ".pam"), MakePam(Noise(30, 10, 2, static_cast<uint32_t>(i))));
        pam.push_back(P(name + ".pam"));
    }
    struct Case {
        const std::vector<std::string>& files;
        const char* to;
    };
    for (const Case& c : {Case{pixar, "pam"}, Case{pixar, "pxr"}, Case{pam, "pxr"}}) {
        SCOPED_TRACE(c.files[0] + " to " + c.to);
        RunOptions options;
        options.descriptorLimit = 12;
        std::vector<std::string> args = {"convert", "--to", c.to, "-j", "16", "-o", P("out")};
        args.insert(args.end(), c.files.begin(), c.files.end());
        const RunResult r = RunPxr(args, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "24 converted, 0 failed\n");
        EXPECT_EQ(Listing(P("out")).size(), 24u);
        fs::remove_all(P("out"));
    }
}

// Ctrl-C amid a batch stops every worker, and what is there is whole. Three
// of the four workers are held at targets that are FIFOs nobody reads
// (their open waits for a reader); the fourth converts the other files,
// and the signal comes once it has finished one, likely in the middle of
// the next. The signal lands on one thread; the workers waiting in the
// kernel at their FIFOs must be stopped by it all the same.
TEST_F(Batch, CtrlCStopsEveryWorkerAndLeavesOnlyWholeFiles) {
    const tk::Picture picture = tk::MakeTestPicture(512, 512, 3, false, 6);
    std::vector<std::string> names;
    for (int i = 0; i < 16; ++i) {
        names.push_back(P("in" + std::to_string(i) + ".pxr"));
        WritePixar("in" + std::to_string(i) + ".pxr", picture);
    }
    const std::set<std::string> fifos = {"in1.png", "in2.png", "in3.png"};
    for (const bool namedTemporaries : {false, true}) {
        SCOPED_TRACE(namedTemporaries ? "named temporary files" : "unnamed temporary files");
        const std::string out = namedTemporaries ? "named" : "unnamed";
        fs::create_directory(P(out));
        for (const std::string& fifo : fifos) ASSERT_EQ(mkfifo(P(out + "/" + fifo).c_str(), 0600), 0);
        std::vector<std::string> argv = {PXR_CLI_PATH, "convert", "-j", "4", "--to", "png", "-o", P(out)};
        argv.insert(argv.end(), names.begin(), names.end());
        Child child(argv, ChildOptions{namedTemporaries ? WithoutUnnamedFiles() : Env{}, {}, {}});
        ASSERT_TRUE(child.WaitInKernel("wait_for_partner", 3)) << "three workers never waited at their FIFOs";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const auto finished = [&] {
            for (const auto& entry : fs::directory_iterator(P(out)))
                if (entry.is_regular_file() && entry.path().extension() == ".png") return true;
            return false;
        };
        while (!finished() && !child.Ended() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(finished()) << "no file was converted";
        child.Signal(SIGINT);
        ASSERT_TRUE(child.WaitUntilTaken(SIGINT));
        // Nobody ever reads the FIFOs: the one Ctrl-C must reach the
        // workers waiting there too.
        const RunResult r = child.Wait();
        EXPECT_EQ(r.status, 130);
        const std::vector<std::string> lines = Lines(r.err);
        ASSERT_EQ(lines.size(), 2u) << r.err;
        EXPECT_EQ(lines[0], "pxr: cancelled");
        EXPECT_NE(lines[1].find(" converted, 0 failed, "), std::string::npos) << lines[1];
        EXPECT_NE(lines[1].find(" not converted"), std::string::npos) << lines[1];
        // What is there is whole, and is all that is there; the FIFOs stay.
        size_t done = 0;
        for (const auto& entry : fs::directory_iterator(P(out))) {
            const std::string name = entry.path().filename().string();
            SCOPED_TRACE(name);
            if (fifos.count(name) != 0) {
                EXPECT_TRUE(entry.is_fifo());
                continue;
            }
            ASSERT_EQ(entry.path().extension(), ".png");
            EXPECT_EQ(ReadPngFile(entry.path()).pixels, FromReference(picture));
            ++done;
        }
        EXPECT_GE(done, 1u);
        EXPECT_LE(done, names.size() - fifos.size());
        EXPECT_EQ(lines[1].rfind(std::to_string(done) + " converted", 0), 0u) << lines[1];
    }
}

TEST_F(Batch, CheckSaysEachFileInTheOrderGiven) {
    const BatchFiles files = MakeFiles();
    std::vector<std::string> args = {"check", "-j", "4"};
    args.insert(args.end(), files.names.begin(), files.names.end());
    args.push_back(P("missing.png"));
    const RunResult r = RunPxr(args);
    EXPECT_EQ(r.status, 1);
    // Every verdict on stdout, as sha256sum -c gives them; the summary on stderr.
    const std::vector<std::string> verdicts = Lines(r.out);
    ASSERT_EQ(verdicts.size(), files.names.size() + 1) << r.out;
    std::vector<std::string> failures;
    for (size_t i = 0; i < files.names.size(); ++i) {
        const std::string& name = files.names[i];
        if (name == P("tiled.pxr")) {
            // Its words above 4095 are told.
            EXPECT_EQ(verdicts[i].rfind(name + ": ok (", 0), 0u) << verdicts[i];
            EXPECT_NE(verdicts[i].find(" words above 4095 read as black)"), std::string::npos) << verdicts[i];
        } else if (name != files.damaged) {
            EXPECT_EQ(verdicts[i], name + ": ok");
        } else {
            EXPECT_EQ(verdicts[i].rfind(name + ": FAILED: the file ends early, in rows ", 0), 0u) << verdicts[i];
            EXPECT_EQ(verdicts[i].substr(verdicts[i].size() - 12), " (error -39)") << verdicts[i];
            failures.push_back(verdicts[i]);
        }
    }
    EXPECT_EQ(verdicts.back(), P("missing.png") + ": FAILED: no such file");
    failures.push_back(verdicts.back());
    EXPECT_EQ(r.err, "5 ok, 2 failed\n");
    // Quiet: the failures alone.
    args.insert(args.begin() + 1, "-q");
    const RunResult quiet = RunPxr(args);
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(Lines(quiet.out), failures);
    EXPECT_EQ(quiet.err, "");
    // All whole: exit 0.
    const RunResult whole = RunPxr({"check", files.names[0], files.names[1]});
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.err, "2 ok, 0 failed\n");
}

// Columns a line of the terminal takes (the names here are ASCII but for
// two-byte letters, one column each).
size_t Columns(const std::string& line) {
    size_t columns = 0;
    for (const char c : line)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++columns;
    return columns;
}

// Holds child back until drawn holds for what it wrote to stderr: step lets
// it on by a little (a row into its input, a piece out of its output) and
// says false when there is nothing more to let on; after each step the bar
// has a few milliseconds to show. False when the bar never showed.
bool HoldUntilDrawn(Child& child, const std::function<bool()>& step, const std::function<bool(const std::string&)>& drawn) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!child.WaitForErr(drawn, 5))
        if (!step() || std::chrono::steady_clock::now() >= deadline) return false;
    return true;
}

// A piece (up to 64 KiB) of what the FIFO holds, waiting at most
// milliseconds for it; false once its writer has closed it (or the program
// ended without opening it).
bool ReadPiece(int fifo, const Child& child, int milliseconds) {
    pollfd ready{fifo, POLLIN, 0};
    const int n = poll(&ready, 1, milliseconds);
    if (n == 0) return !child.Ended();
    char buffer[4096];
    ssize_t got = n > 0 ? read(fifo, buffer, sizeof buffer) : -1;
    if (got <= 0) return false;
    for (int more = 1; more < 16 && got > 0; ++more) got = read(fifo, buffer, sizeof buffer);
    return true;
}

TEST_F(Batch, ProgressBarFitsTheTerminal) {
    const tk::Picture picture = tk::MakeTestPicture(40, 12, 3, false, 7);
    const std::string deep = "a-rather-long-directory-name-é/and-another-one-below-it-é";
    fs::create_directories(P(deep));
    std::vector<std::string> names;
    for (int i = 0; i < 4; ++i) {
        names.push_back(P(deep + "/picture-with-a-long-name-" + std::to_string(i) + ".pxr"));
        WriteFile(names.back(), tk::EncodePicture(picture).bytes);
    }
    // Each run is held until its bar is drawn, however long the bar waits
    // before its first drawing: a conversion by the output of the last file,
    // a FIFO the test reads a piece at a time; a check by a picture on
    // standard input, given a row at a time.
    names.push_back(P(deep + "/picture-with-a-long-name-4.pxr"));
    // Pixar files are read band by band and the output is written in
    // large pieces: this one takes several of each.
    WriteFile(names.back(), tk::EncodePicture(tk::MakeTestPicture(2048, 1024, 3, false, 8)).bytes);
    const std::string fifo = P("out/picture-with-a-long-name-4.pam");
    const Bytes pam = MakePam(Noise(1024, 300, 3, 9));
    const size_t rowBytes = 1024 * 3;
    const size_t header = pam.size() - 300 * rowBytes;
    struct Case {
        int columns;
        std::vector<std::string> args;
        std::string shows;  // in some drawing of the bar
    };
    std::vector<std::string> batch = {"convert", "-j", "2", "--to", "pam", "-o", P("out")};
    batch.insert(batch.end(), names.begin(), names.end());
    const std::vector<Case> bars = {
        {100, batch, "converting "},
        {40, batch, "] "},
        {12, batch, "%"},
        {30, {"convert", names[4], fifo}, "] "},
        {60, {"check", "-j", "3", names[0], names[1], names[2], names[3], "-"}, "checking "},
    };
    const auto drawn = [](const std::string& err) { return err.find('%') != std::string::npos; };
    for (const Case& c : bars) {
        SCOPED_TRACE(std::to_string(c.columns) + " columns: " + c.args[0]);
        const bool heldInput = c.args.back() == "-";
        int out = -1;
        if (!heldInput) {
            fs::create_directory(P("out"));
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            // Open before pxr is, so that neither side waits for the other.
            out = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(out, 0);
            fcntl(out, F_SETPIPE_SZ, 4096);
        }
        std::vector<std::string> argv{PXR_CLI_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildOptions options;
        options.terminalColumns = c.columns;
        options.heldInput = heldInput;
        Child child(argv, options);
        size_t sent = 0;
        if (heldInput) {
            ASSERT_TRUE(child.Write(Bytes(pam.begin(), pam.begin() + static_cast<ptrdiff_t>(header))));
            sent = header;
            EXPECT_TRUE(HoldUntilDrawn(child, [&] {
                if (sent >= pam.size()) return false;
                const auto from = pam.begin() + static_cast<ptrdiff_t>(sent);
                sent += rowBytes;
                return child.Write(Bytes(from, from + static_cast<ptrdiff_t>(rowBytes)));
            }, drawn)) << "no bar while pxr waited for its input";
            EXPECT_TRUE(child.Write(Bytes(pam.begin() + static_cast<ptrdiff_t>(std::min(sent, pam.size())), pam.end())));
            child.CloseInput();
        } else {
            EXPECT_TRUE(HoldUntilDrawn(child, [&] { return ReadPiece(out, child, 0); }, drawn))
                << "no bar while pxr waited to write its output";
            while (ReadPiece(out, child, 100)) {}
            close(out);
        }
        const RunResult r = child.Wait();
        EXPECT_EQ(r.status, 0) << r.err;
        bool shown = false;
        size_t bars = 0;
        // Every piece between carriage returns and newlines is one state of
        // the line: none reaches the last column.
        std::string piece;
        for (const char ch : r.err + "\n") {
            if (ch != '\r' && ch != '\n') {
                piece += ch;
                continue;
            }
            if (piece.find_first_not_of(' ') != std::string::npos && piece.find('[') != std::string::npos) ++bars;
            if (piece.find("%") != std::string::npos) {
                EXPECT_LT(Columns(piece), static_cast<size_t>(c.columns)) << "\"" << piece << "\"";
                shown = shown || piece.find(c.shows) != std::string::npos;
            }
            piece.clear();
        }
        EXPECT_TRUE(shown) << "no bar showing \"" << c.shows << "\" in:\n" << r.err;
        if (c.columns >= 30) {
            EXPECT_GT(bars, 0u);
        }
        fs::remove_all(P("out"));
    }
}

}  // namespace
}  // namespace pxr::clitest
