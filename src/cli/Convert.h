// One conversion, IN to OUT, streaming: the decoder's rows go to the
// encoder (through the plug-in where either side is Pixar) a piece at a
// time, so that the picture is never held whole. IN's format is told from
// its bytes; OUT is written under a temporary name and put in place only
// when complete. Conversions are independent of each other: a batch runs
// many at once, each with hosts of its own, sharing one loaded plug-in.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Codecs.h"
#include "Progress.h"
#include "pxr/host/Host.h"

namespace pxr::cli {

// The plug-in, loaded the first time a conversion needs it and then shared
// by every thread (it keeps no state between hosts).
class PluginSource {
public:
    explicit PluginSource(std::string path) : path_(std::move(path)) {}
    Outcome Get(const host::PluginLibrary** plugin);
    // Loads it now, before a batch's workers take the descriptors: a load
    // that runs out of them is reported by the dynamic loader as a missing
    // file, which would then stand for every later file. What fails here
    // is told only to the files that need the plug-in.
    void Preload();
    // The deep build found beside the plug-in, once Get has loaded them
    // (null when there is none: 12-bit files are then narrowed).
    const host::PluginLibrary* Deep();

private:
    std::string path_;
    std::mutex mutex_;
    bool tried_ = false;
    Outcome failure_;
    std::unique_ptr<host::PluginLibrary> library_;
    std::unique_ptr<host::PluginLibrary> deep_;
};

struct ConversionRequest {
    std::string in;   // a path, or "-" for standard input
    std::string out;  // a path, or "-" for standard output
    Format outFormat = Format::pixar;
    EncodeSettings settings;
    PluginSource* plugin = nullptr;
    // Told when the picture loses something on the way (its alpha channel,
    // bits of its samples): the file named, and what it loses.
    std::function<void(const std::string& file, const std::string& what)> note;
    // 0 keeps each picture's depth (a 12-bit Pixar file or 16-bit samples
    // give 16-bit output, a 12-bit Pixar file from 16-bit input); 8 or 16
    // asks for that depth.
    int depth = 0;
};

// The one note for samples made narrower on the way: "the 16-bit samples of
// a.png are narrowed to 8 bits", or nothing when bits fit in toBits.
std::string NarrowingNote(const std::string& in, int bits, int toBits = 8);

// How messages name a path given on the command line ("-": the stream).
std::string InputName(const std::string& path);
std::string OutputName(const std::string& path);

// Reports progress (the plug-in's, or rows pumped) to progress; a failure
// names the file it concerns.
Outcome ConvertFile(const ConversionRequest& request, ProgressSink& progress);

// The picture decoded whole and dropped, as pxr check does.
Outcome CheckFile(const std::string& in, PluginSource& plugin, ProgressSink& progress);

// The plug-in's callbacks as the converter answers them: Ctrl-C cancels
// (asked by abortProc), progress goes to the sink (none when null).
host::HostOptions ConsoleOptions(ProgressSink* progress);

}  // namespace pxr::cli
