/*
 * Starts programs and collects their exit status and resource use with wait4. RunChild spawns
 * directly. RunMeasuredChild has RunChild start this same executable again with --measure-child;
 * there ServeMeasuredChild forks and runs the real program, and hands its figures back through a
 * temporary file. A program using RunMeasuredChild must therefore call ServeMeasuredChild early in
 * main and exit with its result unless that is -1.
 */
#include "Spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace pxr::bench {

ChildResult RunChild(const std::vector<std::string>& argv, const std::string& stdoutPath) {
    std::vector<char*> args;
    // The pointers refer to the caller's strings, which outlive the spawn; the list must end in a
    // null pointer.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stdoutPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    ChildResult result;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return result;

    int status = 0;
    rusage usage{};
    // A signal may interrupt the wait, in which case it is simply repeated.
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) return result;
    }
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    result.peakRssKiB = usage.ru_maxrss;
    result.minorFaults = usage.ru_minflt;
    return result;
}

ChildResult RunMeasuredChild(const std::vector<std::string>& argv, const std::string& stdoutPath) {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    // readlink adds no terminator; the buffer was offered one byte short to leave room for it.
    self[n] = 0;
    char resultPath[] = "/tmp/pxr_bench_rss_XXXXXX";
    const int fd = mkstemp(resultPath);
    if (fd < 0) return {};
    // Only the unique name is needed, as the helper opens the file itself.
    close(fd);
    // The order must match what ServeMeasuredChild reads from argv; "-" stands for no redirection.
    std::vector<std::string> args{self, "--measure-child", resultPath, stdoutPath.empty() ? "-" : stdoutPath};
    args.insert(args.end(), argv.begin(), argv.end());
    ChildResult result;
    // A 0 here means only that the measuring worked; the program's own exit code is in the file.
    if (RunChild(args).exitStatus == 0) {
        if (FILE* f = std::fopen(resultPath, "r")) {
            long long peak = 0, faults = 0;
            if (std::fscanf(f, "%d %lld %lld", &result.exitStatus, &peak, &faults) == 3) {
                result.peakRssKiB = peak;
                result.minorFaults = faults;
            }
            std::fclose(f);
        }
    }
    unlink(resultPath);
    return result;
}

int ServeMeasuredChild(int argc, char** argv) {
    if (argc < 5 || std::strcmp(argv[1], "--measure-child") != 0) return -1;
    const char* resultPath = argv[2];
    const char* stdoutPath = argv[3];
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        if (std::strcmp(stdoutPath, "-") != 0) {
            const int out = open(stdoutPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(127);
            close(out);
        }
        // main's argv ends in a null pointer, so its tail serves as the program's argument list.
        execv(argv[4], argv + 4);
        // _exit skips the exit handlers and stdio buffers copied from the parent by fork.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) return 1;
    }
    FILE* f = std::fopen(resultPath, "w");
    if (f == nullptr) return 1;
    std::fprintf(f, "%d %ld %ld\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss, usage.ru_minflt);
    // Buffered output may fail only when flushed, so fclose decides the result.
    return std::fclose(f) == 0 ? 0 : 1;
}

std::string ProgramDirectory() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string s(path, static_cast<size_t>(n));
    const size_t slash = s.rfind('/');
    // /opt/bench/run gives /opt/bench.
    return slash == std::string::npos ? "." : s.substr(0, slash);
}

}  // namespace pxr::bench
