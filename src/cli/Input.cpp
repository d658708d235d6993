/*
 * Opens a picture, decides its format from its first bytes, and leaves the file at its start for
 * whoever reads it next. The name decides only when the bytes match nothing known, and never for
 * standard input. Input that cannot seek is copied to a temporary file when its reader needs to
 * seek or the caller asks to hold it; the copy then takes the place of the original, so later
 * readers see one open file either way.
 */
#include "Input.h"

#include <new>
#include <vector>

#include "Interrupt.h"
#include "Progress.h"
#include "Sniff.h"

namespace pxr::cli {

using namespace client;

namespace {

// What the name says, for a file whose bytes say nothing known: the
// decoder of that format then says what is wrong.
std::optional<Format> FormatByName(const std::string& path) {
    const std::optional<Format> format = FormatOfPath(path);
    // A format that is recognised but not read counts as no format, so Open answers with the list
    // of those that are.
    if (format && !RowOf(*format).reads) return std::nullopt;
    return format;
}

}  // namespace

host::Document Input::document() const { return host::Document{name_, nullptr, file_.SystemHandle()}; }

Outcome Input::Open(const std::string& path, Input* input, bool hold) {
    *input = Input();
    File& file = input->file_;
    const bool standard = IsStandardStream(path);
    input->name_ = standard ? kStandardInput : path;
    const std::string& name = input->name_;
    uint8_t start[client::kSniffBytes];
    size_t got = 0;
    bool regular = true;
    if (standard) {
        if (IsTerminal(stdin))
            return Fail(kStandardInput, "is a terminal; give a file, or pipe a picture into pxr");
        if (auto failure = File::OpenStandardInput(kStandardInput, &file)) return failure;
        input->size_ = file.RegularSize();
        // A file redirected to standard input has a size and can be rewound; a pipe reports a
        // negative one.
        regular = input->size_ >= 0;
        got = file.Read(start, sizeof start);
        if (got == 0 && file.failed()) return ErrnoFailure(name, "cannot read it", errno);
        if (got == 0) return Fail(name, "the input is empty");
        // A pipe cannot go back to its first bytes: they are given back.
        if (!regular || !file.Rewind()) file.Unread(start, got);
    } else {
        // Opened once; all that follows reads this descriptor.
        if (auto failure = File::OpenInput(path, &file, &input->size_)) return failure;
        got = file.ReadStart(start, sizeof start);
        if (got == 0) return ErrnoFailure(name, "cannot read it", errno);
    }

    const client::FileKind kind = client::SniffFormat(start, got);
    if (kind.format && !RowOf(*kind.format).reads)
        return Fail(name, std::string("this is ") + kind.what + ", which " + kProgram + " does not read");
    if (kind.format) {
        input->format_ = *kind.format;
    } else if (kind.known()) {
        return Fail(name, std::string("this is ") + kind.what + ", which pxr does not read");
    } else {
        const std::optional<Format> named = standard ? std::nullopt : FormatByName(path);
        if (!named) return Fail(name, NotAPicture());
        input->format_ = *named;
    }
    // What is read by seeking comes from a pipe by way of a temporary file:
    // a Pixar file (the plug-in reads the one held open, through its
    // descriptor), OpenEXR, and PNG where the decoder moves about in it.
    const Format format = input->format_;
    // A regular file is never copied, even with hold. A PGM from a pipe streams unless hold is
    // set, while OpenEXR from a pipe is copied either way.
    if (!regular && (hold || format == Format::pixar || format == Format::exr ||
                     (format == Format::png && PngDecoderSeeks())))
        return input->CopyToScratch();
    return std::nullopt;
}

Outcome Input::Adopt(File file, const std::string& path, Format format, Input* input) {
    *input = Input();
    input->name_ = IsStandardStream(path) ? kStandardInput : path;
    input->format_ = format;
    input->file_ = std::move(file);
    input->size_ = input->file_.RegularSize();
    if (!input->file_.Rewind()) return ErrnoFailure(input->name_, "cannot read it again", errno);
    return std::nullopt;
}

Outcome Input::CopyToScratch() {
    File scratch;
    // The cli:: is needed: inside the class the plain name means this method. file_ is replaced
    // only once the copy has succeeded.
    if (auto failure = cli::CopyToScratch(file_, name_, &scratch)) return failure;
    // Asked before the move, which takes the file out of scratch. A pipe's -1 becomes the copy's
    // real size.
    size_ = scratch.RegularSize();
    file_ = std::move(scratch);
    return std::nullopt;
}

Outcome CopyToScratch(File& from, const std::string& name, File* scratch) {
    if (auto failure = File::OpenScratch(name, scratch)) return failure;
    std::vector<uint8_t> piece(size_t{1} << 20);
    for (;;) {
        if (CancelRequested()) return Cancelled(name);
        const size_t got = from.Read(piece.data(), piece.size());
        if (got > 0 && !scratch->Write(piece.data(), got))
            return ErrnoFailure(name, "cannot hold it in a temporary file", errno);
        // A short read is the end or an error, told apart after the loop. 2.5 MiB takes reads of
        // 1, 1 and 0.5 MiB; exactly 2 MiB takes a third that gets nothing.
        if (got < piece.size()) break;
    }
    if (from.failed()) return ErrnoFailure(name, "cannot read it", errno);
    // The flush moves buffered bytes into the file, where a reader using the descriptor can see
    // them; a full disk may show only here.
    if (std::fflush(scratch->stream()) != 0 || !scratch->Rewind())
        return ErrnoFailure(name, "cannot hold it in a temporary file", errno);
    return std::nullopt;
}

Outcome ReadAll(File& file, const std::string& name, std::vector<uint8_t>* bytes) {
    constexpr size_t kPiece = size_t{1} << 20;
    try {
        for (;;) {
            if (CancelRequested()) return Cancelled(name);
            const size_t at = bytes->size();
            // Grows by a whole piece to read straight into the vector, then shrinks to what came.
            // Bytes already in it are kept, and the new ones follow them.
            bytes->resize(at + kPiece);
            const size_t got = file.Read(bytes->data() + at, kPiece);
            bytes->resize(at + got);
            if (got < kPiece) break;
        }
    } catch (const std::bad_alloc&) {
        *bytes = {};
        return Fail(name, "not enough memory to hold it");
    }
    // After a failed read the bytes that did arrive stay in the vector; only running out of memory
    // empties it.
    if (file.failed()) return ErrnoFailure(name, "cannot read it", errno);
    return std::nullopt;
}

}  // namespace pxr::cli
