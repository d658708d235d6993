// pxr on pipes: "-" reads standard input and writes standard output, for
// Pixar, PNG and PAM both ways; a Pixar file from a pipe is copied into a
// temporary file first, and what goes to a pipe leaves as it is made.
#include "CliFixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>

namespace pxr::clitest {
namespace {

TEST_F(Cli, PipesCarryPixarPngAndPamBothWays) {
    const Pixels picture = Noise(64, 48, 3, 5);
    WriteFile(P("in.pam"), MakePam(picture));
    for (const char* format : {"pxr", "png", "pam"}) {
        SCOPED_TRACE(format);
        const std::string file = std::string("in.") + format;
        if (std::string(format) != "pam") Convert("in.pam", file);
        const Bytes bytes = ReadFile(P(file));
        RunOptions piped;
        piped.input = bytes;

        // In through a pipe, out to a file.
        fs::remove(P("out.pam"));
        RunResult r = RunPxr({"convert", "-", P("out.pam")}, piped);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadPam("out.pam"), picture);
        // In from a file, out through a pipe: the bytes a file gets.
        r = RunPxr({"convert", P("in.pam"), "-", "--to", format});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), bytes);
        // Pipe to pipe, in either spelling.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"convert", "-", "-", "--to", "pam"}, std::vector<std::string>{"convert", "--to=pam", "-"}}) {
            r = RunPxr(args, piped);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(ParseNetpbm(Bytes(r.out.begin(), r.out.end())), picture);
            EXPECT_EQ(r.err, "");
        }
        // -c, as gzip -c: one file to standard output, or standard input.
        r = RunPxr({"convert", "-c", "--to", format, P("in.pam")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), bytes);
        r = RunPxr({"convert", "--stdout", "--to", "pam"}, piped);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ParseNetpbm(Bytes(r.out.begin(), r.out.end())), picture);
        // Standard input that is a file, which the plug-in reads in place.
        RunOptions redirected;
        redirected.stdinFile = P(file);
        r = RunPxr({"convert", "-", "-", "--to", "ppm"}, redirected);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ParseNetpbm(Bytes(r.out.begin(), r.out.end())), picture);
        // check and info take "-" too.
        r = RunPxr({"check", "-"}, piped);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "standard input: ok\n");
    }
    RunOptions pixarPiped;
    pixarPiped.input = ReadFile(P("in.pxr"));
    const RunResult info = RunPxr({"info", "--json", "-"}, pixarPiped);
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out.rfind("{\"file\":\"-\",\"fileSize\":" + std::to_string(pixarPiped.input->size()) +
                                 ",\"width\":64,\"height\":48,",
                             0),
              0u)
        << info.out;
}

// With no FILE, pxr is a filter: convert --to FORMAT from standard input to
// standard output, check and info of standard input.
TEST_F(Cli, WithoutFilesStandardInputIsRead) {
    const Pixels picture = Noise(9, 7, 4, 8);
    WriteFile(P("in.pam"), MakePam(picture));
    Convert("in.pam", "in.pxr");
    Convert("in.pam", "in.png");
    struct Case {
        std::vector<std::string> args;
        std::string input;  // a file of the test's directory; empty: nothing
        int status;
        std::string out;    // what stdout starts with; for convert, the PAM's pixels are compared
    };
    const std::vector<Case> cases = {
        {{"convert", "--to", "pam"}, "in.pxr", 0, ""},
        {{"convert", "--to=pam"}, "in.png", 0, ""},
        {{"-q", "convert", "--to", "pam"}, "in.pam", 0, ""},
        {{"check"}, "in.pxr", 0, "standard input: ok\n"},
        {{"check", "-q"}, "in.png", 0, ""},
        {{"check"}, "", 1, "standard input: FAILED: the input is empty\n"},
        {{"info"}, "in.pxr", 0, "standard input\n  file size:"},
        {{"info", "--json"}, "in.pxr", 0, "{\"file\":\"-\",\"fileSize\":"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += " " + a;
        SCOPED_TRACE(joined + " < " + c.input);
        RunOptions piped;
        piped.input = c.input.empty() ? Bytes{} : ReadFile(P(c.input));
        const RunResult r = RunPxr(c.args, piped);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (std::find(c.args.begin(), c.args.end(), "convert") != c.args.end()) {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(ParseNetpbm(Bytes(r.out.begin(), r.out.end())), picture);
        } else {
            EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
            if (c.out.empty()) {
                EXPECT_EQ(r.out, "");
            }
        }
    }
    RunOptions piped;
    piped.input = ReadFile(P("in.pxr"));
    EXPECT_EQ(RunPxr({"convert", "--to", "pam", "-o", P("d")}, piped).status, 2) << "-o DIR wants files";

    // Standard input on a terminal is no picture: the usage error says what to give.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    RunOptions typed;
    typed.stdinFile = ptsname(terminal);
    const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
        {{"convert", "--to", "png"}, "standard input is a terminal: give files, or a pipe or a redirection"},
        {{"check"}, "pxr check needs files to check, or a picture on standard input"},
        {{"info", "--json"}, "pxr info needs files to describe, or a picture on standard input"},
    };
    for (const auto& [args, message] : refused) {
        SCOPED_TRACE(args[0]);
        const RunResult r = RunPxr(args, typed);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(Lines(r.err).at(0).find(message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    close(terminal);
}

TEST_F(Cli, FailuresOnPipesNameTheStream) {
    const tk::Picture picture = tk::MakeTestPicture(40, 30, 3, false, 2);
    const tk::Bytes good = tk::EncodePicture(picture).bytes;
    struct Case {
        const char* what;
        Bytes input;
        std::vector<std::string> args;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"truncated Pixar", Bytes(good.begin(), good.begin() + 1500), {"convert", "-", P("out.pam")},
         "pxr: standard input: the file ends early"},
        {"nothing", {}, {"convert", "-", P("out.pam")}, "pxr: standard input: the input is empty"},
        {"a GIF", {'G', 'I', 'F', '8', '9', 'a', 0, 0}, {"convert", "-", P("out.pam")},
         "pxr: standard input: this is a GIF file, which pxr does not read"},
        {"a picture too large for Pixar", MakeNetpbm('5', 40000, 1, 1, 255, std::vector<uint16_t>(40000, 1)),
         {"convert", "-", "-", "--to", "pxr"}, "pxr: standard output: the picture is 40000 x 1 pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions piped;
        piped.input = c.input;
        const RunResult r = RunPxr(c.args, piped);
        EXPECT_EQ(r.status, 1);
        ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
        EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(P("out.pam")));
    }
}

// Standard output redirected to a file by a shell: ">" replaces what the
// file held, ">>" keeps it and puts the new file after it, for every format
// (a Pixar file is written with positions, the others in order).
TEST_F(Cli, StandardOutputRedirectedToAFileReplacesOrAppends) {
    const Pixels picture = Noise(40, 30, 4, 6);
    WriteFile(P("in.pam"), MakePam(picture));
    const Bytes old(5000, 'x');  // longer than some outputs: nothing of it may outlast them
    for (const char* format : {"pxr", "png", "pam"}) {
        SCOPED_TRACE(format);
        const std::string reference = std::string("ref.") + format;
        Convert("in.pam", reference);
        const Bytes expected = ReadFile(P(reference));
        for (const bool append : {false, true}) {
            WriteFile(P("out"), old);
            const std::string command = std::string("'") + PXR_CLI_PATH + "' convert -q --plugin '" PXR_TEST_PLUGIN "' '" +
                                        P("in.pam") + "' - --to " + format + (append ? " >> '" : " > '") + P("out") +
                                        "'";
            const RunResult r = RunProgram({"/bin/sh", "-c", command});
            ASSERT_EQ(r.status, 0) << r.err;
            Bytes want = append ? old : Bytes{};
            want.insert(want.end(), expected.begin(), expected.end());
            EXPECT_EQ(ReadFile(P("out")), want) << (append ? ">>" : ">");
        }
    }
}

// A reader that goes away ends pxr as it ends any filter: status 141 and
// not a word, whichever way the picture went out.
TEST_F(Cli, AClosedReaderEndsPxrQuietly) {
    WriteFile(P("big.pam"), MakePam(Noise(1024, 1024, 3, 4)));  // 3 MiB, far more than a pipe holds
    Convert("big.pam", "big.pxr");
    const std::string pxr = PXR_CLI_PATH;
    for (const std::string& command :
         {pxr + " convert " + P("big.pam") + " - --to png", pxr + " convert " + P("big.pxr") + " - --to pam",
          pxr + " convert --to ppm < " + P("big.pxr"), pxr + " convert --to pxr < " + P("big.pam")}) {
        SCOPED_TRACE(command);
        const RunResult r =
            RunProgram({"bash", "-c", "set -o pipefail; " + command + " 2> " + P("err") + " | head -c 100 > /dev/null"});
        EXPECT_EQ(r.status, 141);
        EXPECT_EQ(ReadFile(P("err")), Bytes{});
    }
}

// pxr between two pipes that the test holds: half the input goes in, and
// output must come out before the rest follows, then all of it.
TEST_F(Cli, OutputToAPipeLeavesAsItIsMade) {
    const Pixels picture = Noise(1024, 2048, 3, 8);  // 6 MiB, several buffers' worth
    const Bytes input = MakePam(picture);
    for (const char* format : {"pam", "pxr", "png"}) {
        SCOPED_TRACE(format);
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        const pid_t child = fork();
        if (child == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            for (const int fd : {in[0], in[1], out[0], out[1]}) close(fd);
            // Two threads: PNG output holds a few strips per deflating thread
            // in flight, so on many cores half the picture could all be held.
            execl(PXR_CLI_PATH, PXR_CLI_PATH, "convert", "-q", "-j", "2", "-", "-", "--to", format, "--plugin",
                  PXR_TEST_PLUGIN, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        signal(SIGPIPE, SIG_IGN);
        // Writing blocks while pxr is busy: the reading goes on beside.
        Bytes got;
        const auto readSome = [&](int timeoutMs) {
            pollfd fd{out[0], POLLIN, 0};
            if (poll(&fd, 1, timeoutMs) <= 0) return false;
            char buffer[65536];
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) return false;
            got.insert(got.end(), buffer, buffer + n);
            return true;
        };
        fcntl(in[1], F_SETFL, O_NONBLOCK);
        const size_t half = input.size() / 2 + 1024 * 1024;
        size_t sent = 0;
        while (sent < half) {
            const ssize_t n = write(in[1], input.data() + sent, half - sent);
            if (n > 0) sent += static_cast<size_t>(n);
            else readSome(10);
        }
        // Nothing more goes in until some has come out.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (got.empty() && std::chrono::steady_clock::now() < deadline) readSome(50);
        EXPECT_FALSE(got.empty()) << "nothing came out of " << sent << " bytes in";
        while (sent < input.size()) {
            const ssize_t n = write(in[1], input.data() + sent, input.size() - sent);
            if (n > 0) sent += static_cast<size_t>(n);
            else readSome(10);
        }
        close(in[1]);
        while (readSome(20000)) {}
        close(out[0]);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // All of it, as a file would have it.
        WriteFile(P("piped." + std::string(format)), got);
        Convert("piped." + std::string(format), "back.pam");
        EXPECT_EQ(ReadPam("back.pam"), picture);
    }
}

}  // namespace
}  // namespace pxr::clitest
