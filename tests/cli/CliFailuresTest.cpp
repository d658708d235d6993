// pxr convert when it must fail: malformed or missing input, outputs that
// cannot be made, pictures too large, Ctrl-C and a full disk, each leaving
// no output behind and an existing target intact.
#include <signal.h>

#include "ChildProcess.h"
#include "CliFixture.h"

namespace pxr::clitest {
namespace {

TEST_F(Cli, MalformedPixarInputFailsWithOneLineAndNoOutput) {
    const tk::Picture picture = tk::MakeTestPicture(40, 30, 3, false, 2);
    tk::EncodeOptions plain;
    plain.encoded = false;
    const tk::Bytes good = tk::EncodePicture(picture, plain).bytes;

    struct Case {
        const char* name;
        tk::Bytes file;
        int code;
    };
    std::vector<Case> cases;
    {
        tk::Bytes f = good;
        f[0] = 0x81;
        cases.push_back({"bad magic", f, -30501});
    }
    cases.push_back({"truncated data", tk::Bytes(good.begin(), good.begin() + 1024 + 40 * 3 * 12 + 7), -39});
    cases.push_back({"shorter than a header", tk::Bytes(good.begin(), good.begin() + pixarTileTableOffset - 1), -30501});
    {
        tk::Bytes f = good;
        tk::SetTileEntry(f, 0, static_cast<uint32_t>(f.size() + 1));
        cases.push_back({"tile offset past the end", f, -30501});
    }
    {
        tk::Header h;
        h.height = 2, h.width = 2, h.tileHeight = 2, h.tileWidth = 2;
        h.channelMask = 8, h.storage = 0, h.blockSize = 1024;
        tk::Bytes f = tk::HeaderFile(h, 1024);
        tk::SetTileEntry(f, 0, 1024);
        tk::PacketWriter(f, 1, false, 1024).Header(9, 1).Byte(1).Byte(2);
        f.resize(2048, 0);
        cases.push_back({"unknown packet type", f, -30501});
    }
    {
        tk::Bytes f = good;
        tk::Put16(f, pixarStorageOffset, 4);
        cases.push_back({"storage above 3", f, -30501});
    }
    for (const Case& c : cases) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (existing ? ", output exists" : ""));
            WriteFile(P("bad.pxr"), c.file);
            if (existing) WriteFile(P("out.png"), {'k', 'e', 'e', 'p'});
            const RunResult r = RunPxr({"convert", P("bad.pxr"), P("out.png")});
            ExpectFailure(r, 1, P("bad.pxr"), "(error " + std::to_string(c.code) + ")");
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);
            if (existing) EXPECT_EQ(ReadFile(P("out.png")), (Bytes{'k', 'e', 'e', 'p'}));
            else EXPECT_FALSE(fs::exists(P("out.png")));
            fs::remove(P("out.png"));
        }
    }
    // pxr info says what the refused header holds.
    ExpectDescribedFailure(RunPxr({"info", P("bad.pxr")}), P("bad.pxr"), "(error -30501)",
                           "  header:      40 x 30 pixels, tiles 40 x 30, channel mask 14, storage 4, block size");
}

// A refused header is told by the word that is wrong, as the file stores it,
// with the plug-in's code; convert, check and info say it alike.
TEST_F(Cli, RefusedHeadersNameTheWordThatIsWrong) {
    const tk::Picture picture = tk::MakeTestPicture(40, 30, 3, false, 2);
    const tk::Bytes good = tk::EncodePicture(picture).bytes;  // packet-encoded
    struct Case {
        uint32_t offset;  // of the word changed; 0: the file cut to `value` bytes
        uint16_t value;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {pixarStorageOffset, 4, "storage is 4; 0 to 3 are defined"},
        {pixarStorageOffset, 65535, "storage is 65535; 0 to 3 are defined"},
        {pixarChannelMaskOffset, 0x30, "channel mask is 48; none of its low four bits (8, 4, 2, 1) marks a channel"},
        {pixarTileHeightOffset, 0, "tile height is 0; 1 to the picture's height (30) are allowed"},
        {pixarTileHeightOffset, 31, "tile height is 31; 1 to the picture's height (30) are allowed"},
        {pixarTileWidthOffset, 0, "tile width is 0; 1 to the picture's width (40) are allowed"},
        {pixarBlockSizeOffset, 0, "block size is 0; packet-encoded data (storage 0) needs 1 to 65535"},
        {pixarHeightOffset, 0, "the picture is 40 x 0 pixels; the Pixar plug-in takes 1 to 32767 rows and columns"},
        {0, 300, "the file is 300 bytes long, shorter than a Pixar header (512 bytes before the tile table)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        tk::Bytes f = good;
        if (c.offset == 0) f.resize(c.value);
        else tk::Put16(f, c.offset, c.value);
        WriteFile(P("bad.pxr"), f);
        const std::string said = c.reason + " (error -30501)";
        ExpectFailure(RunPxr({"convert", P("bad.pxr"), P("out.png")}), 1, P("bad.pxr"), said);
        const RunResult check = RunPxr({"check", P("bad.pxr")});
        EXPECT_EQ(check.out, P("bad.pxr") + ": FAILED: " + said + "\n");
        const RunResult info = RunPxr({"info", P("bad.pxr")});
        EXPECT_EQ(info.err, "pxr: " + P("bad.pxr") + ": " + said + "\n");
    }
    // A tile table pointing past the file is said so, where in the picture kept.
    tk::EncodeOptions tiled;
    tiled.tileWidth = 10;
    tiled.tileHeight = 10;
    const tk::Bytes table = tk::EncodePicture(picture, tiled).bytes;  // 4 x 3 tiles
    tk::Bytes past = table;
    tk::SetTileEntry(past, 5, static_cast<uint32_t>(table.size() + 7));
    const tk::Bytes cut(table.begin(), table.begin() + PixarTileEntryOffset(7) + 3);
    const std::vector<std::pair<tk::Bytes, std::string>> tables = {
        {past, "the tile table places 1 tile at or past the end of the file, in rows 10-19 of tile column 2 (error -30501)"},
        {cut, "the file ends inside its tile table: 7 of 12 entries are inside it, in rows "},
    };
    for (const auto& [bytes, said] : tables) {
        SCOPED_TRACE(said);
        WriteFile(P("bad.pxr"), bytes);
        const RunResult check = RunPxr({"check", P("bad.pxr")});
        EXPECT_EQ(check.out.rfind(P("bad.pxr") + ": FAILED: " + said, 0), 0u) << check.out;
    }

    // A plain file's block size is never used: 0 passes.
    tk::EncodeOptions plain;
    plain.encoded = false;
    tk::Bytes f = tk::EncodePicture(picture, plain).bytes;
    tk::Put16(f, pixarBlockSizeOffset, 0);
    WriteFile(P("plain.pxr"), f);
    EXPECT_EQ(RunPxr({"check", P("plain.pxr")}).status, 0);
}

TEST_F(Cli, InputsThatAreNoPicturesAreNamed) {
    fs::create_directory(P("folder.pam"));
    WriteFile(P("empty.pam"), {});
    WriteFile(P("empty.pxr"), {});
    struct Case {
        std::vector<std::string> args;
        std::string file;
        const char* fragment;
    };
    const std::vector<Case> cases = {
        {{"convert", P("missing.pam"), P("out.pxr")}, P("missing.pam"), "no such file"},
        {{"convert", P("missing.pxr"), P("out.pam")}, P("missing.pxr"), "no such file"},
        {{"convert", P("folder.pam"), P("out.pxr")}, P("folder.pam"), "is a directory"},
        {{"convert", P("empty.pam"), P("out.pxr")}, P("empty.pam"), "the file is empty"},
        {{"convert", P("empty.pxr"), P("out.pam")}, P("empty.pxr"), "the file is empty"},
        {{"info", P("empty.pxr")}, P("empty.pxr"), "the file is empty"},
        {{"info", P("missing.pxr")}, P("missing.pxr"), "no such file"},
        {{"convert", P("empty.pam"), P("nowhere/out.pxr")}, P("empty.pam"), "the file is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        ExpectFailure(RunPxr(c.args), 1, c.file, c.fragment);
        EXPECT_FALSE(fs::exists(P("out.pxr")) || fs::exists(P("out.pam")));
    }
}

TEST_F(Cli, UnreadableInputAndUnwritableDirectoryAreReported) {
    // pxr runs as an ordinary user here, for whom the modes below bind.
    fs::permissions(dir_, fs::perms::all);
    RunOptions user;
    user.unprivileged = true;
    WriteFile(P("locked.pam"), MakePam(Noise(2, 2, 1, 1)));
    WriteFile(P("locked.pxr"), tk::EncodePicture(tk::MakeTestPicture(2, 2, 1, false)).bytes);
    fs::permissions(P("locked.pam"), fs::perms::none);
    fs::permissions(P("locked.pxr"), fs::perms::none);
    for (const char* in : {"locked.pam", "locked.pxr"})
        ExpectFailure(RunPxr({"convert", P(in), P("out.png")}, user), 1, P(in), "permission denied");
    WriteFile(P("a.pam"), MakePam(Noise(2, 2, 1, 1)));
    fs::permissions(P("a.pam"), fs::perms::all);
    fs::create_directory(P("ro"));
    fs::permissions(P("ro"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    for (const char* out : {"ro/out.pxr", "ro/out.pam"}) {
        ExpectFailure(RunPxr({"convert", P("a.pam"), P(out)}, user), 1, P(out),
                      "cannot create a file in " + P("ro") + ": permission denied");
        EXPECT_TRUE(fs::is_empty(P("ro")));
    }
}

TEST_F(Cli, OutputsThatCannotBeCreatedAreReported) {
    WriteFile(P("a.pam"), MakePam(Noise(2, 2, 3, 1)));
    fs::create_directory(P("folder.png"));
    ExpectFailure(RunPxr({"convert", P("a.pam"), P("nowhere/out.pxr")}), 1, P("nowhere/out.pxr"),
                  "cannot create a file in " + P("nowhere"));
    ExpectFailure(RunPxr({"convert", P("a.pam"), P("folder.png")}), 1, P("folder.png"), "is a directory");
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"a.pam", "folder.png"}));
}

TEST_F(Cli, PixarRefusesMoreThan32767RowsOrColumns) {
    WriteFile(P("wide.pgm"), MakeNetpbm('5', 32768, 1, 1, 255, std::vector<uint16_t>(32768, 3)));
    WriteFile(P("tall.pgm"), MakeNetpbm('5', 1, 32768, 1, 255, std::vector<uint16_t>(32768, 3)));
    WriteFile(P("edge.pgm"), MakeNetpbm('5', 32767, 1, 1, 255, std::vector<uint16_t>(32767, 3)));
    for (const auto& [in, size] : {std::pair{"wide.pgm", "32768 x 1"}, std::pair{"tall.pgm", "1 x 32768"}}) {
        SCOPED_TRACE(in);
        ExpectFailure(RunPxr({"convert", P(in), P("out.pxr")}), 1, P("out.pxr"),
                      std::string("the picture is ") + size + " pixels; the Pixar plug-in takes 1 to 32767 rows and columns");
        EXPECT_FALSE(fs::exists(P("out.pxr")));
    }
    Convert("edge.pgm", "edge.pxr");
    Convert("edge.pxr", "edge2.pgm");
    EXPECT_EQ(ReadFile(P("edge2.pgm")), ReadFile(P("edge.pgm")));

    // A valid header for 40000 rows: the plug-in reads at most 32767.
    tk::Header header;
    header.height = 40000, header.width = 10, header.tileHeight = 100, header.tileWidth = 10;
    tk::Bytes tall = tk::HeaderFile(header, 1024);
    tk::SetTileEntry(tall, 0, 1024);
    tall.resize(1024 + 400000, 9);
    WriteFile(P("tall.pxr"), tall);
    const std::string why =
        "the picture is 10 x 40000 pixels; the Pixar plug-in takes 1 to 32767 rows and columns (error -30501)";
    ExpectFailure(RunPxr({"convert", P("tall.pxr"), P("tall.pam")}), 1, P("tall.pxr"), why);
    ExpectDescribedFailure(RunPxr({"info", P("tall.pxr")}), P("tall.pxr"), why, "10 x 40000 pixels, tiles 10 x 100");
    EXPECT_FALSE(fs::exists(P("tall.pam")));
}

// Ctrl-C while pxr waits for the rest of its input, a pipe the test holds:
// exit 130, one line, no output, an existing target as it was. A Pixar
// file from a pipe is being copied then (into $TMPDIR, here the test's
// directory); every other input streams, its output begun. (The plug-in
// asking to stop at a row or band is our host's, tested there.)
TEST_F(Cli, CtrlCLeavesNoOutputAndExits130) {
    const tk::Picture picture = tk::MakeTestPicture(300, 200, 3, false, 4);
    WritePixar("in.pxr", picture);
    WriteFile(P("in.pam"), MakePam(FromReference(picture)));
    Convert("in.pam", "in.png");
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"in.pxr", "out.pam"}, {"in.pxr", "out.pxr"}, {"in.pam", "out.pxr"}, {"in.pam", "out.png"},
        {"in.pam", "out.ppm"}, {"in.png", "out.pxr"}, {"in.png", "out.pam"},
    };
    const Bytes old{'o', 'l', 'd'};
    for (const Case& c : cases) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(c.in) + " -> " + c.out + (existing ? ", output exists" : ""));
            if (existing) WriteFile(P(c.out), old);
            const Bytes in = ReadFile(P(c.in));
            ChildOptions options{{{"TMPDIR", dir_.string()}}, {}, {}};
            options.heldInput = true;
            Child child({PXR_CLI_PATH, "convert", "-", P(c.out)}, options);
            ASSERT_TRUE(child.Write(Bytes(in.begin(), in.begin() + static_cast<ptrdiff_t>(in.size() / 2))));
            ASSERT_TRUE(child.WaitForOutput(dir_, false)) << "neither an output nor a copy of the input begun";
            child.Signal(SIGINT);
            ASSERT_TRUE(child.WaitUntilTaken(SIGINT));
            child.CloseInput();
            const RunResult r = child.Wait();
            EXPECT_EQ(r.status, 130);
            EXPECT_EQ(r.err, "pxr: " + P(c.out) + ": cancelled\n");
            EXPECT_TRUE(NoTemporaryFiles());
            if (existing) EXPECT_EQ(ReadFile(P(c.out)), old);
            else EXPECT_FALSE(fs::exists(P(c.out)));
            fs::remove(P(c.out));
        }
    }
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"in.pxr", "in.pam", "in.png"}));
}

TEST_F(Cli, FullDiskLeavesNoTruncatedFile) {
    const Pixels big = Noise(300, 300, 3, 6);  // 270000 bytes in every format
    WriteFile(P("in.pam"), MakePam(big));
    Convert("in.pam", "in.pxr");
    for (const char* in : {"in.pam", "in.pxr"}) {
        for (const char* out : {"out.pxr", "out.pam", "out.ppm", "out.png"}) {
            for (const bool existing : {false, true}) {
                SCOPED_TRACE(std::string(in) + " -> " + out + (existing ? ", output exists" : ""));
                if (existing) WriteFile(P(out), {'o', 'l', 'd'});
                RunOptions options;
                options.fileSizeLimit = 64 * 1024;
                // SIGXFSZ as the shell leaves it: pxr must not die by it, and
                // a file-size limit is not a full disk.
                options.fileSizeSignalIgnored = false;
                std::vector<std::string> args = {"convert", P(in), P(out)};
                // Stored, not squeezed: the PNG is as large as the others.
                if (std::string(out) == "out.png") args.insert(args.end(), {"--level", "0"});
                ExpectFailure(RunPxr(args, options), 1, P(out), "the file would exceed the file-size limit");
                if (existing) EXPECT_EQ(ReadFile(P(out)), (Bytes{'o', 'l', 'd'}));
                else EXPECT_FALSE(fs::exists(P(out)));
                fs::remove(P(out));
            }
        }
    }
}

// A conversion whose target is its input, by whatever name: refused before
// anything is written, the input byte for byte as it was.
TEST_F(Cli, NothingWritesOverItsOwnInput) {
    // 12-bit and packet-encoded: rewritten, it would come out 8-bit plain.
    WritePixar("in.pxr", tk::MakeTestPicture(30, 20, 3, true, 7));
    const Bytes original = ReadFile(P("in.pxr"));
    WriteFile(P("old.pxr"), original);
    fs::create_symlink(P("in.pxr"), P("link.pxr"));
    fs::create_hard_link(P("in.pxr"), P("hard.pxr"));
    fs::create_directory(P("d"));
    fs::create_directory_symlink(dir_, P("d/up"));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string stdoutFile;  // standard output redirected there, as by ">"
        std::string target;      // as the message names it
    };
    const Case cases[] = {
        {"a batch beside the input", {"convert", "--to", "pxr", P("in.pxr"), P("old.pxr")}, "", P("in.pxr")},
        {"a symbolic link to it", {"convert", P("in.pxr"), P("link.pxr")}, "", P("link.pxr")},
        {"a hard link to it", {"convert", P("in.pxr"), P("hard.pxr")}, "", P("hard.pxr")},
        {"through a linked directory", {"convert", P("in.pxr"), P("d/up/in.pxr")}, "", P("d/up/in.pxr")},
        // Two files, each beside itself; standard output elsewhere.
        {"a batch of it and /dev/stdout", {"convert", "--to", "pxr", P("in.pxr"), "/dev/stdout"}, P("out.pxr"),
         P("in.pxr")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions options;
        options.stdoutFile = c.stdoutFile;
        const RunResult r = RunPxr(c.args, options);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("pxr: " + c.target + ": is the input " + P("in.pxr") +
                             " itself; pxr does not write over the file it reads"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(ReadFile(P("in.pxr")), original);
        EXPECT_TRUE(fs::is_symlink(P("link.pxr")));
        EXPECT_TRUE(NoTemporaryFiles());
    }
    // Appending standard output to the file standard input reads.
    const RunResult appended = RunProgram(
        {"/bin/sh", "-c", std::string("'") + PXR_CLI_PATH + "' convert --to pxr - - < '" + P("in.pxr") + "' >> '" +
                              P("in.pxr") + "'"});
    EXPECT_EQ(appended.status, 1) << appended.err;
    EXPECT_NE(appended.err.find("pxr: standard output: is the input standard input itself"), std::string::npos)
        << appended.err;
    EXPECT_EQ(ReadFile(P("in.pxr")), original);
}

// Descriptors 0-2 closed when pxr starts: nothing pxr opens takes their
// numbers, so no message lands in an output, and a report or picture for
// a closed stream is a failure.
TEST_F(Cli, ClosedStandardStreamsTakeNoOutput) {
    const Pixels rgba = Noise(6, 5, 4, 3);
    WriteFile(P("rgba.pam"), MakePam(rgba));
    Convert("rgba.pam", "a.pxr");
    const Bytes whole = ReadFile(P("a.pxr"));
    WriteFile(P("cut.pxr"), Bytes(whole.begin(), whole.begin() + 600));
    Pixels gray{6, 5, 3, {}};
    for (size_t i = 0; i < rgba.samples.size(); i += 4)
        gray.samples.insert(gray.samples.end(), rgba.samples.begin() + static_cast<long>(i),
                            rgba.samples.begin() + static_cast<long>(i) + 3);
    // The alpha note, and in a batch the damaged file's line, once went
    // into the first file opened.
    for (const std::vector<int>& closed : {std::vector<int>{1, 2}, std::vector<int>{2}, std::vector<int>{0, 1, 2}}) {
        SCOPED_TRACE("closed: " + std::to_string(closed.size()));
        RunOptions options;
        options.closed = closed;
        EXPECT_EQ(RunPxr({"convert", P("rgba.pam"), P("o.ppm")}, options).status, 0);
        EXPECT_EQ(ParseNetpbm(ReadFile(P("o.ppm"))), gray);
        const RunResult batch = RunPxr({"convert", "--to", "png", "-j", "1", P("cut.pxr"), P("a.pxr")}, options);
        EXPECT_EQ(batch.status, 1);
        EXPECT_EQ(ReadPngFile(P("a.png")).pixels, rgba);
        fs::remove(P("o.ppm"));
        fs::remove(P("a.png"));
    }
    struct Case {
        std::vector<std::string> args;
        int closed;
        std::string message;
    };
    const Case cases[] = {
        {{"info", P("a.pxr")}, 1, "pxr: standard output: the report could not be written: it is closed"},
        {{"check", P("a.pxr")}, 1, "pxr: standard output: the report could not be written: it is closed"},
        {{"convert", "--to", "pam", P("a.pxr"), "-"}, 1, "pxr: standard output: cannot write it: it is closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " with " + std::to_string(c.closed) + " closed");
        RunOptions options;
        options.closed = {c.closed};
        const RunResult r = RunPxr(c.args, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message + "\n");
    }
    RunOptions noInput;
    noInput.closed = {0};
    const RunResult checked = RunPxr({"check", "-"}, noInput);
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(checked.out, "standard input: FAILED: cannot read it: it is closed\n");
}

// What pxr says on standard output is checked to its last byte: a full
// disk or a closed stream is exit 1 with a message; a pipe whose reader
// left, quietly 141, as filters do.
TEST_F(Cli, AReportThatCannotBeWrittenIsAFailure) {
    const Pixels picture = Noise(8, 8, 3, 1);
    WriteFile(P("a.pam"), MakePam(picture));
    Convert("a.pam", "a.pxr");
    const std::vector<std::vector<std::string>> commands = {
        {"check", P("a.pxr")}, {"info", P("a.pxr")}, {"info", "--json", P("a.pxr")}, {"--help"}, {"--version"},
        {"convert", "--help"}};
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0] + " " + args.back());
        RunOptions full;
        full.stdoutFile = "/dev/full";
        const RunResult r = RunPxr(args, full);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "pxr: standard output: the report could not be written: no space left on the device\n");
        RunOptions gone;
        gone.stdoutReaderGone = true;
        const RunResult quiet = RunPxr(args, gone);
        EXPECT_EQ(quiet.status, 141);
        EXPECT_EQ(quiet.err, "");
    }
}

}  // namespace
}  // namespace pxr::clitest
