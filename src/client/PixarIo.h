// Pixar files through the plug-in, loaded at run time like any host does,
// with failures worded alike for every client (pxr, the Python package).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "PixarFormat.h"
#include "SampleDepth.h"
#include "pxr/host/Host.h"

namespace pxr::client {

class Output;

// A picture from a file on disk or in memory, handed to sink row by row as
// the plug-in delivers it. Failures of the read name the document's path
// (nothing for a file in memory); a failure of the sink comes back as the
// sink gave it (named so only when it names no file).
Outcome ReadPixar(const host::PluginLibrary& plugin, const host::Document& document, host::RowSink& sink,
                  host::HostOptions options = {});
// The same into a whole picture, empty after a failure.
Outcome ReadPixar(const host::PluginLibrary& plugin, const host::Document& document, host::Image* image,
                  host::HostOptions options = {});

// The plug-in takes pictures of 1 to pictureSideMax rows and columns.
Outcome CheckPixarFits(const host::PictureShape& shape, const std::string& target);
Outcome CheckPixarFits(const host::Image& image, const std::string& target);
// Writes the source's picture to the document as it is (an open Output, a
// path, or a file in memory), row by row as the plug-in asks; failures name
// the target, and a failure of the source comes back as the source gave it.
Outcome SavePixar(const host::PluginLibrary& plugin, host::RowSource& source, const host::Document& document,
                  const std::string& target, host::HostOptions options = {});
// The same from a whole picture.
Outcome SavePixar(const host::PluginLibrary& plugin, const host::Image& image, const host::Document& document,
                  const std::string& target, host::HostOptions options = {});
// Writes the picture into an Output for target (Output.h) and puts it in
// place only when it is complete and not cancelled (options' shouldCancel):
// a failure leaves no file and an existing target intact.
Outcome WritePixarFile(const host::PluginLibrary& plugin, host::RowSource& source, const std::string& target,
                       host::HostOptions options = {});
Outcome WritePixarFile(const host::PluginLibrary& plugin, const host::Image& image, const std::string& target,
                       host::HostOptions options = {});
// The same into an Output already open for target (a file, a pipe, standard
// output).
Outcome WritePixarFile(const host::PluginLibrary& plugin, host::RowSource& source, Output& output,
                       const std::string& target, host::HostOptions options = {});

struct TileTableSummary {
    int64_t entries = 0;        // tilesDown x tilesAcross
    int64_t entriesInFile = 0;  // entries lying wholly inside the file
    int64_t dataOutsideFile = 0;  // of those, data offsets at or past the end
    uint32_t offsetMin = 0;     // over the entries inside the file
    uint32_t offsetMax = 0;
    int64_t dataCutShort = 0;   // tiles of plain rows whose rows run past the end
};

struct PixarFacts {
    PictureInfo picture{};
    int channels = 0;
    TileTableSummary table;
};

// The header as the plug-in validated it (ReadStart alone, no pixels):
// facts' picture and channels.
Outcome ProbePixar(const host::PluginLibrary& plugin, const host::Document& document, PixarFacts* facts);
// That, and the tile table read from the file directly.
Outcome InspectPixar(const host::PluginLibrary& plugin, const host::Document& document, PixarFacts* facts);

// What the tile table shows to be wrong with a file whose header the
// plug-in took: entries or data past the end of the file, plain rows cut
// short. Packet-encoded data is only known to be whole once decoded.
Outcome TileTableDamage(const std::string& path, const PixarFacts& facts);

// The header's words as the file holds them, whether or not the plug-in
// takes them: what can be told of a file it refuses.
struct StoredHeader {
    int64_t fileSize = -1;  // -1: unknown
    bool complete = false;  // the file holds every word
    PixarHeaderWords words{};
    // A Pixar header whose storage says 12-bit samples, whether or not
    // the plug-in takes the rest.
    bool twelveBit() const {
        return complete && words.magic == pixarMagic && PixarStorageValid(words.storage) &&
               (words.storage & storageWideSamples) != 0;
    }
};
StoredHeader ReadStoredHeader(const host::Document& document);

// What a read of the document asks the plug-in for (Plugins::For): a
// 12-bit file's stored words (only the deep build hands them over), else
// 8-bit samples; so a file that is no Pixar file, or whose storage is none
// the plug-in knows, goes to the plain build, which says what is wrong.
Samples SamplesToRead(const host::Document& document);

}  // namespace pxr::client
