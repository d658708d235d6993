// libpixbufloader-pxr.so: Pixar files for every program that opens pictures
// through gdk-pixbuf (image viewers, file choosers' previews, thumbnailers),
// on our host (Load.h): the module's entry points, and the installed
// plug-in it reads with.
#include "Load.h"

#ifndef PXR_PLUGIN_FROM_CLIENT
#error "PXR_PLUGIN_FROM_CLIENT (the installed plug-in's folder, seen from the loader's) comes from the build"
#endif

namespace pxr::pixbuf {

client::Plugins& LoaderPlugins() { return client::ProcessPlugins(PXR_PLUGIN_FROM_CLIENT); }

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
