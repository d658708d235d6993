// One conversion, IN to OUT, streaming: the decoder's rows go to the
// encoder (through the plug-in where either side is Pixar) a piece at a
// time, so that the picture is never held whole. OUT is written under a
// temporary name and put in place only when complete.
#pragma once

#include <string>

#include "Codecs.h"
#include "Failure.h"
#include "Progress.h"
#include "pxr/host/Host.h"

namespace pxr::cli {

struct ConversionRequest {
    std::string in;
    Format inFormat = Format::pixar;
    std::string out;
    Format outFormat = Format::pixar;
    EncodeSettings settings;
    const host::PluginLibrary* plugin = nullptr;  // needed where either side is Pixar
};

Outcome ConvertFile(const ConversionRequest& request, ProgressBar& bar);

// The plug-in's callbacks as the converter answers them: Ctrl-C cancels
// (asked by abortProc), progress goes to the bar (none when null).
host::HostOptions ConsoleOptions(ProgressBar* bar);

}  // namespace pxr::cli
