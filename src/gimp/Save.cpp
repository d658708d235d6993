// Saving: the drawable's rows, 8 bits a sample, go to the plug-in through
// the host as it asks for them, into a temporary file that replaces the
// target when complete.
#include <gegl.h>
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <memory>

#include <cstring>
#include <vector>

#include "PixarGimp.h"
#include "PixarIo.h"
#include "SampleDepth.h"

namespace pxr::gimp {
namespace {

// Samples as the image holds them, 8 bits each or (a high-precision image)
// perceptual floats, in the image's own colour space (no conversion of the
// values).
const char* EncodingFor(int32_t channels, bool floats) {
    switch (channels) {
        case 1: return floats ? "Y' float" : "Y' u8";
        case 2: return floats ? "Y'A float" : "Y'A u8";
        case 3: return floats ? "R'G'B' float" : "R'G'B' u8";
        default: return floats ? "R'G'B'A float" : "R'G'B'A u8";
    }
}

// Whether the image holds more than 8 bits a sample: saved as 12-bit.
bool HighPrecision(gint32 image) {
    const GimpPrecision precision = gimp_image_get_precision(image);
    return precision != GIMP_PRECISION_U8_LINEAR && precision != GIMP_PRECISION_U8_GAMMA;
}

int32_t ChannelsOf(GimpImageType type) {
    switch (type) {
        case GIMP_GRAY_IMAGE: return 1;
        case GIMP_GRAYA_IMAGE: return 2;
        case GIMP_RGB_IMAGE: return 3;
        case GIMP_RGBA_IMAGE: return 4;
        default: return 0;  // indexed
    }
}

// The copy of the image that gimp_export_image may make, deleted after the save.
class ExportCopy {
public:
    ExportCopy() = default;
    ~ExportCopy() {
        if (id_ != -1) gimp_image_delete(id_);
    }
    ExportCopy(const ExportCopy&) = delete;
    ExportCopy& operator=(const ExportCopy&) = delete;
    void Keep(gint32 id) { id_ = id; }

private:
    gint32 id_ = -1;
};

// The temporary output as the one quit would remove, for as long as it lives.
class PendingOutput {
public:
    explicit PendingOutput(client::Output* output) { SetPendingOutput(output); }
    ~PendingOutput() { SetPendingOutput(nullptr); }
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;
};

// The drawable's rows, taken from GIMP as the plug-in asks for them, in
// the image's own colour space (no conversion of the values); 16-bit rows
// are the 12-bit words of its floats by the float mapping back.
class DrawableSource final : public host::RowSource {
public:
    DrawableSource(gint32 drawable, const host::PictureShape& shape)
        : buffer_(gimp_drawable_get_buffer(drawable)),
          format_(babl_format_with_space(EncodingFor(shape.channels, shape.sampleBytes == 2),
                                         gimp_drawable_get_format(drawable))),
          shape_(shape) {}
    ~DrawableSource() override { g_object_unref(buffer_); }
    DrawableSource(const DrawableSource&) = delete;
    DrawableSource& operator=(const DrawableSource&) = delete;

    host::PictureShape shape() const override { return shape_; }
    Outcome Rows(int32_t top, int32_t count, uint8_t* rows, size_t stride) override {
        if (shape_.sampleBytes == 1) {
            const GeglRectangle band{0, top, shape_.width, count};
            gegl_buffer_get(buffer_, &band, 1.0, format_, rows, static_cast<gint>(stride), GEGL_ABYSS_NONE);
            return {};
        }
        const size_t samples = static_cast<size_t>(shape_.width) * static_cast<size_t>(shape_.channels);
        floats_.resize(samples);
        for (int32_t r = 0; r < count; ++r) {
            const GeglRectangle row{0, top + r, shape_.width, 1};
            gegl_buffer_get(buffer_, &row, 1.0, format_, floats_.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
            client::MapSamples(client::Samples::floats, client::Samples::words,
                               reinterpret_cast<const uint8_t*>(floats_.data()), rows + static_cast<size_t>(r) * stride,
                               samples);
        }
        return {};
    }

private:
    GeglBuffer* buffer_;
    const Babl* format_;
    host::PictureShape shape_;
    std::vector<float> floats_;  // one row of a high-precision image
};

}  // namespace

Reply SavePixar(const std::string& filename, gint32 image, gint32 drawable, GimpRunMode mode) {
    ExportCopy copy;
    if (mode == GIMP_RUN_INTERACTIVE || mode == GIMP_RUN_WITH_LAST_VALS) {
        gimp_ui_init("file-pxr", FALSE);
        const gint32 original = image;
        switch (gimp_export_image(&image, &drawable, "PXR",
                                  static_cast<GimpExportCapabilities>(GIMP_EXPORT_CAN_HANDLE_RGB |
                                                                      GIMP_EXPORT_CAN_HANDLE_GRAY |
                                                                      GIMP_EXPORT_CAN_HANDLE_ALPHA))) {
            case GIMP_EXPORT_CANCEL: return Refused(Cancelled(filename));
            case GIMP_EXPORT_EXPORT:
                if (image != original) copy.Keep(image);
                break;
            case GIMP_EXPORT_IGNORE: break;
        }
    }

    const int32_t channels = ChannelsOf(gimp_drawable_type(drawable));
    if (channels == 0)
        return Refused(Fail(filename,
                            "an indexed image cannot be saved as a Pixar file; convert it to RGB first "
                            "(Image > Mode > RGB)"));
    const host::PictureShape shape{gimp_drawable_width(drawable), gimp_drawable_height(drawable), channels,
                                   HighPrecision(image) ? 2 : 1};
    if (auto failure = client::CheckPixarFits(shape, filename)) return Refused(*failure);

    gimp_progress_init_printf("Exporting '%s'", gimp_filename_to_utf8(filename.c_str()));
    DrawableSource picture(drawable, shape);
    const host::PluginLibrary* plugin = nullptr;
    Outcome noDeep;
    if (auto failure = PixarPlugin(filename, shape.sampleBytes == 2 ? client::Samples::words : client::Samples::bytes,
                                   &plugin, &noDeep))
        return Refused(*failure);
    if (noDeep)
        return Refused(Fail(filename, "a high-precision image is saved as 12-bit samples, by the deep Pixar "
                                      "plug-in, which is not beside the plug-in"));
    client::Output output;
    if (auto failure = client::Output::Open(filename, &output)) return Refused(*failure);
    const PendingOutput pending(&output);
    if (auto failure = client::SavePixar(*plugin, picture, output.document(), filename, GimpHostOptions()))
        return Refused(*failure);
    if (auto failure = output.Commit()) return Refused(*failure);
    gimp_progress_update(1.0);
    return {};
}

}  // namespace pxr::gimp
