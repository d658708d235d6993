// libpixbufloader-pxr.so: Pixar files for every program that opens pictures
// through gdk-pixbuf (image viewers, file choosers' previews, thumbnailers),
// on our host. A file given whole is read where it lies; one given piece by
// piece is gathered in memory first and decoded when the last piece is in,
// since the tile table sends the reader back and forth in the file. Every
// picture arrives as 8-bit RGB or RGBA, which is what gdk-pixbuf holds: gray
// is repeated into the three colours, 12-bit samples come narrowed by the
// plug-in. Where gdk-pixbuf asks for a smaller picture (a thumbnail), the
// rows are averaged down as they arrive, so the whole picture is never held.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "PixarIo.h"
#include "Plugins.h"
#include "pxr/DocumentLocator.h"
#include "pxr/host/Host.h"

#ifndef PXR_PLUGIN_FROM_CLIENT
#error "PXR_PLUGIN_FROM_CLIENT (the installed plug-in's folder, seen from the loader's) comes from the build"
#endif

namespace pxr::pixbuf {
namespace {

// What went wrong, as gdk-pixbuf sorts it.
struct Problem {
    Failure failure;
    GdkPixbufError kind = GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
};

void Raise(GError** error, const Problem& problem) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, problem.kind, FailureText(problem.failure).c_str());
}

GdkPixbufError KindOf(const Failure& failure) {
    return failure.code == errOutOfMemory ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY : GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
}

// The size of pixbuf gdk-pixbuf asked for, when it asked for a smaller one
// than the picture (gdk-pixbuf itself scales up, and mends any other size).
struct Target {
    int width = 0;
    int height = 0;
    bool sizeOnly = false;  // it wanted the picture's size and nothing more
};

Target TargetSize(GdkPixbufModuleSizeFunc sizeFunc, gpointer user, int width, int height) {
    Target target{width, height};
    if (sizeFunc == nullptr) return target;
    int asked[2] = {width, height};
    sizeFunc(&asked[0], &asked[1], user);
    if (asked[0] <= 0 || asked[1] <= 0) {
        target.sizeOnly = true;
    } else if (asked[0] <= width && asked[1] <= height) {
        target = {asked[0], asked[1]};
    }
    return target;
}

// The picture's rows into a new pixbuf, told to gdk-pixbuf's callbacks as
// they come: at the picture's size, or averaged over the boxes of source
// pixels that fall into each target pixel (colours weighted by their alpha,
// so that transparent pixels lend no colour).
class PixbufSink final : public host::RowSink {
public:
    PixbufSink(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc prepared,
               GdkPixbufModuleUpdatedFunc updated, gpointer user)
        : sizeFunc_(sizeFunc), prepared_(prepared), updated_(updated), user_(user) {}
    ~PixbufSink() override {
        if (pixbuf_ != nullptr) g_object_unref(pixbuf_);
    }
    PixbufSink(const PixbufSink&) = delete;
    PixbufSink& operator=(const PixbufSink&) = delete;

    Outcome Begin(const host::PictureShape& shape) override {
        shape_ = shape;
        const Target target = TargetSize(sizeFunc_, user_, shape.width, shape.height);
        if (target.sizeOnly) {
            sizeOnly_ = true;
            return Fail({}, "only the picture's size was asked for");
        }
        alpha_ = shape.channels == 2 || shape.channels == 4;
        pixbuf_ = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha_, 8, target.width, target.height);
        if (pixbuf_ == nullptr) {
            problem_ = Problem{Fail({}, "there is no memory for a " + std::to_string(target.width) +
                                            " x " + std::to_string(target.height) + " picture"),
                               GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY};
            return problem_->failure;
        }
        width_ = target.width;
        height_ = target.height;
        if (width_ != shape.width || height_ != shape.height) {
            sums_.assign(static_cast<size_t>(width_) * 4, 0);
            columnOf_.resize(static_cast<size_t>(shape.width));
            columnCount_.assign(static_cast<size_t>(width_), 0);
            for (int x = 0; x < shape.width; ++x) {
                columnOf_[x] = static_cast<int>(static_cast<int64_t>(x) * width_ / shape.width);
                ++columnCount_[columnOf_[x]];
            }
        }
        if (prepared_ != nullptr) prepared_(pixbuf_, nullptr, user_);
        return {};
    }

    Outcome Rows(int32_t top, int32_t count, const uint8_t* rows, size_t stride) override {
        const int rowstride = gdk_pixbuf_get_rowstride(pixbuf_);
        guchar* pixels = gdk_pixbuf_get_pixels(pixbuf_);
        if (sums_.empty()) {
            for (int32_t i = 0; i < count; ++i)
                CopyRow(rows + static_cast<size_t>(i) * stride, pixels + static_cast<size_t>(top + i) * rowstride);
            if (updated_ != nullptr) updated_(pixbuf_, 0, top, width_, count, user_);
            return {};
        }
        for (int32_t i = 0; i < count; ++i) {
            const int32_t y = top + i;
            AddRow(rows + static_cast<size_t>(i) * stride);
            ++rowsSummed_;
            const int target = TargetRow(y);
            if (y + 1 == shape_.height || TargetRow(y + 1) != target) {
                FlushRow(pixels + static_cast<size_t>(target) * rowstride);
                if (updated_ != nullptr) updated_(pixbuf_, 0, target, width_, 1, user_);
            }
        }
        return {};
    }

    // The pixbuf, its own reference, once every row is in.
    GdkPixbuf* Take() { return std::exchange(pixbuf_, nullptr); }
    bool sizeOnly() const { return sizeOnly_; }
    const std::optional<Problem>& problem() const { return problem_; }

private:
    int TargetRow(int32_t y) const { return static_cast<int>(static_cast<int64_t>(y) * height_ / shape_.height); }

    // One row of the picture as RGB or RGBA.
    void CopyRow(const uint8_t* from, guchar* to) const {
        const int channels = shape_.channels;
        for (int x = 0; x < shape_.width; ++x, from += channels) {
            if (channels <= 2) {
                *to++ = from[0];
                *to++ = from[0];
                *to++ = from[0];
            } else {
                *to++ = from[0];
                *to++ = from[1];
                *to++ = from[2];
            }
            if (alpha_) *to++ = from[channels - 1];
        }
    }

    void AddRow(const uint8_t* from) {
        const int channels = shape_.channels;
        for (int x = 0; x < shape_.width; ++x, from += channels) {
            uint64_t* sum = &sums_[static_cast<size_t>(columnOf_[x]) * 4];
            const uint64_t weight = alpha_ ? from[channels - 1] : 1;
            const uint8_t red = from[0];
            const uint8_t green = channels <= 2 ? from[0] : from[1];
            const uint8_t blue = channels <= 2 ? from[0] : from[2];
            sum[0] += red * weight;
            sum[1] += green * weight;
            sum[2] += blue * weight;
            sum[3] += alpha_ ? weight : 0;
        }
    }

    // The averages of the rows summed into one target row, rounded, and
    // the sums cleared for the next.
    void FlushRow(guchar* to) {
        for (int x = 0; x < width_; ++x) {
            uint64_t* sum = &sums_[static_cast<size_t>(x) * 4];
            const uint64_t pixels = static_cast<uint64_t>(columnCount_[x]) * static_cast<uint64_t>(rowsSummed_);
            const uint64_t weight = alpha_ ? sum[3] : pixels;
            for (int c = 0; c < 3; ++c) *to++ = weight == 0 ? 0 : static_cast<guchar>((sum[c] + weight / 2) / weight);
            if (alpha_) *to++ = static_cast<guchar>((sum[3] + pixels / 2) / pixels);
            std::fill(sum, sum + 4, 0);
        }
        rowsSummed_ = 0;
    }

    GdkPixbufModuleSizeFunc sizeFunc_;
    GdkPixbufModulePreparedFunc prepared_;
    GdkPixbufModuleUpdatedFunc updated_;
    gpointer user_;
    host::PictureShape shape_;
    GdkPixbuf* pixbuf_ = nullptr;
    bool alpha_ = false;
    bool sizeOnly_ = false;
    int width_ = 0;
    int height_ = 0;
    std::vector<uint64_t> sums_;  // R, G, B (times alpha), alpha per target column
    std::vector<int> columnOf_;   // the target column of each picture column
    std::vector<int> columnCount_;
    int rowsSummed_ = 0;
    std::optional<Problem> problem_;
};

// Reads the document into the sink; false with the problem when it failed.
bool Read(const host::Document& document, PixbufSink& sink, Problem* problem) {
    const host::PluginLibrary* plugin = nullptr;
    if (auto failure = client::ProcessPlugins(PXR_PLUGIN_FROM_CLIENT).plain(&plugin)) {
        *problem = Problem{*failure, GDK_PIXBUF_ERROR_FAILED};
        return false;
    }
    const Outcome read = client::ReadPixar(*plugin, document, sink);
    if (sink.sizeOnly()) return true;
    if (sink.problem()) {
        *problem = *sink.problem();
        return false;
    }
    if (read) {
        *problem = Problem{*read, KindOf(*read)};
        return false;
    }
    return true;
}

Problem OutOfMemory() {
    return Problem{Fail({}, "there is no memory for the file"), GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY};
}

// A file given whole: read through its descriptor where it can seek, else
// gathered in memory first.
GdkPixbuf* LoadFile(FILE* file, GError** error) {
    try {
        PixbufSink sink(nullptr, nullptr, nullptr, nullptr);
        Problem problem;
        struct stat facts{};
        const int descriptor = fileno(file);
        bool done;
        if (descriptor >= 0 && fstat(descriptor, &facts) == 0 && S_ISREG(facts.st_mode)) {
            host::Document document;
            document.openFile = descriptor;
            done = Read(document, sink, &problem);
        } else {
            MemoryFile memory;
            uint8_t chunk[65536];
            for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
                memory.bytes.insert(memory.bytes.end(), chunk, chunk + n);
            done = Read(host::Document{{}, &memory}, sink, &problem);
        }
        if (!done) {
            Raise(error, problem);
            return nullptr;
        }
        return sink.Take();
    } catch (const std::bad_alloc&) {
        Raise(error, OutOfMemory());
        return nullptr;
    }
}

// A file given piece by piece: its bytes, and the callbacks that take the
// picture.
struct Gathering {
    GdkPixbufModuleSizeFunc sizeFunc;
    GdkPixbufModulePreparedFunc prepared;
    GdkPixbufModuleUpdatedFunc updated;
    gpointer user;
    MemoryFile file;
};

gpointer BeginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc prepared,
                   GdkPixbufModuleUpdatedFunc updated, gpointer user, GError** error) {
    try {
        return new Gathering{sizeFunc, prepared, updated, user, {}};
    } catch (const std::bad_alloc&) {
        Raise(error, OutOfMemory());
        return nullptr;
    }
}

gboolean LoadIncrement(gpointer context, const guchar* bytes, guint size, GError** error) {
    try {
        auto* gathering = static_cast<Gathering*>(context);
        gathering->file.bytes.insert(gathering->file.bytes.end(), bytes, bytes + size);
        return TRUE;
    } catch (const std::bad_alloc&) {
        Raise(error, OutOfMemory());
        return FALSE;
    }
}

gboolean StopLoad(gpointer context, GError** error) {
    std::unique_ptr<Gathering> gathering(static_cast<Gathering*>(context));
    try {
        PixbufSink sink(gathering->sizeFunc, gathering->prepared, gathering->updated, gathering->user);
        Problem problem;
        if (!Read(host::Document{{}, &gathering->file}, sink, &problem)) {
            Raise(error, problem);
            return FALSE;
        }
        return TRUE;
    } catch (const std::bad_alloc&) {
        Raise(error, OutOfMemory());
        return FALSE;
    }
}

}  // namespace
}  // namespace pxr::pixbuf

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
    module->load = pxr::pixbuf::LoadFile;
    module->begin_load = pxr::pixbuf::BeginLoad;
    module->load_increment = pxr::pixbuf::LoadIncrement;
    module->stop_load = pxr::pixbuf::StopLoad;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
    // The magic number 59520 as the file holds it: 80 E8 00 00 (the two
    // zero bytes are matched by the mask, "z").
    static GdkPixbufModulePattern signature[] = {
        {const_cast<char*>("\x80\xe8zz"), const_cast<char*>("  zz"), 100},
        {nullptr, nullptr, 0},
    };
    static const gchar* mimeTypes[] = {"image/x-pixar", nullptr};
    static const gchar* extensions[] = {"pxr", nullptr};
    info->name = const_cast<gchar*>("pxr");
    info->signature = signature;
    info->description = const_cast<gchar*>("Pixar raster image");
    info->mime_types = const_cast<gchar**>(mimeTypes);
    info->extensions = const_cast<gchar**>(extensions);
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = const_cast<gchar*>("Proprietary");
}

}  // extern "C"
