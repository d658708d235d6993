// The picture formats pxr knows, one row each: what it is called, the
// extension its files take, whether this build reads and writes it, and
// how its first bytes tell it. Every list of formats comes from here: what
// --to takes, the files -r walks (those of every format read), the
// formats of help, of the messages that name the formats, and of the
// first bytes a file is told by.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pxr::client {

enum class Format : uint8_t { pixar, png, pam, pgm, ppm, pnm, pbm, exr };

struct FormatRow {
    Format format;
    const char* name;       // --to's word: "png"
    const char* extension;  // what a file of it is named, in any case: ".png"
    const char* word;       // how messages name it: "PNG"
    const char* aFile;      // how messages name a file of it: "a PNG file"
    bool reads;             // by this build of pxr; -r takes its files
    bool writes;            // by this build of pxr
    // The first bytes that tell it (each of Netpbm's then a space or '#');
    // none for a name that only writing uses (PNM, read as PGM or PPM).
    std::array<std::string_view, 2> starts;
    bool spaceAfterStart;  // Netpbm's magic numbers end with white space
    const char* help;      // what help says of it, after its extension
};

// Every row, in the order lists name them.
std::span<const FormatRow> Formats();
const FormatRow& RowOf(Format format);

// By extension (".png") or by name ("png"), in any case; any row.
std::optional<Format> FormatOfName(std::string_view name);
// By the extension of a path's last name, in any case; any row.
std::optional<Format> FormatOfPath(const std::string& path);
// The extension of the path's last name in lower case (".png"), as
// std::filesystem tells it: none for a name that only starts with a dot.
std::string ExtensionOf(const std::string& path);

// Which rows a list takes.
enum class FormatUse { read, written };
bool Does(const FormatRow& row, FormatUse use);
// What a list of them shows of each.
enum class FormatTerm { name, extension, word };
// "pxr, png, pam, pgm, ppm, pnm or exr": the formats of that use, by term.
std::string FormatList(FormatUse use, FormatTerm term);

// How its first bytes tell it, in words: "89 50 4E 47 0D 0A 1A 0A" (in
// hexadecimal), "P6 or P3 and white space"; empty where they never do (PNM).
std::string StartWords(const FormatRow& row);
// The format a file's first bytes tell, if any row's.
std::optional<Format> FormatOfStart(const uint8_t* bytes, size_t count);
// Whether that format's files are Netpbm's (read by one decoder).
bool IsNetpbm(Format format);

}  // namespace pxr::client
