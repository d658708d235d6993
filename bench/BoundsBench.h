// Bounded whatever a file claims, measured in the same run as the rest: the
// peak resident size of pxr check of a picture whose one tile row is all of
// it (one-column tiles, gathered in a temporary file past 64 MiB), of a PNG
// claiming one row of 200 million pixels (refused before anything is taken
// for it), and of a 4 MB --files-from list (read as the batch goes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pxr::bench {

struct BoundPeak {
    std::string what;
    int64_t peakKiB = 0;
    int64_t allowedKiB = 0;
};

// Writes the fixtures in work, runs pxr check on each and checks its
// verdict; false with why when one is not what it must be.
bool MeasureBounds(const std::string& pxr, const std::string& work, std::vector<BoundPeak>* peaks, std::string* why);

}  // namespace pxr::bench
