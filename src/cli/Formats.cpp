/*
 * Translates between file extensions, format names and Format values, and sends each format to the
 * codec that reads or writes it. One table supplies the extensions and the words for messages, and
 * lookups fold ASCII capitals first, so that they match its lower-case entries. Pixar is the
 * exception among the formats: it has no codec here, so asking for its decoder fails and asking
 * for its encoder gives null.
 */
#include "Codecs.h"

#include "PixarIo.h"
#include "pxr/PathText.h"

namespace pxr::cli {

using namespace client;

// Gives the extension with its dot, in lower case: "Photo.PNG" becomes ".png". Only A to Z are
// folded, which keeps the result independent of the locale and leaves other UTF-8 bytes alone.
std::string ExtensionOf(const std::string& path) {
    std::string extension = TextOfPath(PathFromText(path).extension());
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

namespace {

struct FormatEntry {
    Format format;
    const char* extension;
    const char* word;
};
const FormatEntry kFormats[] = {
    {Format::pixar, ".pxr", "Pixar"}, {Format::png, ".png", "PNG"}, {Format::pam, ".pam", "PAM"},
    {Format::pgm, ".pgm", "PGM"},     {Format::ppm, ".ppm", "PPM"}, {Format::pnm, ".pnm", "PNM"},
    {Format::exr, ".exr", "OpenEXR"},
};

const FormatEntry& EntryFor(Format format) {
    for (const FormatEntry& entry : kFormats)
        if (entry.format == format) return entry;
    // Reached only for a value missing from the table; the first entry, Pixar, is returned so that
    // the reference is valid in every case.
    return kFormats[0];
}

// An exact comparison: the caller passes the dot and lower case. An empty extension matches
// nothing.
std::optional<Format> FromExtension(const std::string& extension) {
    for (const FormatEntry& entry : kFormats)
        if (extension == entry.extension) return entry.format;
    return std::nullopt;
}

}  // namespace

std::optional<Format> FormatFromPath(const std::string& path) { return FromExtension(ExtensionOf(path)); }

std::optional<Format> FormatFromName(const std::string& name) {
    // Accepts the name with or without its dot: "PNG" and ".png" both end as ".png". An empty name
    // becomes ".", which is no entry and gives nullopt.
    std::string extension = name.empty() || name[0] != '.' ? "." + name : name;
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return FromExtension(extension);
}

const char* ExtensionFor(Format format) { return EntryFor(format).extension; }

const char* FormatWord(Format format) { return EntryFor(format).word; }

const char* FormatNames() { return "pxr, png, pam, pgm, ppm, pnm or exr"; }

// How many channels of a picture the format keeps. For pnm, grey with alpha (2) is stored as 1 and
// RGBA (4) as 3; pgm and ppm fix the count whatever comes in, and the others keep it.
int StoredChannels(Format format, int channels) {
    switch (format) {
        case Format::pgm: return 1;
        case Format::ppm: return 3;
        case Format::pnm: return channels <= 2 ? 1 : 3;
        default: return channels;
    }
}

Outcome CodecFailure::Keep(Failure failure) {
    // Only the first failure is stored; later ones are dropped and the first is returned again,
    // since errors that follow are often just its consequences.
    if (!failure_) failure_ = std::move(failure);
    return failure_;
}

Outcome CheckFits(Format format, const host::PictureShape& shape, const std::string& target) {
    if (format == Format::pixar) return CheckPixarFits(shape, target);
    return std::nullopt;
}

Outcome OpenDecoder(Format format, File& file, const std::string& name, std::unique_ptr<Decoder>* decoder, bool deep) {
    switch (format) {
        case Format::png: return OpenPngDecoder(file, name, decoder, deep);
        case Format::pam:
        case Format::pgm:
        case Format::ppm:
        case Format::pnm: return OpenNetpbmDecoder(file, name, decoder, deep);
        case Format::exr: return OpenExrDecoder(file, name, decoder);
        case Format::pixar: break;
    }
    return Fail(name, "Pixar files are read through the plug-in");
}

// Null means that there is no encoder: for Pixar, and for OpenEXR in a build without it, so
// callers must check. Only PNG uses the settings; the Netpbm encoder gets the format itself, as
// four formats share it.
std::unique_ptr<Encoder> MakeEncoder(Format format, File& file, const std::string& name,
                                     const EncodeSettings& settings) {
    switch (format) {
        case Format::png: return MakePngEncoder(file, name, settings.level, settings.threads);
        case Format::pam:
        case Format::pgm:
        case Format::ppm:
        case Format::pnm: return MakeNetpbmEncoder(file, name, format);
        case Format::exr: return MakeExrEncoder(file, name);
        case Format::pixar: break;
    }
    return nullptr;
}

}  // namespace pxr::cli
