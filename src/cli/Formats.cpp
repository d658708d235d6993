/*
 * Answers questions about picture formats: which one an output name means, how many channels it
 * stores, whether a picture fits it, and which decoder or encoder handles it. Names, extensions
 * and the read and write flags come from the client's format table, so messages and help follow
 * its rows. The codec is chosen by switches here, so a new format needs its cases as well as its
 * row.
 */
#include "Codecs.h"

#include <algorithm>
#include <string_view>

#include "PixarIo.h"

namespace pxr::cli {

using namespace client;

// A format comes back only when its row says it is written; one known but not written is refused
// with a message of its own. Null for problem tests a name without building a message.
std::optional<Format> WrittenFormat(const std::string& name, bool extension, std::string* problem) {
    const std::optional<Format> format = extension ? client::FormatOfPath(name) : client::FormatOfName(name);
    if (format && RowOf(*format).writes) return format;
    if (problem == nullptr) return std::nullopt;
    const std::string written = FormatList(FormatUse::written, extension ? FormatTerm::extension : FormatTerm::name);
    if (format) {
        const client::FormatRow& row = RowOf(*format);
        *problem = std::string(kProgram) + (row.reads ? " reads " : " has no ") + row.word +
                   (row.reads ? " files but does not write them; use " : ": use ") + written;
    } else if (extension) {
        const std::string found = client::ExtensionOf(name);
        *problem = std::string("unknown file type ") +
                   (found.empty() ? std::string("(no extension)") : std::string("'").append(found).append("'")) +
                   "; use " + written;
    } else {
        *problem = "needs one of " + written;
    }
    return std::nullopt;
}

std::string NotAPicture() {
    return std::string("not a picture file ") + kProgram + " reads (" + FormatList(FormatUse::read, FormatTerm::word) +
           ")";
}

std::string FormatsHelp() {
    // Each format's words under its extension's column, in lines that end by
    // the 79th column.
    constexpr size_t kIndent = 8, kLineEnd = 79;
    std::string text;
    for (const client::FormatRow& row : client::Formats()) {
        if (!row.reads && !row.writes) continue;
        std::string line = "  " + std::string(row.extension);
        // Pads the extension to the column where the words start: "  png" grows from 5 characters
        // to 8. One longer than six would be cut.
        line.resize(kIndent, ' ');
        size_t length = line.size();
        bool first = true;
        const std::string starts = client::StartWords(row);
        const std::string help = std::string(row.help) + (starts.empty() ? "" : " First bytes: " + starts + ".");
        std::string_view words(help);
        while (!words.empty()) {
            const size_t end = std::min(words.find(' '), words.size());
            const std::string_view word = words.substr(0, end);
            words.remove_prefix(std::min(end + 1, words.size()));
            // The 1 is the space before the word: at length 68 a word of 10 ends at 79 and stays,
            // at 69 it would end at 80 and moves down. The first word of a line is never moved, so
            // one too long for any line still goes in and the loop ends.
            if (!first && length + 1 + word.size() > kLineEnd) {
                line.append(1, '\n').append(kIndent, ' ');
                length = kIndent;
                first = true;
            }
            if (!first) {
                line += ' ';
                ++length;
            }
            line += word;
            length += word.size();
            first = false;
        }
        text += line + "\n";
    }
    return text;
}

int StoredChannels(Format format, int channels) {
    switch (format) {
        case Format::pgm: return 1;
        case Format::ppm: return 3;
        // 2 channels are stored as 1, and 4 as 3.
        case Format::pnm: return channels <= 2 ? 1 : 3;
        default: return channels;
    }
}

Outcome CheckFits(Format format, const host::PictureShape& shape, const std::string& target) {
    if (format == Format::pixar) return CheckPixarFits(shape, target);
    return std::nullopt;
}

Outcome RefuseWideRows(const std::string& name, int64_t width, uint64_t rowBytes) {
    // A row of exactly the limit passes. The caller works out rowBytes; width serves only the
    // message.
    if (rowBytes <= kRowBytesMax) return std::nullopt;
    return Fail(name, "a row of " + std::to_string(width) + " pixels takes " + std::to_string(rowBytes) +
                          " bytes; pxr reads rows of at most " + std::to_string(kRowBytesMax >> 20) + " MiB");
}

Outcome OpenDecoder(Format format, File& file, const std::string& name, std::unique_ptr<Decoder>* decoder, bool deep,
                    const DecodeSettings& settings) {
    // Only the OpenEXR decoder gets settings, and only the PNG and Netpbm ones get deep.
    switch (format) {
        case Format::png: return OpenPngDecoder(file, name, decoder, deep);
        case Format::pam:
        case Format::pgm:
        case Format::ppm:
        case Format::pnm:
        case Format::pbm: return OpenNetpbmDecoder(file, name, decoder, deep);
        case Format::exr: return OpenExrDecoder(file, name, settings, decoder);
        case Format::pixar: break;
    }
    return Fail(name, "Pixar files are read through the plug-in");
}

std::unique_ptr<Encoder> MakeEncoder(Format format, File& file, const std::string& name,
                                     const EncodeSettings& settings) {
    switch (format) {
        case Format::png: return MakePngEncoder(file, name, settings);
        case Format::pam:
        case Format::pgm:
        case Format::ppm:
        case Format::pnm: return MakeNetpbmEncoder(file, name, format);
        case Format::exr: return MakeExrEncoder(file, name, settings);
        case Format::pbm:
        case Format::pixar: break;
    }
    // Null, with no message, for the formats without an encoder here: the caller has to test for
    // it.
    return nullptr;
}

}  // namespace pxr::cli
