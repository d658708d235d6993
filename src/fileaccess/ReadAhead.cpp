#include "ReadAhead.h"

#include <algorithm>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#if !defined(_WIN32)
#include <signal.h>
#endif

namespace pxr::fileaccess {
namespace {

constexpr uintptr_t kPage = 4096;

// Whether a file of the process is read ahead now.
std::atomic<bool> turnTaken{false};

// A piece takes the thread some tens of microseconds: the caller that finds
// it not yet read asks again for about that long (some 50 us) before it
// sleeps, since being woken costs as much again.
constexpr int kSpins = 2048;

void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

}  // namespace

std::unique_ptr<ReadAhead> ReadAhead::Create(Backend& backend, int threads) {
    if (turnTaken.exchange(true)) return nullptr;
    std::unique_ptr<ReadAhead> ahead(new (std::nothrow) ReadAhead(backend));
    if (!ahead) {
        turnTaken = false;
        return nullptr;
    }
    ahead->holdsTurn_ = true;
    ahead->memory_.reset(new (std::nothrow) uint8_t[kPieces * kPieceSize + kPage]);
    if (!ahead->memory_) return nullptr;
    const auto address = reinterpret_cast<uintptr_t>(ahead->memory_.get());
    // Page-aligned pieces of a page-aligned file range: the system copies
    // them several times faster.
    ahead->pieces_ = ahead->memory_.get() + (kPage - address % kPage) % kPage;
    try {
        ahead->threads_.reserve(static_cast<size_t>(kMostThreads));
        for (int i = 0; i < std::clamp(threads, 1, kMostThreads); ++i)
            ahead->threads_.emplace_back([a = ahead.get()] { a->Work(); });
    } catch (const std::exception&) {
        return nullptr;  // the threads started are stopped
    }
    return ahead;
}

ReadAhead::ReadAhead(Backend& backend) : backend_(backend) {}

ReadAhead::~ReadAhead() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    workerWake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    if (holdsTurn_) turnTaken = false;
}

void ReadAhead::Work() {
#if !defined(_WIN32)
    // The process's signals are for its own threads to take: this one only
    // reads, and a stop reaches it through its owner.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
#endif
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Each piece goes to the slot of the piece kPieces before it, once
        // the caller is done with that one and no read of an abandoned run
        // is left there.
        while (!quit_ && !(next_ < count_ && next_ < released_ + kPieces && !busy_[next_ % kPieces])) {
            ++workersAsleep_;
            workerWake_.wait(lock);
            --workersAsleep_;
        }
        if (quit_) return;
        const uint64_t piece = next_++;
        const uint64_t run = run_;
        const int64_t offset = start_ + static_cast<int64_t>(piece) * kPieceSize;
        const int64_t count = std::min(kPieceSize, end_ - offset);
        busy_[piece % kPieces] = true;
        lock.unlock();
        Outcome outcome;
        outcome.code = backend_.ReadAt(offset, Slot(piece), count, &outcome.length);
        lock.lock();
        busy_[piece % kPieces] = false;
        if (run != run_) {
            // Abandoned while it was read; another thread may wait for the slot.
            if (workersAsleep_ > 0) workerWake_.notify_all();
            continue;
        }
        outcomes_[piece % kPieces] = outcome;
        read_[piece % kPieces].store(piece + 1, std::memory_order_release);
        if (callerSleeps_) callerWake_.notify_one();
    }
}

void ReadAhead::Run(int64_t start, int64_t end) {
    Stop();
    if (end <= start) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++run_;
        start_ = start;
        end_ = end;
        count_ = static_cast<uint64_t>((end - start + kPieceSize - 1) / kPieceSize);
        next_ = released_ = 0;
    }
    taken_ = 0;
    running_ = true;
    workerWake_.notify_all();
}

bool ReadAhead::Take(int64_t offset, const uint8_t** data, int64_t* start, int64_t* length) {
    if (!running_) return false;
    const uint64_t piece = taken_;
    // start_ and count_ change only in Run and Stop, on this thread.
    const int64_t pieceStart = start_ + static_cast<int64_t>(piece) * kPieceSize;
    if (piece >= count_ || offset < pieceStart || offset - pieceStart >= kPieceSize) {
        Stop();
        return false;
    }
    const std::atomic<uint64_t>& slot = read_[piece % kPieces];
    const auto ready = [&slot, piece] { return slot.load(std::memory_order_acquire) == piece + 1; };
    for (int spin = 0; !ready() && spin < kSpins; ++spin) Relax();
    if (!ready()) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!ready()) {
            callerSleeps_ = true;
            callerWake_.wait(lock);
            callerSleeps_ = false;
        }
    }
    // Written before the slot was marked read, and not again until the
    // caller releases it.
    const Outcome outcome = outcomes_[piece % kPieces];
    if (outcome.code != 0) {
        Stop();
        return false;
    }
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        released_ = piece;  // the one held before it
        // Sleeping threads are woken once half the slots are free again,
        // not for every piece.
        wake = workersAsleep_ > 0 && next_ < count_ && released_ + kPieces - next_ >= kPieces / 2;
    }
    if (wake) workerWake_.notify_all();
    taken_ = piece + 1;
    *data = Slot(piece);
    *start = pieceStart;
    *length = outcome.length;
    return true;
}

void ReadAhead::Stop() {
    if (!running_) return;
    running_ = false;
    const std::lock_guard<std::mutex> lock(mutex_);
    // A read still under way finds its run gone and is dropped.
    ++run_;
    count_ = next_ = released_ = 0;
    for (std::atomic<uint64_t>& slot : read_) slot.store(0, std::memory_order_relaxed);
}

}  // namespace pxr::fileaccess
