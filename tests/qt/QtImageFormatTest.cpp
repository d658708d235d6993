// The Qt image-format plug-in through Qt's own QImage, QImageReader and
// QImageWriter, found on the build tree's plug-in path: every readable file
// of the shared table gives the picture a reader must deliver, written back
// it gives the bytes the plug-in itself writes for that picture, and every
// malformed one is refused with the plug-in's words.
#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>

#include <cstring>
#include <string>
#include <vector>

#include "FileCases.h"
#include "PixarEncoder.h"
#include "PixarIo.h"
#include "TempDir.h"
#include "pxr/DocumentLocator.h"
#include "pxr/host/Host.h"

namespace pxr {
namespace {

using testkit::Bytes;

QByteArray AsQt(const Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

// The image's pixels as 8-bit interleaved rows of the given channels.
Bytes PixelsOf(const QImage& image, int channels) {
    Bytes rows;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (channels <= 2) {
                rows.push_back(static_cast<uint8_t>(c.red()));
            } else {
                rows.push_back(static_cast<uint8_t>(c.red()));
                rows.push_back(static_cast<uint8_t>(c.green()));
                rows.push_back(static_cast<uint8_t>(c.blue()));
            }
            if (channels % 2 == 0) rows.push_back(static_cast<uint8_t>(c.alpha()));
        }
    }
    return rows;
}

// What the plug-in writes for a picture, through our host directly.
Bytes WrittenForm(const Bytes& pixels, const host::PictureShape& shape) {
    std::string why;
    const auto plugin = host::PluginLibrary::Open(PXR_TEST_PLUGIN, &why);
    EXPECT_TRUE(plugin) << why;
    if (!plugin) return {};
    host::PixelSource source(pixels.data(), shape);
    MemoryFile file;
    const Outcome failure = client::SavePixar(*plugin, source, host::Document{{}, &file}, {});
    EXPECT_FALSE(failure) << FailureText(*failure);
    return file.bytes;
}

// Qt's warnings, kept for the test to look at.
std::vector<std::string>* warnings = nullptr;
void KeepWarning(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (warnings != nullptr) warnings->push_back(message.toStdString());
}

TEST(QtImageFormat, QtKnowsTheFormatAndItsMimeType) {
    EXPECT_TRUE(QImageReader::supportedImageFormats().contains("pxr"));
    EXPECT_TRUE(QImageWriter::supportedImageFormats().contains("pxr"));
    EXPECT_TRUE(QImageReader::supportedMimeTypes().contains("image/x-pixar"));
    EXPECT_TRUE(QImageWriter::supportedMimeTypes().contains("image/x-pixar"));
}

TEST(QtImageFormat, EveryReadableFileReadsAndWritesBackAsThePluginWrites) {
    testkit::TempDir dir("pxr-qt");
    for (const testkit::FileCase& c : testkit::ReadableFileCases()) {
        SCOPED_TRACE(c.name);
        const testkit::MadeFile made = c.make();
        const Bytes expected = testkit::ReferenceDecode(made.picture);
        const int channels = made.picture.planes;

        // By name, as QImage("a.pxr") does.
        const QString path = QString::fromStdString((dir.path() / (c.name + ".pxr")).string());
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(AsQt(made.bytes));
        }
        const QImage image(path);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), made.picture.width);
        EXPECT_EQ(image.height(), made.picture.height);
        EXPECT_EQ(image.hasAlphaChannel(), channels % 2 == 0);
        EXPECT_EQ(PixelsOf(image, channels), expected);

        // By content alone, from a device with no name and no format given.
        QByteArray bytes = AsQt(made.bytes);
        QBuffer unnamed(&bytes);
        QImageReader reader(&unnamed);
        EXPECT_EQ(reader.format(), QByteArray("pxr"));
        EXPECT_EQ(reader.size(), QSize(made.picture.width, made.picture.height));
        const QImage again = reader.read();
        ASSERT_FALSE(again.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(PixelsOf(again, channels), expected);

        // Saved by Qt: the plug-in's own written form of the picture.
        QByteArray saved;
        QBuffer out(&saved);
        out.open(QIODevice::WriteOnly);
        QImageWriter writer(&out, "pxr");
        ASSERT_TRUE(writer.write(image)) << writer.errorString().toStdString();
        EXPECT_EQ(saved, AsQt(WrittenForm(expected, {made.picture.width, made.picture.height, channels})));
    }
}

TEST(QtImageFormat, EveryMalformedFileIsRefusedWithThePluginsReason) {
    std::vector<std::string> seen;
    warnings = &seen;
    const QtMessageHandler previous = qInstallMessageHandler(KeepWarning);
    for (const testkit::FileCase& c : testkit::MalformedFileCases()) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = AsQt(c.make().bytes);
        QBuffer device(&bytes);
        seen.clear();
        QImageReader reader(&device, "pxr");
        EXPECT_TRUE(reader.read().isNull());
        const std::string reason = "(error " + std::to_string(c.code) + ")";
        bool named = false;
        for (const std::string& line : seen) named = named || line.find(reason) != std::string::npos;
        EXPECT_TRUE(named) << (seen.empty() ? std::string("no warning") : seen.front());
    }
    qInstallMessageHandler(previous);
    warnings = nullptr;
}

TEST(QtImageFormat, APictureNoPixarFileHoldsIsRefusedBeforeAnythingIsWritten) {
    std::vector<std::string> seen;
    warnings = &seen;
    const QtMessageHandler previous = qInstallMessageHandler(KeepWarning);
    QImage wide(pictureSideMax + 1, 1, QImage::Format_RGB888);
    wide.fill(Qt::red);
    QByteArray saved;
    QBuffer out(&saved);
    out.open(QIODevice::WriteOnly);
    EXPECT_FALSE(QImageWriter(&out, "pxr").write(wide));
    qInstallMessageHandler(previous);
    warnings = nullptr;
    EXPECT_TRUE(saved.isEmpty());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find(host::PictureSizeRefusal(pictureSideMax + 1, 1)), std::string::npos) << seen[0];
}

// Images of Qt's other formats are saved as the picture they show: gray
// where every pixel is gray, with alpha where the format has it.
TEST(QtImageFormat, OtherFormatsAreSavedAsThePictureTheyShow) {
    struct Case {
        const char* name;
        QImage::Format format;
        bool gray;
        int channels;
    };
    const Case cases[] = {
        {"RGB32 colour", QImage::Format_RGB32, false, 3},
        {"ARGB32 colour", QImage::Format_ARGB32, false, 4},
        {"premultiplied ARGB32", QImage::Format_ARGB32_Premultiplied, false, 4},
        {"RGB32 gray", QImage::Format_RGB32, true, 1},
        {"ARGB32 gray", QImage::Format_ARGB32, true, 2},
        {"mono", QImage::Format_Mono, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image(5, 3, c.format);
        if (c.format == QImage::Format_Mono) {
            image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 5; ++x) image.setPixel(x, y, (x + y) % 2);
        } else {
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 5; ++x) {
                    const int v = 40 * x + 10 * y;
                    const int alpha = image.hasAlphaChannel() ? 255 - 50 * x : 255;
                    image.setPixelColor(x, y, c.gray ? QColor(v, v, v, alpha) : QColor(v, 255 - v, 7 * y, alpha));
                }
        }
        QByteArray saved;
        QBuffer out(&saved);
        out.open(QIODevice::WriteOnly);
        ASSERT_TRUE(QImageWriter(&out, "pxr").write(image));
        // Qt's own unpremultiplied colours, in the channels written.
        const QImage shown = image.convertToFormat(QImage::Format_ARGB32);
        const Bytes pixels = PixelsOf(shown, c.channels);
        EXPECT_EQ(saved, AsQt(WrittenForm(pixels, {5, 3, c.channels})));
        const QImage back = QImage::fromData(saved, "pxr");
        EXPECT_EQ(PixelsOf(back, c.channels), pixels);
    }
}

}  // namespace
}  // namespace pxr

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Images need no display: an application without a platform's windows,
    // as a thumbnailer is, so that the leak checker sees the plug-in's
    // allocations and not the platform's.
    const QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
