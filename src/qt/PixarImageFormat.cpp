// The Qt 5 image-format plug-in: the object Qt loads for format "pxr"
// (image/x-pixar), which makes a handler (Handler.h) for each device, and
// the installed plug-in the handlers read and write with.
#include <QtCore/QByteArray>
#include <QtCore/QIODevice>
#include <QtGui/QImageIOPlugin>

#include "Handler.h"

#ifndef PXR_PLUGIN_FROM_CLIENT
#error "PXR_PLUGIN_FROM_CLIENT (the installed plug-in's folder, seen from the Qt plug-in's) comes from the build"
#endif

namespace pxr::qt {

client::Plugins& HandlerPlugins() { return client::ProcessPlugins(PXR_PLUGIN_FROM_CLIENT); }

class PixarImagePlugin final : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "pxr.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override {
        if (format == "pxr") return CanRead | CanWrite;
        if (!format.isEmpty() || device == nullptr || !device->isOpen()) return {};
        Capabilities can;
        if (device->isReadable() && StartsLikePixar(device->peek(4))) can |= CanRead;
        if (device->isWritable()) can |= CanWrite;
        return can;
    }

    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override {
        return NewHandler(device, format);
    }
};

}  // namespace pxr::qt

#include "PixarImageFormat.moc"
