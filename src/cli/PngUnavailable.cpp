// Builds without libpng (the Windows build) know .png only to refuse it.
#include "Codecs.h"

namespace pxr::cli {

bool PngAvailable() { return false; }

Outcome ReadPng(const std::string& path, host::Image*, ProgressBar&) {
    return Fail(path, "PNG is not available in this build");
}

Outcome WritePng(const host::Image&, int, File&, const std::string& target, ProgressBar&) {
    return Fail(target, "PNG is not available in this build");
}

}  // namespace pxr::cli
