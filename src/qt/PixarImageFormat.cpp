// The Qt 5 image-format plug-in: QImage, QImageReader and QImageWriter open
// and save Pixar files (format "pxr", image/x-pixar) on our host. A file is
// read whole from its device first, since the tile table sends the reader
// back and forth in it; its rows then go straight into the QImage. 8-bit
// gray pictures become Grayscale8, gray with alpha and RGBA RGBA8888, RGB
// RGB888; 12-bit ones, read through the deep build beside the plug-in, keep
// their depth in Grayscale16, RGBA64 and RGBX64, by the 16-bit integer
// mapping. Saving writes what the plug-in writes: one tile of plain
// samples, gray where every pixel is gray, with alpha where the image has
// it; 8-bit ones, or 12-bit ones through the deep build for an image of 16
// bits a sample. Without the deep build both narrow to 8 bits, said once.
#include <QtGui/QImage>
#include <QtGui/QImageIOHandler>
#include <QtGui/QImageIOPlugin>
#include <QtCore/QByteArray>
#include <QtCore/QIODevice>
#include <QtCore/QSize>
#include <QtCore/QVariant>

#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "PixarFormat.h"
#include "PixarIo.h"
#include "Plugins.h"
#include "SampleDepth.h"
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

client::Plugins& Plugins() { return client::ProcessPlugins(PXR_PLUGIN_FROM_CLIENT); }

// What a missing deep build narrowed (noDeep says why), the first time it
// does each.
void WarnNarrowed(std::once_flag& once, const char* what, const Failure& noDeep) {
    std::call_once(once, [what, &noDeep] {
        qWarning("pxr: %s narrowed to 8 bits: %s", what, FailureText(noDeep).c_str());
    });
}

bool StartsLikePixar(const QByteArray& head) {
    return head.size() >= 4 && PixarGet32(reinterpret_cast<const uint8_t*>(head.constData())) == pixarMagic;
}

// The QImage format a picture of those channels and sample width is read into.
QImage::Format FormatFor(int32_t channels, bool sixteen) {
    if (channels == 1) return sixteen ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8;
    if (channels == 3) return sixteen ? QImage::Format_RGBX64 : QImage::Format_RGB888;
    return sixteen ? QImage::Format_RGBA64 : QImage::Format_RGBA8888;
}

bool IsSixteen(QImage::Format format) {
    return format == QImage::Format_Grayscale16 || format == QImage::Format_RGBX64 ||
           format == QImage::Format_RGBA64 || format == QImage::Format_RGBA64_Premultiplied;
}

// Samples a pixel of the image's rows holds: 1, 3 or 4.
int QtChannels(const QImage& image, int32_t sampleBytes) { return image.depth() / (8 * sampleBytes); }

// One row of the picture's pixels into Qt's: gray and alpha spread over the
// three colours, an opaque alpha after RGB where Qt keeps one.
template <typename Sample>
void ToQtPixels(const Sample* from, Sample* to, int32_t width, int channels, int qtChannels) {
    if (channels == qtChannels) {
        std::memcpy(to, from, static_cast<size_t>(width) * static_cast<size_t>(channels) * sizeof(Sample));
        return;
    }
    for (int32_t x = 0; x < width; ++x, from += channels, to += 4) {
        const bool gray = channels == 2;
        to[0] = from[0];
        to[1] = from[gray ? 0 : 1];
        to[2] = from[gray ? 0 : 2];
        to[3] = gray ? from[1] : std::numeric_limits<Sample>::max();
    }
}

// Back: one row of Qt's pixels in the channels saved.
template <typename Sample>
void FromQtPixels(const Sample* from, Sample* to, int32_t width, int qtChannels, int channels) {
    if (channels == qtChannels) {
        std::memcpy(to, from, static_cast<size_t>(width) * static_cast<size_t>(channels) * sizeof(Sample));
        return;
    }
    for (int32_t x = 0; x < width; ++x, from += qtChannels, to += channels) {
        to[0] = from[0];
        if (channels >= 3) {
            to[1] = from[1];
            to[2] = from[2];
        }
        if (channels % 2 == 0) to[channels - 1] = from[3];
    }
}

// The picture's rows into a QImage made once its shape is known; 12-bit
// words as 16-bit samples.
class QImageSink final : public host::RowSink {
public:
    Outcome Begin(const host::PictureShape& shape) override {
        image_ = QImage(shape.width, shape.height, FormatFor(shape.channels, shape.sampleBytes == 2));
        if (image_.isNull())
            return Fail({}, "there is no memory for a " + std::to_string(shape.width) + " x " +
                                std::to_string(shape.height) + " picture");
        shape_ = shape;
        if (shape.sampleBytes == 2) sixteen_.resize(static_cast<size_t>(shape.width) * static_cast<size_t>(shape.channels));
        return {};
    }

    Outcome Rows(int32_t top, int32_t count, const uint8_t* rows, size_t stride) override {
        const int qtChannels = QtChannels(image_, shape_.sampleBytes);
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t* from = rows + static_cast<size_t>(i) * stride;
            uchar* to = image_.scanLine(top + i);
            if (shape_.sampleBytes == 1) {
                ToQtPixels(from, to, shape_.width, shape_.channels, qtChannels);
                continue;
            }
            client::MapSamples(client::Samples::words, client::Samples::sixteen, from,
                               reinterpret_cast<uint8_t*>(sixteen_.data()), sixteen_.size());
            ToQtPixels(sixteen_.data(), reinterpret_cast<uint16_t*>(to), shape_.width, shape_.channels, qtChannels);
        }
        return {};
    }

    QImage& image() { return image_; }

private:
    QImage image_;
    host::PictureShape shape_;
    std::vector<uint16_t> sixteen_;  // a row mapped, before Qt's layout
};

// The channels a picture is saved with: gray where every pixel is, alpha
// where the image has a channel for it.
int32_t ChannelsSaved(bool gray, bool alpha) { return gray ? (alpha ? 2 : 1) : (alpha ? 4 : 3); }

// Every pixel of an RGBA64 image gray in all 16 bits.
bool AllGraySixteen(const QImage& rgba64) {
    for (int y = 0; y < rgba64.height(); ++y) {
        const auto* pixel = reinterpret_cast<const uint16_t*>(rgba64.constScanLine(y));
        for (int x = 0; x < rgba64.width(); ++x, pixel += 4)
            if (pixel[0] != pixel[1] || pixel[0] != pixel[2]) return false;
    }
    return true;
}

// A QImage in a layout of the channels it is saved with, row by row: 8-bit
// samples, or 16-bit ones given as 12-bit words.
class QImageSource final : public host::RowSource {
public:
    QImageSource(const QImage& image, bool sixteen) : sampleBytes_(sixteen ? 2 : 1) {
        const bool alpha = image.hasAlphaChannel();
        if (!sixteen) {
            // Gray where every pixel is, as Qt itself tells it.
            const bool gray = image.allGray();
            channels_ = ChannelsSaved(gray, alpha);
            image_ = image.convertToFormat(channels_ == 1 ? QImage::Format_Grayscale8
                                           : alpha       ? QImage::Format_RGBA8888
                                                         : QImage::Format_RGB888);
            return;
        }
        // Qt's RGBA64 is not premultiplied: the colours as shown.
        image_ = image.format() == QImage::Format_Grayscale16 ? image : image.convertToFormat(QImage::Format_RGBA64);
        if (image_.isNull()) return;
        const bool gray = image_.format() == QImage::Format_Grayscale16 || AllGraySixteen(image_);
        channels_ = ChannelsSaved(gray, alpha);
        sixteen_.resize(static_cast<size_t>(image_.width()) * static_cast<size_t>(channels_));
    }
    bool ok() const { return !image_.isNull(); }
    host::PictureShape shape() const override {
        return {image_.width(), image_.height(), channels_, sampleBytes_};
    }

    Outcome Rows(int32_t top, int32_t count, uint8_t* rows, size_t stride) override {
        const int qtChannels = QtChannels(image_, sampleBytes_);
        for (int32_t i = 0; i < count; ++i) {
            const uchar* from = image_.constScanLine(top + i);
            uint8_t* to = rows + static_cast<size_t>(i) * stride;
            if (sampleBytes_ == 1) {
                FromQtPixels(from, to, image_.width(), qtChannels, channels_);
                continue;
            }
            FromQtPixels(reinterpret_cast<const uint16_t*>(from), sixteen_.data(), image_.width(), qtChannels, channels_);
            client::MapSamples(client::Samples::sixteen, client::Samples::words,
                               reinterpret_cast<const uint8_t*>(sixteen_.data()), to, sixteen_.size());
        }
        return {};
    }

private:
    QImage image_;
    int32_t channels_ = 0;
    int32_t sampleBytes_;
    std::vector<uint16_t> sixteen_;  // a row in the channels saved, before the mapping back
};

class PixarHandler final : public QImageIOHandler {
public:
    bool canRead() const override {
        if (device() == nullptr || !StartsLikePixar(device()->peek(4))) return false;
        setFormat("pxr");
        return true;
    }

    // The size and the image's format the header gives, before anything is
    // decoded (QImageReader::size, QImageReader::imageFormat).
    bool supportsOption(ImageOption option) const override { return option == Size || option == ImageFormat; }
    QVariant option(ImageOption option) const override {
        if (!supportsOption(option) || device() == nullptr) return {};
        const QByteArray head = device()->peek(pixarHeaderWordsEnd);
        if (head.size() < static_cast<int>(pixarHeaderWordsEnd) || !StartsLikePixar(head)) return {};
        const PixarHeaderWords words = PixarGetHeader(reinterpret_cast<const uint8_t*>(head.constData()));
        if (option == Size) return QSize(words.width, words.height);
        const int channels = std::popcount(static_cast<unsigned>(words.channelMask & channelMaskBits));
        if (channels == 0) return {};
        const bool sixteen = (words.storage & storageWideSamples) != 0 && Plugins().hasDeep();
        return static_cast<int>(FormatFor(channels, sixteen));
    }

    bool read(QImage* image) override {
        try {
            MemoryFile file;
            const QByteArray bytes = device()->readAll();
            file.bytes.assign(bytes.constData(), bytes.constData() + bytes.size());
            const host::Document document{{}, &file};
            const bool twelveBit = client::ReadStoredHeader(document).twelveBit();
            const host::PluginLibrary* plugin = nullptr;
            Outcome noDeep;
            if (auto failure =
                    Plugins().For(twelveBit ? client::Samples::words : client::Samples::bytes, &plugin, &noDeep)) {
                Warn(*failure);
                return false;
            }
            QImageSink sink;
            const Outcome read = client::ReadPixar(*plugin, document, sink);
            if (read) {
                Warn(*read);  // the sink's own failure as it gave it
                return false;
            }
            if (noDeep) {
                static std::once_flag once;
                WarnNarrowed(once, "12-bit samples are read", *noDeep);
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
            const bool sixteen = IsSixteen(image.format());
            const host::PluginLibrary* plugin = nullptr;
            Outcome noDeep;
            if (auto failure = Plugins().For(sixteen ? client::Samples::words : client::Samples::bytes, &plugin, &noDeep)) {
                Warn(*failure);
                return false;
            }
            if (noDeep) {
                static std::once_flag once;
                WarnNarrowed(once, "16-bit images are saved", *noDeep);
            }
            QImageSource source(image, sixteen && !noDeep);
            if (!source.ok()) {
                Warn(Fail({}, "there is no memory for the picture"));
                return false;
            }
            if (auto tooLarge = client::CheckPixarFits(source.shape(), {})) {
                Warn(*tooLarge);
                return false;
            }
            MemoryFile file;
            if (auto failure = client::SavePixar(*plugin, source, host::Document{{}, &file}, {})) {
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
