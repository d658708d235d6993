// A one-line progress bar on stderr, for terminals only, cut to the
// terminal's width so that it never wraps; and lines printed around it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace pxr::cli {

// Whether a standard stream is a terminal.
bool IsTerminal(std::FILE* stream);
inline bool StderrIsTerminal() { return IsTerminal(stderr); }
// The width of the terminal stderr shows on (80 when it says none).
int TerminalColumns();

// Where work tells how far it got: done of total, in any unit. Called from
// the working thread.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void Update(int64_t done, int64_t total) = 0;
};

// "LABEL [######      ]  42%", the label cut at its start when the line
// would not fit. Safe to use from many threads.
class ProgressBar final : public ProgressSink {
public:
    explicit ProgressBar(bool enabled) : enabled_(enabled) {}
    ~ProgressBar() override { Clear(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    bool enabled() const { return enabled_; }
    // Starts a stage with this label (text for the terminal, names escaped).
    void Start(std::string label);
    // Redraws at most ten times a second.
    void Update(int64_t done, int64_t total) override;
    // Whether Update or Show would draw now: lets a caller skip gathering
    // a label that would not be shown.
    bool Due() const;
    // The same as Update, with a new label.
    void Show(std::string label, int64_t done, int64_t total);
    // Removes the line, so that messages start on a clean line.
    void Clear();
    // Writes a whole line to stream with the bar out of its way, then draws
    // the bar again.
    void Print(std::FILE* stream, const std::string& line);

private:
    void DrawLocked(int percent);
    void ClearLocked();

    const bool enabled_;
    mutable std::mutex mutex_;
    std::atomic<int64_t> nextDraw_{0};  // steady-clock nanoseconds
    std::string label_;
    size_t drawnWidth_ = 0;
    int shownPercent_ = -1;
};

// Columns a text takes on a terminal: one for most characters, two for the
// wide East Asian ones and most emoji, none for combining marks.
size_t DisplayWidth(const std::string& text);
// The end of text that fits in columns, after "..." when it was cut.
std::string FitFromEnd(const std::string& text, size_t columns);

}  // namespace pxr::cli
