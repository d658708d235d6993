// The desktop loaders, measured in the same run as the rest: Qt's reads
// through our plug-in against Qt's own PPM reader on the same picture, the
// 12-bit read into Qt's 16-bit formats against the 8-bit one, and the peak
// resident size of a thumbnail (gdk-pixbuf-thumbnailer, and QImageReader at
// a scaled size) of a picture whose one tile row is all of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Fixtures.h"

namespace pxr::bench {

struct DesktopPeak {
    std::string what;
    int64_t peakKiB = 0;
};

// Writes the scene as PPM beside the fixtures, checks that Qt reads the
// fixtures through the plug-in as the picture they hold, measures the
// thumbnails' peaks, and registers the Qt benchmarks (qt_read8/pxr,
// qt_read8/ppm, qt_read12/pxr). False with why when a check fails.
bool PrepareDesktop(const Fixtures& fixtures, const std::string& work, std::vector<DesktopPeak>* peaks,
                    std::string* why);

// When argv asks for it (--qt-scaled FILE SIZE), reads FILE through Qt at
// SIZE x SIZE and returns the exit code for main, or -1 when argv asks for
// something else: the child whose peak a thumbnail row measures.
int ServeQtScaledRead(int argc, char** argv);

}  // namespace pxr::bench
