// One conversion, IN to OUT, streaming: the decoder's rows go to the
// encoder (through the plug-in where either side is Pixar) a piece at a
// time, so that the picture is never held whole. IN's format is told from
// its bytes; OUT is written under a temporary name and put in place only
// when complete. Conversions are independent of each other: a batch runs
// many at once, each with hosts of its own, sharing the loaded plug-in.
#pragma once

#include <functional>
#include <string>

#include "Codecs.h"
#include "Plugins.h"
#include "Progress.h"
#include "SampleDepth.h"
#include "Survey.h"
#include "pxr/host/Host.h"

namespace pxr::cli {

// Whether a note is said once a run for its kind (an alpha channel dropped:
// the first file named), or for every file (what it counts).
enum class NoteScope { run, file };
using NoteSink = std::function<void(const std::string& file, const std::string& what, NoteScope scope)>;

struct ConversionRequest {
    std::string in;   // a path, or "-" for standard input
    std::string out;  // a path, or "-" for standard output
    Format outFormat = Format::pixar;
    EncodeSettings settings;
    // The plug-in's builds, loaded as the conversions need them and shared
    // by every thread (they keep no state between hosts).
    client::Plugins* plugins = nullptr;
    // Told when the picture loses something on the way (its alpha channel,
    // bits of its samples, what it clips): the file named, what it loses,
    // and whether that is said once a run or for every file.
    NoteSink note;
    // 0 keeps each picture's depth (a 12-bit Pixar file or 16-bit samples
    // give 16-bit output, a 12-bit Pixar file from 16-bit input); 8 or 16
    // asks for that depth.
    int depth = 0;
    DecodeSettings decode;
    // --linear: OpenEXR floats are the samples as stored (w / 2048, x /
    // 65535, v / 255), not linear light through the sRGB curve.
    bool linear = false;
};

// The one note for samples made narrower on the way: "the 16-bit samples of
// a.png are narrowed to 8 bits", or nothing when bits fit in toBits.
std::string NarrowingNote(const std::string& in, int bits, int toBits = 8);

// The note for what samples lost on the way to a file of the format out
// (twelveBit: a 12-bit Pixar file): "2 samples above white and 1 below
// black are clipped (a PNG holds 0 to white; .exr keeps them)", and the
// stored words above 4095, which read as black; empty when nothing was.
std::string ClippingNote(const client::Clipped& clipped, Format out, bool twelveBit);

// How messages name a path given on the command line ("-": the stream).
std::string InputName(const std::string& path);
std::string OutputName(const std::string& path);

// Reports progress (the plug-in's, or rows pumped) to progress; a failure
// names the file it concerns.
Outcome ConvertFile(const ConversionRequest& request, ProgressSink& progress);

// The picture decoded whole and dropped, as pxr check does; its samples
// go to the survey, where given (a 12-bit Pixar file's stored words, other
// files' samples as their decoders give them deep).
Outcome CheckFile(const std::string& in, client::Plugins& plugins, ProgressSink& progress,
                  client::SampleSurvey* survey = nullptr, const DecodeSettings& settings = {});
class Input;
Outcome SurveyInput(Input& input, client::Plugins& plugins, ProgressSink& progress, client::SampleSurvey* survey,
                    const DecodeSettings& settings = {});

// The plug-in's callbacks as the converter answers them: Ctrl-C cancels
// (asked by abortProc), progress goes to the sink (none when null).
host::HostOptions ConsoleOptions(ProgressSink* progress);

}  // namespace pxr::cli
