// The Qt image-format plug-in through Qt's own QImage, QImageReader and
// QImageWriter, found on the build tree's plug-in path: every readable file
// of the shared table gives the picture a reader must deliver (a 12-bit one
// in 16 bits a sample), written back it gives the bytes the plug-in itself
// writes for that picture, and every malformed one is refused with the
// plug-in's words. Run once more with a plug-in that has no deep build
// beside it (qt.imageformat.without-deep): 12-bit files and 16-bit images
// narrow to 8 bits, said once.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FileCases.h"
#include "PixarEncoder.h"
#include "PixarIo.h"
#include "PluginPath.h"
#include "SampleDepth.h"
#include "Sanitizers.h"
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

// The image's pixels as 16-bit interleaved samples of the given channels,
// as Qt shows them (unpremultiplied).
std::vector<uint16_t> SixteenPixelsOf(const QImage& image, int channels) {
    std::vector<uint16_t> samples;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgba64 c = image.pixelColor(x, y).rgba64();
            samples.push_back(c.red());
            if (channels >= 3) {
                samples.push_back(c.green());
                samples.push_back(c.blue());
            }
            if (channels % 2 == 0) samples.push_back(c.alpha());
        }
    }
    return samples;
}

// The format a picture of those channels is read into.
QImage::Format ReadFormat(int channels, bool sixteen) {
    if (channels == 1) return sixteen ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8;
    if (channels == 3) return sixteen ? QImage::Format_RGBX64 : QImage::Format_RGB888;
    return sixteen ? QImage::Format_RGBA64 : QImage::Format_RGBA8888;
}

Bytes AsBytes(const std::vector<uint16_t>& words) {
    Bytes bytes(words.size() * 2);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

// What the plug-in writes for a picture (of 16-bit words: the deep build),
// through our host directly.
Bytes WrittenForm(const Bytes& pixels, const host::PictureShape& shape) {
    std::string why;
    const auto plugin = host::PluginLibrary::Open(shape.sampleBytes == 2 ? PXR_TEST_DEEP_PLUGIN : PXR_TEST_PLUGIN, &why);
    EXPECT_TRUE(plugin) << why;
    if (!plugin) return {};
    host::PixelSource source(pixels.data(), shape);
    MemoryFile file;
    const Outcome failure = client::SavePixar(*plugin, source, host::Document{{}, &file}, {});
    EXPECT_FALSE(failure) << FailureText(*failure);
    return file.bytes;
}

#ifndef PXR_UNDER_ASAN
// The bytes of address space this process has mapped (VmSize).
int64_t AddressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::stoll(line.substr(7)) * 1024;
    return 0;
}
#endif

// Qt's warnings, kept for the test to look at.
std::vector<std::string>* warnings = nullptr;
void KeepWarning(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (warnings != nullptr) warnings->push_back(message.toStdString());
}

// A 12-bit picture's stored words as 16-bit samples.
std::vector<uint16_t> SixteenOf(const testkit::Picture& picture) {
    std::vector<uint16_t> sixteen;
    for (uint16_t word : picture.samples) sixteen.push_back(client::WordToSixteen(word));
    return sixteen;
}
std::vector<uint16_t> WordsBack(const std::vector<uint16_t>& sixteen) {
    std::vector<uint16_t> words;
    for (uint16_t sample : sixteen) words.push_back(client::SixteenToWord(sample));
    return words;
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
        const std::vector<uint16_t> expectedSixteen = SixteenOf(made.picture);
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
        EXPECT_EQ(image.format(), ReadFormat(channels, made.picture.wide));
        if (made.picture.wide)
            EXPECT_EQ(SixteenPixelsOf(image, channels), expectedSixteen);
        else
            EXPECT_EQ(PixelsOf(image, channels), expected);

        // By content alone, from a device with no name and no format given.
        QByteArray bytes = AsQt(made.bytes);
        QBuffer unnamed(&bytes);
        QImageReader reader(&unnamed);
        EXPECT_EQ(reader.format(), QByteArray("pxr"));
        EXPECT_EQ(reader.size(), QSize(made.picture.width, made.picture.height));
        EXPECT_EQ(reader.imageFormat(), image.format());
        const QImage again = reader.read();
        ASSERT_FALSE(again.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(again.format(), image.format());
        EXPECT_EQ(again, image);

        // Saved by Qt: the plug-in's own written form of the picture, a
        // 12-bit one as the words that map to its 16-bit samples.
        QByteArray saved;
        QBuffer out(&saved);
        out.open(QIODevice::WriteOnly);
        QImageWriter writer(&out, "pxr");
        ASSERT_TRUE(writer.write(image)) << writer.errorString().toStdString();
        const host::PictureShape shape{made.picture.width, made.picture.height, channels, made.picture.wide ? 2 : 1};
        EXPECT_EQ(saved, AsQt(WrittenForm(made.picture.wide ? AsBytes(WordsBack(expectedSixteen)) : expected, shape)));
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
// An image of a Qt format to save, and the channels it is saved with.
struct FormatCase {
    const char* name;
    QImage::Format format;
    bool gray;
    int channels;
};

QByteArray Saved(const QImage& image) {
    QByteArray saved;
    QBuffer out(&saved);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "pxr");
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return saved;
}

TEST(QtImageFormat, OtherFormatsAreSavedAsThePictureTheyShow) {
    const FormatCase cases[] = {
        {"RGB32 colour", QImage::Format_RGB32, false, 3},
        {"ARGB32 colour", QImage::Format_ARGB32, false, 4},
        {"premultiplied ARGB32", QImage::Format_ARGB32_Premultiplied, false, 4},
        {"RGB32 gray", QImage::Format_RGB32, true, 1},
        {"ARGB32 gray", QImage::Format_ARGB32, true, 2},
        {"mono", QImage::Format_Mono, true, 1},
    };
    for (const FormatCase& c : cases) {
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
        const QByteArray saved = Saved(image);
        // Qt's own unpremultiplied colours, in the channels written.
        const QImage shown = image.convertToFormat(QImage::Format_ARGB32);
        const Bytes pixels = PixelsOf(shown, c.channels);
        EXPECT_EQ(saved, AsQt(WrittenForm(pixels, {5, 3, c.channels})));
        const QImage back = QImage::fromData(saved, "pxr");
        EXPECT_EQ(PixelsOf(back, c.channels), pixels);
    }
}

// Images of Qt's 16-bit formats, filled with samples over the whole range
// (the low bits a 12-bit file drops included).
const FormatCase sixteenCases[] = {
    {"Grayscale16", QImage::Format_Grayscale16, true, 1},
    {"RGBX64 colour", QImage::Format_RGBX64, false, 3},
    {"RGBX64 gray", QImage::Format_RGBX64, true, 1},
    {"RGBA64 colour", QImage::Format_RGBA64, false, 4},
    {"RGBA64 gray", QImage::Format_RGBA64, true, 2},
    {"premultiplied RGBA64", QImage::Format_RGBA64_Premultiplied, false, 4},
};
constexpr int sixteenWidth = 7;
constexpr int sixteenHeight = 5;

QImage SixteenImage(const FormatCase& c) {
    QImage image(sixteenWidth, sixteenHeight, c.format);
    for (int y = 0; y < sixteenHeight; ++y)
        for (int x = 0; x < sixteenWidth; ++x) {
            const int i = y * sixteenWidth + x;
            const auto v = static_cast<uint16_t>(i == 0 ? 0 : i == 1 ? 65535 : (i * 40503u + 17u) & 0xFFFF);
            const auto alpha = static_cast<uint16_t>(image.hasAlphaChannel() ? 65535 - 1931 * i : 65535);
            const QRgba64 colour = c.gray ? QRgba64::fromRgba64(v, v, v, alpha)
                                          : QRgba64::fromRgba64(v, static_cast<uint16_t>(65535 - v),
                                                                static_cast<uint16_t>(v ^ 0x5A5A), alpha);
            image.setPixelColor(x, y, QColor::fromRgba64(colour));
        }
    return image;
}

// Saved as 12-bit plain files (the deep build's own written form of the
// samples mapped back, x / 32 rounded), gray where every pixel is; read back, each sample
// is the mapping of that word: whatever survives 12 bits.
TEST(QtImageFormat, SixteenBitImagesAreSavedAsTwelveBitsAndKeepWhatTheMappingKeeps) {
    for (const FormatCase& c : sixteenCases) {
        SCOPED_TRACE(c.name);
        const QImage image = SixteenImage(c);
        const std::vector<uint16_t> shown = SixteenPixelsOf(image, c.channels);
        const QByteArray saved = Saved(image);
        EXPECT_EQ(saved, AsQt(WrittenForm(AsBytes(WordsBack(shown)), {sixteenWidth, sixteenHeight, c.channels, 2})));
        ASSERT_GE(saved.size(), static_cast<int>(pixarHeaderWordsEnd));
        EXPECT_EQ(PixarGetHeader(reinterpret_cast<const uint8_t*>(saved.constData())).storage,
                  storageWideSamples | storagePlainRows);

        const QImage back = QImage::fromData(saved, "pxr");
        EXPECT_EQ(back.format(), ReadFormat(c.channels, true));
        std::vector<uint16_t> kept;
        for (uint16_t sample : shown) kept.push_back(client::WordToSixteen(client::SixteenToWord(sample)));
        EXPECT_EQ(SixteenPixelsOf(back, c.channels), kept);
    }
}

// The picture averaged down to width x height: each target pixel the mean
// of the pixels that fall into it (column x into x * width / the picture's
// width, rows alike), colours weighted by alpha, rounded half up.
std::vector<uint16_t> BoxAverage(const std::vector<uint16_t>& samples, int32_t pictureWidth, int32_t pictureHeight,
                                 int channels, int32_t width, int32_t height) {
    const bool alpha = channels % 2 == 0;
    std::vector<uint64_t> sums(static_cast<size_t>(width) * height * channels, 0), counts(sums.size() / channels, 0);
    for (int32_t y = 0; y < pictureHeight; ++y)
        for (int32_t x = 0; x < pictureWidth; ++x) {
            const size_t target = static_cast<size_t>(y * height / pictureHeight) * width + x * width / pictureWidth;
            const uint16_t* pixel = &samples[(static_cast<size_t>(y) * pictureWidth + x) * channels];
            const uint64_t weight = alpha ? pixel[channels - 1] : 1;
            for (int c = 0; c < channels; ++c)
                sums[target * channels + c] += alpha && c == channels - 1 ? weight : pixel[c] * weight;
            ++counts[target];
        }
    std::vector<uint16_t> means(sums.size());
    for (size_t t = 0; t < counts.size(); ++t) {
        const uint64_t weight = alpha ? sums[t * channels + channels - 1] : counts[t];
        for (int c = 0; c < channels; ++c) {
            const uint64_t sum = sums[t * channels + c];
            means[t * channels + c] = static_cast<uint16_t>(
                alpha && c == channels - 1 ? (sum + counts[t] / 2) / counts[t] : weight == 0 ? 0 : (sum + weight / 2) / weight);
        }
    }
    return means;
}

// QImageReader::setScaledSize: the picture averaged down as it arrives, in
// the format it is read in (16-bit samples from the mapping of the words);
// larger than the picture, Qt's own scaling.
TEST(QtImageFormat, AScaledReadIsThePictureAveragedDown) {
    struct Case {
        const char* name;
        int32_t width, height, planes;
        bool wide;
        int32_t tileWidth, tileHeight;
        int32_t scaledWidth, scaledHeight;
    };
    const Case cases[] = {
        {"gray, one tile", 40, 30, 1, false, 0, 0, 7, 5},
        {"RGB in tiles", 61, 47, 3, false, 16, 16, 20, 47},
        {"gray+alpha, tall tiles", 37, 53, 2, false, 5, 53, 9, 13},
        {"12-bit RGBA in tiles", 45, 33, 4, true, 8, 8, 11, 4},
        {"12-bit gray, one column", 1, 70, 1, true, 0, 0, 1, 9},
        {"12-bit RGB to one pixel", 29, 31, 3, true, 7, 9, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testkit::Picture picture = testkit::MakeTestPicture(c.width, c.height, c.planes, c.wide, 11);
        testkit::EncodeOptions options;
        options.tileWidth = c.tileWidth;
        options.tileHeight = c.tileHeight;
        QByteArray bytes = AsQt(testkit::EncodePicture(picture, options).bytes);
        QBuffer device(&bytes);
        QImageReader reader(&device, "pxr");
        reader.setScaledSize(QSize(c.scaledWidth, c.scaledHeight));
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(image.size(), QSize(c.scaledWidth, c.scaledHeight));
        EXPECT_EQ(image.format(), ReadFormat(c.planes, c.wide));
        std::vector<uint16_t> samples;
        if (c.wide) {
            samples = SixteenOf(picture);
        } else {
            const Bytes narrow = testkit::ReferenceDecode(picture);
            samples.assign(narrow.begin(), narrow.end());
        }
        const std::vector<uint16_t> expected =
            BoxAverage(samples, c.width, c.height, c.planes, c.scaledWidth, c.scaledHeight);
        if (c.wide) {
            EXPECT_EQ(SixteenPixelsOf(image, c.planes), expected);
        } else {
            const Bytes pixels = PixelsOf(image, c.planes);
            EXPECT_EQ(std::vector<uint16_t>(pixels.begin(), pixels.end()), expected);
        }
    }
    const testkit::Picture picture = testkit::MakeTestPicture(10, 8, 3, false, 3);
    QByteArray bytes = AsQt(testkit::EncodePicture(picture).bytes);
    QBuffer device(&bytes);
    QImageReader reader(&device, "pxr");
    reader.setScaledSize(QSize(25, 4));
    const QImage larger = reader.read();
    EXPECT_EQ(larger.size(), QSize(25, 4));
    EXPECT_EQ(larger.format(), QImage::Format_RGB888);
}

// A picture in one-column tiles as tall as the picture, whose one tile row
// (192 MiB) is all of it: read at a thumbnail's size within an address
// space that could not hold that (where no sanitizer reserves its own).
TEST(QtImageFormat, AScaledReadOfTallNarrowTilesHoldsNeitherThePictureNorATileRow) {
    constexpr int32_t side = 8192, size = 64;
    QByteArray bytes = AsQt(testkit::ColumnTilesFile(side, 3));
    QBuffer device(&bytes);
    QImageReader reader(&device, "pxr");
    reader.setScaledSize(QSize(size, size));
#ifndef PXR_UNDER_ASAN
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
    rlimit bounded = before;
    bounded.rlim_cur = static_cast<rlim_t>(AddressSpaceInUse() + (int64_t{128} << 20));
    ASSERT_EQ(setrlimit(RLIMIT_AS, &bounded), 0);
#endif
    const QImage image = reader.read();
#ifndef PXR_UNDER_ASAN
    setrlimit(RLIMIT_AS, &before);
#endif
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    ASSERT_EQ(image.size(), QSize(size, size));
    // Each row's samples y * 255 / (side - 1) - 64 c, averaged over the rows
    // that fall into each target row.
    for (int32_t ty = 0; ty < size; ++ty) {
        for (int c = 0; c < 3; ++c) {
            int64_t sum = 0, rows = 0;
            for (int32_t y = 0; y < side; ++y) {
                if (y * size / side != ty) continue;
                sum += (y * 255 / (side - 1) - 64 * c) & 255;
                ++rows;
            }
            const auto expected = static_cast<int>((sum + rows / 2) / rows);
            for (int32_t x = 0; x < size; ++x) {
                const QColor colour = image.pixelColor(x, ty);
                ASSERT_EQ(c == 0 ? colour.red() : c == 1 ? colour.green() : colour.blue(), expected)
                    << "pixel " << x << ", " << ty << ", channel " << c;
            }
        }
    }
}

// Without the deep build beside the plug-in: 12-bit files read as the
// plug-in narrows them, 16-bit images save as 8-bit ones as Qt narrows
// them, and each is said once, naming the deep build's place.
TEST(QtImageFormatWithoutDeep, TwelveBitFilesAndSixteenBitImagesNarrowToEightBitsSaidOnce) {
    const char* plugin = std::getenv("PXR_PLUGIN");
    ASSERT_TRUE(plugin != nullptr && *plugin != '\0') << "run as the test qt.imageformat.without-deep does";
    const std::string deep = client::DeepPluginBeside(plugin);
    ASSERT_FALSE(std::filesystem::exists(deep)) << deep;

    std::vector<std::string> seen;
    warnings = &seen;
    const QtMessageHandler previous = qInstallMessageHandler(KeepWarning);
    int sixteenFiles = 0;
    for (const testkit::FileCase& c : testkit::ReadableFileCases()) {
        SCOPED_TRACE(c.name);
        const testkit::MadeFile made = c.make();
        sixteenFiles += made.picture.wide ? 1 : 0;
        QByteArray bytes = AsQt(made.bytes);
        QBuffer device(&bytes);
        QImageReader reader(&device, "pxr");
        EXPECT_EQ(reader.imageFormat(), ReadFormat(made.picture.planes, false));
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(image.format(), ReadFormat(made.picture.planes, false));
        EXPECT_EQ(PixelsOf(image, made.picture.planes), testkit::ReferenceDecode(made.picture));
    }
    ASSERT_GE(sixteenFiles, 2);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find("12-bit samples are read narrowed to 8 bits"), std::string::npos) << seen[0];
    EXPECT_NE(seen[0].find(deep), std::string::npos) << seen[0];

    seen.clear();
    for (const FormatCase& c : sixteenCases) {
        SCOPED_TRACE(c.name);
        const QImage image = SixteenImage(c);
        const QByteArray saved = Saved(image);
        const QImage shown = image.convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(saved, AsQt(WrittenForm(PixelsOf(shown, c.channels), {sixteenWidth, sixteenHeight, c.channels})));
    }
    qInstallMessageHandler(previous);
    warnings = nullptr;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find("16-bit images are saved narrowed to 8 bits"), std::string::npos) << seen[0];
    EXPECT_NE(seen[0].find(deep), std::string::npos) << seen[0];
}

}  // namespace
}  // namespace pxr

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // The program as it is, run on an installed tree too, tests the plug-in
    // with its deep build; --without-deep the narrowing where none is there.
    if (argc > 1 && std::strcmp(argv[1], "--without-deep") == 0)
        testing::GTEST_FLAG(filter) = "QtImageFormatWithoutDeep.*";
    else if (testing::GTEST_FLAG(filter) == "*")
        testing::GTEST_FLAG(filter) = "QtImageFormat.*";
    // Images need no display: an application without a platform's windows,
    // as a thumbnailer is, so that the leak checker sees the plug-in's
    // allocations and not the platform's.
    const QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
