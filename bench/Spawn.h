// Running a program as a child process and taking its exit status and peak
// resident size, for the end-to-end benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pxr::bench {

struct ChildResult {
    int exitStatus = -1;      // the child's exit code, or -1 when it did not exit normally
    int64_t peakRssKiB = 0;   // ru_maxrss of the child
    int64_t minorFaults = 0;  // ru_minflt of the child: page faults served without a disk
};

// Runs argv[0] (a path) with the arguments; when stdoutPath is not empty the
// child's standard output goes to that file, created or truncated.
ChildResult RunChild(const std::vector<std::string>& argv, const std::string& stdoutPath = {});

// The same, but through a fresh copy of this program (see
// ServeMeasuredChild), so that the peak resident size is the child's own:
// a child spawned straight from a large process inherits the parent's peak
// in ru_maxrss.
ChildResult RunMeasuredChild(const std::vector<std::string>& argv, const std::string& stdoutPath = {});

// When argv asks for it (--measure-child RESULT STDOUT PROGRAM ARGS...), runs
// PROGRAM and writes "exit-status peak-KiB" to RESULT; returns the exit code
// for main, or -1 when argv asks for something else.
int ServeMeasuredChild(int argc, char** argv);

// The directory holding the running program.
std::string ProgramDirectory();

}  // namespace pxr::bench
