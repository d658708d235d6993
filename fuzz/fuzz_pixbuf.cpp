// The gdk-pixbuf loader as gdk-pixbuf drives it, with the build tree's
// plug-in. The input is a Pixar file followed by eight bytes that say how the
// loader is given it (the last byte first): whether the whole file comes
// as a file on disk (read where it lies) or as a stream (gathered), the
// size the size callback asks for (the picture's, a smaller one, or only
// the size), and the seed of the sizes of the pieces the file is fed in.
//
// Every load either gives a pixbuf or fails with a gdk-pixbuf error, never
// both; fed in pieces, the pixbuf is prepared once at the size asked for and
// each of its rows is told once, as it came; and at the picture's size,
// whole and in pieces give the same pixels. Pictures too large to hold are
// only read at a small size, so a tiny file claiming 32767 x 32767 costs no
// gigabytes.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "Load.h"
#include "PixarFormat.h"

namespace pxr::pixbuf {

// The build tree's plug-in.
client::Plugins& LoaderPlugins() {
    static client::Plugins plugins(PXR_FUZZ_PLUGIN);
    return plugins;
}

}  // namespace pxr::pixbuf

namespace {

constexpr int64_t kWholePixels = int64_t{1} << 22;   // pixbufs at the picture's size up to this
constexpr int64_t kScaledPixels = int64_t{1} << 23;  // pictures averaged down up to this

// What the callbacks of a load in pieces saw.
struct Seen {
    int askedWidth = 0, askedHeight = 0;  // 0 x 0: the picture's size
    bool sizeOnly = false;
    int sized = 0, prepared = 0;
    GdkPixbuf* pixbuf = nullptr;  // our reference
    std::vector<int> told;        // per row, the times updated told it
};

void OnSize(gint* width, gint* height, gpointer user) {
    auto* seen = static_cast<Seen*>(user);
    ++seen->sized;
    if (seen->sizeOnly) {
        *width = 0;
        *height = 0;
    } else if (seen->askedWidth > 0) {
        *width = seen->askedWidth;
        *height = seen->askedHeight;
    }
}

void OnPrepared(GdkPixbuf* pixbuf, GdkPixbufAnimation*, gpointer user) {
    auto* seen = static_cast<Seen*>(user);
    PXR_FUZZ_REQUIRE(seen->prepared++ == 0 && !seen->sizeOnly);
    seen->pixbuf = GDK_PIXBUF(g_object_ref(pixbuf));
    seen->told.assign(static_cast<size_t>(gdk_pixbuf_get_height(pixbuf)), 0);
}

void OnUpdated(GdkPixbuf* pixbuf, int x, int y, int width, int height, gpointer user) {
    auto* seen = static_cast<Seen*>(user);
    PXR_FUZZ_REQUIRE(pixbuf == seen->pixbuf);
    PXR_FUZZ_REQUIRE(x == 0 && width == gdk_pixbuf_get_width(pixbuf));
    PXR_FUZZ_REQUIRE(y >= 0 && height > 0 && y + height <= gdk_pixbuf_get_height(pixbuf));
    for (int r = y; r < y + height; ++r) PXR_FUZZ_REQUIRE(seen->told[static_cast<size_t>(r)]++ == 0);
}

// Either a pixbuf or an error of gdk-pixbuf's, never both or neither.
void RequireOneOutcome(bool succeeded, GError* error) {
    PXR_FUZZ_REQUIRE(succeeded == (error == nullptr));
    if (error == nullptr) return;
    PXR_FUZZ_REQUIRE(error->domain == GDK_PIXBUF_ERROR && error->message != nullptr && *error->message != '\0');
    g_error_free(error);
}

bool SamePixels(GdkPixbuf* a, GdkPixbuf* b) {
    const int width = gdk_pixbuf_get_width(a), height = gdk_pixbuf_get_height(a);
    if (width != gdk_pixbuf_get_width(b) || height != gdk_pixbuf_get_height(b) ||
        gdk_pixbuf_get_n_channels(a) != gdk_pixbuf_get_n_channels(b))
        return false;
    const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(gdk_pixbuf_get_n_channels(a));
    for (int y = 0; y < height; ++y)
        if (std::memcmp(gdk_pixbuf_get_pixels(a) + static_cast<size_t>(y) * gdk_pixbuf_get_rowstride(a),
                        gdk_pixbuf_get_pixels(b) + static_cast<size_t>(y) * gdk_pixbuf_get_rowstride(b), rowBytes) != 0)
            return false;
    return true;
}

// The whole file through a FILE: a file on disk (in memory, but a regular
// file all the same) or a stream.
GdkPixbuf* LoadWhole(const std::vector<uint8_t>& bytes, bool onDisk) {
    FILE* file = nullptr;
    if (onDisk) {
        const int descriptor = memfd_create("fuzz_pixbuf", 0);
        PXR_FUZZ_REQUIRE(descriptor >= 0);
        PXR_FUZZ_REQUIRE(bytes.empty() || write(descriptor, bytes.data(), bytes.size()) ==
                                              static_cast<ssize_t>(bytes.size()));
        PXR_FUZZ_REQUIRE(lseek(descriptor, 0, SEEK_SET) == 0);
        file = fdopen(descriptor, "rb");
    } else {
        static const uint8_t nothing = 0;
        file = bytes.empty() ? fmemopen(const_cast<uint8_t*>(&nothing), 1, "rb")
                             : fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
        if (bytes.empty()) std::fgetc(file);  // at its end: empty
    }
    PXR_FUZZ_REQUIRE(file != nullptr);
    GError* error = nullptr;
    GdkPixbuf* pixbuf = pxr::pixbuf::LoadFile(file, &error);
    std::fclose(file);
    RequireOneOutcome(pixbuf != nullptr, error);
    return pixbuf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fuzz(data, size);
    const uint8_t how = fuzz.ConsumeIntegral<uint8_t>();
    const uint16_t askedWidth = fuzz.ConsumeIntegral<uint16_t>();
    const uint16_t askedHeight = fuzz.ConsumeIntegral<uint16_t>();
    uint32_t pieces = fuzz.ConsumeIntegral<uint16_t>() | 1u;
    const std::vector<uint8_t> bytes = fuzz.ConsumeRemainingBytes<uint8_t>();

    int64_t pixels = 0;
    int32_t width = 0, height = 0;
    if (bytes.size() >= pixarHeaderWordsEnd && PixarGet32(bytes.data()) == pixarMagic) {
        const PixarHeaderWords words = PixarGetHeader(bytes.data());
        width = words.width;
        height = words.height;
        pixels = int64_t{width} * height;
    }
    const bool wholeFits = pixels <= kWholePixels;

    GdkPixbuf* whole = wholeFits ? LoadWhole(bytes, (how & 1) != 0) : nullptr;

    // In pieces: at the picture's size, at a size asked for, or its size alone.
    Seen seen;
    const int mode = (how >> 1) % 3;
    seen.sizeOnly = mode == 2;
    if (mode == 1) {
        seen.askedWidth = 1 + askedWidth % 300;
        seen.askedHeight = 1 + askedHeight % 300;
    }
    const bool scaled = mode == 1 && seen.askedWidth <= width && seen.askedHeight <= height;
    if ((mode == 0 || (mode == 1 && !scaled)) && !wholeFits) return 0;
    if (scaled && pixels > kScaledPixels) return 0;
    GError* error = nullptr;
    gpointer context = pxr::pixbuf::BeginLoad(OnSize, OnPrepared, OnUpdated, &seen, &error);
    PXR_FUZZ_REQUIRE(context != nullptr && error == nullptr);
    for (size_t at = 0; at < bytes.size();) {
        pieces = pieces * 1103515245u + 12345u;
        const size_t piece = std::min<size_t>(bytes.size() - at, 1 + (pieces >> 16) % 4096);
        PXR_FUZZ_REQUIRE(pxr::pixbuf::LoadIncrement(context, bytes.data() + at, static_cast<guint>(piece), &error));
        at += piece;
    }
    const bool stopped = pxr::pixbuf::StopLoad(context, &error);
    RequireOneOutcome(stopped, error);
    if (stopped && !seen.sizeOnly) {
        PXR_FUZZ_REQUIRE(seen.prepared == 1 && seen.pixbuf != nullptr);
        for (int told : seen.told) PXR_FUZZ_REQUIRE(told == 1);
        PXR_FUZZ_REQUIRE(gdk_pixbuf_get_width(seen.pixbuf) == (scaled ? seen.askedWidth : width));
        PXR_FUZZ_REQUIRE(gdk_pixbuf_get_height(seen.pixbuf) == (scaled ? seen.askedHeight : height));
    }
    if (stopped && seen.sizeOnly) PXR_FUZZ_REQUIRE(seen.sized == 1 && seen.prepared == 0);
    // At the picture's size, whole and in pieces agree.
    if (!seen.sizeOnly && !scaled && wholeFits) {
        PXR_FUZZ_REQUIRE(stopped == (whole != nullptr));
        if (stopped) PXR_FUZZ_REQUIRE(SamePixels(whole, seen.pixbuf));
    }
    if (seen.pixbuf != nullptr) g_object_unref(seen.pixbuf);
    if (whole != nullptr) g_object_unref(whole);
    return 0;
}
