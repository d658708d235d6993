// The Qt plug-in's reading and writing: one QImageIOHandler a device, apart
// from the plug-in object Qt loads (PixarImageFormat.cpp), so that a fuzzer
// drives it.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QIODevice>
#include <QtGui/QImageIOHandler>

#include "Plugins.h"

namespace pxr::qt {

// The plug-in the handlers read and write with, and its deep build beside
// it, kept for the process: the installed ones (the Qt plug-in's), or a
// build tree's (a fuzzer's).
client::Plugins& HandlerPlugins();

// Whether a file's first bytes are a Pixar file's magic number.
bool StartsLikePixar(const QByteArray& head);

// A handler reading from or writing to device (format "pxr" when empty).
QImageIOHandler* NewHandler(QIODevice* device, const QByteArray& format);

}  // namespace pxr::qt
