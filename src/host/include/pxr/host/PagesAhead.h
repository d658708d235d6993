// Memory a picture is read into front to back, its fresh pages taken from
// the system on a thread beside the one that fills it: the system's
// clearing of each new page runs beside the copies of the rows into the
// pages before, instead of in turn with them. It keeps a bounded stretch
// ahead of what is filled, so that a file that claims a huge picture and
// ends early still costs about what it held.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace pxr::host {

class PagesAhead {
public:
    // How far ahead of the filling the pages are taken, and in what steps
    // (a large page each).
    static constexpr size_t kAhead = size_t{16} << 20;
    static constexpr size_t kStep = size_t{2} << 20;

    PagesAhead() = default;
    ~PagesAhead() { Stop(); }
    PagesAhead(const PagesAhead&) = delete;
    PagesAhead& operator=(const PagesAhead&) = delete;

    // Starts on [data, data + bytes), where the system can take pages for
    // a process ahead of its touch (Linux), four cores are there (one for
    // the filling, two for the file's reading ahead, one for this), the
    // block is large enough to pay for a thread and no other block of the
    // process is filled so now (threads filling several at once would only
    // take turns with them); otherwise does nothing.
    void Start(uint8_t* data, size_t bytes);
    // The filling has reached data + end.
    void Filled(size_t end) {
        if (running_ && end >= told_ + kStep) Tell(end);
    }
    // Ends the thread: nothing of it touches the memory after this.
    void Stop();

private:
    void Tell(size_t end);
    void Work();

    bool running_ = false;
    size_t told_ = 0;  // the filled end last told to the thread

    std::mutex mutex_;
    std::condition_variable wake_;
    uint8_t* begin_ = nullptr;  // the first page boundary in the block
    size_t bytes_ = 0;          // from begin_
    size_t filled_ = 0;         // from begin_
    bool quit_ = false, sleeps_ = false;
    std::thread thread_;
};

}  // namespace pxr::host
