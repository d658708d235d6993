#include "Batch.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <system_error>
#include <thread>

#include "CommandLine.h"
#include "Files.h"
#include "Interrupt.h"
#include "pxr/Cores.h"

namespace pxr::cli {

void RunOnWorkers(int workers, const std::function<bool(int)>& step) {
    std::atomic<bool> over{false};
    // What a step throws ends the batch on the calling thread, after the
    // others are joined, never on a worker of its own.
    std::mutex mutex;
    std::exception_ptr thrown;
    const auto work = [&](int worker) {
        // A stop finds each worker even where it waits on a pipe or a FIFO.
        const StopWakesThisThread wakes;
        try {
            while (!over.load() && !CancelRequested() && step(worker)) {
            }
        } catch (...) {
            std::lock_guard lock(mutex);
            if (!thrown) thrown = std::current_exception();
            over.store(true);
        }
    };
    std::vector<std::thread> pool;
    // Where the system gives fewer threads than asked, fewer work.
    try {
        for (int w = 1; w < std::max(1, workers); ++w) pool.emplace_back(work, w);
    } catch (const std::system_error&) {
    }
    work(0);
    for (std::thread& t : pool) t.join();
    if (thrown) std::rethrow_exception(thrown);
}

Outcome DescriptorWait::Run(const std::function<Outcome()>& attempt) {
    std::unique_lock lock(mutex_);
    ++running_;
    for (;;) {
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
            ended_.Wake(waiting_);
            return outcome;
        }
        if (endings_ != before) continue;  // one ended meanwhile: there may be room now
        // Until another file ends and gives its descriptors back, or a stop
        // is asked; with none under way, at once.
        --running_;
        while (endings_ == before && running_ > 0 && !CancelRequested()) {
            ++waiting_;
            lock.unlock();
            ended_.Wait();
            lock.lock();
            --waiting_;
        }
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

BatchProgress::BatchProgress(ProgressBar& bar, std::string verb, int64_t files, int64_t bytes, int workers,
                             std::function<std::pair<int64_t, int64_t>()> list)
    : bar_(bar),
      verb_(std::move(verb)),
      files_(files),
      bytes_(bytes),
      list_(std::move(list)),
      workers_(std::make_unique<Worker[]>(static_cast<size_t>(std::max(1, workers)))),
      workerCount_(std::max(1, workers)) {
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
    if (files_ < 0) {
        // Known as they come: the list's bytes read tell how far it is.
        const auto [listDone, listTotal] = list_ ? list_() : std::pair<int64_t, int64_t>{0, 0};
        bar_.Show(verb_ + " " + std::to_string(files) + " files", listDone, listTotal);
        return;
    }
    std::string label = verb_ + " " + std::to_string(files) + "/" + std::to_string(files_) + " files";
    if (bytes_ > 0) {
        label += ", " + Amount(bytes, bytes_) + "/" + Amount(bytes_, bytes_) + (bytes_ >= 1000 * 1000 ? " MB" : " kB");
        bar_.Show(std::move(label), bytes, bytes_);
    } else {
        bar_.Show(std::move(label), files, files_);
    }
}

Batch::Batch(BatchWords words, int64_t files, int jobs, bool quiet)
    : words_(std::move(words)),
      files_(files),
      quiet_(quiet),
      cores_(jobs > 0 ? jobs : UsableCores()),
      workers_(files < 0 ? std::max(1, cores_)
                         : std::clamp<int>(cores_, 1, static_cast<int>(std::clamp<int64_t>(files, 1, cores_)))),
      bar_(!quiet && StderrIsTerminal()) {}

namespace {

// Verdicts said in order wait for the files taken before theirs; workers
// take no file further ahead than this of the first one not said, so that
// what waits stays small whatever one slow file holds up.
constexpr size_t kVerdictsAhead = 4096;

}  // namespace

int Batch::Run(const BatchInput& input, const std::function<bool(const BatchFile&)>& skip,
               const std::function<Outcome(const BatchFile&, ProgressSink&)>& work,
               const std::function<std::string(const BatchFile&, const Outcome&)>& line) {
    InstallInterruptHandler();
    BatchProgress progress(bar_, words_.verb, input.files, input.files >= 0 ? input.bytes : 0, workers_, input.list);
    DescriptorWait descriptors;

    std::mutex taking;  // over input.next and what follows
    bool exhausted = false;
    size_t taken = 0;

    std::mutex mutex;  // over what follows
    StopAwareWakes said;  // verdicts said, for the worker waiting to take a file
    int waitingToTake = 0;
    int64_t done = 0, failed = 0, skipped = 0;
    // Verdicts wait for the files given before theirs.
    struct Ended {
        BatchFile file;
        bool skipped = false;
        Outcome outcome;
    };
    std::map<size_t, Ended> ended;
    std::atomic<size_t> nextToSay{0};
    const auto say = [&](const Ended& file) {
        if (file.skipped) {
            ++skipped;
            return;
        }
        // A file the stop cut short is neither: the summary counts it as not done.
        if (file.outcome && file.outcome->cancelled) return;
        ++(file.outcome ? failed : done);
        if (const std::string text = line(file.file, file.outcome); !text.empty())
            bar_.Print(words_.verdicts ? stdout : stderr, text);
    };
    RunOnWorkers(workers_, [&](int worker) {
        Ended file;
        {
            std::lock_guard take(taking);
            if (exhausted) return false;
            if (words_.verdicts && taken >= nextToSay.load() + kVerdictsAhead) {
                std::unique_lock lock(mutex);
                // Until the verdicts before catch up, or a stop.
                while (taken >= nextToSay.load() + kVerdictsAhead && !CancelRequested()) {
                    ++waitingToTake;
                    lock.unlock();
                    said.Wait();
                    lock.lock();
                    --waitingToTake;
                }
            }
            if (CancelRequested()) return false;
            if (!input.next(&file.file)) {
                exhausted = true;
                return false;
            }
            file.file.index = taken++;
        }
        if (file.file.refused) {
            progress.Begin(worker, 0);
            file.outcome = std::move(file.file.refused);
        } else if (skip && skip(file.file)) {
            file.skipped = true;
            progress.Begin(worker, 0);
        } else {
            ProgressSink& sink = progress.Begin(worker, file.file.size);
            file.outcome = descriptors.Run([&] { return work(file.file, sink); });
        }
        progress.End(worker);
        std::lock_guard lock(mutex);
        if (!words_.verdicts) {
            say(file);
            return true;
        }
        const size_t index = file.file.index;
        ended.emplace(index, std::move(file));
        const size_t before = nextToSay.load();
        for (auto it = ended.find(nextToSay.load()); it != ended.end(); it = ended.find(nextToSay.load())) {
            say(it->second);
            ended.erase(it);
            ++nextToSay;
        }
        if (nextToSay.load() != before) said.Wake(waitingToTake);
        return true;
    });
    bar_.Clear();

    const bool cancelled = CancelRequested();
    if (cancelled && StoppedQuietly()) return CancelExitStatus();
    if (cancelled) std::fprintf(stderr, "pxr: %s\n", CancelReason().c_str());
    // Files never taken from a list are not known to the summary.
    const int64_t count = input.files >= 0 ? input.files : static_cast<int64_t>(taken);
    if ((words_.summary && !quiet_ && (count > 1 || words_.summaryOfOne)) || cancelled) {
        std::string summary = std::to_string(done) + " " + words_.done + ", " + std::to_string(failed) + " failed";
        if (skipped > 0) summary += ", " + std::to_string(skipped) + " skipped (already there)";
        if (const int64_t notDone = count - done - failed - skipped; notDone > 0)
            summary += ", " + std::to_string(notDone) + " " + words_.notDone;
        std::fprintf(stderr, "%s\n", summary.c_str());
    }
    if (cancelled) return CancelExitStatus();
    return failed > 0 ? exitFailed : exitOk;
}

}  // namespace pxr::cli
