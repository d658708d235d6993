// PngWriter driven directly: every colour type at 8 and 16 bits, pictures
// smaller than a strip, of exactly one and of many, read back through libpng
// and inflated by zlib (which checks the combined Adler-32), and the same
// bytes whatever the number of threads.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "PngWriter.h"

namespace pxr::cli {
namespace {

using Bytes = std::vector<uint8_t>;

// Rows of bytes (16-bit samples are big-endian pairs, any bytes will do)
// that make each filter the clear best somewhere: noise between rows that
// are the Average or the Paeth prediction exactly, the row above plus one
// (Up), small values under noise (None), a ramp (Sub).
Bytes MakeRows(const PngPicture& p, uint32_t seed) {
    // Filters work on bytes, not samples, so the left neighbour lies bpp bytes back: RGB at 16
    // bits gives 3 * 2 = 6.
    const size_t n = p.rowBytes();
    const size_t bpp = static_cast<size_t>(p.channels) * static_cast<size_t>(p.bitDepth / 8);
    Bytes rows(n * static_cast<size_t>(p.height));
    // PNG filters take the row above the first one as all zeros, and this row stands in for it.
    const Bytes zeros(n, 0);
    // The arithmetic wraps at 32 bits by design, and one seed gives the same rows on each call.
    uint32_t state = seed * 2654435761u + 1;
    for (int32_t y = 0; y < p.height; ++y) {
        uint8_t* row = rows.data() + static_cast<size_t>(y) * n;
        const uint8_t* up = y > 0 ? row - n : zeros.data();
        // Bytes must be made from left to right, because a reads a byte that this same loop has
        // already written.
        for (size_t i = 0; i < n; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
            state = state * 1664525u + 1013904223u;
            int v = 0;
            switch (y % 8) {
                case 1: v = (a + b) / 2; break;
                case 3: {
                    // The Paeth predictor is the neighbour nearest to a + b - c, ties going to a,
                    // then b. With a = 10, b = 20, c = 15 the distances are 5, 5 and 0, so c is
                    // taken.
                    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                    v = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                    break;
                }
                // May reach 256, which the cast below wraps to 0; filters subtract modulo 256, so
                // the Up residue is still 1.
                case 5: v = b + 1; break;
                case 6: v = static_cast<int>(i * 37 % 5); break;
                // Wraps past 255 too, yet beyond the first pixel the Sub residue stays 3 * bpp,
                // which is 9 for 8-bit RGB.
                case 7: v = static_cast<int>(i * 3); break;
                // The top byte is used because the low bits of such a generator repeat after short
                // periods.
                default: v = static_cast<int>(state >> 24); break;
            }
            row[i] = static_cast<uint8_t>(v);
        }
    }
    return rows;
}

// The sink accepts every write, so a failure reported here comes from the writer itself. A failed
// expectation doesn't stop the function; it still returns what was written.
Bytes Encode(const PngPicture& picture, const Bytes& rows, const PngWriterSettings& settings) {
    Bytes file;
    PngWriter writer([&](const uint8_t* data, size_t size) {
        file.insert(file.end(), data, data + size);
        return true;
    }, settings);
    EXPECT_TRUE(writer.Begin(picture)) << writer.error();
    // Rows come in runs of uneven length, as a decoder's pieces do.
    int32_t done = 0;
    // Runs go 1, 2, ... 7 and then 1 again, the last one cut to the rows left: a height of 10 is
    // passed as 1, 2, 3, 4.
    for (int32_t run = 1; done < picture.height; run = run % 7 + 1) {
        const int32_t n = std::min(run, picture.height - done);
        EXPECT_TRUE(writer.Rows(rows.data() + static_cast<size_t>(done) * picture.rowBytes(), picture.rowBytes(), n))
            << writer.error();
        done += n;
    }
    EXPECT_TRUE(writer.Finish()) << writer.error();
    return file;
}

// An empty error means the whole file was read; otherwise the other fields may be only partly
// filled.
struct Decoded {
    int colorType = -1, bitDepth = 0;
    uint32_t width = 0, height = 0;
    Bytes rows;
    std::string error;
};

// Starts past the 8 signature bytes, which are checked separately; this must agree with the count
// given to png_set_sig_bytes.
struct Reader {
    const Bytes* file;
    size_t at = 8;
};

// libpng, with no transform: the samples as stored.
Decoded DecodeWithLibpng(const Bytes& file) {
    Decoded d;
    if (file.size() < 8 || png_sig_cmp(file.data(), 0, 8) != 0) {
        d.error = "no signature";
        return d;
    }
    // libpng requires that an error handler never return, so this one stores the message in d and
    // jumps back to the setjmp below.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d, [](png_structp p, png_const_charp message) {
        static_cast<Decoded*>(png_get_error_ptr(p))->error = message;
        png_longjmp(p, 1);
    }, nullptr);
    png_infop info = png_create_info_struct(png);
    Reader reader{&file};
    // Zero on the direct pass; after an error control comes back here with a nonzero value, skips
    // the reading and still reaches the destroy call.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &reader, [](png_structp p, png_bytep out, size_t n) {
            auto* r = static_cast<Reader*>(png_get_io_ptr(p));
            // png_error does not return, so the copy below never runs past the end of the file.
            if (r->at + n > r->file->size()) png_error(p, "file ends");
            std::memcpy(out, r->file->data() + r->at, n);
            r->at += n;
        });
        png_set_sig_bytes(png, 8);
        png_read_info(png, info);
        d.width = png_get_image_width(png, info);
        d.height = png_get_image_height(png, info);
        d.colorType = png_get_color_type(png, info);
        d.bitDepth = png_get_bit_depth(png, info);
        const size_t rowBytes = png_get_rowbytes(png, info);
        d.rows.resize(rowBytes * d.height);
        for (uint32_t y = 0; y < d.height; ++y) png_read_row(png, d.rows.data() + y * rowBytes, nullptr);
        // Reads on through IEND, so damage after the last row is reported as well.
        png_read_end(png, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return d;
}

// The IDAT chunks' data inflated by zlib, which checks the stream's
// Adler-32; empty if it does not inflate whole.
Bytes InflateIdat(const Bytes& file, size_t expected) {
    Bytes stream;
    // A chunk is length, type, data and CRC, 12 bytes besides the data: IHDR at 8 holds 13, so the
    // next chunk is at 33. Lengths are taken as they stand, so the file should first have passed
    // DecodeWithLibpng, as it has in the test. The IDAT pieces are joined because one zlib stream
    // runs through them all.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 | uint32_t{file[at + 2]} << 8 |
                                file[at + 3];
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0)
            stream.insert(stream.end(), file.begin() + static_cast<long>(at + 8),
                          file.begin() + static_cast<long>(at + 8 + length));
        at += 12 + length;
    }
    // The spare byte lets a stream one byte too long inflate and then fail the size comparison; a
    // longer one makes uncompress itself fail.
    Bytes out(expected + 1);
    uLongf outBytes = out.size();
    if (uncompress(out.data(), &outBytes, stream.data(), stream.size()) != Z_OK || outBytes != expected) return {};
    out.resize(outBytes);
    return out;
}

TEST(PngWriter, EveryTypeAndDepthReadsBackTheSameForAnyThreads) {
    static const int kColourTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                       PNG_COLOR_TYPE_RGB_ALPHA};
    struct Case {
        int32_t width;
        size_t stripBytes;
        int level;
    };
    // Strips of 2 KiB: the 32 KiB dictionary reaches over many strips;
    // the writer's own size: over part of one.
    const Case cases[] = {{37, 2048, 6}, {37, 2048, 1}, {37, 2048, 0}, {301, kPngStripBytes, 6}};
    for (const Case& k : cases) {
        for (int channels = 1; channels <= 4; ++channels) {
            for (int depth : {8, 16}) {
                PngPicture shape{k.width, 1, channels, depth};
                const int32_t stripRows = PngStripRows(shape.rowBytes(), k.stripBytes);
                // One row short of a strip, exactly one strip, and five strips with three rows
                // over: strips of 10 rows would give 9, 10 and 53. The max keeps the height at 1
                // when a strip is a single row.
                for (int32_t height : {std::max(1, stripRows - 1), stripRows, 5 * stripRows + 3}) {
                    PngPicture picture = shape;
                    picture.height = height;
                    SCOPED_TRACE(::testing::Message() << "width " << k.width << ", strips of " << k.stripBytes
                                                      << " bytes, level " << k.level << ", " << channels
                                                      << " channels, " << depth << " bits, " << height << " rows");
                    // Channels stay below 8, so each pair of height and channel count gets its own
                    // seed.
                    const Bytes rows = MakeRows(picture, static_cast<uint32_t>(height * 8 + channels));
                    // The single-threaded file is the reference: it alone is decoded, and the
                    // other thread counts need only match it byte for byte.
                    const Bytes one = Encode(picture, rows, {k.level, 1, k.stripBytes});
                    const Decoded d = DecodeWithLibpng(one);
                    ASSERT_EQ(d.error, "");
                    EXPECT_EQ(d.width, static_cast<uint32_t>(picture.width));
                    EXPECT_EQ(d.height, static_cast<uint32_t>(height));
                    EXPECT_EQ(d.colorType, kColourTypes[channels - 1]);
                    EXPECT_EQ(d.bitDepth, depth);
                    EXPECT_TRUE(d.rows == rows);
                    // Each row is stored as one filter byte and then its data: 37 RGB pixels at 8
                    // bits take 1 + 111 = 112 bytes, so row y's filter is at y * 112.
                    const Bytes filtered = InflateIdat(one, (picture.rowBytes() + 1) * static_cast<size_t>(height));
                    ASSERT_FALSE(filtered.empty());
                    std::set<int> filters;
                    for (int32_t y = 0; y < height; ++y)
                        filters.insert(filtered[static_cast<size_t>(y) * (picture.rowBytes() + 1)]);
                    // The level picks the filters: none, Sub, or the best of all five per row.
                    if (k.level == 0) {
                        EXPECT_EQ(filters, std::set<int>{0});
                    } else if (k.level == 1) {
                        EXPECT_EQ(filters, std::set<int>{1});
                    } else if (height >= 16) {
                        // Sixteen rows hold MakeRows' cycle of eight patterns twice; shorter
                        // pictures may lack the rows that favour some filter.
                        EXPECT_EQ(filters.size(), 5u);
                    }
                    for (int threads : {2, 3, 16})
                        EXPECT_TRUE(Encode(picture, rows, {k.level, threads, k.stripBytes}) == one)
                            << threads << " threads";
                }
            }
        }
    }
}

TEST(PngWriter, StopsAtTheFirstFailedWriteAndSaysSo) {
    const PngPicture picture{64, 200, 3, 8};
    const Bytes rows = MakeRows(picture, 7);
    for (int threads : {1, 4}) {
        // Failure at the very first write, soon after the 33 bytes of signature and IHDR, and amid
        // the pixel data: 75 of the 200 rows are noise, 14400 bytes that hardly compress, so 5000
        // cannot suffice.
        for (size_t allowed : {size_t{0}, size_t{40}, size_t{5000}}) {
            SCOPED_TRACE(::testing::Message() << threads << " threads, " << allowed << " bytes written");
            size_t written = 0;
            PngWriter writer([&](const uint8_t*, size_t size) {
                // A refused write leaves the count alone, so a smaller one could still fit later;
                // the writer has to remember the failure itself.
                if (written + size > allowed) return false;
                written += size;
                return true;
            }, {6, threads, 2048});
            // Which call reports the failure is left open; the chain stops at the first that does,
            // and only the overall result is checked.
            bool ok = writer.Begin(picture);
            ok = ok && writer.Rows(rows.data(), picture.rowBytes(), picture.height);
            ok = ok && writer.Finish();
            EXPECT_FALSE(ok);
            EXPECT_EQ(writer.error(), "write");
            // Nothing more after a failure.
            EXPECT_FALSE(writer.Rows(rows.data(), picture.rowBytes(), 1));
        }
    }
}

}  // namespace
}  // namespace pxr::cli
