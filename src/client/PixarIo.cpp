#include "PixarIo.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ErrorCodes.h"
#include "Output.h"
#include "Sniff.h"
#include "Text.h"

namespace pxr::client {

namespace {

// A failure of the host's drivers as clients tell it: a stop asked for is
// the cancel, and the host's and the plug-in's own failures (which name no
// file) name file. A sink's or a source's failure that names its file stays.
Outcome Named(Outcome outcome, const std::string& file) {
    // An empty Outcome is success; it and a failure already marked as cancelled pass through
    // unchanged.
    if (!outcome || outcome->cancelled) return outcome;
    // Tested before the file and reason are filled in, so that a stop is not dressed up as a
    // failure of the file.
    if (outcome->code == errUserCancelled) return Cancelled({});
    if (outcome->file.empty()) outcome->file = file;
    if (outcome->reason.empty()) outcome->reason = host::DescribeCode(static_cast<int16_t>(outcome->code));
    return outcome;
}

// The first bytes of the document's file, as many as there are of count
// (none when it cannot be read).
size_t FirstBytes(const host::Document& document, uint8_t* bytes, size_t count) {
    host::DocumentBytes file;
    size_t got = 0;
    if (host::DocumentBytes::Open(document, &file) || file.ReadAt(0, bytes, count, &got)) return 0;
    return got;
}

// The header's first fault (PixarFormat.h) in words, naming the word that
// is wrong as stored; empty when there is none, or nothing to tell by.
std::string HeaderFaultText(const StoredHeader& header) {
    const bool shortFile = header.fileSize >= 0 && header.fileSize < pixarTileTableOffset;
    if (!header.complete && !shortFile) return {};
    const PixarHeaderWords& w = header.words;
    const auto tileSide = [](const char* field, uint32_t value, const char* side, uint32_t picture) {
        return std::string(field) + " is " + std::to_string(value) + "; 1 to the picture's " + side + " (" +
               std::to_string(picture) + ") are allowed";
    };
    switch (PixarGetHeaderFault(&w, header.fileSize)) {
        case pixarHeaderSound: return {};
        case pixarFaultShortFile:
            return "the file is " + std::to_string(header.fileSize) + " bytes long, shorter than a Pixar header (" +
                   std::to_string(pixarTileTableOffset) + " bytes before the tile table)";
        case pixarFaultMagic: return "the file does not start with the Pixar magic number";
        case pixarFaultPictureSides: return host::PictureSizeRefusal(w.width, w.height);
        case pixarFaultTileHeight: return tileSide("tile height", w.tileHeight, "height", w.height);
        case pixarFaultTileWidth: return tileSide("tile width", w.tileWidth, "width", w.width);
        case pixarFaultChannelMask:
            return "channel mask is " + std::to_string(w.channelMask) +
                   "; none of its low four bits (8, 4, 2, 1) marks a channel";
        case pixarFaultStorage:
            return "storage is " + std::to_string(w.storage) + "; 0 to " + std::to_string(storageMax) + " are defined";
        case pixarFaultBlockSize:
            return "block size is " + std::to_string(w.blockSize) + "; packet-encoded data (storage " +
                   std::to_string(w.storage) + ") needs 1 to 65535";
    }
    return {};
}

// Declared ahead because RefineRefusal uses it to explain a refusal, while its definition needs
// the helpers that follow.
Outcome SummarizeTileTable(const host::Document& document, const PictureInfo& picture, int channels,
                           TileTableSummary* summary);

// A refused file is told in plain words where there are better ones: a
// picture of another format is named, and a Pixar file gets the header word
// that is wrong said, as stored, or what its tile table points past.
Outcome RefineRefusal(Outcome failure, const host::Document& document, const PictureInfo* picture) {
    if (!failure || failure->code != errBadFile) return failure;
    uint8_t start[kSniffBytes];
    const FileKind kind = SniffFormat(start, FirstBytes(document, start, sizeof start));
    if (kind.known() && kind.format != Format::pixar) {
        failure->reason = std::string("this is ") + kind.what + ", not a Pixar file";
        return failure;
    }
    const StoredHeader header = ReadStoredHeader(document);
    if (std::string why = HeaderFaultText(header); !why.empty()) {
        failure->reason = std::move(why);
        return failure;
    }
    // A header taken (tilesDown is set last), a table that points outside
    // the file: said so, where in the picture kept.
    const std::string generic = host::DescribeCode(errBadFile);
    if (picture != nullptr && picture->tilesDown > 0 && failure->reason.rfind(generic, 0) == 0) {
        TileTableSummary table;
        PixarFacts facts;
        facts.picture = *picture;
        if (!SummarizeTileTable(document, *picture, 1, &table)) {
            facts.table = table;
            facts.table.dataCutShort = 0;  // only the data offsets and the table's own end are refusals
            if (Outcome damage = TileTableDamage({}, facts))
                failure->reason = damage->reason + failure->reason.substr(generic.size());
        }
    }
    return failure;
}

// The bytes a tile of plain rows holds in the file; 0 for packet-encoded
// tiles, whose length only decoding tells.
int64_t PlainTileBytes(const PictureInfo& picture, int channels, int64_t index) {
    // The test of tilesAcross also guards the division below.
    if (picture.encoded || picture.tilesAcross <= 0) return 0;
    // Dividing first gives the tile's row in the grid. Index 7 with 3 tiles across and a tile
    // height of 64 is in row 2, so top is 128; in a picture 150 high that tile holds min(64, 22) =
    // 22 rows.
    const int64_t top = index / picture.tilesAcross * picture.tileHeight;
    const int64_t rows = std::min<int64_t>(picture.tileHeight, picture.height - top);
    // The width is not clipped as the height is: a tile at the right edge counts its full width.
    // The 22 rows above, 64 wide with 4 channels of wide samples, make 22 x 64 x 4 x 2 = 11264
    // bytes.
    return rows * picture.tileWidth * channels * (picture.wideSamples ? 2 : 1);
}

Outcome SummarizeTileTable(const host::Document& document, const PictureInfo& picture, int channels,
                           TileTableSummary* summary) {
    const std::string& path = document.path;
    summary->entries = int64_t{picture.tilesDown} * int64_t{picture.tilesAcross};
    const int64_t room = picture.fileSize >= PixarTileEntryOffset(1)
                             ? (picture.fileSize - pixarTileTableOffset) / pixarTileEntrySize
                             : 0;
    const int64_t inFile = std::min(summary->entries, room);
    if (inFile == 0) return std::nullopt;
    host::DocumentBytes file;
    if (Outcome failure = host::DocumentBytes::Open(document, &file)) return Named(std::move(failure), path);
    // The entries come in chunks, read where they lie.
    const auto readChunk = [&](int64_t first, uint8_t* chunk, size_t bytes) -> Outcome {
        size_t got = 0;
        if (Outcome failure = file.ReadAt(PixarTileEntryOffset(first), chunk, bytes, &got))
            return Fail(path, "cannot read the tile table: " + host::DescribeCode(static_cast<int16_t>(failure->code)),
                        failure->code);
        if (got == bytes) return std::nullopt;
        return Fail(path, "the file changed while its tile table was read");
    };
    constexpr int64_t kEntriesPerChunk = 8192;
    std::vector<uint8_t> chunk(static_cast<size_t>(kEntriesPerChunk) * pixarTileEntrySize);
    uint32_t low = UINT32_MAX, high = 0;
    int64_t seen = 0;
    while (seen < inFile) {
        const int64_t count = std::min(kEntriesPerChunk, inFile - seen);
        const size_t bytes = static_cast<size_t>(count) * pixarTileEntrySize;
        if (auto failure = readChunk(seen, chunk.data(), bytes)) return failure;
        for (int64_t i = 0; i < count; ++i) {
            const uint32_t offset = PixarGetTileDataOffset(chunk.data() + i * pixarTileEntrySize);
            low = std::min(low, offset);
            high = std::max(high, offset);
            if (int64_t{offset} >= picture.fileSize) ++summary->dataOutsideFile;
            else if (int64_t{offset} + PlainTileBytes(picture, channels, seen + i) > picture.fileSize)
                ++summary->dataCutShort;
        }
        seen += count;
    }
    summary->entriesInFile = inFile;
    summary->offsetMin = low;
    summary->offsetMax = high;
    return std::nullopt;
}


}  // namespace

Outcome ReadPixar(const host::PluginLibrary& plugin, const host::Document& document, host::RowSink& sink,
                  host::HostOptions options) {
    host::Host host(plugin.entry(), std::move(options));
    Outcome read = Named(host::ReadRows(host, document, sink), document.path);
    // The host must still be alive here, since picture() points to what it keeps.
    return RefineRefusal(std::move(read), document, host.picture());  // the picture as the read left it
}

Outcome ReadPixar(const host::PluginLibrary& plugin, const host::Document& document, host::Image* image,
                  host::HostOptions options) {
    *image = host::Image{};
    host::ImageSink sink(*image);
    Outcome failure = ReadPixar(plugin, document, sink, std::move(options));
    // Rows delivered before the failure are dropped, so a caller cannot take part of a picture for
    // a whole one.
    if (failure) *image = host::Image{};
    return failure;
}

Outcome CheckPixarFits(const host::PictureShape& shape, const std::string& target) {
    if (std::string why = host::PictureSizeRefusal(shape.width, shape.height); !why.empty())
        return Fail(target, std::move(why));
    // Only the sides are checked; the target serves the message and is not touched.
    return std::nullopt;
}

Outcome CheckPixarFits(const host::Image& image, const std::string& target) {
    return CheckPixarFits(image.shape(), target);
}

Outcome SavePixar(const host::PluginLibrary& plugin, host::RowSource& source, const host::Document& document,
                  const std::string& target, host::HostOptions options) {
    // Refused before a host exists, so the plug-in is not called for a picture of the wrong size.
    if (auto failure = CheckPixarFits(source.shape(), target)) return failure;
    host::Host host(plugin.entry(), std::move(options));
    // Named after target and not document.path, because the document may be an open file or memory
    // without a useful name.
    return Named(host::SaveRows(host, source, document), target);
}

Outcome SavePixar(const host::PluginLibrary& plugin, const host::Image& image, const host::Document& document,
                  const std::string& target, host::HostOptions options) {
    if (auto failure = CheckPixarFits(image, target)) return failure;
    host::Host host(plugin.entry(), std::move(options));
    // SavePicture takes the whole image where the other overload has SaveRows ask a source for
    // rows; checks and naming are the same.
    return Named(host::SavePicture(host, image, document), target);
}

namespace {

// The save into an open Output, put in place when complete and not stopped.
template <typename Picture>
Outcome SaveIntoOutput(const host::PluginLibrary& plugin, Picture& picture, Output& output, const std::string& target,
                       host::HostOptions options) {
    // Copied before options is moved into SavePixar, because the callback is asked again after the
    // save.
    const auto shouldCancel = options.shouldCancel;
    const auto stopped = [&] { return shouldCancel && shouldCancel(); };
    // A failure while stopping (a write cut short, a pipe closed) is the stop.
    if (auto failure = SavePixar(plugin, picture, output.document(), target, std::move(options)))
        return stopped() ? Cancelled({}) : *failure;  // the temporary file goes with output
    // A stop can arrive after the last row was written. This is the last point at which it can
    // still keep the target from being replaced.
    if (stopped()) return Cancelled({});
    // Once Commit succeeds the target has its new contents, so a later stop is not reported; only
    // a failed Commit is turned into a cancel.
    Outcome committed = output.Commit();
    if (committed && stopped()) return Cancelled({});
    return committed;
}

// The save into an Output for target: what the two WritePixarFile share.
template <typename Picture>
Outcome WriteThroughOutput(const host::PluginLibrary& plugin, Picture& picture, const host::PictureShape& shape,
                              const std::string& target, host::HostOptions options) {
    // Refuse what cannot be written before anything is created.
    if (auto failure = CheckPixarFits(shape, target)) return failure;
    // Lives to the end of this function, so every return without a Commit drops what was written.
    Output output;
    // A FIFO's open waits for a reader, which a signal cuts short.
    if (auto failure = Output::Open(target, &output))
        return options.shouldCancel && options.shouldCancel() ? Cancelled({}) : *failure;
    // options is moved only here, since the failure branch above still needs its callback.
    return SaveIntoOutput(plugin, picture, output, target, std::move(options));
}

}  // namespace

// The output stays the caller's: after a failure before Commit nothing here discards it, and what
// was written lasts until the caller discards or destroys it.
Outcome WritePixarFile(const host::PluginLibrary& plugin, host::RowSource& source, Output& output,
                       const std::string& target, host::HostOptions options) {
    if (auto failure = CheckPixarFits(source.shape(), target)) return failure;
    return SaveIntoOutput(plugin, source, output, target, std::move(options));
}

Outcome WritePixarFile(const host::PluginLibrary& plugin, host::RowSource& source, const std::string& target,
                       host::HostOptions options) {
    return WriteThroughOutput(plugin, source, source.shape(), target, std::move(options));
}

// The template deduces a const Image here and a RowSource above, which picks the matching
// SavePixar overload inside SaveIntoOutput.
Outcome WritePixarFile(const host::PluginLibrary& plugin, const host::Image& image, const std::string& target,
                       host::HostOptions options) {
    return WriteThroughOutput(plugin, image, image.shape(), target, std::move(options));
}

Outcome ProbePixar(const host::PluginLibrary& plugin, const host::Document& document, PixarFacts* facts) {
    host::Host host(plugin.entry());
    host::HeaderFacts header;
    Outcome probed = Named(host::ProbeHeader(host, document, &header), document.path);
    if (header.described) facts->picture = header.picture;
    facts->channels = header.channels;
    return RefineRefusal(std::move(probed), document, &facts->picture);
}

Outcome InspectPixar(const host::PluginLibrary& plugin, const host::Document& document, PixarFacts* facts) {
    if (auto failure = ProbePixar(plugin, document, facts)) return failure;
    // A damaged table still gives success: the counts go into facts, and TileTableDamage turns
    // them into a failure for callers who want one.
    return SummarizeTileTable(document, facts->picture, facts->channels, &facts->table);
}

// Reports the first damage that applies, from the table itself to the data it points at. It reads
// nothing, so facts must come from a completed InspectPixar; a default table counts as undamaged.
Outcome TileTableDamage(const std::string& path, const PixarFacts& facts) {
    const TileTableSummary& t = facts.table;
    if (t.entriesInFile < t.entries)
        return Fail(path, "the file ends inside its tile table: " + std::to_string(t.entriesInFile) + " of " +
                              CountOf(t.entries, "entry", "entries") + " are inside it");
    if (t.dataOutsideFile > 0)
        return Fail(path, "the tile table places " + CountOf(t.dataOutsideFile, "tile", "tiles") +
                              " at or past the end of the file");
    if (t.dataCutShort > 0)
        return Fail(path, "the file ends inside the rows of " + CountOf(t.dataCutShort, "tile", "tiles"));
    return std::nullopt;
}

StoredHeader ReadStoredHeader(const host::Document& document) {
    StoredHeader header;
    host::DocumentBytes file;
    if (host::DocumentBytes::Open(document, &file)) return header;
    int64_t size = -1;
    if (!file.Size(&size)) header.fileSize = size;
    uint8_t bytes[pixarHeaderWordsEnd];
    size_t got = 0;
    header.complete = !file.ReadAt(0, bytes, sizeof bytes, &got) && got == sizeof bytes;
    if (header.complete) header.words = PixarGetHeader(bytes);
    return header;
}

Samples SamplesToRead(const host::Document& document) {
    return ReadStoredHeader(document).twelveBit() ? Samples::words : Samples::bytes;
}

}  // namespace pxr::client
