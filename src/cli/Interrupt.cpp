#include "Interrupt.h"

#include <atomic>
#include <climits>

#include "Output.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace pxr::cli {

namespace {

// The first signal's number (a console event counts as the signal it stands
// for), 0 while none came. Read and written by the handler, hence atomic.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler may only use lock-free atomics");

// The wake-ups a stop gives to every waiter (StopAwareWakes): a slot is
// free, being taken, held, or being posted by the stop, which its owner
// waits out before it gives the slot back.
enum WakesState : int { kWakesFree, kWakesTaking, kWakesHeld, kWakesPosting };
struct WakesSlot {
    std::atomic<int> state{kWakesFree};
    void* semaphore = nullptr;
};
constexpr int kWakesSlots = 64;
WakesSlot wakesSlots[kWakesSlots];

void PostSemaphore(void* semaphore);

// One wake-up for each held semaphore; a waiter woken by the stop passes
// one on, so that every waiter of a semaphore is reached. Async-signal-safe.
void WakeEveryWait() {
    for (WakesSlot& slot : wakesSlots) {
        int held = kWakesHeld;
        if (!slot.state.compare_exchange_strong(held, kWakesPosting)) continue;
        PostSemaphore(slot.semaphore);
        slot.state.store(kWakesHeld);
    }
}

#ifdef _WIN32
void PostSemaphore(void* semaphore) { ReleaseSemaphore(static_cast<HANDLE>(semaphore), 1, nullptr); }
#else
void PostSemaphore(void* semaphore) { sem_post(static_cast<sem_t*>(semaphore)); }
#endif

#ifdef _WIN32
constexpr int kInterruptSignal = 2;  // SIGINT
constexpr int kBreakSignal = 21;     // SIGBREAK in the C runtime
constexpr int kHangUpSignal = 1;     // SIGHUP, for a console going away

int SignalFor(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT: return kInterruptSignal;
        case CTRL_BREAK_EVENT: return kBreakSignal;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: return kHangUpSignal;
        default: return 0;
    }
}

// Runs on a thread of its own, while the work goes on.
BOOL WINAPI OnConsoleControl(DWORD event) {
    const int number = SignalFor(event);
    if (number == 0) return FALSE;
    int none = 0;
    if (stopSignal.compare_exchange_strong(none, number)) {
        WakeEveryWait();
        // A closed console ends the program as soon as this returns: wait
        // instead, while the work stops and the program ends itself (the
        // system ends it after a few seconds regardless; an unfinished
        // output goes with it, being marked for deletion).
        if (number == kHangUpSignal) Sleep(INFINITE);
        return TRUE;
    }
    client::RemoveUnfinishedOutputs();
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(128 + number));
    return TRUE;
}
#else
constexpr int kInterruptSignal = SIGINT;
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXCPU};

// The threads a stop wakes. A slot is free, being taken, held (its thread
// may be woken) or being woken by the handler, which its thread waits out
// before it gives the slot back, so that no thread is signalled after it
// has gone.
enum SlotState : int { kSlotFree, kSlotTaking, kSlotHeld, kSlotWaking };
struct WakeSlot {
    std::atomic<int> state{kSlotFree};
    pthread_t thread{};
};
constexpr int kWakeSlots = 1024;  // as many workers as -j allows
WakeSlot wakeSlots[kWakeSlots];

// What wakes a thread: a signal of no other use here, its handler doing
// nothing but cutting the wait short (no SA_RESTART).
int WakeSignal() { return SIGRTMIN; }
void OnWake(int) {}

void WakeWaitingThreads() {
    const pthread_t self = pthread_self();
    for (WakeSlot& slot : wakeSlots) {
        int held = kSlotHeld;
        if (!slot.state.compare_exchange_strong(held, kSlotWaking)) continue;
        if (!pthread_equal(slot.thread, self)) pthread_kill(slot.thread, WakeSignal());
        slot.state.store(kSlotHeld);
    }
}

// Only async-signal-safe work: atomics, pthread_kill, unlink, sigaction, raise.
void OnSignal(int number) {
    int none = 0;
    if (stopSignal.compare_exchange_strong(none, number)) {
        WakeWaitingThreads();
        WakeEveryWait();
        return;
    }
    // Once the reader of a pipe is gone every write raises SIGPIPE: that is
    // no second request to stop.
    if (number == SIGPIPE) return;
    client::RemoveUnfinishedOutputs();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(number, &fallback, nullptr);
    // Ends the program by the signal itself, as the parent expects of a
    // program that was killed, once it is unblocked on leaving the handler.
    raise(number);
    sigset_t self;
    sigemptyset(&self);
    sigaddset(&self, number);
    pthread_sigmask(SIG_UNBLOCK, &self, nullptr);
    _exit(128 + number);
}
#endif

}  // namespace

void InstallInterruptHandler() {
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (const int number : kStopSignals) sigaddset(&action.sa_mask, number);
    // No SA_RESTART: a write blocked on a pipe, or the open of a FIFO that
    // nobody reads yet, ends at the first signal instead of waiting on.
    action.sa_flags = 0;
    for (const int number : kStopSignals) {
        // What the parent set to be ignored (nohup, a background job of a
        // shell without job control) stays ignored.
        struct sigaction before {};
        if (sigaction(number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(number, &action, nullptr);
    }
    struct sigaction wake {};
    wake.sa_handler = OnWake;
    sigemptyset(&wake.sa_mask);
    wake.sa_flags = 0;
    sigaction(WakeSignal(), &wake, nullptr);
#endif
}

StopWakesThisThread::StopWakesThisThread() {
#ifndef _WIN32
    for (int i = 0; i < kWakeSlots; ++i) {
        int free = kSlotFree;
        if (!wakeSlots[i].state.compare_exchange_strong(free, kSlotTaking)) continue;
        wakeSlots[i].thread = pthread_self();
        wakeSlots[i].state.store(kSlotHeld);
        slot_ = i;
        return;
    }
#endif
}

StopWakesThisThread::~StopWakesThisThread() {
#ifndef _WIN32
    if (slot_ < 0) return;
    // The handler, on another thread, may be waking this one right now.
    for (int held = kSlotHeld; !wakeSlots[slot_].state.compare_exchange_weak(held, kSlotFree); held = kSlotHeld) {
    }
#endif
}

StopAwareWakes::StopAwareWakes() {
#ifdef _WIN32
    semaphore_ = CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr);
#else
    auto* semaphore = new sem_t;
    sem_init(semaphore, 0, 0);
    semaphore_ = semaphore;
#endif
    for (int i = 0; i < kWakesSlots; ++i) {
        int free = kWakesFree;
        if (!wakesSlots[i].state.compare_exchange_strong(free, kWakesTaking)) continue;
        wakesSlots[i].semaphore = semaphore_;
        wakesSlots[i].state.store(kWakesHeld);
        slot_ = i;
        return;
    }
}

StopAwareWakes::~StopAwareWakes() {
    if (slot_ >= 0) {
        // A stop, on another thread or in a handler, may be posting it now.
        for (int held = kWakesHeld; !wakesSlots[slot_].state.compare_exchange_weak(held, kWakesFree);
             held = kWakesHeld) {
        }
    }
#ifdef _WIN32
    CloseHandle(static_cast<HANDLE>(semaphore_));
#else
    sem_destroy(static_cast<sem_t*>(semaphore_));
    delete static_cast<sem_t*>(semaphore_);
#endif
}

void StopAwareWakes::Wait() {
    // Without a slot no stop can reach the wait: only a wake-up ends it.
    if (slot_ >= 0 && CancelRequested()) return;
#ifdef _WIN32
    WaitForSingleObject(static_cast<HANDLE>(semaphore_), INFINITE);
#else
    // A signal cuts the wait short; what the stop posted ends it.
    while (sem_wait(static_cast<sem_t*>(semaphore_)) != 0 && errno == EINTR) {
    }
#endif
    if (CancelRequested()) PostSemaphore(semaphore_);  // the next waiter sees the stop too
}

void StopAwareWakes::Wake(int count) {
    for (int i = 0; i < count; ++i) PostSemaphore(semaphore_);
}

bool CancelRequested() { return stopSignal.load() != 0; }

std::string CancelReason() {
    const int number = stopSignal.load();
    if (number == 0 || number == kInterruptSignal) return "cancelled";
#ifdef _WIN32
    if (number == kBreakSignal) return "cancelled by Ctrl-Break";
    return "cancelled: the console was closed";
#else
    switch (number) {
        case SIGTERM: return "cancelled by SIGTERM";
        case SIGHUP: return "cancelled by SIGHUP";
        case SIGPIPE: return "cancelled by SIGPIPE: the reading end of a pipe was closed";
        case SIGXCPU: return "cancelled by SIGXCPU: the CPU time limit was reached";
        default: return "cancelled by signal " + std::to_string(number);
    }
#endif
}

int CancelExitStatus() {
    const int number = stopSignal.load();
    return 128 + (number == 0 ? kInterruptSignal : number);
}

bool StoppedQuietly() {
#ifdef _WIN32
    return false;
#else
    return stopSignal.load() == SIGPIPE;
#endif
}

}  // namespace pxr::cli
