// The Qt 5 image-format plug-in: QImage, QImageReader and QImageWriter open
// and save Pixar files (format "pxr", image/x-pixar) on our host. A file is
// read whole from its device first, since the tile table sends the reader
// back and forth in it; its rows then go straight into the QImage. Gray
// pictures become Grayscale8, gray with alpha and RGBA RGBA8888, RGB RGB888.
// Saving writes what the plug-in writes: one tile of plain 8-bit samples,
// gray where every pixel is gray, with alpha where the image has it.
#include <QtGui/QImage>
#include <QtGui/QImageIOHandler>
#include <QtGui/QImageIOPlugin>
#include <QtCore/QByteArray>
#include <QtCore/QIODevice>
#include <QtCore/QSize>
#include <QtCore/QVariant>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "PixarFormat.h"
#include "PixarIo.h"
#include "PluginPath.h"
#include "pxr/DocumentLocator.h"
#include "pxr/host/Host.h"

#ifndef PXR_PLUGIN_FROM_CLIENT
#error "PXR_PLUGIN_FROM_CLIENT (the installed plug-in's folder, seen from the Qt plug-in's) comes from the build"
#endif

namespace pxr::qt {
namespace {

// Qt's own warnings name no file; pxr's words say what was wrong.
void Warn(const Failure& failure) {
    qWarning("pxr: %s", FailureText(failure).c_str());
}

bool StartsLikePixar(const QByteArray& head) {
    return head.size() >= 4 && PixarGet32(reinterpret_cast<const uint8_t*>(head.constData())) == pixarMagic;
}

// The picture's rows into a QImage made once its shape is known.
class QImageSink final : public host::RowSink {
public:
    Outcome Begin(const host::PictureShape& shape) override {
        const QImage::Format format = shape.channels == 1   ? QImage::Format_Grayscale8
                                      : shape.channels == 3 ? QImage::Format_RGB888
                                                            : QImage::Format_RGBA8888;
        image_ = QImage(shape.width, shape.height, format);
        if (image_.isNull())
            return Fail({}, "there is no memory for a " + std::to_string(shape.width) + " x " +
                                std::to_string(shape.height) + " picture");
        shape_ = shape;
        return {};
    }

    Outcome Rows(int32_t top, int32_t count, const uint8_t* rows, size_t stride) override {
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t* from = rows + static_cast<size_t>(i) * stride;
            uchar* to = image_.scanLine(top + i);
            if (shape_.channels != 2) {
                std::memcpy(to, from, shape_.rowBytes());
                continue;
            }
            for (int32_t x = 0; x < shape_.width; ++x, from += 2) {
                *to++ = from[0];
                *to++ = from[0];
                *to++ = from[0];
                *to++ = from[1];
            }
        }
        return {};
    }

    QImage& image() { return image_; }

private:
    QImage image_;
    host::PictureShape shape_;
};

// A QImage in the layout of the channels it is saved with, row by row.
class QImageSource final : public host::RowSource {
public:
    QImageSource(const QImage& image, int channels) : channels_(channels) {
        const bool alpha = channels == 2 || channels == 4;
        image_ = image.convertToFormat(channels == 1 ? QImage::Format_Grayscale8
                                       : alpha      ? QImage::Format_RGBA8888
                                                    : QImage::Format_RGB888);
    }
    bool ok() const { return !image_.isNull(); }
    host::PictureShape shape() const override { return {image_.width(), image_.height(), channels_}; }

    Outcome Rows(int32_t top, int32_t count, uint8_t* rows, size_t stride) override {
        const size_t rowBytes = shape().rowBytes();
        for (int32_t i = 0; i < count; ++i) {
            const uchar* from = image_.constScanLine(top + i);
            uint8_t* to = rows + static_cast<size_t>(i) * stride;
            if (channels_ != 2) {
                std::memcpy(to, from, rowBytes);
                continue;
            }
            for (int x = 0; x < image_.width(); ++x, from += 4) {
                *to++ = from[0];
                *to++ = from[3];
            }
        }
        return {};
    }

private:
    QImage image_;
    int channels_;
};

// Gray where every pixel is, as Qt itself tells it; alpha where the image
// has a channel for it.
int ChannelsFor(const QImage& image) {
    const bool alpha = image.hasAlphaChannel();
    const bool gray = image.allGray();
    return gray ? (alpha ? 2 : 1) : (alpha ? 4 : 3);
}

class PixarHandler final : public QImageIOHandler {
public:
    bool canRead() const override {
        if (device() == nullptr || !StartsLikePixar(device()->peek(4))) return false;
        setFormat("pxr");
        return true;
    }

    // The size the header gives, before anything is decoded (QImageReader::size).
    bool supportsOption(ImageOption option) const override { return option == Size; }
    QVariant option(ImageOption option) const override {
        if (option != Size || device() == nullptr) return {};
        const QByteArray head = device()->peek(pixarHeaderWordsEnd);
        if (head.size() < static_cast<int>(pixarHeaderWordsEnd) || !StartsLikePixar(head)) return {};
        const PixarHeaderWords words = PixarGetHeader(reinterpret_cast<const uint8_t*>(head.constData()));
        return QSize(words.width, words.height);
    }

    bool read(QImage* image) override {
        try {
            MemoryFile file;
            const QByteArray bytes = device()->readAll();
            file.bytes.assign(bytes.constData(), bytes.constData() + bytes.size());
            const client::KeptPlugin& plugin = client::ProcessPlugin(PXR_PLUGIN_FROM_CLIENT);
            if (plugin.failure) {
                Warn(*plugin.failure);
                return false;
            }
            QImageSink sink;
            const Outcome read = client::ReadPixar(*plugin.library, host::Document{{}, &file}, sink);
            if (read) {
                Warn(*read);  // the sink's own failure as it gave it
                return false;
            }
            *image = std::move(sink.image());
            return true;
        } catch (const std::bad_alloc&) {
            Warn(Fail({}, "there is no memory for the file"));
            return false;
        }
    }

    bool write(const QImage& image) override {
        try {
            if (image.isNull()) return false;
            QImageSource source(image, ChannelsFor(image));
            if (!source.ok()) {
                Warn(Fail({}, "there is no memory for the picture"));
                return false;
            }
            const client::KeptPlugin& plugin = client::ProcessPlugin(PXR_PLUGIN_FROM_CLIENT);
            if (plugin.failure) {
                Warn(*plugin.failure);
                return false;
            }
            if (auto tooLarge = client::CheckPixarFits(source.shape(), {})) {
                Warn(*tooLarge);
                return false;
            }
            MemoryFile file;
            if (auto failure = client::SavePixar(*plugin.library, source, host::Document{{}, &file}, {})) {
                Warn(*failure);
                return false;
            }
            const auto size = static_cast<qint64>(file.bytes.size());
            return device()->write(reinterpret_cast<const char*>(file.bytes.data()), size) == size;
        } catch (const std::bad_alloc&) {
            Warn(Fail({}, "there is no memory for the file"));
            return false;
        }
    }
};

}  // namespace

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
        auto* handler = new PixarHandler;
        handler->setDevice(device);
        handler->setFormat(format.isEmpty() ? QByteArray("pxr") : format);
        return handler;
    }
};

}  // namespace pxr::qt

#include "PixarImageFormat.moc"
