// Opening: the host reads the file through the plug-in, and its rows go
// into one layer of a new image as they arrive: 8-bit, or for a 12-bit
// file (read by the deep plug-in) 32-bit float by the float mapping.
#include <gegl.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "PixarGimp.h"
#include "PixarIo.h"
#include "SampleDepth.h"

namespace pxr::gimp {
namespace {

struct Kind {
    GimpImageBaseType base;
    GimpImageType layer;
};

Kind KindFor(int32_t channels) {
    switch (channels) {
        case 1: return {GIMP_GRAY, GIMP_GRAY_IMAGE};
        case 2: return {GIMP_GRAY, GIMP_GRAYA_IMAGE};
        case 3: return {GIMP_RGB, GIMP_RGB_IMAGE};
        default: return {GIMP_RGB, GIMP_RGBA_IMAGE};
    }
}

// An image GIMP holds for us until it is handed over.
class PendingImage {
public:
    explicit PendingImage(gint32 id) : id_(id) {}
    ~PendingImage() {
        if (id_ != -1) gimp_image_delete(id_);
    }
    PendingImage(const PendingImage&) = delete;
    PendingImage& operator=(const PendingImage&) = delete;
    gint32 id() const { return id_; }
    gint32 Release() { return std::exchange(id_, -1); }

private:
    gint32 id_;
};

// The picture's rows straight into the layer as the host hands them on: the
// image and its layer are made once the plug-in has described the picture,
// and GIMP holds the only copy of it.
class LayerSink final : public host::RowSink {
public:
    explicit LayerSink(const std::string& filename) : filename_(filename) {}
    ~LayerSink() override {
        if (buffer_ != nullptr) g_object_unref(buffer_);
    }
    LayerSink(const LayerSink&) = delete;
    LayerSink& operator=(const LayerSink&) = delete;

    Outcome Begin(const host::PictureShape& shape) override {
        const Kind kind = KindFor(shape.channels);
        // Stored words keep every value as floats, headroom and below black too.
        const GimpPrecision precision = shape.sampleBytes == 2 ? GIMP_PRECISION_FLOAT_GAMMA : GIMP_PRECISION_U8_GAMMA;
        image_ = std::make_unique<PendingImage>(
            gimp_image_new_with_precision(shape.width, shape.height, kind.base, precision));
        if (image_->id() == -1)
            return Refuse("GIMP could not make a " + std::to_string(shape.width) + " x " +
                          std::to_string(shape.height) + " image");
        gimp_image_set_filename(image_->id(), filename_.c_str());
        layer_ = gimp_layer_new(image_->id(), "Background", shape.width, shape.height, kind.layer, 100,
                                GIMP_LAYER_MODE_NORMAL);
        if (layer_ == -1 || !gimp_image_insert_layer(image_->id(), layer_, -1, 0))
            return Refuse("GIMP could not make the image's layer");
        buffer_ = gimp_drawable_get_buffer(layer_);
        shape_ = shape;
        if (shape.sampleBytes == 2) {
            static const char* const kFloats[] = {"Y' float", "Y'A float", "R'G'B' float", "R'G'B'A float"};
            floatFormat_ = babl_format_with_space(kFloats[shape.channels - 1], gimp_drawable_get_format(layer_));
        }
        return {};
    }

    Outcome Rows(int32_t top, int32_t count, const uint8_t* rows, size_t stride) override {
        if (shape_.sampleBytes == 1) {
            const GeglRectangle band{0, top, shape_.width, count};
            gegl_buffer_set(buffer_, &band, 0, gimp_drawable_get_format(layer_), rows, static_cast<gint>(stride));
            return {};
        }
        const size_t samples = static_cast<size_t>(shape_.width) * static_cast<size_t>(shape_.channels);
        floats_.resize(samples);
        for (int32_t r = 0; r < count; ++r) {
            client::MapSamples(client::Samples::words, client::Samples::floats, rows + static_cast<size_t>(r) * stride,
                               reinterpret_cast<uint8_t*>(floats_.data()), samples);
            const GeglRectangle row{0, top + r, shape_.width, 1};
            gegl_buffer_set(buffer_, &row, 0, floatFormat_, floats_.data(), GEGL_AUTO_ROWSTRIDE);
        }
        return {};
    }

    // The image, its pixels handed to GIMP, once every row is in.
    gint32 Finish() {
        g_object_unref(std::exchange(buffer_, nullptr));
        return image_->Release();
    }

    const host::PictureShape& shape() const { return shape_; }

private:
    Failure Refuse(const std::string& reason) const { return Fail(filename_, reason); }

    std::string filename_;
    std::unique_ptr<PendingImage> image_;
    gint32 layer_ = -1;
    GeglBuffer* buffer_ = nullptr;
    const Babl* floatFormat_ = nullptr;
    std::vector<float> floats_;  // one row, for a 12-bit file
    host::PictureShape shape_;
};

}  // namespace

Reply LoadPixar(const std::string& filename) {
    gimp_progress_init_printf("Opening '%s'", gimp_filename_to_utf8(filename.c_str()));

    const host::Document document{filename, nullptr};
    // Without the deep build beside the plug-in a 12-bit file opens narrowed.
    const host::PluginLibrary* plugin = nullptr;
    if (auto failure = PixarPlugin(filename, client::SamplesToRead(document), &plugin))
        return Refused(*failure);
    LayerSink layer(filename);
    const Outcome read = client::ReadPixar(*plugin, document, layer, GimpHostOptions());
    if (read) return Refused(*read);  // the layer's own failure as it gave it
    gimp_progress_update(1.0);

    Reply reply;
    reply.width = layer.shape().width;
    reply.height = layer.shape().height;
    reply.image = layer.Finish();
    return reply;
}

}  // namespace pxr::gimp
