// The picture files the converter knows besides Pixar. Each is read by a
// decoder, a source of rows, and written by an encoder, a sink of rows, on
// an open stream (a file or a pipe), so that a picture passes through in
// pieces and is never held whole (only interlaced PNG input needs it all).
// Pixar files go through the host's read and save drivers, with these as
// their sink and source.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Failure.h"
#include "Files.h"
#include "pxr/host/Host.h"

namespace pxr::cli {

// The converter reports failures and writes files as every client does.
using namespace pxr::client;

enum class Format { pixar, png, pam, pgm, ppm };

// By extension, in any case; empty for an unknown one.
std::optional<Format> FormatFromPath(const std::string& path);
std::string ExtensionOf(const std::string& path);

// "gray", "gray+alpha", "RGB", "RGBA".
const char* ChannelWords(int channels);

// The first failure of a decoder or an encoder, naming its file, as the
// converter reports it; the host is told its code and reason.
class CodecFailure {
public:
    const Outcome& failure() const { return failure_; }

protected:
    host::Status Keep(Failure failure);

private:
    Outcome failure_;
};

// A picture file being read: opened on a stream whose header it has read,
// so its shape is known; then its rows, top to bottom (Rows fails with the
// reason kept in failure()). Ctrl-C is the caller's to watch.
class Decoder : public host::RowSource, public CodecFailure {};

// A picture file being written: Begin writes what precedes the rows, Rows
// the rows as they come, Finish what follows them. The stream stays the
// caller's to flush and close.
class Encoder : public host::RowSink, public CodecFailure {
public:
    virtual Outcome Finish() = 0;
};

struct EncodeSettings {
    int level = 1;  // PNG: zlib level 0-9
};

// Whether a picture of this shape can be written in the format: pgm holds
// gray, ppm RGB, Pixar at most 32767 rows and columns; target names it.
Outcome CheckFits(Format format, const host::PictureShape& shape, const std::string& target);

// Decoders and encoders for every format but Pixar; name is what messages
// call the file. The stream must outlive the codec.
Outcome OpenDecoder(Format format, File& file, const std::string& name, std::unique_ptr<Decoder>* decoder);
std::unique_ptr<Encoder> MakeEncoder(Format format, File& file, const std::string& name,
                                     const EncodeSettings& settings);

// PNG through libpng (Linux) or WIC (Windows). What --level does in this
// build, in the words of --help.
const char* PngLevelHelp();
Outcome OpenPngDecoder(File& file, const std::string& name, std::unique_ptr<Decoder>* decoder);
std::unique_ptr<Encoder> MakePngEncoder(File& file, const std::string& name, int level);

// PAM (P7), PGM (P5) and PPM (P6); the decoder takes any of the three
// whatever the name says, the encoder writes the format asked for.
Outcome OpenNetpbmDecoder(File& file, const std::string& name, std::unique_ptr<Decoder>* decoder);
std::unique_ptr<Encoder> MakeNetpbmEncoder(File& file, const std::string& name, Format format);

}  // namespace pxr::cli
