// Opening: the host reads the file through the plug-in, and the picture
// becomes one 8-bit layer of a new image.
#include <gegl.h>

#include <memory>
#include <utility>

#include "PixarGimp.h"
#include "PixarIo.h"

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

}  // namespace

Reply LoadPixar(const std::string& filename) {
    gimp_progress_init_printf("Opening '%s'", gimp_filename_to_utf8(filename.c_str()));

    std::unique_ptr<host::PluginLibrary> plugin;
    if (auto failure = LoadPixarPlugin(filename, &plugin)) return Refused(*failure);
    host::Image picture;
    if (auto failure = client::ReadPixar(*plugin, host::Document{filename, nullptr}, &picture, GimpHostOptions()))
        return Refused(*failure);

    const Kind kind = KindFor(picture.channels);
    PendingImage image(gimp_image_new(picture.width, picture.height, kind.base));
    if (image.id() == -1)
        return Refused(client::Fail(filename, "GIMP could not make a " + std::to_string(picture.width) + " x " +
                                               std::to_string(picture.height) + " image"));
    gimp_image_set_filename(image.id(), filename.c_str());
    const gint32 layer =
        gimp_layer_new(image.id(), "Background", picture.width, picture.height, kind.layer, 100, GIMP_LAYER_MODE_NORMAL);
    if (layer == -1 || !gimp_image_insert_layer(image.id(), layer, -1, 0))
        return Refused(client::Fail(filename, "GIMP could not make the image's layer"));

    GeglBuffer* buffer = gimp_drawable_get_buffer(layer);
    const GeglRectangle whole{0, 0, picture.width, picture.height};
    gegl_buffer_set(buffer, &whole, 0, gimp_drawable_get_format(layer), picture.pixels.data(),
                    static_cast<gint>(picture.rowBytes()));
    g_object_unref(buffer);  // hands the pixels to GIMP
    gimp_progress_update(1.0);

    Reply reply;
    reply.width = picture.width;
    reply.height = picture.height;
    reply.image = image.Release();
    return reply;
}

}  // namespace pxr::gimp
