// PngWriter driven directly: every colour type at 8 and 16 bits, pictures
// of one strip and of many, read back through libpng and inflated by zlib
// (which checks the combined Adler-32), and the same bytes whatever the
// number of threads; the strips joined into one stream that costs next to
// nothing against one deflate of the whole; the default effort's choice;
// memory running short.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "PngWriter.h"

// Memory running short, in this program alone: while a budget is set,
// large blocks (strips and their like, not the small ones the library's
// containers take) are refused past it.
namespace budget {
constexpr size_t kLarge = size_t{16} << 10;
constexpr size_t kHeader = 16;
std::atomic<int64_t> limit{-1};  // bytes of large blocks that may be live; -1 none
std::atomic<int64_t> live{0};
std::atomic<int64_t> refused{0};
}  // namespace budget

namespace budget {
void* Allocate(size_t size) {
    if (size >= kLarge) {
        if (limit.load() >= 0 && live.load() + static_cast<int64_t>(size) > limit.load()) {
            ++refused;
            throw std::bad_alloc();
        }
        live += static_cast<int64_t>(size);
    }
    auto* block = static_cast<uint8_t*>(std::malloc(size + kHeader));
    if (block == nullptr) throw std::bad_alloc();
    std::memcpy(block, &size, sizeof size);
    return block + kHeader;
}

void Release(void* p) noexcept {
    if (p == nullptr) return;
    uint8_t* block = static_cast<uint8_t*>(p) - kHeader;
    size_t size;
    std::memcpy(&size, block, sizeof size);
    if (size >= kLarge) live -= static_cast<int64_t>(size);
    std::free(block);
}
}  // namespace budget

void* operator new(size_t size) { return budget::Allocate(size); }
void* operator new[](size_t size) { return budget::Allocate(size); }
void operator delete(void* p) noexcept { budget::Release(p); }
void operator delete[](void* p) noexcept { budget::Release(p); }
void operator delete(void* p, size_t) noexcept { budget::Release(p); }
void operator delete[](void* p, size_t) noexcept { budget::Release(p); }

namespace pxr::cli {
namespace {

using Bytes = std::vector<uint8_t>;

// Rows of bytes (16-bit samples are big-endian pairs, any bytes will do)
// that make each filter the clear best somewhere: noise between rows that
// are the Average or the Paeth prediction exactly, the row above plus one
// (Up), small values under noise (None), a ramp (Sub).
Bytes MakeRows(const host::PictureShape& p, uint32_t seed) {
    const size_t n = p.rowBytes();
    const size_t bpp = p.pixelBytes();
    Bytes rows(n * static_cast<size_t>(p.height));
    const Bytes zeros(n, 0);
    uint32_t state = seed * 2654435761u + 1;
    for (int32_t y = 0; y < p.height; ++y) {
        uint8_t* row = rows.data() + static_cast<size_t>(y) * n;
        const uint8_t* up = y > 0 ? row - n : zeros.data();
        for (size_t i = 0; i < n; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
            state = state * 1664525u + 1013904223u;
            int v = 0;
            switch (y % 8) {
                case 1: v = (a + b) / 2; break;
                case 3: {
                    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                    v = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                    break;
                }
                case 5: v = b + 1; break;
                case 6: v = static_cast<int>(i * 37 % 5); break;
                case 7: v = static_cast<int>(i * 3); break;
                default: v = static_cast<int>(state >> 24); break;
            }
            row[i] = static_cast<uint8_t>(v);
        }
    }
    return rows;
}

struct Encoded {
    Bytes file;
    bool ok = false;
    PngFailure failure = PngFailure::none;
};

// With a budget, the writer's large blocks are refused past that many bytes.
Encoded TryEncode(const host::PictureShape& picture, const Bytes& rows, const PngWriterSettings& settings,
                  int64_t budgetBytes = -1) {
    Encoded e;
    // Room for the file made first: what the writer writes into costs it nothing.
    e.file.reserve(rows.size() + rows.size() / 8 + 4096);
    if (budgetBytes >= 0) budget::limit = budget::live.load() + budgetBytes;
    PngWriter writer([&](const uint8_t* data, size_t size) {
        e.file.insert(e.file.end(), data, data + size);
        return true;
    }, settings);
    e.ok = writer.Begin(picture);
    // Rows come in runs of uneven length, as a decoder's pieces do.
    int32_t done = 0;
    for (int32_t run = 1; e.ok && done < picture.height; run = run % 7 + 1) {
        const int32_t n = std::min(run, picture.height - done);
        e.ok = writer.Rows(rows.data() + static_cast<size_t>(done) * picture.rowBytes(), picture.rowBytes(), n);
        done += n;
    }
    e.ok = e.ok && writer.Finish();
    budget::limit = -1;
    e.failure = writer.failure();
    EXPECT_EQ(e.ok, e.failure == PngFailure::none) << writer.error();
    return e;
}

Bytes Encode(const host::PictureShape& picture, const Bytes& rows, const PngWriterSettings& settings) {
    Encoded e = TryEncode(picture, rows, settings);
    EXPECT_TRUE(e.ok);
    return e.file;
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

// The IDAT chunks' data, joined.
Bytes IdatStream(const Bytes& file) {
    Bytes stream;
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 | uint32_t{file[at + 2]} << 8 |
                                file[at + 3];
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0)
            stream.insert(stream.end(), file.begin() + static_cast<long>(at + 8),
                          file.begin() + static_cast<long>(at + 8 + length));
        at += 12 + length;
    }
    return stream;
}

// The IDAT chunks' data inflated by zlib, which checks the stream's
// Adler-32; empty if it does not inflate whole.
Bytes InflateIdat(const Bytes& file, size_t expected) {
    const Bytes stream = IdatStream(file);
    Bytes out(expected + 1);
    uLongf outBytes = out.size();
    if (uncompress(out.data(), &outBytes, stream.data(), stream.size()) != Z_OK || outBytes != expected) return {};
    out.resize(outBytes);
    return out;
}

// How a zlib stream ends, block by block: the blocks marked last, and
// whether the stream ends with its Adler-32 exactly at the data's end.
struct StreamEnd {
    int lastBlocks = 0;
    int blocks = 0;
    bool endsAtTheEnd = false;
};

StreamEnd WalkStream(const Bytes& stream) {
    StreamEnd end;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return end;
    zs.next_in = const_cast<Bytef*>(stream.data());
    zs.avail_in = static_cast<uInt>(stream.size());
    Bytes junk(1 << 16);
    for (;;) {
        zs.next_out = junk.data();
        zs.avail_out = static_cast<uInt>(junk.size());
        const int status = inflate(&zs, Z_BLOCK);
        if (status == Z_STREAM_END) {
            end.endsAtTheEnd = zs.avail_in == 0;
            break;
        }
        if (status != Z_OK) break;
        // At the end of a block (past the zlib header): was it the last?
        if ((zs.data_type & 128) != 0 && zs.total_in > 2) {
            ++end.blocks;
            if ((zs.data_type & 64) != 0) ++end.lastBlocks;
        }
    }
    inflateEnd(&zs);
    return end;
}

TEST(PngWriter, EveryTypeAndDepthReadsBackTheSameForAnyThreads) {
    static const int kColourTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                       PNG_COLOR_TYPE_RGB_ALPHA};
    struct Case {
        int32_t width;
        size_t stripBytes;
        int level;
    };
    // Strips of 2 KiB: many of them; the writer's own size: one.
    const Case cases[] = {{37, 2048, 6}, {37, 2048, 1}, {37, 2048, 0}, {37, 2048, kPngDefaultEffort},
                          {301, kPngStripBytes, kPngDefaultEffort}};
    PngThreads shared(5);
    for (const Case& k : cases) {
        for (int channels = 1; channels <= 4; ++channels) {
            for (int depth : {8, 16}) {
                const host::PictureShape shape{k.width, 1, channels, depth / 8};
                const int32_t stripRows = static_cast<int32_t>(k.stripBytes / (shape.rowBytes() + 1));
                for (int32_t height : {3, 5 * stripRows + 3, 40 * stripRows}) {
                    host::PictureShape picture = shape;
                    picture.height = height;
                    SCOPED_TRACE(::testing::Message() << "width " << k.width << ", strips of " << k.stripBytes
                                                      << " bytes, level " << k.level << ", " << channels
                                                      << " channels, " << depth << " bits, " << height << " rows");
                    const Bytes rows = MakeRows(picture, static_cast<uint32_t>(height * 8 + channels));
                    const Bytes one = Encode(picture, rows, {k.level, 1, k.stripBytes});
                    const Decoded d = DecodeWithLibpng(one);
                    ASSERT_EQ(d.error, "");
                    EXPECT_EQ(d.width, static_cast<uint32_t>(picture.width));
                    EXPECT_EQ(d.height, static_cast<uint32_t>(height));
                    EXPECT_EQ(d.colorType, kColourTypes[channels - 1]);
                    EXPECT_EQ(d.bitDepth, depth);
                    EXPECT_TRUE(d.rows == rows);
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
                    } else if (k.level == 6 && height >= 16) {
                        EXPECT_EQ(filters.size(), 5u);
                    }
                    for (int threads : {2, 3, 16})
                        EXPECT_TRUE(Encode(picture, rows, {k.level, threads, k.stripBytes}) == one)
                            << threads << " threads";
                    EXPECT_TRUE(Encode(picture, rows, {k.level, 3, k.stripBytes, &shared}) == one)
                        << "threads kept for many files";
                }
            }
        }
    }
}

// Each strip is a deflate stream of its own, so a strip cannot reach back
// into the one before; what the writer promises instead: the strips make
// one zlib stream with one last block, at its end, whose Adler-32 is right
// (zlib checks it), and the cuts cost little against deflating the whole
// picture as one stream, whatever the level.
TEST(PngWriter, StripsJoinIntoOneStreamAtLittleCost) {
    const host::PictureShape picture{800, 600, 3, 1};  // 1.4 MB filtered: some six strips of the writer's size
    const Bytes rows = MakeRows(picture, 11);
    const size_t filteredBytes = (picture.rowBytes() + 1) * static_cast<size_t>(picture.height);
    for (int level : {0, 1, 6, 9, kPngDefaultEffort}) {
        SCOPED_TRACE(::testing::Message() << "level " << level);
        const Bytes whole = Encode(picture, rows, {level, 1, filteredBytes});
        const Bytes cut = Encode(picture, rows, {level, 4});
        const StreamEnd wholeEnd = WalkStream(IdatStream(whole));
        const StreamEnd cutEnd = WalkStream(IdatStream(cut));
        EXPECT_EQ(cutEnd.lastBlocks, 1);
        EXPECT_TRUE(cutEnd.endsAtTheEnd);
        EXPECT_GE(cutEnd.blocks, static_cast<int>(filteredBytes / kPngStripBytes));
        EXPECT_TRUE(wholeEnd.endsAtTheEnd);
        EXPECT_FALSE(InflateIdat(cut, filteredBytes).empty());
        // The default effort's trial sees other rows in a strip than in the whole.
        if (level == kPngDefaultEffort) continue;
        EXPECT_EQ(InflateIdat(cut, filteredBytes), InflateIdat(whole, filteredBytes));
        EXPECT_LE(static_cast<double>(cut.size()), 1.005 * static_cast<double>(whole.size()) + 64);
    }
}

// The default effort: noise gives deflate's search nothing to find, and is
// deflated as level 1 deflates it (the same bytes but for the header's word
// on the level); an 8-bit photograph pays for the search, as level 6 makes
// it. The default is never larger than level 1, nor more than a hair
// larger than level 6.
TEST(PngWriter, TheDefaultEffortSearchesWhereItPays) {
    const host::PictureShape wide{256, 150, 3, 2};
    Bytes noisy(wide.rowBytes() * static_cast<size_t>(wide.height));
    Bytes smooth(noisy.size());
    uint32_t state = 7;
    for (int32_t y = 0; y < wide.height; ++y) {
        for (int32_t x = 0; x < wide.width * 3; ++x) {
            state = state * 1664525u + 1013904223u;
            const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(wide.width) * 3 + static_cast<size_t>(x)) * 2;
            // Shading that curves, so that no one filter predicts it exactly.
            const auto level = static_cast<uint32_t>(32768 + 20000 * std::sin(x / 40.0) * std::cos(y / 25.0));
            noisy[at] = static_cast<uint8_t>(state >> 24);
            noisy[at + 1] = static_cast<uint8_t>(state >> 16);
            smooth[at] = static_cast<uint8_t>(level >> 8);
            smooth[at + 1] = static_cast<uint8_t>(level);
        }
    }
    // A photograph's kind: shading under a few levels of noise.
    const host::PictureShape narrow{256, 300, 3, 1};
    Bytes photo(narrow.rowBytes() * static_cast<size_t>(narrow.height));
    for (size_t i = 0; i < photo.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const double x = static_cast<double>(i % narrow.rowBytes()) / 3, y = static_cast<double>(i / narrow.rowBytes());
        photo[i] = static_cast<uint8_t>(120 + 60 * std::sin(x / 17) * std::cos(y / 13) + (state >> 29));
    }
    struct Case {
        const char* what;
        host::PictureShape picture;
        const Bytes* rows;
        int sameAs;  // the level whose deflated bytes the default's are, or 0 for either
    };
    const Case cases[] = {{"noise", wide, &noisy, 1}, {"smooth", wide, &smooth, 0}, {"8-bit photograph", narrow, &photo, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes chosen = IdatStream(Encode(c.picture, *c.rows, {kPngDefaultEffort, 2, 32768}));
        const Bytes fast = IdatStream(Encode(c.picture, *c.rows, {1, 2, 32768}));
        const Bytes hard = IdatStream(Encode(c.picture, *c.rows, {6, 2, 32768}));
        EXPECT_LE(chosen.size(), fast.size());
        EXPECT_LE(static_cast<double>(chosen.size()), 1.01 * static_cast<double>(hard.size()));
        if (c.sameAs == 0) continue;
        const Bytes& as = c.sameAs == 1 ? fast : hard;
        ASSERT_EQ(chosen.size(), as.size());
        EXPECT_TRUE(std::equal(chosen.begin() + 2, chosen.end(), as.begin() + 2));
    }
}

TEST(PngWriter, StopsAtTheFirstFailedWriteAndSaysSo) {
    const host::PictureShape picture{64, 200, 3, 1};
    const Bytes rows = MakeRows(picture, 7);
    for (int threads : {1, 4}) {
        for (size_t allowed : {size_t{0}, size_t{40}, size_t{5000}}) {
            SCOPED_TRACE(::testing::Message() << threads << " threads, " << allowed << " bytes written");
            size_t written = 0;
            PngWriter writer([&](const uint8_t*, size_t size) {
                if (written + size > allowed) return false;
                written += size;
                return true;
            }, {6, threads, 2048});
            bool ok = writer.Begin(picture);
            ok = ok && writer.Rows(rows.data(), picture.rowBytes(), picture.height);
            ok = ok && writer.Finish();
            EXPECT_FALSE(ok);
            EXPECT_EQ(writer.failure(), PngFailure::write);
            // Nothing more after a failure.
            EXPECT_FALSE(writer.Rows(rows.data(), picture.rowBytes(), 1));
        }
    }
}

// Memory for a few strips only: the writer goes on with fewer workers, and
// the file is the same bytes; with memory for none, it says so.
TEST(PngWriter, FewerWorkersWhenMemoryRunsShort) {
    const host::PictureShape picture{1000, 400, 3, 1};  // 3001-byte lines: 21 rows a strip of 64 KiB
    const Bytes rows = MakeRows(picture, 5);
    const PngWriterSettings settings{6, 8, size_t{64} << 10};
    const Bytes expected = Encode(picture, rows, settings);
    struct Case {
        int64_t budget;
        bool ok;
    };
    // A strip takes some 64 KiB of rows and as much for its deflated bytes.
    for (const Case& c : {Case{int64_t{600} << 10, true}, Case{int64_t{300} << 10, true}, Case{int64_t{40} << 10, false}}) {
        SCOPED_TRACE(::testing::Message() << "budget " << c.budget);
        budget::refused = 0;
        const Encoded e = TryEncode(picture, rows, settings, c.budget);
        EXPECT_GT(budget::refused.load(), 0);
        EXPECT_EQ(e.ok, c.ok);
        if (c.ok) {
            EXPECT_TRUE(e.file == expected);
        } else {
            EXPECT_EQ(e.failure, PngFailure::memory);
        }
    }
}

}  // namespace
}  // namespace pxr::cli
