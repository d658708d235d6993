#include "Interrupt.h"

#include <csignal>
#include <cstdlib>

#ifdef _WIN32
#include <atomic>

#include <windows.h>
#else
#include <signal.h>
#endif

namespace pxr::cli {

namespace {

#ifdef _WIN32
// The console control handler runs on a thread of its own.
std::atomic<bool> interrupted{false};

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        if (interrupted.exchange(true)) return FALSE;  // second time: default handling ends us
        return TRUE;
    }
    return FALSE;
}
#else
volatile std::sig_atomic_t interrupted = 0;

void OnInterrupt(int) { interrupted = 1; }
#endif

// Test hook: PXR_TEST_CANCEL_AFTER_ROWS=N makes the program behave as if
// Ctrl-C came right after the plug-in's Nth progress report (N = 0: before
// any work), so tests can cancel at an exact point. Not a user option.
long long cancelAfterReports = -1;
long long progressReports = 0;

}  // namespace

void InstallInterruptHandler() {
    if (const char* hook = std::getenv("PXR_TEST_CANCEL_AFTER_ROWS"); hook != nullptr && *hook != '\0') {
        char* end = nullptr;
        const long long n = std::strtoll(hook, &end, 10);
        if (end != nullptr && *end == '\0' && n >= 0) cancelAfterReports = n;
    }
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // After the first Ctrl-C the default action is back: a second one ends
    // the program even if something does not check in time.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
#endif
}

bool CancelRequested() {
#ifdef _WIN32
    if (interrupted.load()) return true;
#else
    if (interrupted != 0) return true;
#endif
    return cancelAfterReports >= 0 && progressReports >= cancelAfterReports;
}

void NoteProgressReport() { ++progressReports; }

}  // namespace pxr::cli
