// A picture to read: a file, or standard input ("-"), told apart by its
// first bytes whatever its name says, so that pipes and misnamed files
// work. A file is opened once, and everything after reads that descriptor
// (the plug-in too, through the host), so that a name that comes to lead
// elsewhere meanwhile changes nothing. A Pixar file is read by the plug-in,
// which seeks: from a pipe it is copied into an unnamed temporary file in
// $TMPDIR first, so that memory stays small whatever arrives; others stream
// from the open file (but a PNG from a pipe where the PNG decoder seeks: it
// goes to a temporary file too).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Codecs.h"
#include "pxr/host/Host.h"

namespace pxr::cli {

// How messages name the standard streams.
inline constexpr const char* kStandardInput = "standard input";
inline constexpr const char* kStandardOutput = "standard output";
inline bool IsStandardStream(const std::string& path) { return path == "-"; }

// The rest of an open file, into bytes (its whole length, read in pieces,
// Ctrl-C heeded between them); name is what messages call it.
Outcome ReadAll(File& file, const std::string& name, std::vector<uint8_t>* bytes);

// The rest of an open file (given-back bytes first) into an unnamed
// temporary file in $TMPDIR, left at its start; name is what messages call
// what it holds.
Outcome CopyToScratch(File& from, const std::string& name, File* scratch);


class Input {
public:
    // Refuses what is no picture pxr reads, naming what it is where it can
    // ("this is a GIF file"). With hold, standard input from a pipe is
    // copied whole into the temporary file whatever its format (pxr info
    // tells its size, and reads a Pixar file's tile table).
    static Outcome Open(const std::string& path, Input* input, bool hold = false);
    // A file already held open whose format is known (pxr info's), read
    // again from its start; path as given ("-" for standard input's copy).
    static Outcome Adopt(File file, const std::string& path, Format format, Input* input);
    // The file held open, as the system knows it.
    std::optional<client::FileIdentity> identity() const { return file_.Identity(); }

    // The file as messages name it.
    const std::string& name() const { return name_; }
    // pixar, png, or pam for every Netpbm file.
    Format format() const { return format_; }
    // For the decoders.
    File& file() { return file_; }
    // For the plug-in: the file held open (standard input's copy from a
    // pipe), named as messages name it.
    host::Document document() const;
    // Its size in bytes, -1 for a pipe.
    int64_t size() const { return size_; }

private:
    Outcome CopyToScratch();

    std::string name_;
    Format format_ = Format::pixar;
    File file_;
    int64_t size_ = -1;
};

}  // namespace pxr::cli
