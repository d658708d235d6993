// The picture files the converter knows besides Pixar, each read into and
// written from the host's 8-bit interleaved Image.
#pragma once

#include <optional>
#include <string>

#include "Failure.h"
#include "Files.h"
#include "Progress.h"
#include "pxr/host/Host.h"

namespace pxr::cli {

// The converter reports failures and writes files as every client does.
using namespace pxr::client;

enum class Format { pixar, png, pam, pgm, ppm };

// By extension, in any case; empty for an unknown one.
std::optional<Format> FormatFromPath(const std::string& path);
std::string ExtensionOf(const std::string& path);

// "gray", "gray+alpha", "RGB", "RGBA".
const char* ChannelWords(int channels);

// False in builds without libpng (the Windows build).
bool PngAvailable();
Outcome ReadPng(const std::string& path, host::Image* image, ProgressBar& bar);
// level: zlib level 0-9.
Outcome WritePng(const host::Image& image, int level, File& file, const std::string& target, ProgressBar& bar);

// PAM (P7), PGM (P5) and PPM (P6); the reader takes any of the three
// whatever the extension says.
Outcome ReadNetpbm(const std::string& path, host::Image* image, ProgressBar& bar);
// Whether the picture's channels fit the format (1 for pgm, 3 for ppm).
Outcome CheckNetpbmFits(const host::Image& image, Format format, const std::string& target);
Outcome WriteNetpbm(const host::Image& image, Format format, File& file, const std::string& target,
                    ProgressBar& bar);

}  // namespace pxr::cli
