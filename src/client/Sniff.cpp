/*
 * Tells what a file is from its first bytes. SniffFormat tries the formats pxr reads first, then
 * BMP, then a table of other signatures, and the first match gives the answer. A match outside
 * pxr's own formats carries only a description for messages, and no match gives an empty FileKind.
 */
#include "Sniff.h"

#include <cstring>

#include "PixarFormat.h"

namespace pxr::client {

namespace {

struct Magic {
    size_t offset;
    const char* bytes;
    size_t size;
    const char* what;
};

// The size leaves out the literal's closing zero but keeps zeros inside it: "II*\0" counts as 4
// bytes, where strlen would stop at 3.
#define PXR_MAGIC(offset, text, what) \
    Magic { offset, text, sizeof(text) - 1, what }

// Formats pxr does not read, named in messages so that a misnamed picture
// says what it is.
const Magic kOthers[] = {
    PXR_MAGIC(0, "GIF87a", "a GIF file"),
    PXR_MAGIC(0, "GIF89a", "a GIF file"),
    PXR_MAGIC(0, "\xFF\xD8\xFF", "a JPEG file"),
    PXR_MAGIC(0, "II*\0", "a TIFF file"),
    PXR_MAGIC(0, "MM\0*", "a TIFF file"),
    PXR_MAGIC(0, "II+\0", "a TIFF file"),
    PXR_MAGIC(0, "MM\0+", "a TIFF file"),
    PXR_MAGIC(8, "WEBP", "a WebP file"),  // after "RIFF" and a size, checked below
    PXR_MAGIC(0, "\0\0\0\x0CjP  \r\n\x87\n", "a JPEG 2000 file"),
    PXR_MAGIC(0, "\xFF\x4F\xFF\x51", "a JPEG 2000 file"),
    PXR_MAGIC(0, "\0\0\0\x0CJXL \r\n\x87\n", "a JPEG XL file"),
    PXR_MAGIC(0, "\xFF\x0A", "a JPEG XL file"),
    PXR_MAGIC(0, "8BPS", "a layered image document (PSD)"),
    PXR_MAGIC(4, "ftypavif", "an AVIF file"),
    PXR_MAGIC(4, "ftypavis", "an AVIF file"),
    PXR_MAGIC(4, "ftypheic", "a HEIF file"),
    PXR_MAGIC(4, "ftypheix", "a HEIF file"),
    PXR_MAGIC(4, "ftypmif1", "a HEIF file"),
    PXR_MAGIC(4, "ftypmsf1", "a HEIF file"),
    PXR_MAGIC(0, "qoif", "a QOI file"),
    PXR_MAGIC(0, "#?RADIANCE", "a Radiance HDR file"),
    PXR_MAGIC(0, "#?RGBE", "a Radiance HDR file"),
    PXR_MAGIC(0, "DDS ", "a DDS file"),
    PXR_MAGIC(0, "farbfeld", "a farbfeld file"),
    PXR_MAGIC(0, "gimp xcf", "an XCF file"),
    PXR_MAGIC(0, "SDPX", "a DPX file"),
    PXR_MAGIC(0, "XPDS", "a DPX file"),
    PXR_MAGIC(0, "SIMPLE  =", "a FITS file"),
    PXR_MAGIC(0, "%PDF-", "a PDF document"),
    PXR_MAGIC(0, "%!PS", "a PostScript document"),
    PXR_MAGIC(0, "PK\x03\x04", "a zip archive"),
    PXR_MAGIC(0, "\x1F\x8B", "a gzip-compressed file"),
    PXR_MAGIC(0, "\xFD" "7zXZ\0", "an xz-compressed file"),
    PXR_MAGIC(0, "\x28\xB5\x2F\xFD", "a zstd-compressed file"),
    PXR_MAGIC(0, "BZh", "a bzip2-compressed file"),
};

#undef PXR_MAGIC

bool Has(const uint8_t* bytes, size_t count, const Magic& magic) {
    // The length is checked first, so a short start is never read past its end: the WebP entry
    // needs 8 + 4 = 12 bytes.
    return count >= magic.offset + magic.size && std::memcmp(bytes + magic.offset, magic.bytes, magic.size) == 0;
}

}  // namespace

FileKind SniffFormat(const uint8_t* bytes, size_t count) {
    if (const std::optional<Format> format = FormatOfStart(bytes, count)) return {format, RowOf(*format).aFile};
    // BMP's two letters are common enough that its header must agree: the
    // reserved words zero, the pixels after the 14 bytes of file header.
    if (count >= 14 && bytes[0] == 'B' && bytes[1] == 'M' && bytes[6] == 0 && bytes[7] == 0 && bytes[8] == 0 &&
        bytes[9] == 0 && PixarGet32(bytes + 10) >= 14)
        return {std::nullopt, "a BMP file"};
    for (const Magic& magic : kOthers) {
        if (!Has(bytes, count, magic)) continue;
        // Only the WebP entry has offset 8. RIFF holds other kinds of file too, so both marks must
        // be there; Has has already found 12 bytes, so reading the first 4 is within range.
        if (magic.offset == 8 && std::memcmp(bytes, "RIFF", 4) != 0) continue;
        return {std::nullopt, magic.what};
    }
    return {};
}

}  // namespace pxr::client
