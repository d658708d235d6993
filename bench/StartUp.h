// Start-up: what a script pays that calls pxr once for each small file.
// 100 runs of pxr convert of a 64 x 64 RGB Pixar file to PAM, against
// netpbm's pngtopam of the same picture as PNG (also to a file), and cat of
// the Pixar file, all measured in the same run.
#pragma once

#include <string>

namespace pxr::bench {

struct StartUpRun {
    std::string pxr, pngtopam, cat;  // the programs
    std::string pixar, png;          // the picture's two files
    std::string work;
};

// Conversions a benchmark iteration runs of each program.
constexpr int kStartUpRuns = 100;
// pxr's runs may take this much of pngtopam's time.
constexpr double kStartUpGoal = 1.5;

// Makes the two files through pxr and checks that pxr and pngtopam give
// the same picture; false with *why (pngtopam missing: scripts/deps
// installs netpbm).
bool PrepareStartUp(const std::string& pxr, const std::string& cat, const std::string& work, StartUpRun* run,
                    std::string* why);

// The benchmarks startup/pxr, startup/pngtopam and startup/cat.
void RegisterStartUp(const StartUpRun& run);

// The table of their medians (seconds an iteration, 0 when not measured);
// *allMet goes false when pxr misses its goal.
std::string StartUpSummary(double pxrSeconds, double pngtopamSeconds, double catSeconds, bool markdown, bool* allMet);

}  // namespace pxr::bench
