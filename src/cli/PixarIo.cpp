/*
 * Runs the plug-in through a host object made afresh for each read, save or inspection, and turns
 * the status it ends with into an Outcome. Reading and saving hand a whole image across, while
 * inspection drives the selectors itself, stops after the start step and then reads the tile table
 * straight from the file. Cancellation and progress reach the plug-in as callbacks set when the
 * host is made. The library from LoadPlugin has to be loaded first, since every host is built on
 * its entry point.
 */
#include "PixarIo.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "ErrorCodes.h"
#include "Files.h"
#include "Interrupt.h"
#include "Selectors.h"

namespace pxr::cli {

namespace {

// The progress callback keeps the bare bar pointer, so the bar must outlive the host. A null bar
// draws nothing, but each report is still noted.
host::HostOptions OptionsFor(ProgressBar* bar) {
    host::HostOptions options;
    options.shouldCancel = [] { return CancelRequested(); };
    options.progress = [bar](int32_t done, int32_t total) {
        NoteProgressReport();
        if (bar != nullptr) bar->Update(done, total);
    };
    return options;
}

// The code travels with the failure because RefineRefusal tests it afterwards.
Outcome FromStatus(const host::Status& status, const std::string& file) {
    if (status.ok()) return std::nullopt;
    if (status.code == errUserCancelled) return Cancelled({});
    return Fail(file, status.message.empty() ? host::DescribeCode(status.code) : status.message, status.code);
}

// A header that the plug-in read to its end (tilesDown is set last) but
// then refused for the picture's size gets that said in plain words.
Outcome RefineRefusal(Outcome failure, const PictureInfo* picture) {
    // With tilesDown still 0 the header was not read to its end, so its sides prove nothing and
    // the first message stands.
    if (failure && failure->code == errBadFile && picture != nullptr && picture->tilesDown > 0 &&
        (picture->height > pictureSideMax || picture->width > pictureSideMax))
        failure->reason = "the picture is " + std::to_string(picture->width) + " x " + std::to_string(picture->height) +
                          " pixels; at most " + std::to_string(pictureSideMax) + " rows and " +
                          std::to_string(pictureSideMax) + " columns can be read";
    return failure;
}

// Built by shifts, so the machine's byte order does not matter: 10 02 00 00 (hex) gives 0x210,
// 528.
uint32_t LittleEndian32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

Outcome SummarizeTileTable(const std::string& path, const PictureInfo& picture, TileTableSummary* summary) {
    summary->entries = int64_t{picture.tilesDown} * int64_t{picture.tilesAcross};
    // Whole entries only: space for two and a half counts as 2. The test keeps a file shorter than
    // the table's start from giving a negative count.
    const int64_t room = picture.fileSize >= pixarTileTableOffset + pixarTileEntrySize
                             ? (picture.fileSize - pixarTileTableOffset) / pixarTileEntrySize
                             : 0;
    const int64_t inFile = std::min(summary->entries, room);
    // Leaves the offsets at 0; going on would report the starting UINT32_MAX as the lowest.
    if (inFile == 0) return std::nullopt;
    File file;
    if (auto failure = File::OpenRead(path, &file)) return failure;
    if (std::fseek(file.stream(), pixarTileTableOffset, SEEK_SET) != 0)
        return Fail(path, "cannot read the tile table: " + DescribeErrno(errno));
    // Bounds the memory whatever the header claims: 20000 entries are read as 8192, 8192 and 3616.
    constexpr int64_t kEntriesPerChunk = 8192;
    std::vector<uint8_t> chunk(static_cast<size_t>(kEntriesPerChunk) * pixarTileEntrySize);
    uint32_t low = UINT32_MAX, high = 0;
    int64_t seen = 0;
    while (seen < inFile) {
        const int64_t count = std::min(kEntriesPerChunk, inFile - seen);
        const size_t bytes = static_cast<size_t>(count) * pixarTileEntrySize;
        if (file.Read(chunk.data(), bytes) != bytes)
            return Fail(path, file.failed() ? "cannot read the tile table: " + DescribeErrno(errno)
                                            : std::string("the file changed while its tile table was read"));
        for (int64_t i = 0; i < count; ++i) {
            const uint32_t offset = LittleEndian32(chunk.data() + i * pixarTileEntrySize);
            low = std::min(low, offset);
            high = std::max(high, offset);
            // Compared in 64 bits; an offset equal to the file size counts as outside, since no
            // byte lies there.
            if (int64_t{offset} >= picture.fileSize) ++summary->dataOutsideFile;
        }
        seen += count;
    }
    summary->entriesInFile = inFile;
    summary->offsetMin = low;
    summary->offsetMax = high;
    return std::nullopt;
}

}  // namespace

Outcome LoadPlugin(const std::string& path, std::unique_ptr<host::PluginLibrary>* library) {
    const std::string where = path.empty() ? host::DefaultPluginPath() : path;
    std::string why;
    *library = host::PluginLibrary::Open(where, &why);
    if (*library == nullptr) return Fail(where, "cannot load the Pixar plug-in" + (why.empty() ? "" : ": " + why));
    return std::nullopt;
}

Outcome ReadPixar(const host::PluginLibrary& plugin, const std::string& path, host::Image* image, ProgressBar& bar) {
    host::Host host(plugin.entry(), OptionsFor(&bar));
    const host::Status status = host::ReadPicture(host, host::Document{path, nullptr}, image);
    return RefineRefusal(FromStatus(status, path), host.picture());
}

Outcome CheckPixarFits(const host::Image& image, const std::string& target) {
    if (image.width > pictureSideMax || image.height > pictureSideMax)
        return Fail(target, "the picture is " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                                " pixels; Pixar files hold at most " + std::to_string(pictureSideMax) +
                                " rows and " + std::to_string(pictureSideMax) + " columns");
    return std::nullopt;
}

Outcome SavePixar(const host::PluginLibrary& plugin, const host::Image& image, const std::string& file,
                  const std::string& target, ProgressBar& bar) {
    // Tested before a host exists, so an oversized picture never reaches the plug-in.
    if (auto failure = CheckPixarFits(image, target)) return failure;
    host::Host host(plugin.entry(), OptionsFor(&bar));
    const host::Status status = host::SavePicture(host, image, host::Document{file, nullptr});
    return FromStatus(status, target);
}

Outcome InspectPixar(const host::PluginLibrary& plugin, const std::string& path, PixarFacts* facts) {
    host::Host host(plugin.entry(), OptionsFor(nullptr));
    // The locator borrows the string's characters, so it is cleared again once the last call is
    // made.
    host.locator().path = path.c_str();
    host.locator().memory = nullptr;
    int16_t code = host.Call(selectorReadPrepare);
    if (code == 0) code = host.Call(selectorReadStart);
    // Copied before Finish releases things, and after a failed start too, since RefineRefusal
    // needs the sides.
    if (host.picture() != nullptr) facts->picture = *host.picture();
    if (code == 0) facts->channels = host.block().planeCount;
    // Finish releases what a failed start kept, too.
    host.Call(selectorReadFinish);
    host.locator().path = nullptr;
    if (code != 0) return RefineRefusal(Fail(path, host::DescribeCode(code), code), &facts->picture);
    if (facts->channels == 0) return Fail(path, "the plug-in described no picture");
    return SummarizeTileTable(path, facts->picture, &facts->table);
}

}  // namespace pxr::cli
