// The gdk-pixbuf loader's reading, apart from the module's entry points
// (Loader.cpp), so that a fuzzer drives it.
// Every picture arrives as 8-bit RGB or RGBA, which is what gdk-pixbuf
// holds: gray is repeated into the three colours, 12-bit samples come
// narrowed by the plug-in. A file given whole is read where it lies; one
// given piece by piece is gathered in memory first and decoded when the
// last piece is in, since the tile table sends the reader back and forth in
// the file. Each piece the plug-in hands over goes into the pixbuf in its
// place, so nothing but the pixbuf is held; where gdk-pixbuf asks for a
// smaller picture (a thumbnail), the pieces are averaged down as they
// arrive, so that neither the picture nor a tile row of it is ever held.
#pragma once

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <cstdio>

#include "Plugins.h"

namespace pxr::pixbuf {

// The plug-in the loader reads with, kept for the process: the installed
// one (the module's, in Loader.cpp), or a build tree's (a fuzzer's).
client::Plugins& LoaderPlugins();

// gdk-pixbuf's module functions: a whole file, and a file given in pieces.
GdkPixbuf* LoadFile(FILE* file, GError** error);
gpointer BeginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc prepared,
                   GdkPixbufModuleUpdatedFunc updated, gpointer user, GError** error);
gboolean LoadIncrement(gpointer context, const guchar* bytes, guint size, GError** error);
gboolean StopLoad(gpointer context, GError** error);

}  // namespace pxr::pixbuf
