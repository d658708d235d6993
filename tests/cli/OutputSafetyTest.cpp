// pxr's output against a hostile world: signals and kill -9 in the middle of
// a conversion, symbolic and hard links, permissions and owners, pipes and
// devices. Whatever happens, nothing is left behind but the old target,
// byte for byte, or the complete new one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "CliHarness.h"
#include "TempDir.h"

namespace pxr::clitest {
namespace {

namespace fs = std::filesystem;

// pxr started without waiting for it.
Child StartPxr(const std::vector<std::string>& args, const ChildOptions& options) {
    std::vector<std::string> argv{PXR_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return Child(argv, options);
}

class OutputSafety : public ::testing::Test {
protected:
    void SetUp() override { WriteFile(P("in.pam"), pam_); }

    // pxr converting the picture into out, given it through a pipe that the
    // test holds: past its header and first rows pxr waits for the rest,
    // midway through, until the test closes the pipe (or writes the rest).
    Child StartHeld(const std::string& out, const Env& env, const std::vector<int>& ignored = {}) const {
        ChildOptions options{env, ignored, {}};
        options.heldInput = true;
        options.inputStart = Bytes(pam_.begin(), pam_.end() - static_cast<ptrdiff_t>(Rest()));
        return StartPxr({"convert", "-", P(out)}, options);
    }
    // The rest of the picture, after StartHeld.
    void WriteTheRest(Child& child) const {
        EXPECT_TRUE(child.Write(Bytes(pam_.end() - static_cast<ptrdiff_t>(Rest()), pam_.end())));
        child.CloseInput();
    }
    // What StartHeld keeps back: all rows but the first ten.
    size_t Rest() const { return static_cast<size_t>(picture_.height - 10) * picture_.width * picture_.channels; }
    // Signals pxr, and once the signal is taken leaves it the end of its
    // input.
    static RunResult SignalThenEnd(Child& child, int number) {
        child.Signal(number);
        EXPECT_TRUE(child.WaitUntilTaken(number));
        child.CloseInput();
        return child.Wait();
    }

    std::string P(const std::string& name) const { return (dir_ / name).string(); }

    // What pxr writes for the picture as OUT's type, made once per type.
    Bytes Expected(const std::string& extension) {
        const std::string name = "expected" + extension;
        const fs::path path = dir_ / "reference" / name;
        if (!fs::exists(path)) {
            fs::create_directories(path.parent_path());
            const RunResult r = RunPxr({"convert", P("in.pam"), path.string()});
            EXPECT_EQ(r.status, 0) << r.err;
        }
        return ReadFile(path);
    }

    std::set<std::string> Names(std::set<std::string> names) const {
        names.insert("in.pam");
        return names;
    }

    // Nothing but the input and, when there was one, the old target byte
    // for byte; then the target goes for the next case.
    void ExpectOnlyTheOldTarget(const std::string& out, bool existing) {
        if (existing) {
            EXPECT_EQ(Listing(dir_), Names({out}));
            EXPECT_EQ(ReadFile(P(out)), old_);
        } else {
            EXPECT_EQ(Listing(dir_), Names({}));
        }
        fs::remove(P(out));
    }

    static struct stat Stat(const std::string& path) {
        struct stat info {};
        EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
        return info;
    }

    const Pixels picture_ = Noise(1024, 640, 1, 14);
    const Bytes pam_ = MakePam(picture_);
    const Bytes old_{'o', 'l', 'd'};
    pxr::testkit::TempDir temp_{"pxr-output"};
    fs::path dir_ = temp_.path();
};

const char* SignalName(int number) {
    switch (number) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        case SIGPIPE: return "SIGPIPE";
        case SIGXCPU: return "SIGXCPU";
        default: return "?";
    }
}

std::string CancelMessage(const std::string& target, int number) {
    const std::string head = "pxr: " + target + ": cancelled";
    if (number == SIGINT) return head + "\n";
    // A closed reader ends pxr as it ends every filter: with the status alone.
    if (number == SIGPIPE) return "";
    if (number == SIGXCPU) return head + " by SIGXCPU: the CPU time limit was reached\n";
    return head + " by " + SignalName(number) + "\n";
}

// ------------------------------------------------------------------ signals

TEST_F(OutputSafety, EachSignalCancelsAndLeavesNothing) {
    struct Case {
        int signal;
        const char* out;
        bool named;     // the file system has no O_TMPFILE
        bool existing;  // OUT is there before
    };
    // Each signal against both writers (libpng through our stream, the
    // plug-in through the file library), both kinds of temporary file, and
    // with and without an old target.
    const Case cases[] = {
        {SIGINT, "out.png", false, true},  {SIGINT, "out.pxr", true, false},
        {SIGTERM, "out.pxr", false, false}, {SIGTERM, "out.png", true, true},
        {SIGHUP, "out.png", true, false},  {SIGHUP, "out.pxr", false, true},
        {SIGPIPE, "out.pxr", true, true},  {SIGPIPE, "out.png", false, false},
        // The CPU time limit's warning, as the kernel sends it before the kill.
        {SIGXCPU, "out.png", true, true},  {SIGXCPU, "out.pxr", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(SignalName(c.signal)) + " -> " + c.out + (c.named ? ", named" : ", unnamed") +
                     (c.existing ? ", existing" : ", new"));
        if (c.existing) WriteFile(P(c.out), old_);
        Child child = StartHeld(c.out, c.named ? WithoutUnnamedFiles() : Env{});
        ASSERT_TRUE(child.WaitForOutput(dir_, c.named));
        const RunResult r = SignalThenEnd(child, c.signal);
        EXPECT_EQ(r.status, 128 + c.signal);
        EXPECT_EQ(r.err, CancelMessage(P(c.out), c.signal));
        ExpectOnlyTheOldTarget(c.out, c.existing);
    }
}

// A second signal while the first is being handled ends pxr at once, by
// that signal, and still leaves nothing: the handler removes a named
// temporary file itself. Stopping pxr first makes both signals arrive
// together, the lower-numbered first.
TEST_F(OutputSafety, ASecondSignalEndsAtOnceAndLeavesNothing) {
    struct Case {
        int first, second;
        const char* out;
        bool named;
        bool existing;
    };
    const Case cases[] = {
        {SIGHUP, SIGTERM, "out.pxr", true, true},
        {SIGINT, SIGTERM, "out.png", true, false},
        {SIGHUP, SIGINT, "out.png", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(SignalName(c.first)) + " + " + SignalName(c.second) + " -> " + c.out +
                     (c.named ? ", named" : ", unnamed"));
        if (c.existing) WriteFile(P(c.out), old_);
        Child child = StartHeld(c.out, c.named ? WithoutUnnamedFiles() : Env{});
        ASSERT_TRUE(child.WaitForOutput(dir_, c.named));
        child.Signal(SIGSTOP);
        child.Signal(c.first);
        child.Signal(c.second);
        child.Signal(SIGCONT);
        const RunResult r = child.Wait();
        EXPECT_EQ(r.status, 128 + c.second);
        EXPECT_EQ(r.err, "") << "ended at once, with no message";
        ExpectOnlyTheOldTarget(c.out, c.existing);
    }
}

// What cannot be caught cannot leave a file either: until it is complete
// the output has no name.
TEST_F(OutputSafety, KillNineLeavesNothing) {
    for (const char* out : {"out.pxr", "out.png"}) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(out) + (existing ? ", existing" : ", new"));
            if (existing) WriteFile(P(out), old_);
            Child child = StartHeld(out, {});
            ASSERT_TRUE(child.WaitForOutput(dir_, false));
            child.Signal(SIGKILL);
            EXPECT_EQ(child.Wait().status, 128 + SIGKILL);
            ExpectOnlyTheOldTarget(out, existing);
        }
    }
}

// Signals the parent set to be ignored (nohup) stay ignored.
TEST_F(OutputSafety, AnIgnoredSignalStaysIgnored) {
    Child child = StartHeld("out.pxr", {}, {SIGHUP});
    ASSERT_TRUE(child.WaitForOutput(dir_, false));
    // An ignored signal is dropped as it is sent.
    child.Signal(SIGHUP);
    WriteTheRest(child);
    const RunResult r = child.Wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(P("out.pxr")), Expected(".pxr"));
}

// ------------------------------------------------------------------- links

TEST_F(OutputSafety, ASymbolicLinkIsWrittenThrough) {
    fs::create_directories(dir_ / "real");
    fs::create_directories(dir_ / "links");
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // name, what it says, in order of creation
        std::string through;  // the name given to pxr
        std::string file;     // the file that must be written
        bool existing;
    };
    const Case cases[] = {
        {"relative link to an existing file", {{"links/a.pam", "../real/a.pam"}}, "links/a.pam", "real/a.pam", true},
        {"absolute link to an existing file", {{"links/b.pxr", P("real/b.pxr")}}, "links/b.pxr", "real/b.pxr", true},
        {"a chain of links", {{"links/c1.png", "../real/c.png"}, {"links/c2.png", "c1.png"}}, "links/c2.png",
         "real/c.png", true},
        {"a link to no file yet", {{"links/d.pxr", "../real/d.pxr"}}, "links/d.pxr", "real/d.pxr", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.existing) {
            WriteFile(P(c.file), old_);
            fs::permissions(P(c.file), fs::perms(0640));
        }
        for (const auto& [name, text] : c.links) fs::create_symlink(text, P(name));
        const std::set<std::string> links = Listing(dir_ / "links");

        const RunResult r = RunPxr({"convert", P("in.pam"), P(c.through)});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const auto& [name, text] : c.links) {
            EXPECT_TRUE(fs::is_symlink(P(name))) << name;
            EXPECT_EQ(fs::read_symlink(P(name)).string(), text);
        }
        EXPECT_EQ(ReadFile(P(c.file)), Expected(fs::path(c.file).extension().string()));
        if (c.existing) {
            EXPECT_EQ(Stat(P(c.file)).st_mode & 07777, 0640u);
        }
        EXPECT_EQ(Listing(dir_ / "links"), links) << "nothing new beside the link";
        EXPECT_EQ(Listing(dir_), Names({"links", "real", "reference"}));
    }
}

TEST_F(OutputSafety, AFailureThroughASymbolicLinkLeavesTheFileItNames) {
    fs::create_directories(dir_ / "real");
    WriteFile(P("real/a.pxr"), old_);
    fs::create_symlink("real/a.pxr", P("a.pxr"));
    Child child = StartHeld("a.pxr", {});
    ASSERT_TRUE(child.WaitForOutput(dir_ / "real", false));
    const RunResult r = SignalThenEnd(child, SIGINT);
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.err, "pxr: " + P("a.pxr") + ": cancelled\n");
    EXPECT_EQ(ReadFile(P("real/a.pxr")), old_);
    EXPECT_TRUE(fs::is_symlink(P("a.pxr")));
    EXPECT_EQ(Listing(dir_ / "real"), std::set<std::string>{"a.pxr"});

    // A link to a directory is a directory.
    fs::create_symlink("real", P("folder.png"));
    const RunResult folder = RunPxr({"convert", P("in.pam"), P("folder.png")});
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.err, "pxr: " + P("folder.png") + ": is a directory\n");
    // A loop of links.
    fs::create_symlink("loop2.pam", P("loop1.pam"));
    fs::create_symlink("loop1.pam", P("loop2.pam"));
    const RunResult loop = RunPxr({"convert", P("in.pam"), P("loop1.pam")});
    EXPECT_EQ(loop.status, 1);
    EXPECT_EQ(loop.err, "pxr: " + P("loop1.pam") + ": cannot write the file: too many levels of symbolic links\n");
    EXPECT_EQ(Listing(dir_), Names({"real", "a.pxr", "folder.png", "loop1.pam", "loop2.pam"}));
    EXPECT_EQ(Listing(dir_ / "real"), std::set<std::string>{"a.pxr"});
}

TEST_F(OutputSafety, AHardLinkIsSplit) {
    WriteFile(P("out.pam"), old_);
    fs::create_hard_link(P("out.pam"), P("other.pam"));
    const RunResult r = RunPxr({"convert", P("in.pam"), P("out.pam")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(P("out.pam")), MakePam(picture_));
    EXPECT_EQ(ReadFile(P("other.pam")), old_);
    EXPECT_EQ(Stat(P("out.pam")).st_nlink, 1u);
    EXPECT_EQ(Stat(P("other.pam")).st_nlink, 1u);
}

// A name of up to 255 bytes can be replaced as well as created: the named
// temporary file beside it (replacing, or where O_TMPFILE is missing)
// takes a shortened form of it.
TEST_F(OutputSafety, ALongNameIsReplacedAsAShortOne) {
    const std::string names[] = {std::string(251, 'n') + ".pam", std::string(230, 'n') + ".pxr"};
    const Bytes pam = Expected(".pam"), pxr = Expected(".pxr");
    for (const std::string& name : names) {
        for (const bool named : {false, true}) {
            SCOPED_TRACE(std::to_string(name.size()) + " bytes" + (named ? ", named" : ", unnamed"));
            ASSERT_LE(name.size(), 255u);
            fs::remove(P(name));
            RunOptions options;
            if (named) options.env = WithoutUnnamedFiles();
            for (int time = 0; time < 2; ++time) {  // made, then replaced
                const RunResult r = RunPxr({"convert", P("in.pam"), P(name)}, options);
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.err, "");
            }
            EXPECT_EQ(ReadFile(P(name)), fs::path(name).extension() == ".pam" ? pam : pxr);
            EXPECT_EQ(Listing(dir_), Names({name, "reference"}));
            fs::remove(P(name));
        }
    }
}

// The temporary name of a long target is cut at a character's start: cut
// inside a UTF-8 sequence it would be no name that a file system keeping
// names in UTF-8 (or a user's terminal) takes.
TEST_F(OutputSafety, ALongNamesTemporaryNameKeepsWholeCharacters) {
    // 239 bytes of the name fit beside ".", ".pxr-tmp-" and six letters;
    // from byte `plain` on come three-byte characters.
    for (const size_t plain : {236u, 237u, 238u}) {
        SCOPED_TRACE(std::to_string(plain) + " plain bytes");
        std::string name(plain, 'n');
        while (name.size() + 3 + 4 <= 255) name += "\xE2\x82\xAC";  // the euro sign
        name += ".pxr";
        const size_t kept = 239 - (239 - plain) % 3;
        Child child = StartHeld(name, WithoutUnnamedFiles());
        ASSERT_TRUE(child.WaitForOutput(dir_, true));
        std::string temporary;
        for (const std::string& entry : Listing(dir_))
            if (entry.find(".pxr-tmp-") != std::string::npos) temporary = entry;
        ASSERT_GT(temporary.size(), 6u);
        std::string expected = ".";
        expected.append(name, 0, kept).append(".pxr-tmp-");
        EXPECT_EQ(temporary.substr(0, temporary.size() - 6), expected);
        EXPECT_LE(temporary.size(), 255u);
        EXPECT_EQ(SignalThenEnd(child, SIGINT).status, 130);
        EXPECT_EQ(Listing(dir_), Names({}));
    }
}

// ----------------------------------------------------- permissions, owners

// Whichever the temporary file (unnamed, or named where the file system
// has no unnamed ones).
TEST_F(OutputSafety, AnExistingTargetKeepsItsPermissions) {
    const mode_t umaskNow = umask(022);
    umask(umaskNow);
    for (const bool named : {false, true}) {
        RunOptions options;
        if (named) options.env = WithoutUnnamedFiles();
        for (const char* out : {"out.pxr", "out.png", "out.pam"}) {
            for (const mode_t mode : {mode_t{0640}, mode_t{0600}, mode_t{0604}, mode_t{0444}, mode_t{0755}}) {
                SCOPED_TRACE(std::string(out) + " mode " + std::to_string(mode) + (named ? ", named" : ""));
                WriteFile(P(out), old_);
                ASSERT_EQ(chmod(P(out).c_str(), mode), 0);
                const RunResult r = RunPxr({"convert", P("in.pam"), P(out)}, options);
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(Stat(P(out)).st_mode & 07777, mode);
                EXPECT_EQ(ReadFile(P(out)), Expected(fs::path(out).extension().string()));
                fs::remove(P(out));
            }
            // A new file gets what the umask leaves of rw-rw-rw-.
            for (const mode_t mask : {umaskNow, mode_t{077}, mode_t{002}}) {
                SCOPED_TRACE(std::string(out) + " new, umask " + std::to_string(mask) + (named ? ", named" : ""));
                umask(mask);  // pxr's, from ours
                const RunResult r = RunPxr({"convert", P("in.pam"), P(out)}, options);
                umask(umaskNow);
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(Stat(P(out)).st_mode & 07777, 0666u & ~mask);
                fs::remove(P(out));
            }
        }
    }
    EXPECT_EQ(Listing(dir_), Names({"reference"}));
}

// The superuser gives the new file the old one's owner and group; anyone
// else keeps the file their own (only its permissions follow) rather than
// fail.
TEST_F(OutputSafety, OwnerAndGroupAreKeptWhereTheUserMaySetThem) {
    if (geteuid() != 0) GTEST_SKIP() << "needs the superuser to make files of other owners";
    constexpr uid_t kNobody = 65534;
    for (const char* out : {"out.pxr", "out.png"}) {
        SCOPED_TRACE(out);
        WriteFile(P(out), old_);
        ASSERT_EQ(chown(P(out).c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chmod(P(out).c_str(), 0640), 0);
        const RunResult r = RunPxr({"convert", P("in.pam"), P(out)});
        ASSERT_EQ(r.status, 0) << r.err;
        const struct stat info = Stat(P(out));
        EXPECT_EQ(info.st_uid, kNobody);
        EXPECT_EQ(info.st_gid, kNobody);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        EXPECT_EQ(ReadFile(P(out)), Expected(fs::path(out).extension().string()));
    }

    // Nobody replaces root's file in a directory open to all.
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    WriteFile(P("root.pam"), old_);
    ASSERT_EQ(chmod(P("root.pam").c_str(), 0604), 0);
    RunOptions unprivileged;
    unprivileged.unprivileged = true;
    const RunResult r = RunPxr({"convert", P("in.pam"), P("root.pam")}, unprivileged);
    ASSERT_EQ(r.status, 0) << r.err;
    const struct stat info = Stat(P("root.pam"));
    EXPECT_EQ(info.st_uid, kNobody);
    EXPECT_EQ(info.st_mode & 07777, 0604u);
    EXPECT_EQ(ReadFile(P("root.pam")), MakePam(picture_));
}

// ------------------------------------------------------- pipes and devices

// A FIFO is written into, not replaced: its reader gets the whole file.
TEST_F(OutputSafety, AFifoIsWrittenDirectly) {
    for (const char* out : {"out.pxr", "out.png", "out.pam"}) {
        SCOPED_TRACE(out);
        ASSERT_EQ(mkfifo(P(out).c_str(), 0600), 0);
        Bytes received;
        std::thread reader([&] { received = ReadFile(P(out)); });
        const RunResult r = RunPxr({"convert", P("in.pam"), P(out)});
        reader.join();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(received, Expected(fs::path(out).extension().string()));
        EXPECT_TRUE(S_ISFIFO(Stat(P(out)).st_mode));
        EXPECT_EQ(Listing(dir_), Names({out, "reference"}));
        fs::remove(P(out));
    }
}

// A reader that goes away stops the conversion as SIGPIPE does.
TEST_F(OutputSafety, AFifoWhoseReaderLeavesCancels) {
    for (const char* out : {"out.pxr", "out.pam"}) {
        SCOPED_TRACE(out);
        ASSERT_EQ(mkfifo(P(out).c_str(), 0600), 0);
        std::thread reader([&] {
            const int descriptor = open(P(out).c_str(), O_RDONLY | O_CLOEXEC);
            char bytes[100];
            EXPECT_EQ(read(descriptor, bytes, sizeof bytes), 100);
            close(descriptor);
        });
        const RunResult r = RunPxr({"convert", P("in.pam"), P(out)});
        reader.join();
        EXPECT_EQ(r.status, 128 + SIGPIPE);
        EXPECT_EQ(r.err, CancelMessage(P(out), SIGPIPE)) << "one SIGPIPE stops, the next ones do not end pxr";
        EXPECT_EQ(Listing(dir_), Names({out}));
        fs::remove(P(out));
    }
}

// A FIFO that nobody opens keeps pxr waiting until a signal stops it.
TEST_F(OutputSafety, AFifoWithoutAReaderWaitsUntilASignal) {
    for (const char* out : {"out.pam", "out.pxr"}) {
        SCOPED_TRACE(out);
        ASSERT_EQ(mkfifo(P(out).c_str(), 0600), 0);
        Child child = StartPxr({"convert", P("in.pam"), P(out)}, {});
        ASSERT_TRUE(child.WaitInKernel("wait_for_partner")) << "pxr never waited for a reader of the FIFO";
        child.Signal(SIGTERM);
        const RunResult r = child.Wait();
        EXPECT_EQ(r.status, 128 + SIGTERM);
        EXPECT_EQ(r.err, CancelMessage(P(out), SIGTERM));
        EXPECT_EQ(Listing(dir_), Names({out}));
        fs::remove(P(out));
    }
}

// A device, or standard output through /dev/stdout, is written as it is:
// neither replaced nor renamed.
TEST_F(OutputSafety, DevicesAndStandardOutputAreWrittenDirectly) {
    fs::create_symlink("/dev/null", P("null.pxr"));
    RunResult r = RunPxr({"convert", P("in.pam"), P("null.pxr")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(fs::read_symlink(P("null.pxr")), "/dev/null");

    for (const char* out : {"stdout.pxr", "stdout.png"}) {
        SCOPED_TRACE(out);
        fs::create_symlink("/dev/stdout", P(out));
        r = RunPxr({"convert", P("in.pam"), P(out)});  // standard output is a pipe to us
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), Expected(fs::path(out).extension().string()));
        EXPECT_TRUE(fs::is_symlink(P(out)));
    }
    EXPECT_EQ(Listing(dir_), Names({"null.pxr", "stdout.pxr", "stdout.png", "reference"}));
}

}  // namespace
}  // namespace pxr::clitest
