// Reading ahead on threads of the file's own: where a file is read front
// to back, the system's copy of the next pieces out of its cache runs beside
// the caller's own passes over the pieces before (a picture's rows copied
// into a band, the band into the picture), instead of taking turns with
// them on one core. With two threads, each reading every other piece, the
// system's copy keeps up with a caller that maps its samples on the way.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Backend.h"

namespace pxr::fileaccess {

class ReadAhead {
public:
    // A piece stands in for the reader's buffer while the caller reads it.
    // Pieces this large cost the thread few system calls and hand-overs,
    // and with this many read ahead a caller a little faster or slower than
    // the thread seldom waits for it (larger or more measured no faster).
    static constexpr int64_t kPieceSize = 256 * 1024;
    static constexpr uint64_t kPieces = 8;
    static constexpr int kMostThreads = 2;

    // Null when the memory or a thread cannot be had, or another file of
    // the process is read ahead now: where several files are read at once
    // (a batch on every core), the threads would only take turns with their
    // owners. threads (1 to kMostThreads) read at once. The backend must take ReadAt from other
    // threads while its owner reads and asks its size, and must outlive the
    // ReadAhead.
    static std::unique_ptr<ReadAhead> Create(Backend& backend, int threads);
    // Stops the threads; no read of theirs is left running.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Reads the file in pieces from start up to end, ahead of the caller,
    // abandoning any earlier run.
    void Run(int64_t start, int64_t end);
    // The next piece of the run, when offset lies in it: waited for, and
    // the caller's until its next Take or Stop; *start and *length say which
    // bytes of the file it holds (fewer than a piece where the file ends).
    // False, with the run stopped, when offset lies elsewhere or the read of
    // that piece failed: the caller reads for itself, which says why.
    bool Take(int64_t offset, const uint8_t** data, int64_t* start, int64_t* length);
    // Abandons the run, and the piece the caller held.
    void Stop();
    bool running() const { return running_; }

private:
    explicit ReadAhead(Backend& backend);
    void Work();
    uint8_t* Slot(uint64_t piece) const { return pieces_ + (piece % kPieces) * kPieceSize; }

    Backend& backend_;
    bool holdsTurn_ = false;  // the process's one file read ahead at a time
    std::unique_ptr<uint8_t[]> memory_;  // the pieces, and a page more
    uint8_t* pieces_ = nullptr;          // from memory_'s first page boundary

    // The caller's side, touched by its thread only.
    bool running_ = false;
    uint64_t taken_ = 0;  // pieces of the run taken; the last is held

    // Shared with the thread.
    std::mutex mutex_;
    std::condition_variable workerWake_, callerWake_;
    bool quit_ = false;
    uint64_t run_ = 0;  // which run the thread reads for
    int64_t start_ = 0, end_ = 0;
    uint64_t count_ = 0;     // pieces of the run
    uint64_t next_ = 0;      // the next piece a thread reads
    uint64_t released_ = 0;  // pieces the caller is done with
    int workersAsleep_ = 0;
    bool callerSleeps_ = false;
    // Per slot: 1 + the piece of the run read into it, 0 while none is.
    std::atomic<uint64_t> read_[kPieces] = {};
    // A slot a thread reads into: a read of an abandoned run may still be
    // under way there, and the next run's read waits for it.
    bool busy_[kPieces] = {};
    struct Outcome {
        int64_t length = 0;
        int16_t code = 0;
    } outcomes_[kPieces];
    std::vector<std::thread> threads_;
};

}  // namespace pxr::fileaccess
