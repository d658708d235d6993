// The Qt plug-in's reader as QImageReader drives it, with the build tree's
// plug-in and its deep build. The input is a
// Pixar file followed by five bytes that say how (the last byte first):
// whether a scaled size is asked for, and which.
//
// The handler answers the header's questions without decoding, and a read
// either gives an image of the size and format the header and the scaled
// size say, or fails with a warning in pxr's words, never a crash. Pictures
// too large to hold are only read at a small size.
#include <fuzzer/FuzzedDataProvider.h>

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtGui/QImage>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "Handler.h"
#include "PixarFormat.h"

namespace pxr::qt {

// The build tree's plug-in and its deep build.
client::Plugins& HandlerPlugins() {
    static client::Plugins plugins(PXR_FUZZ_PLUGIN);
    return plugins;
}

}  // namespace pxr::qt

namespace {

constexpr int64_t kWholePixels = int64_t{1} << 22;   // read at the picture's size up to this
constexpr int64_t kScaledPixels = int64_t{1} << 23;  // averaged down up to this

// Warnings are the reads' way to fail; each must say something.
void KeepQuiet(QtMsgType, const QMessageLogContext&, const QString& message) {
    PXR_FUZZ_REQUIRE(message.startsWith(QStringLiteral("pxr: ")) && message.size() > 5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QtMessageHandler previous = qInstallMessageHandler(KeepQuiet);
    (void)previous;
    FuzzedDataProvider fuzz(data, size);
    const bool scaling = fuzz.ConsumeBool();
    const int scaledWidth = 1 + fuzz.ConsumeIntegral<uint16_t>() % 300;
    const int scaledHeight = 1 + fuzz.ConsumeIntegral<uint16_t>() % 300;
    const std::string rest = fuzz.ConsumeRemainingBytesAsString();
    QByteArray bytes(rest.data(), static_cast<int>(rest.size()));

    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    const std::unique_ptr<QImageIOHandler> handler(pxr::qt::NewHandler(&device, {}));
    const bool pixar = handler->canRead();
    PXR_FUZZ_REQUIRE(pixar == pxr::qt::StartsLikePixar(bytes));
    if (!pixar) return 0;
    PXR_FUZZ_REQUIRE(handler->supportsOption(QImageIOHandler::ScaledSize));
    const QVariant claimed = handler->option(QImageIOHandler::Size);
    const QVariant format = handler->option(QImageIOHandler::ImageFormat);
    PXR_FUZZ_REQUIRE(device.pos() == 0);  // told from the header alone

    int64_t pixels = 0;
    if (claimed.isValid()) pixels = int64_t{claimed.toSize().width()} * claimed.toSize().height();
    if (!claimed.isValid() || pixels > (scaling ? kScaledPixels : kWholePixels)) return 0;
    const QSize picture = claimed.toSize();
    const QSize scaled(scaledWidth, scaledHeight);
    // Larger than the picture, Qt's own scaling makes it: only where small.
    if (scaling && (scaled.width() > picture.width() || scaled.height() > picture.height()) && pixels > kWholePixels)
        return 0;
    if (scaling) handler->setOption(QImageIOHandler::ScaledSize, scaled);
    QImage image;
    if (!handler->read(&image)) return 0;
    PXR_FUZZ_REQUIRE(!image.isNull());
    PXR_FUZZ_REQUIRE(image.size() == (scaling ? scaled : picture));
    PXR_FUZZ_REQUIRE(format.isValid() && image.format() == static_cast<QImage::Format>(format.toInt()));
    return 0;
}
