#include "pxr/host/PagesAhead.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "pxr/Cores.h"

#if defined(__linux__)
#include <signal.h>
#include <sys/mman.h>
#endif

namespace pxr::host {
namespace {

// Whether a block of the process has its pages taken ahead now.
std::atomic<bool> turnTaken{false};

}  // namespace

void PagesAhead::Start(uint8_t* data, size_t bytes) {
    Stop();
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    constexpr uintptr_t kPage = 4096;
    if (data == nullptr || bytes < 2 * kAhead) return;
    if (UsableCores() < 4) return;
    if (turnTaken.exchange(true)) return;
    const auto address = reinterpret_cast<uintptr_t>(data);
    const uintptr_t skipped = (kPage - address % kPage) % kPage;
    begin_ = data + skipped;
    bytes_ = (bytes - skipped) & ~(size_t{kPage} - 1);
    filled_ = told_ = 0;
    quit_ = false;
    try {
        thread_ = std::thread([this] { Work(); });
    } catch (const std::exception&) {
        turnTaken = false;
        return;
    }
    running_ = true;
#else
    (void)data;
    (void)bytes;
#endif
}

void PagesAhead::Tell(size_t end) {
    told_ = end;
    const std::lock_guard<std::mutex> lock(mutex_);
    filled_ = end;
    if (sleeps_) wake_.notify_one();
}

void PagesAhead::Stop() {
    if (!running_) return;
    running_ = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_one();
    thread_.join();
    turnTaken = false;
}

void PagesAhead::Work() {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    // The process's signals are for its own threads to take.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    size_t taken = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_ && taken < bytes_) {
        const size_t until = std::min(bytes_, filled_ + kAhead);
        if (taken >= until) {
            sleeps_ = true;
            wake_.wait(lock);
            sleeps_ = false;
            continue;
        }
        const size_t step = std::min(kStep, until - taken);
        lock.unlock();
        // Pages already there (filled meanwhile) are left as they are. Where
        // the system refuses (an older kernel, no memory), the filling takes
        // its pages itself, as without this.
        const bool took = madvise(begin_ + taken, step, MADV_POPULATE_WRITE) == 0;
        lock.lock();
        if (!took) break;
        taken += step;
    }
#endif
}

}  // namespace pxr::host
