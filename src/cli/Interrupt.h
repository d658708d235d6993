// Stopping a conversion from outside. SIGINT (Ctrl-C), SIGTERM, SIGHUP,
// SIGPIPE and SIGXCPU (the CPU time limit) - on Windows Ctrl-C, Ctrl-Break
// and closing the console - ask the running work to stop at its next check (the plug-in asks once per row or
// band, the converter's writers once per piece), on every thread. A second
// one while that happens ends the program at once, after removing every
// unfinished output (RemoveUnfinishedOutputs), so nothing is left either way.
#pragma once

#include <string>

namespace pxr::cli {

void InstallInterruptHandler();

// While one lives, the first stop reaches the thread that made it where it
// waits in the kernel (the open of a FIFO nobody reads, a write to a full
// pipe): the call ends as interrupted and the work sees the stop. A stop
// lands on one thread only, so each of a batch's workers holds one. The
// threads it may reach at once are limited; one more is reached as before,
// by its next check only.
class StopWakesThisThread {
public:
    StopWakesThisThread();
    ~StopWakesThisThread();
    StopWakesThisThread(const StopWakesThisThread&) = delete;
    StopWakesThisThread& operator=(const StopWakesThisThread&) = delete;

private:
    int slot_ = -1;
};
// Wake-ups that threads wait for, where a stop wakes every waiter too: a
// thread waits until another gives it a wake-up or a stop is asked, and
// looks at no clock meanwhile.
class StopAwareWakes {
public:
    StopAwareWakes();
    ~StopAwareWakes();
    StopAwareWakes(const StopAwareWakes&) = delete;
    StopAwareWakes& operator=(const StopAwareWakes&) = delete;

    // Until one wake-up is taken, or a stop is asked.
    void Wait();
    // Gives count wake-ups, for as many waits.
    void Wake(int count);

private:
    void* semaphore_ = nullptr;
    int slot_ = -1;  // in the table a stop wakes
};

// True once the user (or the system) asked to stop.
bool CancelRequested();
// How the stop is reported: "cancelled" for Ctrl-C, "cancelled by SIGTERM"
// and the like for the others.
std::string CancelReason();
// The exit status of a stopped conversion: 130 for Ctrl-C, 128 + the
// signal's number for the others (Windows: Ctrl-Break counts as SIGBREAK,
// 21, closing the console as SIGHUP, 1).
int CancelExitStatus();
// Whether the stop came from the reader of a pipe going away (SIGPIPE): a
// filter then ends quietly, with the status alone, as others do.
bool StoppedQuietly();

}  // namespace pxr::cli
