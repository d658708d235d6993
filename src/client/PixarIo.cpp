#include "PixarIo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Files.h"
#include "Output.h"
#include "ErrorCodes.h"
#include "Selectors.h"

namespace pxr::client {

namespace {

Outcome FromStatus(const host::Status& status, const std::string& file) {
    if (status.ok()) return std::nullopt;
    if (status.code == errUserCancelled) return Cancelled({});
    return Fail(file, status.message.empty() ? host::DescribeCode(status.code) : status.message, status.code);
}

// A header that the plug-in read to its end (tilesDown is set last) but
// then refused for the picture's size gets that said in plain words.
Outcome RefineRefusal(Outcome failure, const PictureInfo* picture) {
    if (failure && failure->code == errBadFile && picture != nullptr && picture->tilesDown > 0)
        if (std::string why = host::PictureSizeRefusal(picture->width, picture->height); !why.empty())
            failure->reason = std::move(why);
    return failure;
}

Outcome SummarizeTileTable(const host::Document& document, const PictureInfo& picture, TileTableSummary* summary) {
    const std::string& path = document.path;
    summary->entries = int64_t{picture.tilesDown} * int64_t{picture.tilesAcross};
    const int64_t room = picture.fileSize >= PixarTileEntryOffset(1)
                             ? (picture.fileSize - pixarTileTableOffset) / pixarTileEntrySize
                             : 0;
    const int64_t inFile = std::min(summary->entries, room);
    if (inFile == 0) return std::nullopt;
    File file;
    if (document.memory == nullptr) {
        if (auto failure = File::OpenRead(path, &file)) return failure;
        if (std::fseek(file.stream(), pixarTileTableOffset, SEEK_SET) != 0)
            return Fail(path, "cannot read the tile table: " + DescribeErrno(errno));
    }
    // The entries come in chunks, from the disk or from the file in memory.
    const auto readChunk = [&](int64_t first, uint8_t* chunk, size_t bytes) -> Outcome {
        if (document.memory == nullptr) {
            if (file.Read(chunk, bytes) == bytes) return std::nullopt;
            return Fail(path, file.failed() ? "cannot read the tile table: " + DescribeErrno(errno)
                                            : std::string("the file changed while its tile table was read"));
        }
        const auto at = static_cast<size_t>(PixarTileEntryOffset(first));
        if (at + bytes > document.memory->bytes.size()) return Fail(path, "the file changed while its tile table was read");
        std::memcpy(chunk, document.memory->bytes.data() + at, bytes);
        return std::nullopt;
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
        }
        seen += count;
    }
    summary->entriesInFile = inFile;
    summary->offsetMin = low;
    summary->offsetMax = high;
    return std::nullopt;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (u < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

Outcome ReadPixar(const host::PluginLibrary& plugin, const host::Document& document, host::RowSink& sink,
                  host::HostOptions options) {
    host::Host host(plugin.entry(), std::move(options));
    const host::Status status = host::ReadRows(host, document, sink);
    return RefineRefusal(FromStatus(status, document.path), host.picture());
}

Outcome ReadPixar(const host::PluginLibrary& plugin, const host::Document& document, host::Image* image,
                  host::HostOptions options) {
    *image = host::Image{};
    host::ImageSink sink(*image);
    Outcome failure = ReadPixar(plugin, document, sink, std::move(options));
    if (failure) *image = host::Image{};
    return failure;
}

Outcome CheckPixarFits(const host::PictureShape& shape, const std::string& target) {
    if (std::string why = host::PictureSizeRefusal(shape.width, shape.height); !why.empty())
        return Fail(target, std::move(why));
    return std::nullopt;
}

Outcome CheckPixarFits(const host::Image& image, const std::string& target) {
    return CheckPixarFits(image.shape(), target);
}

Outcome SavePixar(const host::PluginLibrary& plugin, host::RowSource& source, const host::Document& document,
                  const std::string& target, host::HostOptions options) {
    if (auto failure = CheckPixarFits(source.shape(), target)) return failure;
    host::Host host(plugin.entry(), std::move(options));
    const host::Status status = host::SaveRows(host, source, document);
    return FromStatus(status, target);
}

Outcome SavePixar(const host::PluginLibrary& plugin, const host::Image& image, const host::Document& document,
                  const std::string& target, host::HostOptions options) {
    if (auto failure = CheckPixarFits(image, target)) return failure;
    host::Host host(plugin.entry(), std::move(options));
    const host::Status status = host::SavePicture(host, image, document);
    return FromStatus(status, target);
}

namespace {

// The save into an Output for target, put in place when complete: what the
// two WritePixarFile share.
template <typename Picture>
Outcome WriteThroughOutput(const host::PluginLibrary& plugin, Picture& picture, const host::PictureShape& shape,
                              const std::string& target, host::HostOptions options) {
    // Refuse what cannot be written before anything is created.
    if (auto failure = CheckPixarFits(shape, target)) return failure;
    const auto shouldCancel = options.shouldCancel;
    const auto stopped = [&] { return shouldCancel && shouldCancel(); };
    Output output;
    // A FIFO's open waits for a reader, which a signal cuts short.
    if (auto failure = Output::Open(target, &output)) return stopped() ? Cancelled({}) : *failure;
    // A failure while stopping (a write cut short, a pipe closed) is the stop.
    if (auto failure = SavePixar(plugin, picture, output.document(), target, std::move(options)))
        return stopped() ? Cancelled({}) : *failure;  // the temporary file goes with output
    if (stopped()) return Cancelled({});
    Outcome committed = output.Commit();
    if (committed && stopped()) return Cancelled({});
    return committed;
}

}  // namespace

Outcome WritePixarFile(const host::PluginLibrary& plugin, host::RowSource& source, const std::string& target,
                       host::HostOptions options) {
    return WriteThroughOutput(plugin, source, source.shape(), target, std::move(options));
}

Outcome WritePixarFile(const host::PluginLibrary& plugin, const host::Image& image, const std::string& target,
                       host::HostOptions options) {
    return WriteThroughOutput(plugin, image, image.shape(), target, std::move(options));
}

Outcome ProbePixar(const host::PluginLibrary& plugin, const host::Document& document, PixarFacts* facts) {
    const std::string& path = document.path;
    host::Host host(plugin.entry());
    host.locator().path = document.memory != nullptr ? nullptr : path.c_str();
    host.locator().memory = document.memory;
    int16_t code = host.Call(selectorReadPrepare);
    if (code == 0) code = host.Call(selectorReadStart);
    if (host.picture() != nullptr) facts->picture = *host.picture();
    if (code == 0) facts->channels = host.block().planeCount;
    // Finish releases what a failed start kept, too.
    host.Call(selectorReadFinish);
    host.locator().path = nullptr;
    host.locator().memory = nullptr;
    if (code != 0) return RefineRefusal(Fail(path, host::DescribeCode(code), code), &facts->picture);
    if (facts->channels == 0) return Fail(path, "the plug-in described no picture");
    return std::nullopt;
}

Outcome InspectPixar(const host::PluginLibrary& plugin, const host::Document& document, PixarFacts* facts) {
    if (auto failure = ProbePixar(plugin, document, facts)) return failure;
    return SummarizeTileTable(document, facts->picture, &facts->table);
}

std::string FactsJson(const std::string& path, const PixarFacts& facts) {
    const PictureInfo& p = facts.picture;
    const TileTableSummary& t = facts.table;
    const bool allInFile = t.entriesInFile == t.entries;
    return "{\"file\":" + JsonString(path) + ",\"fileSize\":" + std::to_string(p.fileSize) +
           ",\"width\":" + std::to_string(p.width) + ",\"height\":" + std::to_string(p.height) +
           ",\"tileWidth\":" + std::to_string(p.tileWidth) + ",\"tileHeight\":" + std::to_string(p.tileHeight) +
           ",\"tilesAcross\":" + std::to_string(p.tilesAcross) + ",\"tilesDown\":" + std::to_string(p.tilesDown) +
           ",\"channels\":" + std::to_string(facts.channels) + ",\"channelMask\":" + std::to_string(p.channelMask) +
           ",\"bits\":" + std::to_string(p.wideSamples ? 12 : 8) + ",\"storage\":\"" +
           (p.encoded ? "packet-encoded" : "plain") + "\",\"storageWord\":" + std::to_string(p.storage) +
           ",\"blockSize\":" + std::to_string(p.blockSize) + ",\"tileTable\":{\"entries\":" +
           std::to_string(t.entries) + ",\"entriesInsideFile\":" + std::to_string(t.entriesInFile) +
           ",\"allEntriesInsideFile\":" + (allInFile ? "true" : "false") + ",\"dataOffsetMin\":" +
           (t.entriesInFile > 0 ? std::to_string(t.offsetMin) : "null") + ",\"dataOffsetMax\":" +
           (t.entriesInFile > 0 ? std::to_string(t.offsetMax) : "null") +
           ",\"dataOffsetsOutsideFile\":" + std::to_string(t.dataOutsideFile) + "}}";
}

}  // namespace pxr::client
