// Many files at once: work spread over threads, each file wholly one
// thread's, and the progress of them all as one bar.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Progress.h"
#include "pxr/host/Failure.h"

namespace pxr::cli {


// The cores this process may run on.
int CoreCount();

// Runs job(index, worker) for every index below count on workers threads
// (worker 0 to workers - 1), each index once; once a stop is asked
// (CancelRequested) no further index is begun. Returns when all have
// ended.
void RunOnWorkers(size_t count, int workers, const std::function<void(size_t index, int worker)>& job);

// Files that find no file descriptor left wait for another file to end and
// try again, rather than failing for want of what the others hold; a file
// that fails so while no other is under way has its failure.
class DescriptorWait {
public:
    Outcome Run(const std::function<Outcome()>& attempt);

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    int running_ = 0;
    uint64_t endings_ = 0;
    uint64_t starts_ = 0;    // attempts begun
    uint64_t finishes_ = 0;  // attempts ended, whatever came of them
};

// "converting 12/48 files, 310/1200 MB [####    ]  26%": files done and
// bytes read of them all, the file each worker is on counted as far as it
// has got.
class BatchProgress {
public:
    BatchProgress(ProgressBar& bar, std::string verb, int64_t files, int64_t bytes, int workers);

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
};

// A batch of files on -j workers, each file wholly one worker's: the
// progress bar, each file's line, the summary ("47 converted, 1 failed, 2
// skipped (already there), 3 not converted"), and a stop asked (Ctrl-C and
// the like) stopping the batch. What the work is, is the caller's.
class Batch {
public:
    // sizes: of each file in bytes (0 when unknown), for the bar. jobs: -j
    // (0: a worker per core); never more workers than files.
    Batch(BatchWords words, std::vector<int64_t> sizes, int jobs, bool quiet);

    // The cores the batch may use, and the workers that share them.
    int cores() const { return cores_; }
    int workers() const { return workers_; }
    // For lines said while the batch runs (notes), out of the bar's way.
    ProgressBar& bar() { return bar_; }

    // Does every file: skip(i) says it is done already (-n), work(i, sink)
    // does it, reporting its progress to sink (its own failure to find a
    // descriptor waits for another file to end), and line(i, outcome) is
    // what to say of it (nothing for an empty line; a cancelled file is not
    // said). Returns pxr's exit status once the summary is said.
    int Run(const std::function<bool(size_t)>& skip, const std::function<Outcome(size_t, ProgressSink&)>& work,
            const std::function<std::string(size_t, const Outcome&)>& line);

private:
    BatchWords words_;
    std::vector<int64_t> sizes_;
    bool quiet_;
    int cores_;
    int workers_;
    ProgressBar bar_;
};

}  // namespace pxr::cli
