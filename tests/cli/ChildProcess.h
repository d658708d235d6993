// A program started without waiting for it, so that a test can watch it
// and signal it midway.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "CliHarness.h"

namespace pxr::clitest {

using Env = std::vector<std::pair<std::string, std::string>>;

struct ChildOptions {
    Env env;                        // added to ours
    std::vector<int> ignored;       // signals set to be ignored, as nohup leaves SIGHUP
    std::string workingDirectory;   // empty: ours
};

class Child {
public:
    // argv[0] is a path or is looked up in PATH. The stop signals (SIGINT,
    // SIGTERM, SIGHUP, SIGPIPE, SIGXCPU) start with their default action, except
    // those in options.ignored; stdin and stdout are /dev/null.
    Child(const std::vector<std::string>& argv, const ChildOptions& options = {});
    // Kills and reaps a child that was not waited for.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // Until the program holds a file in directory open for writing: one
    // without a name, or (named) one under a temporary ".pxr-tmp-" name.
    // False when it ended first, or after 20 seconds.
    bool WaitForOutput(const std::filesystem::path& directory, bool named) const;
    // Until the kernel shows the program waiting in function (as
    // /proc/PID/wchan names it), for at most five seconds: where the kernel
    // does not say, that is long enough for the program to be there.
    void WaitInKernel(const std::string& function) const;

    void Signal(int number) const;
    // The exit status (128 + the signal for a program that was killed) and
    // what it wrote to stderr; fails the test when it does not end within
    // 30 seconds.
    RunResult Wait();

private:
    pid_t pid_ = -1;
    int err_ = -1;
    bool reaped_ = false;
};

}  // namespace pxr::clitest
