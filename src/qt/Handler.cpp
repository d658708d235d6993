// Reading and writing for Qt (Handler.h): QImage, QImageReader and
// QImageWriter open and save Pixar files on our host. A file on disk is
// read through its own descriptor; another device's bytes are gathered in
// memory first, since the tile table sends the reader back and forth in the
// file. The plug-in's pieces go straight into the QImage's rows, or are
// averaged down into a smaller one as they arrive where a scaled size is
// asked for (thumbnails), so that neither the picture nor a tile row of it
// is held beside the image. 8-bit gray pictures become Grayscale8, gray
// with alpha and RGBA RGBA8888, RGB RGB888; 12-bit ones, read through the
// deep build beside the plug-in, keep their depth in Grayscale16, RGBA64
// and RGBX64, by the 16-bit integer mapping. Saving writes what the plug-in
// writes: one tile of plain samples, gray where every pixel is gray, with
// alpha where the image has it; 8-bit ones, or 12-bit ones through the deep
// build for an image of 16 bits a sample. Without the deep build both
// narrow to 8 bits, said once.
#include <QtGui/QImage>
#include <QtGui/QImageIOHandler>
#include <QtCore/QByteArray>
#include <QtCore/QFileDevice>
#include <QtCore/QIODevice>
#include <QtCore/QSize>
#include <QtCore/QVariant>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "Handler.h"
#include "PixarFormat.h"
#include "PixarIo.h"
#include "Plugins.h"
#include "SampleDepth.h"
#include "ScaledSink.h"
#include "pxr/DocumentLocator.h"
#include "pxr/host/Host.h"
#include "pxr/host/PagesAhead.h"

namespace pxr::qt {
namespace {

// Qt's own warnings name no file; pxr's words say what was wrong.
void Warn(const Failure& failure) {
    qWarning("pxr: %s", FailureText(failure).c_str());
}

client::Plugins& Plugins() { return HandlerPlugins(); }

// What a missing deep build narrowed (noDeep says why), the first time it
// does each.
void WarnNarrowed(std::once_flag& once, const char* what, const Failure& noDeep) {
    std::call_once(once, [what, &noDeep] {
        qWarning("pxr: %s narrowed to 8 bits: %s", what, FailureText(noDeep).c_str());
    });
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
        if (from != to) std::memcpy(to, from, static_cast<size_t>(width) * static_cast<size_t>(channels) * sizeof(Sample));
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

// The picture into a QImage made once its shape is known, each piece the
// plug-in hands over written in its place in the image's rows: the image is
// all that is held. 16-bit samples are stored words, mapped to 16-bit
// integers here, or (behind a ScaledSink) mapped already.
class QImageSink final : public host::RowSink {
public:
    explicit QImageSink(client::Samples sixteenBits) : sixteenBits_(sixteenBits) {}

    Outcome Begin(const host::PictureShape& shape) override {
        image_ = QImage(shape.width, shape.height, FormatFor(shape.channels, shape.sampleBytes == 2));
        if (image_.isNull())
            return Fail({}, "there is no memory for a " + std::to_string(shape.width) + " x " +
                                std::to_string(shape.height) + " picture");
        // Large pages, where the system has them, before the first touch:
        // a few hundred page faults for a large picture instead of tens of
        // thousands.
        host::AdviseLargePages(image_.bits(), static_cast<size_t>(image_.sizeInBytes()));
        // Its fresh pages cleared on a thread beside the read.
        pagesAhead_.Start(image_.bits(), static_cast<size_t>(image_.sizeInBytes()));
        shape_ = shape;
        qtChannels_ = QtChannels(image_, shape.sampleBytes);
        return {};
    }

    bool TakesPieces() const override { return true; }

    Outcome Pieces(const Piece& piece) override {
        const size_t qtPixelBytes = static_cast<size_t>(qtChannels_) * static_cast<size_t>(shape_.sampleBytes);
        const size_t samples = static_cast<size_t>(piece.columns) * static_cast<size_t>(shape_.channels);
        pagesAhead_.Filled(static_cast<size_t>(piece.top + piece.rows) * static_cast<size_t>(image_.bytesPerLine()));
        for (int32_t r = 0; r < piece.rows; ++r) {
            const uint8_t* from = piece.pixels + static_cast<size_t>(r) * piece.stride;
            uchar* to = image_.scanLine(piece.top + r) + static_cast<size_t>(piece.left) * qtPixelBytes;
            if (shape_.sampleBytes == 1) {
                ToQtPixels(from, to, piece.columns, shape_.channels, qtChannels_);
                continue;
            }
            if (sixteenBits_ == client::Samples::words && shape_.channels == 3) {
                client::WordsToSixteenRgbx(reinterpret_cast<const uint16_t*>(from), reinterpret_cast<uint16_t*>(to),
                                          static_cast<size_t>(piece.columns));
                continue;
            }
            if (sixteenBits_ == client::Samples::words) {
                // Mapped where Qt keeps the same channels, else on the way.
                auto* mapped = reinterpret_cast<uint8_t*>(to);
                if (shape_.channels != qtChannels_) {
                    if (mapped_.size() < samples) mapped_.resize(samples);
                    mapped = reinterpret_cast<uint8_t*>(mapped_.data());
                }
                client::MapSamples(client::Samples::words, client::Samples::sixteen, from, mapped, samples);
                from = mapped;
            }
            ToQtPixels(reinterpret_cast<const uint16_t*>(from), reinterpret_cast<uint16_t*>(to), piece.columns,
                       shape_.channels, qtChannels_);
        }
        return {};
    }

    Outcome Rows(int32_t top, int32_t count, const uint8_t* rows, size_t stride) override {
        return Pieces({top, 0, count, shape_.width, rows, stride, top + count});
    }

    // The image, once the read is complete.
    QImage& image() {
        pagesAhead_.Stop();
        return image_;
    }

private:
    client::Samples sixteenBits_;
    QImage image_;
    host::PagesAhead pagesAhead_;  // stopped before image_ lets its memory go
    host::PictureShape shape_;
    int qtChannels_ = 0;
    std::vector<uint16_t> mapped_;  // a row mapped, before Qt's layout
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

// A file on disk that starts where the device stands: read through its own
// descriptor, where the plug-in's reads go straight to the file.
bool HeldFile(QIODevice* device, host::Document* document) {
    const auto* file = qobject_cast<const QFileDevice*>(device);
    if (file == nullptr || file->isSequential() || file->pos() != 0 || file->handle() < 0) return false;
    document->openFile = file->handle();
    return true;
}

// Any other device's bytes, read in pieces into memory (the tile table
// sends the reader back and forth in the file); false when the device fails.
bool Gather(QIODevice* device, MemoryFile* file) {
    if (!device->isSequential()) {
        const qint64 total = std::max<qint64>(device->size() - device->pos(), 0);
        file->bytes.resize(static_cast<size_t>(total));
        qint64 got = 0;
        while (got < total) {
            const qint64 n = device->read(reinterpret_cast<char*>(file->bytes.data() + got), total - got);
            if (n < 0) return false;
            if (n == 0) break;
            got += n;
        }
        file->bytes.resize(static_cast<size_t>(got));
        return true;
    }
    constexpr qint64 kPiece = qint64{1} << 20;
    for (;;) {
        const size_t held = file->bytes.size();
        file->bytes.resize(held + kPiece);
        const qint64 n = device->read(reinterpret_cast<char*>(file->bytes.data() + held), kPiece);
        file->bytes.resize(held + static_cast<size_t>(std::max<qint64>(n, 0)));
        if (n <= 0) return n == 0;
    }
}

class PixarHandler final : public QImageIOHandler {
public:
    bool canRead() const override {
        if (device() == nullptr || !StartsLikePixar(device()->peek(4))) return false;
        setFormat("pxr");
        return true;
    }

    // The size and the image's format the header gives, before anything is
    // decoded (QImageReader::size, QImageReader::imageFormat); a smaller
    // size to read the picture at (QImageReader::setScaledSize), averaged
    // down as the plug-in hands its pieces over.
    bool supportsOption(ImageOption option) const override {
        return option == Size || option == ImageFormat || option == ScaledSize;
    }
    void setOption(ImageOption option, const QVariant& value) override {
        if (option == ScaledSize) scaledSize_ = value.toSize();
    }
    QVariant option(ImageOption option) const override {
        if (option == ScaledSize) return scaledSize_;
        if (!supportsOption(option) || device() == nullptr) return {};
        const QByteArray head = device()->peek(pixarHeaderWordsEnd);
        if (head.size() < static_cast<int>(pixarHeaderWordsEnd) || !StartsLikePixar(head)) return {};
        client::StoredHeader header;
        header.complete = true;
        header.words = PixarGetHeader(reinterpret_cast<const uint8_t*>(head.constData()));
        const PixarHeaderWords& words = header.words;
        if (option == Size) return QSize(words.width, words.height);
        const int channels = std::popcount(static_cast<unsigned>(words.channelMask & channelMaskBits));
        if (channels == 0) return {};
        // The format read() gives: 16-bit only where it asks for 12-bit words.
        const bool sixteen = header.twelveBit() && Plugins().hasDeep();
        return static_cast<int>(FormatFor(channels, sixteen));
    }

    bool read(QImage* image) override {
        try {
            MemoryFile gathered;
            host::Document document;
            if (!HeldFile(device(), &document)) {
                if (!Gather(device(), &gathered)) {
                    Warn(Fail({}, "the device could not be read: " + device()->errorString().toStdString()));
                    return false;
                }
                document.memory = &gathered;
            }
            const host::PluginLibrary* plugin = nullptr;
            Outcome noDeep;
            if (auto failure = Plugins().For(client::SamplesToRead(document), &plugin, &noDeep)) {
                Warn(*failure);
                return false;
            }
            // Behind the scaling, 16-bit samples arrive mapped already.
            const bool scaling = !scaledSize_.isEmpty();
            QImageSink picture(scaling ? client::Samples::sixteen : client::Samples::words);
            client::ScaledSink scaled(picture, [this](const host::PictureShape&, int32_t* width, int32_t* height) {
                *width = scaledSize_.width();
                *height = scaledSize_.height();
                return Outcome();
            });
            const Outcome read = client::ReadPixar(*plugin, document, scaling ? static_cast<host::RowSink&>(scaled) : picture);
            if (read) {
                Warn(*read);  // the sink's own failure as it gave it
                return false;
            }
            if (noDeep) {
                static std::once_flag once;
                WarnNarrowed(once, "12-bit samples are read", *noDeep);
            }
            *image = std::move(picture.image());
            // Larger than the picture: Qt's own smooth scaling, in the
            // format the header told.
            if (scaling && image->size() != scaledSize_)
                *image = image->scaled(scaledSize_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(image->format());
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

private:
    QSize scaledSize_;
};

}  // namespace

bool StartsLikePixar(const QByteArray& head) {
    return head.size() >= 4 && PixarGet32(reinterpret_cast<const uint8_t*>(head.constData())) == pixarMagic;
}

QImageIOHandler* NewHandler(QIODevice* device, const QByteArray& format) {
    auto* handler = new PixarHandler;
    handler->setDevice(device);
    handler->setFormat(format.isEmpty() ? QByteArray("pxr") : format);
    return handler;
}

}  // namespace pxr::qt
