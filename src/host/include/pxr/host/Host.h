// Our host: what an image editor is to the plug-in. It owns the parameter
// block (with its private tail), the handles, the buffers and the data slot,
// answers the callbacks, and checks that the plug-in keeps its contract.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ErrorCodes.h"
#include "HostParamBlock.h"
#include "PixarFormat.h"
#include "PluginEntry.h"
#include "pxr/DocumentLocator.h"
#include "pxr/FaultInjector.h"
#include "pxr/host/Failure.h"
#include "pxr/host/PictureShape.h"

namespace pxr::fileaccess {
class Backend;
}

namespace pxr::host {

// Codes the host raises itself, beside the plug-in's and the file
// library's, each with its reason in one table (as ErrorCodes.h has them).
enum : int16_t {
    errHostAdvance = -1,
    errHostBadBand = -30600,
    errHostBadPicture = -30601,
    errHostContract = -30602,
    errHostBadRequest = -30603,
    errHostNoEntry = -30604,
};
inline constexpr ErrorReason hostErrorReasons[] = {
    {errHostAdvance, "the host could not exchange the band of pixels"},
    {errHostBadBand, "the plug-in described a band outside the picture or its buffer"},
    {errHostBadPicture, "a picture size or channel count the host cannot take"},
    {errHostContract, "the plug-in broke the host's rules"},
    {errHostBadRequest, "the plug-in asked for a buffer of negative size"},
    {errHostNoEntry, "no plug-in to call"},
};

// An interleaved picture: its shape, and its pixels, rows top to bottom,
// rowBytes() each.
struct Image : PictureShape {
    std::vector<uint8_t> pixels;
    const PictureShape& shape() const { return *this; }
    bool operator==(const Image&) const = default;
};

// Where a read's picture goes, so that it need not be held whole: an
// encoder, an editor's layer, an array. The sink is told the picture's
// shape, then given whole rows (full width) top to bottom, each row once,
// in runs of one or more rows. Both calls come on the reading thread from
// inside the plug-in's call (its advanceProc); a sink must return to it.
class RowSink {
public:
    virtual ~RowSink() = default;
    // Once, before any row. A failure ends the read (the plug-in is still
    // finished), and the read returns it as it is.
    virtual Outcome Begin(const PictureShape& shape) = 0;
    // Rows top .. top + count - 1, continuing where the last run ended; the
    // first at rows, each stride bytes after the one before. The bytes are
    // the host's (often the plug-in's own buffer) and valid during the call
    // only. A failure ends the read, which returns it as it is.
    virtual Outcome Rows(int32_t top, int32_t count, const uint8_t* rows, size_t stride) = 0;
    // Where rows top .. top + count - 1 (continuing where the last room or
    // run ended) will lie in the sink's own memory, rowBytes() apart, when
    // the sink keeps them there; null otherwise, the default. The host may
    // then gather rows there and hand them with Rows at that very address,
    // which such a sink takes as they are, without a copy.
    virtual uint8_t* Room(int32_t top, int32_t count) {
        (void)top;
        (void)count;
        return nullptr;
    }

    // A part of the picture as the plug-in hands it: columns left .. left +
    // columns - 1 of rows top .. top + rows - 1, samples as in the shape,
    // the first row at pixels and each stride bytes after the one before
    // (the host's bytes, valid during the call only). Rows before complete
    // have had every column by now.
    struct Piece {
        int32_t top = 0, left = 0, rows = 0, columns = 0;
        const uint8_t* pixels = nullptr;
        size_t stride = 0;
        int32_t complete = 0;
    };
    // Whether the sink takes the picture in pieces rather than whole rows,
    // asked once, after Begin. Such a sink (one that scales the picture
    // down, or writes each piece into a picture of its own in place) is
    // given Pieces instead of Rows and Room, and the host gathers nothing:
    // a tile row of tall narrow tiles can be the whole picture. Pieces come
    // each pixel once, a tile row's tiles left to right, each tile's rows
    // top to bottom.
    virtual bool TakesPieces() const { return false; }
    // A failure ends the read, which returns it as it is.
    virtual Outcome Pieces(const Piece& piece) {
        (void)piece;
        return Fail({}, "the sink takes no pieces");
    }
};

// Where a save's picture comes from: its shape, known before the save
// starts, then whole rows top to bottom, each asked for once, in runs.
// Rows is called on the saving thread from inside the plug-in's call.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual PictureShape shape() const = 0;
    // Writes rows top .. top + count - 1, continuing where the last run
    // ended, at rows, each stride bytes after the one before. The memory is
    // the host's (often the plug-in's band buffer). A failure ends the save,
    // which returns it as it is.
    virtual Outcome Rows(int32_t top, int32_t count, uint8_t* rows, size_t stride) = 0;
};

// An Image as a sink: Begin reserves room for the whole picture without
// touching it, and the picture grows into that room as rows arrive, so a
// file that claims a huge picture and ends early costs what it held.
class ImageSink final : public RowSink {
public:
    explicit ImageSink(Image& image) : image_(image) {}
    Outcome Begin(const PictureShape& shape) override;
    Outcome Rows(int32_t top, int32_t count, const uint8_t* rows, size_t stride) override;
    uint8_t* Room(int32_t top, int32_t count) override;

private:
    Image& image_;
};

// Rows that lie in memory back to back, shape.rowBytes() each (an array's,
// say), as a source; the memory must hold them all for as long as it serves.
class PixelSource : public RowSource {
public:
    PixelSource(const uint8_t* pixels, const PictureShape& shape) : pixels_(pixels), shape_(shape) {}
    PictureShape shape() const override { return shape_; }
    Outcome Rows(int32_t top, int32_t count, uint8_t* rows, size_t stride) override;

private:
    const uint8_t* pixels_;
    PictureShape shape_;
};

// An Image as a source; the image must hold its shape's pixels.
class ImageSource final : public PixelSource {
public:
    explicit ImageSource(const Image& image) : PixelSource(image.pixels.data(), image.shape()) {}
};

// A hint that [data, data + bytes) is about to be filled whole: where the
// system has them (Linux), large pages back it, so that the first touch of a
// big picture costs a few hundred page faults instead of many thousands.
void AdviseLargePages(void* data, size_t bytes);

// Gives pixels fresh room for bytes bytes, advised as above, but leaves it
// empty: the picture grows into that room as bands arrive, never moving.
void ReservePictureMemory(std::vector<uint8_t>& pixels, size_t bytes);

// The plug-in library, loaded at run time (dlopen / LoadLibrary), or an entry
// point linked in directly (fuzzers).
class PluginLibrary {
public:
    // Null on failure, with why in words and *systemError EMFILE when it
    // was for want of a file descriptor (a load that may go through later).
    static std::unique_ptr<PluginLibrary> Open(const std::string& path, std::string* why, int* systemError = nullptr);
    static std::unique_ptr<PluginLibrary> FromEntry(PluginMainProc entry);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;
    PluginMainProc entry() const { return entry_; }

private:
    PluginLibrary() = default;
    void* module_ = nullptr;
    PluginMainProc entry_ = nullptr;
};

// What the reads of a process may hold in memory of tile rows gathered at
// once, all hosts together (a batch's reads on many threads too); a tile row
// that would pass it is gathered in a scratch file (ScratchFile.h).
inline constexpr size_t kGatherBytesMax = size_t{64} << 20;

// A share of that memory: what a read is about to hold of gathered rows
// (a tile row; a codec's interlaced picture), counted with every other
// read's while the share is held. Take refuses what would pass the bound;
// the rows then go to a scratch file.
class GatherShare {
public:
    GatherShare() = default;
    ~GatherShare();
    GatherShare(GatherShare&& other) noexcept;
    GatherShare& operator=(GatherShare&& other) noexcept;
    GatherShare(const GatherShare&) = delete;
    GatherShare& operator=(const GatherShare&) = delete;
    // Counts bytes (in place of what the share held) unless all the shares
    // held would then pass bound.
    bool Take(size_t bytes, size_t bound = kGatherBytesMax);

private:
    void Drop();
    size_t bytes_ = 0;
};

struct HostOptions {
    std::function<bool()> shouldCancel{};                         // asked by abortProc
    std::function<void(int32_t done, int32_t total)> progress{};  // told by progressProc
    FaultInjector* faults = nullptr;  // host callbacks and the file library
    size_t gatherBytesMax = kGatherBytesMax;  // see kGatherBytesMax
};

class Host {
public:
    explicit Host(PluginMainProc entry, HostOptions options = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // One call of PluginMain with the current block; returns the result word.
    int16_t Call(int16_t selector);

    HostParamBlock& block();
    DocumentLocator& locator();
    HostOptions& options();

    // Forget the current document: documentInfo goes back to null (the
    // handle itself stays the host's until the host ends).
    void NewDocument();
    // The document's PictureInfo as the plug-in filled it, or null.
    const PictureInfo* picture() const;

    // Run by advanceProc (after the fault injector, when there is one); the
    // drivers set it. Returns the advanceProc code.
    std::function<int16_t()> onAdvance;

    // Contract bookkeeping.
    size_t liveBuffers() const;
    int64_t largestBufferRequested() const;
    size_t handlesAllocated() const;
    // The data slot as the plug-in left it (the handle of its state, or 0).
    intptr_t dataSlot() const;
    // Empty when the plug-in kept its side. Checked after every Call: the
    // host's bytes of the block, the locator behind it and the end of the
    // record untouched; the buffer table, the handles and their blocks
    // intact; no buffer freed twice, freed or locked under an unknown id,
    // written past its end, or still held after ReadFinish or WriteFinish.
    std::vector<std::string> contractViolations() const;
    // The rest of the live host buffer that holds address (from address to
    // the buffer's end), or empty when no live buffer holds it.
    std::span<uint8_t> bufferFrom(const void* address) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Plain words for a result code, without the file's name: the plug-in's
// table of reasons for its codes and the file library's, the host's own
// words for the host's codes.
std::string DescribeCode(int16_t code);

// Empty when a picture of width x height can go through the plug-in (1 to
// pictureSideMax rows and columns); otherwise why not, in plain words. The
// one message for that limit, whichever side meets it.
std::string PictureSizeRefusal(int64_t width, int64_t height);

// Where a document's file is: a UTF-8 path, a file in memory, or a file the
// caller holds open (a descriptor or HANDLE, see DocumentLocator::openFile),
// which stays open. A driver points the host's locator at it for the length
// of one run.
struct Document {
    std::string path;
    MemoryFile* memory = nullptr;
    intptr_t openFile = DocumentLocator::kNoOpenFile;
};

// A document's file opened to read its bytes where they lie - in memory,
// through the file held open, or by its path - with the file library's own
// backends and without the plug-in: what a host tells of a file besides its
// picture (the header's words where the plug-in refuses them, the tile
// table). A held file stays open (on POSIX its position stays too).
class DocumentBytes {
public:
    DocumentBytes();
    ~DocumentBytes();
    DocumentBytes(const DocumentBytes&) = delete;
    DocumentBytes& operator=(const DocumentBytes&) = delete;

    // A failure, with the file library's code, when it does not open.
    static Outcome Open(const Document& document, DocumentBytes* bytes);
    // Up to count bytes from offset into into; *got says how many came,
    // fewer only where the file ends. A failure when the system's read fails.
    Outcome ReadAt(int64_t offset, void* into, size_t count, size_t* got);
    // The file's length in bytes, or a failure.
    Outcome Size(int64_t* size);

private:
    std::unique_ptr<fileaccess::Backend> backend_;
};

// Runs ReadPrepare, ReadStart, ReadContinue and ReadFinish and hands the
// picture to the sink as the plug-in delivers it. A band as wide as the
// picture passes straight from the plug-in's buffer; where tiles are
// narrower, the host gathers one tile row (in the sink's room where it gives
// one; else in memory, or in a scratch file past gatherBytesMax) and hands
// its rows on as soon as they are complete. So the read holds the plug-in's
// buffers and at most one tile row, or a few MiB of one read back from its
// file, whatever the picture's size. The outcome is the first failure:
// the plug-in's code with where it stood, the host's, or the sink's own as
// the sink gave it. The host's and the plug-in's failures name no file (the
// host does not know what the user calls it); the client names it.
Outcome ReadRows(Host& host, const Document& document, RowSink& sink);

// What the plug-in makes of a document's header as a read starts:
// ReadPrepare, ReadStart and ReadFinish, no pixels, under the checks of
// ReadRows, its failures worded alike. facts' picture is the PictureInfo
// the start left (after a refused header, the words it read before the
// refusal), channels the planes it described.
struct HeaderFacts {
    PictureInfo picture{};
    bool described = false;  // picture holds what the plug-in read
    int32_t channels = 0;    // 0 when the start failed
};
Outcome ProbeHeader(Host& host, const Document& document, HeaderFacts* facts);

// Runs the eight save selectors, filling each band the plug-in asks for
// with the source's next rows, written straight into the plug-in's buffer
// where its layout is the picture's, and only the channels the plug-in asks
// for otherwise. A picture no Pixar file can hold is refused before the
// plug-in is called; a close that failed is a failure too; a failure of the
// source is returned as it is.
Outcome SaveRows(Host& host, RowSource& source, const Document& document);

// The same for a whole picture in memory. On a failed read the image is
// empty and the outcome says why.
Outcome ReadPicture(Host& host, const Document& document, Image* image);
Outcome SavePicture(Host& host, const Image& image, const Document& document);

}  // namespace pxr::host
