// Many files at once: work spread over threads, each file wholly one
// thread's, and the progress of them all as one bar.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Interrupt.h"
#include "Progress.h"
#include "pxr/host/Failure.h"

namespace pxr::cli {


// Runs step(worker) on workers threads (worker 0 to workers - 1) until it
// returns false on each of them, or a stop is asked (CancelRequested).
// Returns when all have ended; what a step throws ends the others at their
// next step and is thrown again here.
void RunOnWorkers(int workers, const std::function<bool(int worker)>& step);

// Files that find no file descriptor left wait for another file to end and
// try again, rather than failing for want of what the others hold; a file
// that fails so while no other is under way has its failure. A waiting file
// wakes when another ends (and gives its descriptors back) or at a stop.
class DescriptorWait {
public:
    Outcome Run(const std::function<Outcome()>& attempt);

private:
    std::mutex mutex_;
    StopAwareWakes ended_;
    int waiting_ = 0;
    int running_ = 0;
    uint64_t endings_ = 0;
    uint64_t starts_ = 0;    // attempts begun
    uint64_t finishes_ = 0;  // attempts ended, whatever came of them
};

// "converting 12/48 files, 310/1200 MB [####    ]  26%": files done and
// bytes read of them all, the file each worker is on counted as far as it
// has got. Where the files are not known ahead (a list read as it goes),
// "checking 12 files", the bar showing how far the list has been read.
class BatchProgress {
public:
    // files: -1 when not known ahead; bytes: 0 then. list: how far the
    // files' list has been read, done of total (total 0: unknown).
    BatchProgress(ProgressBar& bar, std::string verb, int64_t files, int64_t bytes, int workers,
                  std::function<std::pair<int64_t, int64_t>()> list = {});

    // Worker w begins a file of size bytes (0 when unknown) and reports its
    // progress to the sink returned.
    ProgressSink& Begin(int worker, int64_t size);
    // Worker w is done with its file, whatever came of it.
    void End(int worker);

private:
    struct Worker final : ProgressSink {
        BatchProgress* batch = nullptr;
        std::atomic<int64_t> size{0};
        std::atomic<int64_t> done{0};  // bytes of size
        void Update(int64_t done, int64_t total) override;
    };
    void Redraw();

    ProgressBar& bar_;
    std::string verb_;
    int64_t files_;
    int64_t bytes_;
    std::function<std::pair<int64_t, int64_t>()> list_;
    std::atomic<int64_t> filesDone_{0};
    std::atomic<int64_t> bytesDone_{0};  // of the files ended
    std::unique_ptr<Worker[]> workers_;
    int workerCount_;
};

// What sets one kind of batch apart from another: its words, and where and
// in which order its lines go.
struct BatchWords {
    std::string verb;     // the bar's: "converting 12/48 files"
    std::string done;     // the summary's: "47 converted, 1 failed"
    std::string notDone;  // for what a stop left: ", 3 not converted"
    // Every file's line on stdout in the order given, as sha256sum -c says
    // its verdicts; otherwise lines go to stderr as their files end.
    bool verdicts = false;
    // Whether a batch of one file ends with the summary too.
    bool summaryOfOne = true;
    // Whether it ends with one at all (where its lines are the output).
    bool summary = true;
};

// One file of a batch, as the batch takes it.
struct BatchFile {
    size_t index = 0;          // the order it was taken in, from 0 (the batch sets it)
    std::string path;
    std::string subdirectory;  // below a directory walked ("a/b/"), else ""
    std::string target;        // what it is made into, where the batch makes something
    int64_t size = 0;          // its bytes, for the bar (0 when unknown)
    Outcome refused;           // what fails it before any work (it is counted failed)
};

// Where a batch's files come from, and what is known of them ahead.
struct BatchInput {
    // The next file (false when there is none left). Called by one worker
    // at a time, the files in order.
    std::function<bool(BatchFile*)> next;
    int64_t files = -1;  // how many there are, when known ahead
    int64_t bytes = 0;   // their bytes, when known ahead
    // How far the files' list has been read, for the bar where they are not
    // known ahead: done of total (total 0 when unknown).
    std::function<std::pair<int64_t, int64_t>()> list;
};

// A batch of files on -j workers, each file wholly one worker's: the
// progress bar, each file's line, the summary ("47 converted, 1 failed, 2
// skipped (already there), 3 not converted"), and a stop asked (Ctrl-C and
// the like) stopping the batch. The files are taken as workers come for
// them, never gathered first. What the work is, is the caller's.
class Batch {
public:
    // files: how many there will be, when known ahead (-1 otherwise); jobs:
    // -j (0: a worker per core); never more workers than files.
    Batch(BatchWords words, int64_t files, int jobs, bool quiet);

    // The cores the batch may use, and the workers that share them.
    int cores() const { return cores_; }
    int workers() const { return workers_; }
    // For lines said while the batch runs (notes), out of the bar's way.
    ProgressBar& bar() { return bar_; }

    // Does every file input gives: skip(file) says it is done already (-n),
    // work(file, sink) does it, reporting its progress to sink (its own
    // failure to find a descriptor waits for another file to end), and
    // line(file, outcome) is what to say of it (nothing for an empty line;
    // a cancelled file is not said). A refused file is failed without work.
    // Returns pxr's exit status once the summary is said.
    int Run(const BatchInput& input, const std::function<bool(const BatchFile&)>& skip,
            const std::function<Outcome(const BatchFile&, ProgressSink&)>& work,
            const std::function<std::string(const BatchFile&, const Outcome&)>& line);

private:
    BatchWords words_;
    int64_t files_;
    bool quiet_;
    int cores_;
    int workers_;
    ProgressBar bar_;
};

}  // namespace pxr::cli
