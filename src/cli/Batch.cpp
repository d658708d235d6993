/*
 * Spreads a list of files over worker threads and reports on them as they end. Batch::Run passes
 * its job to RunOnWorkers, whose workers claim indices from one atomic counter. Each file not
 * skipped runs through DescriptorWait, which repeats it when descriptors run out, while its
 * progress reaches the shared bar through the worker's own slot in BatchProgress. One mutex in Run
 * guards the counts and the printed lines; the summary and exit status are worked out once the
 * workers are joined.
 */
#include "Batch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "CommandLine.h"
#include "Files.h"
#include "Interrupt.h"

#ifdef __linux__
#include <sched.h>
#endif

namespace pxr::cli {

int CoreCount() {
#ifdef __linux__
    // The affinity mask counts the cores this process is confined to, which can be fewer than the
    // machine has. If the call fails, the hardware count serves, with max turning its 0 for
    // "unknown" into 1.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

// The calling thread is worker 0, so 8 workers for 3 files start only 2 new threads. With a count
// of 0, work(0) still runs, claims index 0 and returns at once.
void RunOnWorkers(size_t count, int workers, const std::function<void(size_t, int)>& job) {
    std::atomic<size_t> next{0};
    // What a job throws ends the batch on the calling thread, after the
    // others are joined, never on a worker of its own.
    std::mutex mutex;
    std::exception_ptr thrown;
    const auto work = [&](int worker) {
        // A stop finds each worker even where it waits on a pipe or a FIFO.
        const StopWakesThisThread wakes;
        try {
            for (;;) {
                if (CancelRequested()) return;
                const size_t index = next.fetch_add(1);
                if (index >= count) return;
                job(index, worker);
            }
        } catch (...) {
            std::lock_guard lock(mutex);
            if (!thrown) thrown = std::current_exception();
            // Moves the counter to the end: the other workers finish the job in hand and claim no
            // more.
            next.store(count);
        }
    };
    const int threads = static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(1, workers)), count));
    std::vector<std::thread> pool;
    // Where the system gives fewer threads than asked, fewer work.
    try {
        for (int w = 1; w < threads; ++w) pool.emplace_back(work, w);
    } catch (const std::system_error&) {
    }
    work(0);
    for (std::thread& t : pool) t.join();
    if (thrown) std::rethrow_exception(thrown);
}

// A file counts in running_ only while it attempts, not while it waits. endings_ rises when a file
// leaves for good, finishes_ after every attempt, so a waiter is not woken by another file that
// merely gave up for now.
Outcome DescriptorWait::Run(const std::function<Outcome()>& attempt) {
    std::unique_lock lock(mutex_);
    ++running_;
    for (;;) {
        // Read before the attempt, so that a file ending during it leads to a retry at once
        // instead of a wait for an ending already past.
        const uint64_t before = endings_;
        const uint64_t begun = ++starts_;
        const uint64_t finishedBefore = finishes_;
        lock.unlock();
        Outcome outcome = attempt();
        lock.lock();
        // Alone from start to end (no other attempt began, ended or gave
        // up for now meanwhile), it had every descriptor there is.
        const bool alone = running_ == 1 && starts_ == begun && finishes_ == finishedBefore;
        ++finishes_;
        if (!outcome || !client::IsOutOfDescriptors(*outcome) || alone || CancelRequested()) {
            --running_;
            ++endings_;
            ended_.notify_all();
            return outcome;
        }
        if (endings_ != before) continue;  // one ended meanwhile: there may be room now
        // Until another file ends and gives its descriptors back (or a stop
        // is asked, which no notification announces); with none under way,
        // at once.
        --running_;
        // The timeout lets a waiter notice a stop, and also running_ falling to 0, which is not
        // notified either. If all files are waiting, one of them thus goes on and gets its attempt
        // alone.
        while (endings_ == before && running_ > 0 && !CancelRequested())
            ended_.wait_for(lock, std::chrono::milliseconds(100));
        ++running_;
    }
}

namespace {

// "310 MB", "4.2 MB", "96 kB": the unit chosen by the total.
std::string Amount(int64_t bytes, int64_t total) {
    // Gives the number only; Redraw adds the unit by the same threshold. Of a total of 10,000,000,
    // 4,200,000 bytes give "4.2" and 0 gives "0".
    const bool mega = total >= 1000 * 1000;
    const double value = static_cast<double>(bytes) / (mega ? 1e6 : 1e3);
    char text[32];
    std::snprintf(text, sizeof text, value < 10 && value > 0 ? "%.1f" : "%.0f", value);
    return text;
}

}  // namespace

BatchProgress::BatchProgress(ProgressBar& bar, std::string verb, int64_t files, int64_t bytes, int workers)
    : bar_(bar),
      verb_(std::move(verb)),
      files_(files),
      bytes_(bytes),
      workers_(std::make_unique<Worker[]>(static_cast<size_t>(std::max(1, workers)))),
      workerCount_(std::max(1, workers)) {
    // Update reaches the shared totals through this pointer, so it must be set before Begin hands
    // out a slot as a sink.
    for (int w = 0; w < workerCount_; ++w) workers_[static_cast<size_t>(w)].batch = this;
}

ProgressSink& BatchProgress::Begin(int worker, int64_t size) {
    Worker& w = workers_[static_cast<size_t>(worker)];
    w.done.store(0);
    w.size.store(std::max<int64_t>(0, size));
    return w;
}

void BatchProgress::End(int worker) {
    Worker& w = workers_[static_cast<size_t>(worker)];
    // The file's whole size is credited, however far its updates got, and the slot is emptied for
    // the next file.
    bytesDone_.fetch_add(w.size.exchange(0));
    w.done.store(0);
    filesDone_.fetch_add(1);
    Redraw();
}

void BatchProgress::Worker::Update(int64_t doneNow, int64_t total) {
    // Scales the sink's own units to bytes: 50 of 200 rows in a file of 4,000,000 bytes count as
    // 1,000,000. A total of 0 leaves the figure as it was.
    if (total > 0) done.store(size.load() * std::clamp<int64_t>(doneNow, 0, total) / total);
    batch->Redraw();
}

void BatchProgress::Redraw() {
    if (!bar_.Due()) return;
    int64_t bytes = bytesDone_.load();
    for (int w = 0; w < workerCount_; ++w) bytes += workers_[static_cast<size_t>(w)].done.load();
    const int64_t files = filesDone_.load();
    std::string label = verb_ + " " + std::to_string(files) + "/" + std::to_string(files_) + " files";
    // Without any known sizes the bar advances by files instead of bytes.
    if (bytes_ > 0) {
        label += ", " + Amount(bytes, bytes_) + "/" + Amount(bytes_, bytes_) + (bytes_ >= 1000 * 1000 ? " MB" : " kB");
        bar_.Show(std::move(label), bytes, bytes_);
    } else {
        bar_.Show(std::move(label), files, files_);
    }
}

// cores_ keeps the full allowance while workers_ is capped by the files: 8 jobs for 3 files give 8
// cores and 3 workers. An empty list still gets one worker. The initializers rely on sizes_ and
// cores_ being declared before workers_.
Batch::Batch(BatchWords words, std::vector<int64_t> sizes, int jobs, bool quiet)
    : words_(std::move(words)),
      sizes_(std::move(sizes)),
      quiet_(quiet),
      cores_(jobs > 0 ? jobs : CoreCount()),
      workers_(std::clamp<int>(cores_, 1, std::max(1, static_cast<int>(sizes_.size())))),
      bar_(!quiet && StderrIsTerminal()) {}

int Batch::Run(const std::function<bool(size_t)>& skip, const std::function<Outcome(size_t, ProgressSink&)>& work,
               const std::function<std::string(size_t, const Outcome&)>& line) {
    InstallInterruptHandler();
    const size_t count = sizes_.size();
    int64_t totalBytes = 0;
    for (const int64_t size : sizes_) totalBytes += size;
    BatchProgress progress(bar_, words_.verb, static_cast<int64_t>(count), totalBytes, workers_);
    DescriptorWait descriptors;

    std::mutex mutex;  // over what follows
    int64_t done = 0, failed = 0, skipped = 0;
    // Verdicts wait for the files given before theirs.
    struct Ended {
        bool skipped = false;
        Outcome outcome;
    };
    std::vector<std::optional<Ended>> ended(words_.verdicts ? count : 0);
    size_t nextToSay = 0;
    const auto say = [&](size_t i, const Ended& file) {
        if (file.skipped) {
            ++skipped;
            return;
        }
        // A file the stop cut short is neither: the summary counts it as not done.
        if (file.outcome && file.outcome->cancelled) return;
        // An Outcome that holds something is a failure; an empty one is success.
        ++(file.outcome ? failed : done);
        if (const std::string text = line(i, file.outcome); !text.empty())
            bar_.Print(words_.verdicts ? stdout : stderr, text);
    };
    RunOnWorkers(count, workers_, [&](size_t i, int worker) {
        Ended file;
        if (skip && skip(i)) {
            file.skipped = true;
            progress.Begin(worker, 0);
        } else {
            ProgressSink& sink = progress.Begin(worker, sizes_[i]);
            file.outcome = descriptors.Run([&] { return work(i, sink); });
        }
        progress.End(worker);
        std::lock_guard lock(mutex);
        if (!words_.verdicts) return say(i, file);
        ended[i] = std::move(file);
        // Says the unbroken run of ended files from nextToSay on. If file 2 ends first it is kept;
        // once 0 and 1 have ended, all three are said in order.
        for (; nextToSay < count && ended[nextToSay]; ++nextToSay) say(nextToSay, *ended[nextToSay]);
    });
    bar_.Clear();

    const bool cancelled = CancelRequested();
    if (cancelled && StoppedQuietly()) return CancelExitStatus();
    if (cancelled) std::fprintf(stderr, "pxr: %s\n", CancelReason().c_str());
    // A stopped batch gets its summary even when quiet, as some files may be left undone. Of 12
    // files with 7 done, 1 failed and 1 skipped, 3 are counted as not done.
    if ((!quiet_ && (count > 1 || words_.summaryOfOne)) || cancelled) {
        std::string summary = std::to_string(done) + " " + words_.done + ", " + std::to_string(failed) + " failed";
        if (skipped > 0) summary += ", " + std::to_string(skipped) + " skipped (already there)";
        if (const int64_t notDone = static_cast<int64_t>(count) - done - failed - skipped; notDone > 0)
            summary += ", " + std::to_string(notDone) + " " + words_.notDone;
        std::fprintf(stderr, "%s\n", summary.c_str());
    }
    // A stop decides the exit status even where files failed too.
    if (cancelled) return CancelExitStatus();
    return failed > 0 ? exitFailed : exitOk;
}

}  // namespace pxr::cli
