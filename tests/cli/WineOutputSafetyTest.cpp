// pxr.exe under wine, stopped or failing midway: its temporary file is
// marked for deletion until it is complete, so nothing is left however it
// ends, and the old target stays. Wine turns SIGINT into the console's
// Ctrl-C.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "CliHarness.h"
#include "TempDir.h"

namespace pxr::clitest {
namespace {

namespace fs = std::filesystem;

class WineOutputSafety : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::is_regular_file(PXR_WINDOWS_PXR)) << PXR_WINDOWS_PXR << " is not built";
        WriteFile(P("in.pam"), MakePam(Noise(1024, 640, 1, 3)));
    }
    std::string P(const std::string& name) const { return (dir_ / name).string(); }

    // pxr.exe in our directory converting a picture that it reads from a
    // pipe the test holds: past the header and the first rows it waits for
    // more, its output begun.
    Child StartHeld(const std::string& out) const {
        ChildOptions options;
        options.workingDirectory = dir_.string();
        options.heldInput = true;
        options.inputStart = Bytes(held_.begin(), held_.begin() + static_cast<ptrdiff_t>(HeldHead()));
        return Child({"wine", PXR_WINDOWS_PXR, "convert", "-", out}, options);
    }
    // The header and ten rows.
    size_t HeldHead() const { return held_.size() - (4096 - 10) * 1024; }

    // pxr's own lines, without CR and without wine's notes.
    static std::string Messages(const std::string& err) {
        std::string out;
        for (std::string line : Lines(err)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind("wine: ", 0) != 0) out += line + "\n";
        }
        return out;
    }

    // Nothing but the input and the old target, byte for byte; then the
    // target goes for the next case.
    void ExpectOnlyTheOldTarget(const std::string& out) const {
        EXPECT_EQ(Listing(dir_), (std::set<std::string>{"in.pam", out}));
        EXPECT_EQ(ReadFile(P(out)), old_);
        fs::remove(P(out));
    }

    const Bytes old_{'o', 'l', 'd'};
    // Read by the plug-in's writer in bands and by pxr's own in pieces of a
    // MiB, each after a check for a stop.
    const Bytes held_ = MakePam(Noise(1024, 4096, 1, 3));
    pxr::testkit::TempDir temp_{"pxr-wine-output"};
    fs::path dir_ = temp_.path();
};

// Wine passes a Ctrl-C to pxr.exe on a thread of its own, which may come
// after the end of the input if the test closed the pipe at once: pxr.exe
// is given the rest of its picture but the last row instead, so that it
// checks for a stop again and again before it could finish.
TEST_F(WineOutputSafety, CtrlCCancelsAndLeavesNothing) {
    for (const char* out : {"out.pxr", "out.pam"}) {
        SCOPED_TRACE(out);
        WriteFile(P(out), old_);
        Child child = StartHeld(out);
        // Wine holds the file under its temporary name until it is closed.
        ASSERT_TRUE(child.WaitForOutput(dir_, true));
        child.Signal(SIGINT);
        ASSERT_TRUE(child.WaitUntilTaken(SIGINT));
        // Up to where pxr.exe stops reading and ends.
        child.Write(Bytes(held_.begin() + static_cast<ptrdiff_t>(HeldHead()), held_.end() - 1024));
        child.CloseInput();
        const RunResult r = child.Wait();
        EXPECT_EQ(r.status, 130);
        EXPECT_EQ(Messages(r.err), std::string("pxr: ") + out + ": cancelled\n");
        ExpectOnlyTheOldTarget(out);
    }
}

// The second Ctrl-C ends pxr.exe at once, with no message; the file marked
// for deletion goes with it. pxr.exe reads its picture from a pipe that the
// test holds: past the header and the first rows it waits for more, and
// both Ctrl-Cs come while it waits, the second once the first was taken.
TEST_F(WineOutputSafety, ASecondCtrlCEndsAtOnceAndLeavesNothing) {
    WriteFile(P("out.pxr"), old_);
    Child child = StartHeld("out.pxr");
    ASSERT_TRUE(child.WaitForOutput(dir_, true));
    child.Signal(SIGINT);
    ASSERT_TRUE(child.WaitUntilTaken(SIGINT)) << "the first Ctrl-C stays pending";
    child.Signal(SIGINT);
    const RunResult r = child.Wait();
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(Messages(r.err), "");
    ExpectOnlyTheOldTarget("out.pxr");
}

TEST_F(WineOutputSafety, KillNineLeavesNothing) {
    WriteFile(P("out.pxr"), old_);
    Child child = StartHeld("out.pxr");
    ASSERT_TRUE(child.WaitForOutput(dir_, true));
    child.Signal(SIGKILL);
    EXPECT_EQ(child.Wait().status, 128 + SIGKILL);
    // The wine server closes the dead program's files, deleting the marked one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Listing(dir_).size() > 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ExpectOnlyTheOldTarget("out.pxr");
}

// A full disk, in the plug-in's writes and in pxr's own.
TEST_F(WineOutputSafety, AFailedWriteLeavesNothing) {
    for (const char* out : {"out.pxr", "out.pam"}) {
        SCOPED_TRACE(out);
        WriteFile(P(out), old_);
        RunOptions options;
        options.fileSizeLimit = 64 * 1024;
        options.workingDirectory = dir_.string();
        const RunResult r = RunProgram({"wine", PXR_WINDOWS_PXR, "convert", "in.pam", out}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(Messages(r.err).rfind(std::string("pxr: ") + out + ": ", 0), 0u) << r.err;
        ExpectOnlyTheOldTarget(out);
    }
}

// Windows' reserved device names, with any extension and in any case, are
// no files: a target so named is refused, and nothing is written there or
// beside it.
TEST_F(WineOutputSafety, ReservedDeviceNamesAreRefusedAsTargets) {
    struct Case {
        std::vector<std::string> args;  // after "convert"
        std::string target;             // as the message names it
        std::string device;
    };
    const Case cases[] = {
        {{"in.pam", "aux.pxr"}, "aux.pxr", "AUX"},    {{"in.pam", "COM1.pam"}, "COM1.pam", "COM1"},
        {{"in.pam", "CON.png"}, "CON.png", "CON"},    {{"in.pam", "nul.pxr"}, "nul.pxr", "NUL"},
        {{"in.pam", "Lpt9.tar.pgm"}, "Lpt9.tar.pgm", "LPT9"}, {{"in.pam", "prn .ppm"}, "prn .ppm", "PRN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        std::vector<std::string> args = {"wine", PXR_WINDOWS_PXR, "convert"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunOptions options;
        options.workingDirectory = dir_.string();
        const RunResult r = RunProgram(args, options);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(Messages(r.err), "pxr: " + c.target + ": is the device " + c.device +
                                       " on Windows, whatever its extension; no file can have that name\n");
    }
    EXPECT_EQ(Listing(dir_), std::set<std::string>{"in.pam"});
}

}  // namespace
}  // namespace pxr::clitest
