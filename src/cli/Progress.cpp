/*
 * Draws a single status line on stderr by rewriting it in place with carriage returns, measuring
 * text in terminal columns rather than bytes. Update and Show turn done/total into a percentage
 * and pass it to DrawLocked, which limits the redraw rate, lays out the line and records its width
 * so that ClearLocked can blank exactly that much later. The label, drawn width and last
 * percentage are guarded by mutex_. The Locked methods expect the caller to hold it and must not
 * call the public ones, which would lock it a second time.
 */
#include "Progress.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "StandardStreams.h"
#include "Text.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace pxr::cli {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr size_t kCellsMax = 24;
constexpr size_t kCellsMin = 8;

// Steady time never jumps when the wall clock is set, so a redraw deadline cannot end up far in
// the future.
int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Works on one code point at a time: "e" followed by U+0301 gives 1 + 0 columns, U+4E2D gives 2.
int ColumnsOf(uint32_t c) {
    if (c == 0x200B || (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x20D0 && c <= 0x20FF) ||
        (c >= 0xFE20 && c <= 0xFE2F) || c == 0xFE0F)
        return 0;
    if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
        (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
        (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
        (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
        (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD))
        return 2;
    return 1;
}

// The code points of text with their byte offsets (text is Printable's,
// so valid UTF-8 throughout; a stray byte counts as one column).
struct Glyph {
    size_t at, length;
    int columns;
};
std::vector<Glyph> Glyphs(const std::string& text) {
    std::vector<Glyph> glyphs;
    for (size_t i = 0; i < text.size();) {
        uint32_t c = 0;
        size_t length = client::DecodeUtf8(text, i, &c);
        const int columns = length == 0 ? 1 : ColumnsOf(c);
        // A failed decode still advances by one byte, otherwise the loop would never end.
        if (length == 0) length = 1;
        glyphs.push_back({i, length, columns});
        i += length;
    }
    return glyphs;
}

}  // namespace

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

int TerminalColumns() {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
#else
    winsize size{};
    // A terminal may report a width of 0 when it does not know it, so that falls through to
    // COLUMNS and then to 80.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    if (const char* columns = std::getenv("COLUMNS"); columns != nullptr) {
        const int n = std::atoi(columns);
        if (n > 0) return n;
    }
    return 80;
}

size_t DisplayWidth(const std::string& text) {
    size_t width = 0;
    for (const Glyph& g : Glyphs(text)) width += static_cast<size_t>(g.columns);
    return width;
}

// Walks back from the end while glyphs still fit beside the dots: "abcdefgh" in 6 columns becomes
// "...fgh". A wide glyph that would overshoot is dropped whole, so the result can be one column
// short. Below 4 columns there is room for dots only.
std::string FitFromEnd(const std::string& text, size_t columns) {
    if (DisplayWidth(text) <= columns) return text;
    if (columns < 4) return std::string(columns, '.');
    const std::vector<Glyph> glyphs = Glyphs(text);
    size_t width = 3;  // "..."
    size_t from = text.size();
    for (auto g = glyphs.rbegin(); g != glyphs.rend(); ++g) {
        if (width + static_cast<size_t>(g->columns) > columns) break;
        width += static_cast<size_t>(g->columns);
        from = g->at;
    }
    return "..." + text.substr(from);
}

void ProgressBar::Start(std::string label) {
    if (!enabled_) return;
    std::lock_guard lock(mutex_);
    ClearLocked();
    label_ = std::move(label);
    // A quick stage never draws at all.
    nextDraw_.store(Now() + std::chrono::nanoseconds(kRedrawInterval).count());
    shownPercent_ = -1;
}

// Reads the deadline without the lock, so it is only a cheap early test; DrawLocked checks again
// under the mutex, as another thread may have drawn in between.
bool ProgressBar::Due() const { return enabled_ && Now() >= nextDraw_.load(std::memory_order_relaxed); }

void ProgressBar::Update(int64_t done, int64_t total) {
    if (!Due() || total <= 0) return;
    std::lock_guard lock(mutex_);
    // Clamping keeps the result within 0 to 100 when done is out of range, and the division rounds
    // down, so 100 appears only once done reaches total.
    DrawLocked(static_cast<int>(std::clamp<int64_t>(done, 0, total) * 100 / total));
}

void ProgressBar::Show(std::string label, int64_t done, int64_t total) {
    if (!Due() || total <= 0) return;
    std::lock_guard lock(mutex_);
    label_ = std::move(label);
    shownPercent_ = -1;  // the label may have changed
    DrawLocked(static_cast<int>(std::clamp<int64_t>(done, 0, total) * 100 / total));
}

void ProgressBar::DrawLocked(int percent) {
    const int64_t now = Now();
    if (now < nextDraw_.load() || percent == shownPercent_) return;
    nextDraw_.store(now + std::chrono::nanoseconds(kRedrawInterval).count());
    shownPercent_ = percent;
    // The last column stays empty: some terminals wrap as soon as it fills.
    const size_t room = static_cast<size_t>(std::max(1, TerminalColumns() - 1));
    char tail[8];
    // Padding to three digits keeps the percentage four columns wide from 0 to 100.
    std::snprintf(tail, sizeof tail, "%3d%%", percent);
    std::string line;
    const size_t fixed = 4 + 3;  // " [" "] " and the 4 of the percentage less one
    if (room < kCellsMin + fixed + 1) {
        line = room >= 4 ? tail : "";
    } else {
        const size_t cells = std::min(kCellsMax, std::max(kCellsMin, room / 3));
        // Taking the smaller value keeps the unsigned subtraction from wrapping. With 80 columns
        // room is 79, cells is 24 and 47 columns remain for the label.
        const size_t labelRoom = room - std::min(room, cells + fixed + 1);
        const std::string label = labelRoom >= 4 ? FitFromEnd(label_, labelRoom) + " " : "";
        // Rounds down: 42 percent of 24 cells fills 10.
        const size_t full = static_cast<size_t>(percent) * cells / 100;
        line = label + "[" + std::string(full, '#') + std::string(cells - full, ' ') + "] " + tail;
    }
    ClearLocked();
    // Measured before the carriage return goes in, which would count as a column.
    const size_t width = DisplayWidth(line);
    line.insert(line.begin(), '\r');
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    drawnWidth_ = width;
}

// Overwrites the old line with spaces and leaves the cursor at the first column. A width of 0
// means nothing is on screen, so a disabled bar writes nothing here.
void ProgressBar::ClearLocked() {
    if (drawnWidth_ == 0) return;
    std::string blank = "\r";
    blank.append(drawnWidth_, ' ');
    blank += '\r';
    std::fputs(blank.c_str(), stderr);
    std::fflush(stderr);
    drawnWidth_ = 0;
}

void ProgressBar::Clear() {
    if (!enabled_) return;
    std::lock_guard lock(mutex_);
    ClearLocked();
    shownPercent_ = -1;
}

void ProgressBar::Print(std::FILE* stream, const std::string& line) {
    std::lock_guard lock(mutex_);
    const bool drawn = drawnWidth_ > 0;
    ClearLocked();
    if (std::fputs((line + "\n").c_str(), stream) == EOF || std::fflush(stream) != 0) NoteFailedWrite(stream, errno);
    if (drawn) {
        // DrawLocked skips an unchanged percentage and an early redraw, so both the percentage and
        // the deadline are reset to force the bar back at once.
        const int percent = shownPercent_;
        shownPercent_ = -1;
        nextDraw_.store(0);
        DrawLocked(percent);
    }
}

}  // namespace pxr::cli
