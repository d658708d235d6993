/*
 * Answers questions about picture formats from one constant table, kRows, which the lookups and
 * list builders walk in order. A format is found by its name or extension, by a path, or by a
 * file's first bytes; the other functions put rows into words for help and messages. The table's
 * order is therefore the order of every list and decides which row a search meets first. Nothing
 * changes at run time, so references and views into the table stay valid for the whole program.
 */
#include "Formats.h"

#include <cstring>

#include "PixarFormat.h"
#include "pxr/PathText.h"

// Whether this build's pxr has the OpenEXR codec, as the build chose it.
#ifndef PXR_CLIENT_EXR
#error "PXR_CLIENT_EXR (1 where pxr reads and writes OpenEXR) comes from the build"
#endif

namespace pxr::client {

namespace {

using namespace std::string_view_literals;

// Sets both reads and writes of the OpenEXR row. The row stays in the table either way, so a build
// without the codec still recognises the name and the first bytes, and callers ask Does whether it
// can use them.
constexpr bool kExr = PXR_CLIENT_EXR != 0;

#if defined(_WIN32)
constexpr char kExrHelp[] =
    "OpenEXR, linear light (--linear: the samples as they are), through tinyexr, which holds a picture whole. "
    "Read: single-part scanline files, channels Y, YA, RGB or RGBA, the display window the picture. Written: "
    "FLOAT channels, ZIP-compressed scanlines; not to a pipe.";
#else
constexpr char kExrHelp[] =
    "OpenEXR, linear light (--linear: the samples as they are). Read: the first flat part of any file, "
    "scanlines or tiles, channels Y, YA, RGB, RGBA or luminance/chroma, its display window the picture. "
    "Written: FLOAT channels Y, YA, RGB or RGBA, ZIP-compressed scanlines; not to a pipe, since its table of "
    "rows comes last.";
#endif

// The magic number as the file stores it, little-endian.
constexpr char kPixarStart[] = {static_cast<char>(pixarMagic & 0xFF), static_cast<char>(pixarMagic >> 8 & 0xFF),
                                static_cast<char>(pixarMagic >> 16 & 0xFF), static_cast<char>(pixarMagic >> 24)};

// An unused start is left empty and has to be skipped by whoever matches, since an empty prefix
// would fit any file. The Pixar start is given its length because its array has no terminating
// zero.
constexpr FormatRow kRows[] = {
    {Format::pixar, "pxr", ".pxr", "Pixar", "a Pixar file", true, true, {std::string_view(kPixarStart, 4), {}}, false,
     "Pixar raster, read and written through the Pixar plug-in. Any readable Pixar file (8 or 12 bits, plain or "
     "packet-encoded, any tiling) is written as one tile of plain samples: 8-bit ones, or 12-bit ones for 12-bit, "
     "16-bit or float input; at most 32767 rows and 32767 columns."},
    {Format::png, "png", ".png", "PNG", "a PNG file", true, true, {"\x89PNG\r\n\x1A\n"sv, {}}, false,
     "PNG: gray, gray+alpha, RGB, RGBA and palette pictures (transparency becomes alpha), interlaced or not, 8 or "
     "16 bits a sample. An interlaced picture is held whole while it is read."},
    {Format::pam, "pam", ".pam", "PAM", "a PAM file", true, true, {"P7"sv, {}}, true,
     "PAM (P7) with TUPLTYPE GRAYSCALE, GRAYSCALE_ALPHA, RGB or RGB_ALPHA; BLACKANDWHITE and BLACKANDWHITE_ALPHA "
     "are read as gray 0 and 255."},
    {Format::pgm, "pgm", ".pgm", "PGM", "a PGM file", true, true, {"P5"sv, "P2"sv}, true,
     "PGM, gray: P5 written, P2 (plain) and P5 read."},
    {Format::ppm, "ppm", ".ppm", "PPM", "a PPM file", true, true, {"P6"sv, "P3"sv}, true,
     "PPM, RGB: P6 written, P3 (plain) and P6 read."},
    {Format::pnm, "pnm", ".pnm", "PNM", "a PNM file", true, true, {}, false,
     "written as P5 for gray pictures and P6 for colour ones; read as any Netpbm file."},
    {Format::pbm, "pbm", ".pbm", "PBM", "a PBM file", true, false, {"P4"sv, "P1"sv}, true,
     "PBM bitmaps, P1 and P4, read only: black 0, white 255."},
    {Format::exr, "exr", ".exr", "OpenEXR", "an OpenEXR file", kExr, kExr, {"v/1\x01"sv, {}}, false,
     kExrHelp},
};

// Changes ASCII letters alone, whatever the locale, so the bytes of UTF-8 names pass through
// unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::span<const FormatRow> Formats() { return kRows; }

const FormatRow& RowOf(Format format) {
    for (const FormatRow& row : kRows)
        if (row.format == format) return row;
    // Each Format has a row now; one added to the enum without a row would be described as Pixar.
    return kRows[0];
}

std::optional<Format> FormatOfName(std::string_view name) {
    // One leading dot is dropped, and each row's extension is compared past its own dot, so "PNG"
    // and ".png" both match. Names work because every row's name is its extension without the dot;
    // a row where they differ would be found by extension alone.
    if (!name.empty() && name[0] == '.') name.remove_prefix(1);
    for (const FormatRow& row : kRows)
        if (SameIgnoringCase(name, row.extension + 1)) return row.format;
    return std::nullopt;
}

std::string ExtensionOf(const std::string& path) {
    std::string extension = TextOfPath(PathFromText(path).extension());
    for (char& c : extension) c = Lower(c);
    return extension;
}

std::optional<Format> FormatOfPath(const std::string& path) {
    const std::string extension = ExtensionOf(path);
    if (extension.empty()) return std::nullopt;
    return FormatOfName(extension);
}

bool Does(const FormatRow& row, FormatUse use) { return use == FormatUse::read ? row.reads : row.writes; }

std::string FormatList(FormatUse use, FormatTerm term) {
    std::string list;
    size_t left = 0;
    // Counted beforehand so that the second pass knows which separator comes next. With three
    // formats, left is 2 after the first (", "), 1 after the second (" or ") and 0 after the last
    // (nothing).
    for (const FormatRow& row : kRows) left += Does(row, use) ? 1 : 0;
    for (const FormatRow& row : kRows) {
        if (!Does(row, use)) continue;
        list += term == FormatTerm::name ? row.name : term == FormatTerm::extension ? row.extension : row.word;
        --left;
        list += left > 1 ? ", " : left == 1 ? " or " : "";
    }
    return list;
}

std::string StartWords(const FormatRow& row) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string words;
    for (std::string_view start : row.starts) {
        if (start.empty()) continue;
        if (!words.empty()) words += " or ";
        if (row.spaceAfterStart) {
            words += start;
            continue;
        }
        for (size_t i = 0; i < start.size(); ++i) {
            // Made unsigned first, as char may be signed: 0x89 then splits into 8 and 9 and prints
            // as "89".
            const auto byte = static_cast<uint8_t>(start[i]);
            if (i > 0) words += ' ';
            words += kDigits[byte >> 4];
            words += kDigits[byte & 15];
        }
    }
    if (row.spaceAfterStart && !words.empty()) words += " and white space";
    return words;
}

std::optional<Format> FormatOfStart(const uint8_t* bytes, size_t count) {
    for (const FormatRow& row : kRows) {
        for (std::string_view start : row.starts) {
            // Also keeps the look at the byte after the start within count: "P6" needs at least 3
            // bytes.
            if (start.empty() || count < start.size() + (row.spaceAfterStart ? 1 : 0)) continue;
            if (std::memcmp(bytes, start.data(), start.size()) != 0) continue;
            // White space or a comment's '#' must follow, so a text file that begins with "P65" is
            // not taken for a PPM.
            if (row.spaceAfterStart && !IsSpace(bytes[start.size()]) && bytes[start.size()] != '#') continue;
            return row.format;
        }
    }
    return std::nullopt;
}

bool IsNetpbm(Format format) {
    return format == Format::pam || format == Format::pgm || format == Format::ppm || format == Format::pnm ||
           format == Format::pbm;
}

}  // namespace pxr::client
