/*
 * Starts a program with fork and exec on redirected standard streams, then lets a test watch it
 * through /proc, signal it, feed its input and collect its stderr and exit status. What /proc
 * shows is polled against a deadline, since the kernel offers no event for it. WaitForErr and Wait
 * both gather stderr through ReadErr into one buffer, so text read by the first still appears in
 * the result of the second. The child stays unreaped until Wait or the destructor collects it,
 * which keeps its pid from passing to another process meanwhile.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace pxr::clitest {

namespace fs = std::filesystem;

namespace {

constexpr auto kPatience = std::chrono::seconds(20);

// Whether bit number - 1 is set in one of a /proc status file's signal
// masks (hexadecimal) named field.
bool MaskHas(const std::string& statusFile, const std::string& field, int number) {
    std::ifstream in(statusFile);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) != 0) continue;
        const unsigned long long mask = std::strtoull(line.c_str() + field.size() + 1, nullptr, 16);
        // Signals count from 1 and bits from 0: for SIGTERM (15), a mask of 4000 hexadecimal
        // shifted right by 14 leaves 1.
        return (mask >> (number - 1)) & 1;
    }
    // A file that cannot be read, as when a thread has just exited, counts as not having the bit.
    return false;
}

}  // namespace

Child::Child(const std::vector<std::string>& program, const ChildOptions& options) {
    int errPipe[2] = {-1, -1}, inPipe[2] = {-1, -1};
    if (options.terminalColumns > 0) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(options.terminalColumns);
        EXPECT_EQ(openpty(&errPipe[0], &errPipe[1], nullptr, nullptr, &size), 0) << std::strerror(errno);
        // openpty takes no close-on-exec flag, so it is set afterwards on both ends.
        fcntl(errPipe[0], F_SETFD, FD_CLOEXEC);
        fcntl(errPipe[1], F_SETFD, FD_CLOEXEC);
    } else {
        EXPECT_EQ(pipe2(errPipe, O_CLOEXEC), 0);
    }
    if (options.heldInput) {
        // Close-on-exec matters here: a program that inherited the write end of its own input
        // would never see end of file after CloseInput.
        EXPECT_EQ(pipe2(inPipe, O_CLOEXEC), 0);
    }
    std::vector<std::string> argv = program;
    std::vector<char*> raw;
    // The pointers lead into argv's strings, so argv must stay unchanged until execvp.
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // A descriptor made by dup2 does not carry close-on-exec, so stderr survives the exec
        // while the original closes by itself.
        dup2(errPipe[1], STDERR_FILENO);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(options.heldInput ? inPipe[0] : devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
        // Ignored signals stay ignored across exec, so whatever the test runner ignores is reset
        // first; options.ignored comes after and wins.
        for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXCPU}) signal(number, SIG_DFL);
        for (const int number : options.ignored) signal(number, SIG_IGN);
        for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
        // _exit skips the exit handlers and stdio buffers copied from the test process. Wait
        // reports 125 for a failed chdir and 127 for a failed exec.
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) _exit(125);
        execvp(raw[0], raw.data());
        _exit(127);
    }
    // While our copy of the write end stayed open, reading stderr would never reach its end.
    close(errPipe[1]);
    err_ = errPipe[0];
    if (options.heldInput) {
        close(inPipe[0]);
        in_ = inPipe[1];
        // Written only after the fork, because input larger than the pipe's capacity blocks until
        // the child reads some of it.
        EXPECT_TRUE(Write(options.inputStart));
    }
}

Child::~Child() {
    CloseInput();
    if (!reaped_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close(err_);
}

bool Child::Ended() const {
    siginfo_t info{};
    // WNOWAIT leaves the exit status for Wait to collect. waitid also returns 0 when nothing has
    // ended yet, with si_pid left at 0, hence the comparison.
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

namespace {

// Until holds(), for at most kPatience; false at once when ended().
template <typename Holds, typename Ended>
bool Until(const Holds& holds, const Ended& ended) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ended()) return false;
        if (holds()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

bool HoldsOutput(pid_t pid, const fs::path& directory, bool named) {
    // The trailing slash keeps /tmp/out from matching a file in /tmp/outer.
    const std::string prefix = directory.string() + "/";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code ignored;
        // A descriptor closed since the listing gives an empty link, which fails the prefix test.
        const std::string link = fs::read_symlink(entry.path(), ignored).string();
        if (link.rfind(prefix, 0) != 0) continue;
        // The kernel appends this to the link of a file that has no name in the directory, whether
        // unlinked or opened with O_TMPFILE.
        const std::string deleted = " (deleted)";
        const bool unnamed =
            link.size() > deleted.size() && link.compare(link.size() - deleted.size(), deleted.size(), deleted) == 0;
        const bool temporary = link.find(".pxr-tmp-") != std::string::npos;
        if (named ? temporary && !unnamed : unnamed) return true;
    }
    return false;
}

bool WaitsInKernel(pid_t pid, const std::string& function, int threads) {
    int waiting = 0;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "wchan");
        std::string name;
        // Each thread whose wchan equals the function exactly adds one.
        waiting += std::getline(in, name) && name == function;
    }
    return waiting >= threads;
}

// An ended but unreaped process keeps its /proc entry, so the Child methods ask Ended() instead.
bool Gone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

}  // namespace

bool WaitForOutput(pid_t pid, const fs::path& directory, bool named) {
    return Until([&] { return HoldsOutput(pid, directory, named); }, [pid] { return Gone(pid); });
}

bool WaitInKernel(pid_t pid, const std::string& function, int threads) {
    return Until([&] { return WaitsInKernel(pid, function, threads); }, [pid] { return Gone(pid); });
}

bool Child::WaitForOutput(const fs::path& directory, bool named) const {
    return Until([&] { return HoldsOutput(pid_, directory, named); }, [this] { return Ended(); });
}

bool Child::WaitInKernel(const std::string& function, int threads) const {
    return Until([&] { return WaitsInKernel(pid_, function, threads); }, [this] { return Ended(); });
}

bool Child::WaitUntilTaken(int number) const {
    const std::string proc = "/proc/" + std::to_string(pid_);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        // Pending for the whole process, or for one of its threads.
        bool pending = MaskHas(proc + "/status", "ShdPnd", number);
        std::error_code error;
        for (const auto& task : fs::directory_iterator(proc + "/task", error))
            pending = pending || MaskHas((task.path() / "status").string(), "SigPnd", number);
        if (!pending) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool Child::ReadErr(int milliseconds) {
    if (errEnded_) return false;
    pollfd ready{err_, POLLIN, 0};
    // A timeout returns true, meaning stderr has not ended, not that something was read; -1 waits
    // without limit.
    if (poll(&ready, 1, milliseconds) <= 0) return true;
    char buffer[4096];
    const ssize_t n = read(err_, buffer, sizeof buffer);
    // A terminal whose other side is closed reads as an error (EIO).
    if (n <= 0) {
        errEnded_ = true;
        return false;
    }
    errSoFar_.append(buffer, static_cast<size_t>(n));
    return true;
}

bool Child::WaitForErr(const std::function<bool(const std::string&)>& seen, int milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!seen(errSoFar_)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // The time left is worked out anew for each read, and seen gets the whole text so far, so
        // a match split over two reads is found.
        if (left <= 0 || !ReadErr(static_cast<int>(left))) return seen(errSoFar_);
    }
    return true;
}

void Child::Signal(int number) const { EXPECT_EQ(kill(pid_, number), 0); }

bool Child::Write(const Bytes& bytes) {
    EXPECT_GE(in_, 0) << "the child's input is not held";
    // A program that is gone must not end the test by SIGPIPE.
    struct sigaction ignore {}, before {};
    // The disposition belongs to the whole process, so the previous one is put back after the
    // loop.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &before);
    size_t sent = 0;
    while (in_ >= 0 && sent < bytes.size()) {
        const ssize_t n = write(in_, bytes.data() + sent, bytes.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // A pipe may take only part of the bytes; the next write goes on from there.
        sent += static_cast<size_t>(n);
    }
    sigaction(SIGPIPE, &before, nullptr);
    return sent == bytes.size();
}

void Child::CloseInput() {
    if (in_ >= 0) close(in_);
    // Makes a second call harmless, since the number may by then belong to another descriptor.
    in_ = -1;
}

RunResult Child::Wait() {
    RunResult result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // waitpid gives 0 while the program runs. ReadErr(2) doubles as the pause between checks; once
    // stderr has ended it returns at once, so the loop sleeps instead.
    pid_t done = 0;
    // Stderr is read meanwhile, so that a program writing much there (a
    // progress bar) never waits for us.
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        if (!ReadErr(2)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (done != pid_) {
        ADD_FAILURE() << "the program did not end";
        // reaped_ is still false here, so the destructor kills the program.
        return result;
    }
    reaped_ = true;
    // The rest, to its end.
    while (ReadErr(-1)) {}
    result.err = errSoFar_;
    // A program killed by SIGKILL (9) gives 137, as in a shell.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace pxr::clitest
