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

}  // namespace pxr::cli
