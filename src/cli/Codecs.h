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
#include <utility>
#include <vector>

#include "Files.h"
#include "Formats.h"
#include "Info.h"
#include "SampleDepth.h"
#include "Text.h"
#include "pxr/host/Host.h"

namespace pxr::cli {

// The converter writes files as every client does.
using client::DescribeErrno;
using client::File;

// The formats, one table of them (Formats.h). Read, every Netpbm file (PBM,
// PGM, PPM in plain or raw form, PAM) goes to one decoder, whatever its
// name.
using client::Format;
using client::FormatList;
using client::FormatTerm;
using client::FormatUse;
using client::RowOf;

// What messages call this build of pxr.
#if defined(_WIN32)
inline constexpr const char kProgram[] = "pxr.exe";
#else
inline constexpr const char kProgram[] = "pxr";
#endif

// The format --to names ("png" or ".png", in any case), or OUT's extension
// names: empty where it is no format written. *problem says why, for a
// usage error: "unknown file type '.bmp'; use .pxr, .png, ...".
std::optional<Format> WrittenFormat(const std::string& name, bool extension, std::string* problem = nullptr);
// "not a picture file pxr reads (Pixar, PNG, ...)".
std::string NotAPicture();
// The help's lines of every format this build reads or writes.
std::string FormatsHelp();

// "gray", "gray+alpha", "RGB", "RGBA".
using client::ChannelWords;

// The channels a file of the format holds for a picture with these: the
// same, but 1 for PGM, 3 for PPM, and no alpha for PNM (P5 or P6).
int StoredChannels(Format format, int channels);

// The first failure of a decoder or an encoder, naming its file, as the
// converter reports it. Keep returns it, so that it goes through the host's
// drivers and back as it is.
class CodecFailure {
public:
    const Outcome& failure() const { return failure_; }

protected:
    Outcome Keep(Failure failure) {
        if (!failure_) failure_ = std::move(failure);
        return failure_;
    }

private:
    Outcome failure_;
};

// A picture file being read: opened on a stream whose header it has read,
// so its shape is known; then its rows, top to bottom (Rows fails with the
// reason kept in failure()). Ctrl-C is the caller's to watch.
class Decoder : public host::RowSource, public CodecFailure {
public:
    // The bits of the file's samples: 16 for a 16-bit PNG, 10 for a Netpbm
    // MAXVAL of 1023. More than 8 are narrowed where the rows are 8-bit
    // (a decoder opened without deep, or one that gives no more).
    virtual int sampleBits() const { return 8; }
    // What of the file the picture leaves out (channels, layers, parts of
    // an OpenEXR file), each in words that name the file: said as notes.
    virtual std::vector<std::string> leftOut() const { return {}; }
    // Asks, before the first rows, for rows of the meaning to instead of
    // from (what its shape's samples mean), mapped off the caller's thread
    // as the decoder reads ahead: true where it does (its shape then has
    // to's samples, and clipped() counts what the mapping clipped once the
    // rows are read), false where the caller maps.
    virtual bool MapTo(client::Samples /*from*/, client::Samples /*to*/) { return false; }
    virtual client::Clipped clipped() const { return {}; }
};

// The most bytes a decoder holds of one row, its library's rows of the
// file's own samples included: a wider picture is refused before anything
// is taken for its rows, so that the few copies of a row a conversion
// holds (the decoder's, a piece, a mapping, the encoder's strips) stay
// within pxr's memory bound whatever a file claims. 4 MiB is a row of
// 1048576 RGBA pixels or 4194304 gray ones.
constexpr uint64_t kRowBytesMax = uint64_t{4} << 20;
// The refusal of a picture whose rows of width pixels take rowBytes bytes,
// or nothing when that is within kRowBytesMax: "a row of 200000000 pixels
// takes 600000000 bytes; pxr reads rows of at most 4 MiB".
Outcome RefuseWideRows(const std::string& name, int64_t width, uint64_t rowBytes);

// A picture file being written: Begin writes what precedes the rows, Rows
// the rows as they come, Finish what follows them. The stream stays the
// caller's to flush and close.
class Encoder : public host::RowSink, public CodecFailure {
public:
    virtual Outcome Finish() = 0;
};

class PngThreads;

struct EncodeSettings {
    int level = -1;   // PNG: 0-9 as zlib's levels; -1 the default effort (6 where it pays, 1 where not)
    int threads = 1;  // PNG: threads deflating one file's rows; OpenEXR: its library's threads
    PngThreads* deflateThreads = nullptr;  // PNG: kept for a batch; none: each file starts its own
};

// The largest picture an OpenEXR file may claim unless --max-pixels says
// otherwise: the largest a Pixar file holds. A file of a few kilobytes can
// claim any size; past this it is refused before anything is decoded.
inline constexpr int64_t kDefaultMaxPixels = int64_t{32767} * 32767;

struct DecodeSettings {
    int threads = 1;                        // OpenEXR: its library's threads
    int64_t maxPixels = kDefaultMaxPixels;  // OpenEXR: the largest picture taken (0: any)
};

// Whether a picture of this shape can be written in the format: Pixar holds
// at most 32767 rows and columns; target names it.
Outcome CheckFits(Format format, const host::PictureShape& shape, const std::string& target);

// Decoders and encoders for every format but Pixar; name is what messages
// call the file. The stream must outlive the codec, and decoders read it
// through File::Read and File::GetByte only, so that bytes given back
// after a pipe's first bytes were looked at come first.
// With deep, a file of 16-bit samples gives 16-bit rows (sampleBytes 2,
// the machine's words, full scale 65535); otherwise every decoder gives
// 8-bit rows, 16-bit samples rounded.
Outcome OpenDecoder(Format format, File& file, const std::string& name, std::unique_ptr<Decoder>* decoder,
                    bool deep = false, const DecodeSettings& settings = {});
std::unique_ptr<Encoder> MakeEncoder(Format format, File& file, const std::string& name,
                                     const EncodeSettings& settings);

using client::PictureFacts;
// From the start of the file (its magic number too).
Outcome ReadNetpbmFacts(File& file, const std::string& name, PictureFacts* facts);
Outcome ReadPngFacts(File& file, const std::string& name, PictureFacts* facts);

// PNG read through libpng (Linux) or WIC (Windows), written by PngWriter
// on both. What --level does, in the words of --help.
const char* PngLevelHelp();
// The PNG codec's libraries with their versions, for --version:
// "libpng 1.6.39, zlib 1.2.13".
std::string PngLibraries();
// Whether the PNG decoder moves about in its file (WIC does, libpng reads
// in order): a PNG from a pipe is then first copied into a temporary file.
bool PngDecoderSeeks();
// With deep, a 16-bit PNG gives 16-bit rows (the machine's words).
Outcome OpenPngDecoder(File& file, const std::string& name, std::unique_ptr<Decoder>* decoder, bool deep);
// PngWriter on both platforms; settings.threads is how many may deflate
// the file's rows at once.
std::unique_ptr<Encoder> MakePngEncoder(File& file, const std::string& name, const EncodeSettings& settings);

// OpenEXR, through OpenEXR's library in a module of its own (ExrCodec.so,
// beside the plug-in) loaded the first time a file needs it. Read: the
// first flat part of any file, scanlines or tiles, its channels Y, YA, RGB
// or RGBA (luminance/chroma ones as RGB), its display window the picture;
// written: FLOAT channels Y, YA, RGB or RGBA, ZIP-compressed scanlines.
// Rows are floats (sampleBytes 4) as the file holds them, linear light.
// The decoder reads the file from its start, through its descriptor.
Outcome OpenExrDecoder(File& file, const std::string& name, const DecodeSettings& settings,
                       std::unique_ptr<Decoder>* decoder);
std::unique_ptr<Encoder> MakeExrEncoder(File& file, const std::string& name, const EncodeSettings& settings);
// pxr info's facts of an OpenEXR file, from its headers.
Outcome ReadExrFacts(File& file, const std::string& name, PictureFacts* facts);

// Netpbm: the decoder takes PBM, PGM and PPM, plain (P1-P3) or raw
// (P4-P6), and PAM (P7), whatever the name says; the encoder writes PAM,
// PGM (P5), PPM (P6), or for pnm P5 or P6 by the picture's channels, which
// must be those the format stores (StoredChannels).
Outcome OpenNetpbmDecoder(File& file, const std::string& name, std::unique_ptr<Decoder>* decoder, bool deep);
std::unique_ptr<Encoder> MakeNetpbmEncoder(File& file, const std::string& name, Format format);

}  // namespace pxr::cli
