// Reading Pixar files for gdk-pixbuf (Load.h).
#include "Load.h"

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
#include "ScaledSink.h"
#include "pxr/DocumentLocator.h"
#include "pxr/host/Host.h"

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

// The picture into a new pixbuf of the size its shape gives (the picture's,
// or the one it is averaged down to), each piece written in its place as it
// comes, and gdk-pixbuf's callbacks told of each row once it is complete.
class PixbufSink final : public host::RowSink {
public:
    PixbufSink(GdkPixbufModulePreparedFunc prepared, GdkPixbufModuleUpdatedFunc updated, gpointer user)
        : prepared_(prepared), updated_(updated), user_(user) {}
    ~PixbufSink() override {
        if (pixbuf_ != nullptr) g_object_unref(pixbuf_);
    }
    PixbufSink(const PixbufSink&) = delete;
    PixbufSink& operator=(const PixbufSink&) = delete;

    Outcome Begin(const host::PictureShape& shape) override {
        shape_ = shape;
        alpha_ = shape.channels == 2 || shape.channels == 4;
        pixbuf_ = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha_, 8, shape.width, shape.height);
        if (pixbuf_ == nullptr) {
            problem_ = Problem{Fail({}, "there is no memory for a " + std::to_string(shape.width) + " x " +
                                            std::to_string(shape.height) + " picture"),
                               GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY};
            return problem_->failure;
        }
        if (prepared_ != nullptr) prepared_(pixbuf_, nullptr, user_);
        return {};
    }

    bool TakesPieces() const override { return true; }

    Outcome Pieces(const Piece& piece) override {
        const auto rowstride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf_));
        const size_t pixelBytes = alpha_ ? 4 : 3;
        guchar* pixels = gdk_pixbuf_get_pixels(pixbuf_) + static_cast<size_t>(piece.left) * pixelBytes;
        for (int32_t r = 0; r < piece.rows; ++r)
            CopyRow(piece.pixels + static_cast<size_t>(r) * piece.stride,
                    pixels + static_cast<size_t>(piece.top + r) * rowstride, piece.columns);
        if (piece.complete > told_) {
            if (updated_ != nullptr) updated_(pixbuf_, 0, told_, shape_.width, piece.complete - told_, user_);
            told_ = piece.complete;
        }
        return {};
    }

    Outcome Rows(int32_t top, int32_t count, const uint8_t* rows, size_t stride) override {
        return Pieces({top, 0, count, shape_.width, rows, stride, top + count});
    }

    // The pixbuf, its own reference, once every row is in.
    GdkPixbuf* Take() { return std::exchange(pixbuf_, nullptr); }
    const std::optional<Problem>& problem() const { return problem_; }

private:
    // Pixels of the picture as RGB or RGBA.
    void CopyRow(const uint8_t* from, guchar* to, int32_t columns) const {
        const int channels = shape_.channels;
        for (int32_t x = 0; x < columns; ++x, from += channels) {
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

    GdkPixbufModulePreparedFunc prepared_;
    GdkPixbufModuleUpdatedFunc updated_;
    gpointer user_;
    host::PictureShape shape_;
    GdkPixbuf* pixbuf_ = nullptr;
    bool alpha_ = false;
    int32_t told_ = 0;  // rows before this were told to updated_
    std::optional<Problem> problem_;
};

// What a load asked for, and where its picture goes: into the pixbuf, at
// the picture's size or averaged down to the size gdk-pixbuf asked for, as
// the pieces arrive.
struct Callbacks {
    GdkPixbufModuleSizeFunc sizeFunc = nullptr;
    GdkPixbufModulePreparedFunc prepared = nullptr;
    GdkPixbufModuleUpdatedFunc updated = nullptr;
    gpointer user = nullptr;
};

class Loading {
public:
    explicit Loading(const Callbacks& callbacks)
        : pixbuf_(callbacks.prepared, callbacks.updated, callbacks.user),
          scaled_(pixbuf_, [this, callbacks](const host::PictureShape& shape, int32_t* width, int32_t* height) {
              const Target target = TargetSize(callbacks.sizeFunc, callbacks.user, shape.width, shape.height);
              if (target.sizeOnly) {
                  sizeOnly_ = true;
                  return Outcome(Fail({}, "only the picture's size was asked for"));
              }
              *width = target.width;
              *height = target.height;
              return Outcome();
          }) {}

    // Reads the document; false with the problem when it failed.
    bool Read(const host::Document& document, Problem* problem) {
        const host::PluginLibrary* plugin = nullptr;
        if (auto failure = LoaderPlugins().plain(&plugin)) {
            *problem = Problem{*failure, GDK_PIXBUF_ERROR_FAILED};
            return false;
        }
        const Outcome read = client::ReadPixar(*plugin, document, scaled_);
        if (sizeOnly_) return true;
        if (pixbuf_.problem()) {
            *problem = *pixbuf_.problem();
            return false;
        }
        if (read) {
            *problem = Problem{*read, KindOf(*read)};
            return false;
        }
        return true;
    }

    GdkPixbuf* Take() { return pixbuf_.Take(); }

private:
    PixbufSink pixbuf_;
    client::ScaledSink scaled_;
    bool sizeOnly_ = false;
};

// A file given piece by piece: its bytes, and the callbacks that take the
// picture.
struct Gathering {
    Callbacks callbacks;
    MemoryFile file;
};

Problem OutOfMemory() {
    return Problem{Fail({}, "there is no memory for the file"), GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY};
}

}  // namespace

// A file given whole: read through its descriptor where it can seek, else
// gathered in memory first.
GdkPixbuf* LoadFile(FILE* file, GError** error) {
    try {
        Loading loading(Callbacks{});
        Problem problem;
        struct stat facts{};
        const int descriptor = fileno(file);
        bool done;
        if (descriptor >= 0 && fstat(descriptor, &facts) == 0 && S_ISREG(facts.st_mode)) {
            host::Document document;
            document.openFile = descriptor;
            done = loading.Read(document, &problem);
        } else {
            MemoryFile memory;
            uint8_t chunk[65536];
            for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
                memory.bytes.insert(memory.bytes.end(), chunk, chunk + n);
            done = loading.Read(host::Document{{}, &memory}, &problem);
        }
        if (!done) {
            Raise(error, problem);
            return nullptr;
        }
        return loading.Take();
    } catch (const std::bad_alloc&) {
        Raise(error, OutOfMemory());
        return nullptr;
    }
}

gpointer BeginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc prepared,
                   GdkPixbufModuleUpdatedFunc updated, gpointer user, GError** error) {
    try {
        return new Gathering{{sizeFunc, prepared, updated, user}, {}};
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
        Loading loading(gathering->callbacks);
        Problem problem;
        if (!loading.Read(host::Document{{}, &gathering->file}, &problem)) {
            Raise(error, problem);
            return FALSE;
        }
        return TRUE;
    } catch (const std::bad_alloc&) {
        Raise(error, OutOfMemory());
        return FALSE;
    }
}

}  // namespace pxr::pixbuf
