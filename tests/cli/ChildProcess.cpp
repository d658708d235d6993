#include "ChildProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace pxr::clitest {

namespace fs = std::filesystem;

Child::Child(const std::vector<std::string>& program, const ChildOptions& options) {
    int errPipe[2];
    EXPECT_EQ(pipe2(errPipe, O_CLOEXEC), 0);
    std::vector<std::string> argv = program;
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(errPipe[1], STDERR_FILENO);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
        for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXCPU}) signal(number, SIG_DFL);
        for (const int number : options.ignored) signal(number, SIG_IGN);
        for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) _exit(125);
        execvp(raw[0], raw.data());
        _exit(127);
    }
    close(errPipe[1]);
    err_ = errPipe[0];
}

Child::~Child() {
    if (!reaped_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close(err_);
}

bool Child::WaitForOutput(const fs::path& directory, bool named) const {
    const std::string prefix = directory.string() + "/";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_)
            return false;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error)) {
            std::error_code ignored;
            const std::string link = fs::read_symlink(entry.path(), ignored).string();
            if (link.rfind(prefix, 0) != 0) continue;
            const std::string deleted = " (deleted)";
            const bool unnamed =
                link.size() > deleted.size() && link.compare(link.size() - deleted.size(), deleted.size(), deleted) == 0;
            const bool temporary = link.find(".pxr-tmp-") != std::string::npos;
            if (named ? temporary && !unnamed : unnamed) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

void Child::WaitInKernel(const std::string& function) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/wchan");
        std::string name;
        if (std::getline(in, name) && name == function) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void Child::Signal(int number) const { EXPECT_EQ(kill(pid_, number), 0); }

RunResult Child::Wait() {
    RunResult result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    pid_t done = 0;
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (done != pid_) {
        ADD_FAILURE() << "the program did not end";
        return result;
    }
    reaped_ = true;
    char buffer[4096];
    ssize_t n;
    while ((n = read(err_, buffer, sizeof buffer)) > 0) result.err.append(buffer, static_cast<size_t>(n));
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace pxr::clitest
