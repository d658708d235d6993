// A one-line progress bar on stderr, for terminals only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace pxr::cli {

bool StderrIsTerminal();

class ProgressBar {
public:
    explicit ProgressBar(bool enabled) : enabled_(enabled) {}
    ~ProgressBar() { Clear(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Starts a stage ("reading a.pxr").
    void Start(std::string label);
    // Redraws at most ten times a second.
    void Update(int64_t done, int64_t total);
    // Removes the line, so that messages start on a clean line.
    void Clear();

private:
    bool enabled_;
    std::string label_;
    std::chrono::steady_clock::time_point lastDraw_{};
    size_t drawnWidth_ = 0;
    int lastPercent_ = -1;
};

}  // namespace pxr::cli
