// A program started without waiting for it, so that a test can watch it
// and signal it midway.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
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
    // Standard input through a pipe the test holds (Write, CloseInput), so
    // that a program reading it waits exactly as long as the test wants;
    // else /dev/null.
    bool heldInput = false;
    Bytes inputStart{};  // written into the held input at once
    // Stderr on a terminal of this many columns (a pseudo-terminal); 0: a pipe.
    int terminalColumns = 0;
};

// WaitForOutput and WaitInKernel for any process (one that is not ours
// counts as ended once it is gone).
bool WaitForOutput(pid_t pid, const std::filesystem::path& directory, bool named);
bool WaitInKernel(pid_t pid, const std::string& function, int threads = 1);

class Child {
public:
    // argv[0] is a path or is looked up in PATH. The stop signals (SIGINT,
    // SIGTERM, SIGHUP, SIGPIPE, SIGXCPU) start with their default action, except
    // those in options.ignored; stdout is /dev/null.
    Child(const std::vector<std::string>& argv, const ChildOptions& options = {});
    // Kills and reaps a child that was not waited for.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Whether the program has ended (it stays to be waited for).
    bool Ended() const;

    // Until the program holds a file in directory open for writing: one
    // without a name, or (named) one under a temporary ".pxr-tmp-" name.
    // False when it ended first, or after 20 seconds.
    bool WaitForOutput(const std::filesystem::path& directory, bool named) const;
    // Until the kernel shows this many of the program's threads waiting in
    // function (as /proc/PID/task/TID/wchan names it); false when it ended
    // first or they were not seen there within 20 seconds.
    bool WaitInKernel(const std::string& function, int threads = 1) const;
    // Until a signal sent to the program is no longer pending: it was taken
    // (handled, or acted on). Signals of one number do not queue, so a
    // second one sent before this would be lost. False after 20 seconds.
    bool WaitUntilTaken(int number) const;
    // Until what the program wrote to stderr so far satisfies seen, for at
    // most milliseconds; false when it did not (or stderr ended).
    bool WaitForErr(const std::function<bool(const std::string&)>& seen, int milliseconds);

    void Signal(int number) const;
    // Into the held input (heldInput); all of it, or false when the
    // program stopped reading.
    bool Write(const Bytes& bytes);
    void CloseInput();
    // The exit status (128 + the signal for a program that was killed) and
    // all it wrote to stderr; fails the test when it does not end within
    // 30 seconds.
    RunResult Wait();

private:
    // Reads what stderr holds within milliseconds; false at its end.
    bool ReadErr(int milliseconds);

    pid_t pid_ = -1;
    int err_ = -1;
    int in_ = -1;
    bool errEnded_ = false;
    std::string errSoFar_;
    bool reaped_ = false;
};

}  // namespace pxr::clitest
