// The read and save drivers as streams: rows reach a sink as soon as they
// are complete (straight from the plug-in's buffer where a tile spans the
// picture's width, gathered one tile row at a time where tiles are
// narrower), a source is asked for rows top to bottom, and a failure of
// either ends the run with that failure, as it was given; a sink that takes
// pieces gets the plug-in's bands as they come. Through the real plug-in, on
// files from the test encoder.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "PixarEncoder.h"
#include "ErrorCodes.h"
#include "PluginEntry.h"
#include "Selectors.h"
#include "pxr/host/Host.h"
#include "Sanitizers.h"
#include "Outcomes.h"

namespace {

using pxr::testkit::CodeOf;
using pxr::testkit::ReasonOf;
using pxr::MemoryFile;
using pxr::host::Document;
using pxr::host::Host;
using pxr::host::HostOptions;
using pxr::host::PictureShape;
using pxr::host::RowSink;
using pxr::host::RowSource;
using pxr::Outcome;
namespace tk = pxr::testkit;

// What a sink saw: each run of rows, with the plug-in's progress (rows it
// had read) at that moment and whether the rows lay in the plug-in's buffer
// or where the sink's room for them is.
struct RunSeen {
    int32_t top = 0, count = 0;
    int32_t progress = 0;
    bool fromPluginBuffer = false;
    bool inRoom = false;
};

class RecordingSink : public RowSink {
public:
    Host* host = nullptr;
    const int32_t* progress = nullptr;
    int failAtRun = -1;  // Rows fails on this run
    pxr::Failure failure = pxr::SystemFailure("rows.out", "the sink gave up", 28);
    bool failBegin = false;
    bool offersRoom = false;  // keeps the picture in memory of its own, and says where
    bool takesPieces = false;  // takes the plug-in's bands as they come, into a picture of its own

    int begins = 0;
    PictureShape shape;
    std::vector<RunSeen> runs;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> room;
    int32_t roomEnd = 0;  // rows before this were given room for
    std::vector<int32_t> columnsIn;  // per row, with pieces: columns 0 .. n - 1 are in
    int32_t complete = 0;
    int pieces = 0, piecesFromPluginBuffer = 0;

    Outcome Begin(const PictureShape& s) override {
        ++begins;
        shape = s;
        if (failBegin) return failure;
        if (offersRoom) room.assign(s.rowBytes() * static_cast<size_t>(s.height), 0);
        if (takesPieces) {
            pixels.assign(s.rowBytes() * static_cast<size_t>(s.height), 0);
            columnsIn.assign(static_cast<size_t>(s.height), 0);
        }
        return {};
    }
    bool TakesPieces() const override { return takesPieces; }
    Outcome Pieces(const Piece& piece) override {
        EXPECT_TRUE(takesPieces);
        const size_t pixelBytes = shape.pixelBytes();
        for (int32_t r = piece.top; r < piece.top + piece.rows; ++r) {
            EXPECT_EQ(columnsIn[static_cast<size_t>(r)], piece.left) << "tiles left to right, each pixel once";
            columnsIn[static_cast<size_t>(r)] = piece.left + piece.columns;
            std::memcpy(pixels.data() + static_cast<size_t>(r) * shape.rowBytes() + piece.left * pixelBytes,
                        piece.pixels + static_cast<size_t>(r - piece.top) * piece.stride, piece.columns * pixelBytes);
        }
        // Complete means complete, and nothing complete goes untold.
        EXPECT_GE(piece.complete, complete);
        complete = piece.complete;
        for (int32_t r = 0; r < shape.height; ++r)
            EXPECT_EQ(columnsIn[static_cast<size_t>(r)] == shape.width, r < complete) << "row " << r;
        piecesFromPluginBuffer += host->bufferFrom(piece.pixels).empty() ? 0 : 1;
        ++pieces;
        return {};
    }
    uint8_t* Room(int32_t top, int32_t count) override {
        if (!offersRoom) return nullptr;
        EXPECT_EQ(top, roomEnd) << "room is asked for in order, each row once";
        EXPECT_GT(count, 0);
        EXPECT_LE(top + count, shape.height);
        roomEnd = top + count;
        return room.data() + static_cast<size_t>(top) * shape.rowBytes();
    }
    Outcome Rows(int32_t top, int32_t count, const uint8_t* rows, size_t stride) override {
        const bool inRoom = offersRoom && rows == room.data() + static_cast<size_t>(top) * shape.rowBytes();
        if (inRoom) {
            EXPECT_EQ(stride, shape.rowBytes());
            EXPECT_LE(top + count, roomEnd);
        }
        runs.push_back({top, count, *progress, !host->bufferFrom(rows).empty(), inRoom});
        if (static_cast<int>(runs.size()) - 1 == failAtRun) return failure;
        for (int32_t r = 0; r < count; ++r)
            pixels.insert(pixels.end(), rows + r * stride, rows + r * stride + shape.rowBytes());
        return {};
    }
};

struct Reader {
    MemoryFile file;
    int32_t progress = 0;
    HostOptions options;
    Host host;
    explicit Reader(tk::Bytes bytes, size_t gatherBytesMax = pxr::host::kGatherBytesMax)
        : options{.progress = [this](int32_t done, int32_t) { progress = done; }, .gatherBytesMax = gatherBytesMax},
          host(PluginMain, options) {
        file.bytes = std::move(bytes);
    }
    Outcome Read(RecordingSink& sink) {
        sink.host = &host;
        sink.progress = &progress;
        Outcome status = pxr::host::ReadRows(host, Document{"", &file}, sink);
        EXPECT_EQ(host.liveBuffers(), 0u);
        EXPECT_EQ(file.openCount, 0);
        return status;
    }
};

TEST(ReadRows, TileRowsAreGatheredAndHandedOnAsSoonAsComplete) {
    struct Case {
        const char* name;
        int32_t width, height, planes;
        bool wide, encoded;
        int32_t tileWidth, tileHeight;
    };
    const Case cases[] = {
        {"partial tiles on the right and at the bottom", 250, 150, 3, false, false, 100, 64},
        {"12-bit encoded RGBA, partial on both edges", 33, 17, 4, true, true, 16, 8},
        {"gray+alpha, tiles as tall as the picture", 45, 30, 2, false, true, 7, 30},
        {"rows longer than a band buffer, two tile columns", 30000, 3, 4, false, false, 17000, 2},
        {"one tile, several bands", 1000, 50, 3, false, false, 1000, 50},
        {"a tile column per tile row, partial at the bottom", 64, 100, 1, true, false, 64, 30},
    };
    // Where a tile row is gathered: the host's memory, the sink's room, a
    // scratch file where memory is not to be had (a bound of 0), or nowhere
    // (a sink that takes pieces).
    enum class Gathered { memory, room, file, pieces };
    for (const Case& c : cases) {
        for (const Gathered where : {Gathered::memory, Gathered::room, Gathered::file, Gathered::pieces}) {
            const bool offersRoom = where == Gathered::room, takesPieces = where == Gathered::pieces;
            SCOPED_TRACE(c.name + std::string(offersRoom                 ? ", a sink with room of its own"
                                              : takesPieces             ? ", a sink that takes pieces"
                                              : where == Gathered::file ? ", in a scratch file"
                                                                        : ""));
            const tk::Picture picture = tk::MakeTestPicture(c.width, c.height, c.planes, c.wide, 7);
            tk::EncodeOptions options;
            options.encoded = c.encoded;
            options.tileWidth = c.tileWidth;
            options.tileHeight = c.tileHeight;
            options.outside = 0x5A;
            Reader reader(tk::EncodePicture(picture, options).bytes,
                          where == Gathered::file ? 0 : pxr::host::kGatherBytesMax);
            RecordingSink sink;
            sink.offersRoom = offersRoom;
            sink.takesPieces = takesPieces;
            const Outcome status = reader.Read(sink);
            ASSERT_FALSE(status) << CodeOf(status) << ": " << ReasonOf(status);
            EXPECT_EQ(sink.begins, 1);
            EXPECT_EQ(sink.shape, (PictureShape{c.width, c.height, c.planes}));
            EXPECT_EQ(sink.pixels, tk::ReferenceDecode(picture));
            if (takesPieces) {
                // Every band as the plug-in handed it, none gathered.
                EXPECT_TRUE(sink.runs.empty());
                EXPECT_EQ(sink.complete, c.height);
                EXPECT_GT(sink.pieces, 0);
                EXPECT_EQ(sink.piecesFromPluginBuffer, sink.pieces);
                continue;
            }

            const int32_t tilesAcross = (c.width + c.tileWidth - 1) / c.tileWidth;
            int32_t next = 0;
            for (const RunSeen& run : sink.runs) {
                SCOPED_TRACE("rows " + std::to_string(run.top) + "+" + std::to_string(run.count));
                EXPECT_EQ(run.top, next);  // top to bottom, each row once
                ASSERT_GT(run.count, 0);
                next = run.top + run.count;
                // The run went on right after the band that completed it: the
                // plug-in had read its tile row's other tile columns whole and
                // the last one down to the run's end, and nothing after that.
                // From a file, rows go on a piece at a time: here the tile row
                // whole, once it is complete.
                const int32_t tileTop = run.top / c.tileHeight * c.tileHeight;
                const int32_t tileRows = std::min(c.tileHeight, c.height - tileTop);
                ASSERT_LE(next, tileTop + tileRows) << "a run crosses tile rows";
                EXPECT_EQ(run.progress, tilesAcross * tileTop + (tilesAcross - 1) * tileRows + (next - tileTop));
                if (where == Gathered::file && tilesAcross > 1) {
                    EXPECT_EQ(run.top, tileTop);
                    EXPECT_EQ(run.count, tileRows);
                }
                // A tile as wide as the picture: straight from the plug-in's
                // buffer. Narrower ones are gathered where the sink says, if it
                // has room of its own.
                EXPECT_EQ(run.fromPluginBuffer, tilesAcross == 1);
                EXPECT_EQ(run.inRoom, offersRoom && tilesAcross > 1);
            }
            EXPECT_EQ(next, c.height);
        }
    }
}

// A file claiming 32767 x 32767 RGBA in 64 x 64 tiles that ends inside its
// second tile row: the first tile row reaches the sink, then the read
// fails where the file ends, and only what arrived took memory.
TEST(ReadRows, TruncatedTiledFileCostsWhatArrived) {
    const int32_t side = 32767, tile = 64, planes = 4;
    tk::Header header;
    header.height = side;
    header.width = side;
    header.tileHeight = tile;
    header.tileWidth = tile;
    header.channelMask = tk::ChannelMaskFor(planes);
    header.storage = tk::StorageFor(false, false);
    const int32_t tilesAcross = (side + tile - 1) / tile;
    const size_t tileBytes = size_t{tile} * tile * planes;
    const size_t tableEnd = tk::TileEntryOffset(size_t{tilesAcross} * tilesAcross);
    // Every tile of the first tile row, and half of the first tile of the second.
    tk::Bytes bytes = tk::HeaderFile(header, tableEnd + tileBytes * tilesAcross + tileBytes / 2);
    for (int32_t t = 0; t <= tilesAcross; ++t)
        tk::SetTileEntry(bytes, static_cast<size_t>(t), static_cast<uint32_t>(tableEnd + tileBytes * t));
    for (size_t i = tableEnd; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);

    Reader reader(std::move(bytes));
    RecordingSink sink;
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const Outcome status = reader.Read(sink);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(CodeOf(status), errEndOfFile);
    EXPECT_EQ(ReasonOf(status), "the file ends early, in rows 64-127 of tile column 1");
    ASSERT_FALSE(sink.runs.empty());
    EXPECT_EQ(sink.runs.back().top + sink.runs.back().count, tile);
    // The tile row (8 MiB) twice over at most (gathered, and the sink's
    // copy), nothing of the 4 GiB claimed. AddressSanitizer's shadow and
    // quarantine add to the figure; measured in the plain builds.
#ifndef PXR_UNDER_ASAN
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 24 * 1024) << "KiB of peak resident size added";
#endif
}

// A tile row that memory may not hold and no temporary file can be made
// for: the read fails saying so, with the system's reason, before any row
// reaches the sink.
TEST(ReadRows, ATileRowWithoutATemporaryFileFailsSayingSo) {
    const tk::Picture picture = tk::MakeTestPicture(60, 20, 3, false, 3);
    tk::EncodeOptions options;
    options.tileWidth = 25;
    options.tileHeight = 10;
    Reader reader(tk::EncodePicture(picture, options).bytes, 0);
    const char* saved = std::getenv("TMPDIR");
    const std::string kept = saved != nullptr ? saved : "";
    ASSERT_EQ(setenv("TMPDIR", "/nonexistent-pxr-directory", 1), 0);
    RecordingSink sink;
    const Outcome status = reader.Read(sink);
    if (saved != nullptr) setenv("TMPDIR", kept.c_str(), 1);
    else unsetenv("TMPDIR");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->reason,
              "a tile row too large for memory (rows 0-9, 1800 bytes) needs a temporary file, and none can be made in "
              "/nonexistent-pxr-directory: no such file or directory");
    EXPECT_EQ(status->error, ENOENT);
    EXPECT_TRUE(sink.runs.empty());
}

TEST(ReadRows, SinkFailureEndsTheReadWithItsOwnFailure) {
    const tk::Picture picture = tk::MakeTestPicture(120, 90, 3, false, 3);
    tk::EncodeOptions options;
    options.tileWidth = 50;
    options.tileHeight = 30;
    const tk::Bytes bytes = tk::EncodePicture(picture, options).bytes;

    RecordingSink refusing;
    refusing.failBegin = true;
    Reader early(bytes);
    Outcome status = early.Read(refusing);
    ASSERT_TRUE(status);
    // The sink's own value, every part of it: the host names no file of its own.
    EXPECT_EQ(status->file, "rows.out");
    EXPECT_EQ(status->reason, "the sink gave up");
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(status->error, 28);
    EXPECT_FALSE(status->cancelled);
    EXPECT_TRUE(refusing.runs.empty());
    EXPECT_EQ(early.progress, 0);  // no row was read

    RecordingSink failing;
    failing.failAtRun = 1;
    failing.failure = pxr::Fail({}, "no room for the rows");  // no code: a failure all the same
    Reader late(bytes);
    status = late.Read(failing);
    EXPECT_EQ(CodeOf(status), 0);
    EXPECT_EQ(ReasonOf(status), "no room for the rows");
    EXPECT_TRUE(status);
    EXPECT_EQ(failing.runs.size(), 2u);
    // The plug-in stopped at the band that completed the second tile row.
    EXPECT_EQ(late.progress, failing.runs.back().progress);
}

// Ctrl-C as the plug-in sees it (saving, below, too): abortProc says stop
// once the plug-in has reported `after` rows, and it stops right there, before the next row:
// the user's cancel, no row past those read handed on, every buffer and
// the file given back. Asked later than the picture's last row, nothing
// stops.
TEST(ReadRows, AStopAfterSomeRowsEndsTheReadThere) {
    const tk::Picture picture = tk::MakeTestPicture(300, 200, 3, false, 4);
    tk::EncodeOptions options;
    options.tileWidth = 100;  // three tile columns: rows are gathered a tile row at a time
    options.tileHeight = 64;
    const tk::Bytes bytes = tk::EncodePicture(picture, options).bytes;
    for (const int32_t after : {0, 1, 57, 3 * 64, 599, 100000}) {
        SCOPED_TRACE("after " + std::to_string(after) + " reports");
        Reader reader(bytes);
        int32_t reports = 0;
        reader.host.options().shouldCancel = [&] { return reports >= after; };
        reader.host.options().progress = [&](int32_t done, int32_t) {
            ++reports;
            reader.progress = done;
        };
        RecordingSink sink;
        const Outcome status = reader.Read(sink);
        int32_t handedOn = 0;
        for (const RunSeen& run : sink.runs) handedOn += run.count;
        if (after >= 3 * 200) {
            ASSERT_FALSE(status) << FailureText(*status);
            EXPECT_EQ(sink.pixels, tk::ReferenceDecode(picture));
            continue;
        }
        EXPECT_EQ(CodeOf(status), errUserCancelled);
        EXPECT_EQ(ReasonOf(status), "cancelled");
        EXPECT_EQ(reports, after);
        // Each run of rows is complete across the picture's width.
        EXPECT_EQ(handedOn, after / (3 * 64) * 64);
    }
}

// ---------------------------------------------------------------- a plug-in that hands bands as scripted

struct Scripted {
    int16_t width = 0, height = 0, tileWidth = 0, bandRows = 0;
    std::vector<Rect16> bands;
    BufferId id = nullptr;
};
Scripted* script = nullptr;

void ScriptedReader(int16_t selector, HostParamBlock* p, intptr_t* data, int16_t* result) {
    Scripted& s = *script;
    *result = noError;
    if (*data == 0) *data = reinterpret_cast<intptr_t>(p->newHandleProc(16));
    switch (selector) {
        case selectorReadStart:
            p->imageColumns = s.width;
            p->imageRows = s.height;
            p->planeCount = 1;
            p->colorMode = 1;
            p->bitsPerSample = 8;
            p->firstPlane = p->lastPlane = 0;
            p->pixelStride = 1;
            p->planeStride = 1;
            p->rowStride = s.tileWidth;
            *result = p->bufferSuite->allocateBuffer(s.bandRows * s.tileWidth, &s.id);
            if (*result == noError) p->pixelBuffer = p->bufferSuite->lockBuffer(s.id, 1);
            break;
        case selectorReadContinue:
            for (const Rect16& band : s.bands) {
                if (p->pixelBuffer == nullptr) return;
                p->area = band;
                std::memset(p->pixelBuffer, band.top + band.left, static_cast<size_t>(s.bandRows) * s.tileWidth);
                if ((*result = p->advanceProc()) != noError) return;
            }
            p->pixelBuffer = nullptr;
            break;
        case selectorReadFinish:
            p->pixelBuffer = nullptr;
            if (s.id != nullptr) p->bufferSuite->freeBuffer(s.id);
            s.id = nullptr;
            break;
        default: break;
    }
}

TEST(ReadRows, BandsOutOfOrderAreRefused) {
    // A 30 x 20 gray picture in 10 x 10 tiles, bands of 5 rows.
    auto band = [](int top, int left) {
        return Rect16{static_cast<int16_t>(top), static_cast<int16_t>(left), static_cast<int16_t>(top + 5),
                      static_cast<int16_t>(left + 10)};
    };
    struct Case {
        const char* words;
        std::vector<Rect16> bands;
        int runs;  // handed to the sink before the refusal
    };
    const Case cases[] = {
        {"columns 20-29 of rows 0-4, but row 0 had no column yet", {band(0, 20)}, 0},
        {"columns 0-9 of rows 0-4, but row 0 had columns 0-9", {band(0, 0), band(0, 0)}, 0},
        {"columns 10-19 of rows 5-9, but row 5 had no column yet", {band(0, 0), band(0, 10), band(5, 10)}, 0},
        {"columns 0-9 of rows 0-4, but row 0 was complete already",
         {band(0, 0), band(5, 0), band(0, 10), band(5, 10), band(0, 20), band(5, 20), band(0, 0)}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        Scripted s{.width = 30, .height = 20, .tileWidth = 10, .bandRows = 5, .bands = c.bands};
        script = &s;
        MemoryFile file;
        int32_t progress = 0;
        Host host(ScriptedReader);
        RecordingSink sink;
        sink.host = &host;
        sink.progress = &progress;
        const Outcome status = pxr::host::ReadRows(host, Document{"", &file}, sink);
        EXPECT_EQ(CodeOf(status), pxr::host::errHostBadBand);
        EXPECT_NE(ReasonOf(status).find(c.words), std::string::npos) << ReasonOf(status);
        EXPECT_EQ(static_cast<int>(sink.runs.size()), c.runs);
        EXPECT_EQ(host.liveBuffers(), 0u);
    }
    script = nullptr;
}

// ---------------------------------------------------------------- saving from a source

// Makes its rows up as they are asked for, holding none of them.
class CountingSource : public RowSource {
public:
    PictureShape picture;
    Host* host = nullptr;
    int failAtCall = -1;
    std::vector<RunSeen> calls;

    static uint8_t Sample(int32_t row, size_t byte) { return static_cast<uint8_t>(row * 31 + byte * 7 + 3); }

    PictureShape shape() const override { return picture; }
    Outcome Rows(int32_t top, int32_t count, uint8_t* rows, size_t stride) override {
        calls.push_back({top, count, 0, !host->bufferFrom(rows).empty()});
        if (static_cast<int>(calls.size()) - 1 == failAtCall) return pxr::Fail({}, "the source ran dry", -5001);
        for (int32_t r = 0; r < count; ++r)
            for (size_t i = 0; i < picture.rowBytes(); ++i) rows[r * stride + i] = Sample(top + r, i);
        return {};
    }
};

TEST(SaveRows, SourceRowsGoStraightIntoThePluginsBuffer) {
    for (const PictureShape& picture : {PictureShape{1000, 50, 3}, PictureShape{17000, 3, 4}, PictureShape{7, 5, 2}}) {
        SCOPED_TRACE(std::to_string(picture.width) + " x " + std::to_string(picture.height));
        MemoryFile file;
        Host host(PluginMain);
        CountingSource source;
        source.picture = picture;
        source.host = &host;
        const Outcome status = pxr::host::SaveRows(host, source, Document{"", &file});
        ASSERT_FALSE(status) << CodeOf(status) << ": " << ReasonOf(status);
        int32_t next = 0;
        for (const RunSeen& call : source.calls) {
            EXPECT_EQ(call.top, next);
            EXPECT_TRUE(call.fromPluginBuffer);
            next += call.count;
        }
        EXPECT_EQ(next, picture.height);
        // The data after the header is the source's rows, as they were made.
        ASSERT_GE(file.bytes.size(), tk::kHeaderSize + picture.rowBytes() * picture.height);
        for (int32_t r = 0; r < picture.height; ++r)
            for (size_t i = 0; i < picture.rowBytes(); ++i)
                ASSERT_EQ(file.bytes[tk::kHeaderSize + r * picture.rowBytes() + i], CountingSource::Sample(r, i));
    }
}

TEST(SaveRows, SourceFailureEndsTheSaveWithItsOwnFailure) {
    for (const int failAt : {0, 2}) {
        SCOPED_TRACE(failAt);
        MemoryFile file;
        Host host(PluginMain);
        CountingSource source;
        source.picture = PictureShape{1000, 50, 3};  // bands of 21 rows
        source.host = &host;
        source.failAtCall = failAt;
        const Outcome status = pxr::host::SaveRows(host, source, Document{"", &file});
        EXPECT_EQ(CodeOf(status), -5001);
        EXPECT_EQ(ReasonOf(status), "the source ran dry");
        EXPECT_EQ(static_cast<int>(source.calls.size()), failAt + 1);
        EXPECT_EQ(host.liveBuffers(), 0u);
        EXPECT_EQ(file.openCount, 0);
        // The bands before the failing one were written, no more.
        EXPECT_EQ(file.bytes.size(), (tk::kHeaderSize + 21 * 3000 * failAt + 1023) / 1024 * 1024);
    }
}

TEST(SaveRows, AStopAfterSomeBandsEndsTheSaveThere) {
    const PictureShape picture{1000, 50, 3};  // bands of 21 rows: three reports
    for (const int32_t after : {0, 1, 2, 3}) {
        SCOPED_TRACE("after " + std::to_string(after) + " reports");
        MemoryFile file;
        int32_t reports = 0;
        Host host(PluginMain, {.shouldCancel = [&] { return reports >= after; },
                               .progress = [&](int32_t, int32_t) { ++reports; }});
        CountingSource source;
        source.picture = picture;
        source.host = &host;
        const Outcome status = pxr::host::SaveRows(host, source, Document{"", &file});
        EXPECT_EQ(host.liveBuffers(), 0u);
        EXPECT_EQ(file.openCount, 0);
        if (after == 3) {
            EXPECT_FALSE(status) << FailureText(*status);
            continue;
        }
        EXPECT_EQ(CodeOf(status), errUserCancelled);
        EXPECT_EQ(ReasonOf(status), "cancelled");
        EXPECT_EQ(reports, after);
        // The bands reported were written, no more.
        EXPECT_EQ(file.bytes.size(), (tk::kHeaderSize + 21 * 3000 * after + 1023) / 1024 * 1024);
    }
}

}  // namespace
