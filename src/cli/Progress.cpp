#include "Progress.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace pxr::cli {

namespace {
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr size_t kLabelMax = 40;
constexpr int kBarCells = 24;
}  // namespace

bool StderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

void ProgressBar::Start(std::string label) {
    if (!enabled_) return;
    Clear();
    if (label.size() > kLabelMax) label = "..." + label.substr(label.size() - (kLabelMax - 3));
    label_ = std::move(label);
    // A quick stage never draws at all.
    lastDraw_ = std::chrono::steady_clock::now();
    lastPercent_ = -1;
}

void ProgressBar::Update(int64_t done, int64_t total) {
    if (!enabled_ || total <= 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastDraw_ < kRedrawInterval) return;
    if (done < 0) done = 0;
    if (done > total) done = total;
    const int percent = static_cast<int>(done * 100 / total);
    if (percent == lastPercent_) return;
    lastDraw_ = now;
    lastPercent_ = percent;
    const int cells = static_cast<int>(done * kBarCells / total);
    std::string line = "\r" + label_ + " [";
    line.append(static_cast<size_t>(cells), '#');
    line.append(static_cast<size_t>(kBarCells - cells), ' ');
    char tail[16];
    std::snprintf(tail, sizeof tail, "] %3d%%", percent);
    line += tail;
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    drawnWidth_ = line.size() - 1;
}

void ProgressBar::Clear() {
    if (!enabled_ || drawnWidth_ == 0) return;
    std::string blank = "\r";
    blank.append(drawnWidth_, ' ');
    blank += '\r';
    std::fputs(blank.c_str(), stderr);
    std::fflush(stderr);
    drawnWidth_ = 0;
    lastPercent_ = -1;
}

}  // namespace pxr::cli
