// Pixar files through the plug-in, loaded at run time like any host does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Failure.h"
#include "PixarFormat.h"
#include "Progress.h"
#include "pxr/host/Host.h"

namespace pxr::cli {

// An empty path means the default: $PXR_PLUGIN, else beside the program.
Outcome LoadPlugin(const std::string& path, std::unique_ptr<host::PluginLibrary>* library);

Outcome ReadPixar(const host::PluginLibrary& plugin, const std::string& path, host::Image* image, ProgressBar& bar);

// Pixar pictures hold at most pictureSideMax rows and columns.
Outcome CheckPixarFits(const host::Image& image, const std::string& target);
// Writes the picture to file (a temporary path); failures name the target.
Outcome SavePixar(const host::PluginLibrary& plugin, const host::Image& image, const std::string& file,
                  const std::string& target, ProgressBar& bar);

struct TileTableSummary {
    int64_t entries = 0;        // tilesDown x tilesAcross
    int64_t entriesInFile = 0;  // entries lying wholly inside the file
    int64_t dataOutsideFile = 0;  // of those, data offsets at or past the end
    uint32_t offsetMin = 0;     // over the entries inside the file
    uint32_t offsetMax = 0;
};

struct PixarFacts {
    PictureInfo picture{};
    int channels = 0;
    TileTableSummary table;
};

// The header as the plug-in validated it (ReadStart alone, no pixels), and
// the tile table read from the file directly.
Outcome InspectPixar(const host::PluginLibrary& plugin, const std::string& path, PixarFacts* facts);

}  // namespace pxr::cli
