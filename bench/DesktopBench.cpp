/*
 * Checks and measures how desktop image loaders handle Pixar files. PrepareDesktop first proves
 * that Qt's reads give the scene, then measures thumbnail peaks in child processes, and registers
 * the timed reads last, so nothing is registered after a failed check. The Qt thumbnail child is
 * the pxr_bench program itself, which reaches ServeQtScaledRead through its --qt-scaled argument.
 */
#include "DesktopBench.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QImage>
#include <QtGui/QImageReader>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "PixarEncoder.h"
#include "SampleDepth.h"
#include "Spawn.h"

#ifndef PXR_BENCH_QT_PLUGINS
#error "PXR_BENCH_QT_PLUGINS (the build tree's Qt plug-in path) comes from the build"
#endif

namespace pxr::bench {
namespace {

// The side of the thumbnailed picture, and of its thumbnail.
constexpr int32_t kColumnsSide = 32767;
// The peak labels in PrepareDesktop spell out 256 as text, so they have to change along with this
// value.
constexpr int kThumbnailSide = 256;

// Must run before the first QImageReader of a process looks for a handler. PrepareDesktop and
// ServeQtScaledRead both call it because the child is a process of its own and does not share the
// library path set in its parent.
void UseBuildPlugins() { QCoreApplication::addLibraryPath(QStringLiteral(PXR_BENCH_QT_PLUGINS)); }

// A failed read comes back as a null image, which each caller checks for.
QImage QtRead(const std::string& path) {
    QImageReader reader(QString::fromStdString(path));
    return reader.read();
}

// Every row of the image as the scene's bytes: 8-bit RGB directly, Qt's
// RGB32 by its colours, 16-bit samples by the plug-in's narrowing of the
// words they map back to.
bool ShowsScene(const QImage& image, const host::Image& scene) {
    // The sizes must agree before the loops, which index the scene's pixels by the image's
    // coordinates.
    if (image.width() != scene.width || image.height() != scene.height) return false;
    const size_t rowBytes = scene.rowBytes();
    for (int y = 0; y < image.height(); ++y) {
        const uint8_t* expected = scene.pixels.data() + static_cast<size_t>(y) * rowBytes;
        // Qt pads its lines to a multiple of four bytes, so each line is asked for by number,
        // while the scene's rows are stepped by rowBytes.
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            const uint8_t* e = expected + static_cast<size_t>(x) * 3;
            uint8_t got[3];
            if (image.format() == QImage::Format_RGB888) {
                std::memcpy(got, line + x * 3, 3);
            } else if (image.format() == QImage::Format_RGBX64) {
                // This format has four 16-bit samples a pixel, the fourth being filler. Pixel 2
                // therefore starts at sample 8, and only samples 8, 9 and 10 are compared.
                const auto* samples = reinterpret_cast<const uint16_t*>(line) + x * 4;
                for (int c = 0; c < 3; ++c) got[c] = client::WordToByte(client::SixteenToWord(samples[c]));
            } else {
                // Any other format is taken as 32-bit pixels, so the caller has to check the
                // format before calling.
                const QRgb pixel = reinterpret_cast<const QRgb*>(line)[x];
                got[0] = static_cast<uint8_t>(qRed(pixel));
                got[1] = static_cast<uint8_t>(qGreen(pixel));
                got[2] = static_cast<uint8_t>(qBlue(pixel));
            }
            if (std::memcmp(got, e, 3) != 0) return false;
        }
    }
    return true;
}

void QtReadBench(benchmark::State& state, const std::string& path, int64_t bytes) {
    for (auto _ : state) {
        const QImage image = QtRead(path);
        if (image.isNull()) {
            // The benchmark library wants the loop left at once after SkipWithError, hence the
            // break.
            state.SkipWithError("Qt could not read the file");
            break;
        }
        benchmark::DoNotOptimize(image.constBits());
    }
    // The count is of decoded bytes rather than file bytes, so the rates for Pixar and PPM files
    // compare directly although the files differ in size.
    state.SetBytesProcessed(state.iterations() * bytes);
}

bool Fail(std::string* why, const std::string& what) {
    *why = what;
    return false;
}

}  // namespace

bool PrepareDesktop(const Fixtures& fixtures, const std::string& work, std::vector<DesktopPeak>* peaks,
                    std::string* why) {
    UseBuildPlugins();
    const host::Image& scene = fixtures.scene;
    const std::string ppm = work + "/scene.ppm";
    {
        // The inner block closes the stream, and so writes out what it still buffers, before Qt
        // opens the file below.
        std::ofstream out(ppm, std::ios::binary | std::ios::trunc);
        out << "P6\n" << scene.width << " " << scene.height << "\n255\n";
        out.write(reinterpret_cast<const char*>(scene.pixels.data()), static_cast<std::streamsize>(scene.pixels.size()));
        if (!out) return Fail(why, "cannot write " + ppm);
    }
    const struct {
        const std::string* path;
        const char* name;
        QImage::Format format;
    } reads[] = {{&fixtures.plain8, "plain 8-bit", QImage::Format_RGB888},
                 {&fixtures.plain12, "plain 12-bit", QImage::Format_RGBX64},
                 {&ppm, "PPM", QImage::Format_RGB32}};
    for (const auto& read : reads) {
        const QImage image = QtRead(*read.path);
        // The order matters: a null image has no lines to read, and ShowsScene relies on the
        // format being one it can take apart. The exact format is required so that, for instance,
        // a 12-bit file delivered as 8-bit pixels fails here instead of being timed as a 16-bit
        // read.
        if (image.isNull() || image.format() != read.format || !ShowsScene(image, scene))
            return Fail(why, std::string("Qt's read of the ") + read.name + " file is not the scene (format " +
                                 std::to_string(static_cast<int>(image.format())) + ")");
    }

    // The thumbnails' peaks, each in a fresh process of its own.
    const std::string columns = work + "/columns.pxr";
    const testkit::Bytes bytes = testkit::ColumnTilesFile(kColumnsSide, 3);
    if (!WriteWholeFile(columns, bytes.data(), bytes.size())) return Fail(why, "cannot write " + columns);
    const std::string side = std::to_string(kColumnsSide) + "², " + std::to_string(bytes.size() / 1024) +
                             " KiB, in one-column tiles as tall as the picture";
    // Four arguments including the program name, as ServeQtScaledRead requires. A separate process
    // keeps the scene and the images already read here out of the measured peak.
    const ChildResult qt = RunMeasuredChild({ProgramDirectory() + "/pxr_bench", "--qt-scaled", columns,
                                             std::to_string(kThumbnailSide)});
    if (qt.exitStatus != 0) return Fail(why, "QImageReader could not read " + columns + " at a scaled size");
    peaks->push_back({"QImageReader::setScaledSize(256, 256), " + side, qt.peakRssKiB});
#ifdef PXR_BENCH_PIXBUF_DATA
    // gdk-pixbuf with the build's loader and our MIME type, as the loader's tests have them.
    setenv("GDK_PIXBUF_MODULE_FILE", PXR_BENCH_PIXBUF_DATA "/loaders.cache", 1);
    const char* data = getenv("XDG_DATA_DIRS");
    // The build's data directory goes first so that its MIME type is found, and the existing
    // search path is kept behind it. With the variable unset, /usr/share stands in.
    setenv("XDG_DATA_DIRS", (std::string(PXR_BENCH_PIXBUF_DATA ":") + (data != nullptr ? data : "/usr/share")).c_str(), 1);
    const std::string thumbnail = work + "/columns.png";
    const ChildResult pixbuf = RunMeasuredChild({PXR_BENCH_THUMBNAILER, "-s", std::to_string(kThumbnailSide),
                                                 columns, thumbnail});
    if (pixbuf.exitStatus != 0) return Fail(why, "gdk-pixbuf-thumbnailer could not thumbnail " + columns);
    peaks->push_back({"gdk-pixbuf-thumbnailer -s 256, " + side, pixbuf.peakRssKiB});
#endif

    const auto add = [](const char* name, auto&& fn) {
        // Wall-clock time is what gets reported, so work done on other threads counts as the time
        // a user would wait.
        benchmark::RegisterBenchmark(name, fn)->UseRealTime()->Unit(benchmark::kMillisecond);
    };
    const int64_t decoded = static_cast<int64_t>(scene.pixels.size());
    // The fixtures are captured by reference because the benchmarks run after this function
    // returns, so the caller must keep them alive until then. The PPM path is a local string and
    // is captured by value for the same reason.
    add("qt_read8/pxr", [&fixtures, decoded](benchmark::State& s) { QtReadBench(s, fixtures.plain8, decoded); });
    add("qt_read8/ppm", [ppm, decoded](benchmark::State& s) { QtReadBench(s, ppm, decoded); });
    add("qt_read12/pxr", [&fixtures, decoded](benchmark::State& s) { QtReadBench(s, fixtures.plain12, decoded); });
    return true;
}

int ServeQtScaledRead(int argc, char** argv) {
    if (argc != 4 || std::strcmp(argv[1], "--qt-scaled") != 0) return -1;
    UseBuildPlugins();
    QImageReader reader(QString::fromUtf8(argv[2]));
    const int side = std::atoi(argv[3]);
    reader.setScaledSize(QSize(side, side));
    const QImage image = reader.read();
    // The exact size is checked as well as the read itself, so a result that ignored the scaled
    // size makes the child return 1, and PrepareDesktop then fails instead of recording its peak.
    if (image.isNull() || image.size() != QSize(side, side)) {
        std::fprintf(stderr, "pxr_bench: %s: %s\n", argv[2], reader.errorString().toUtf8().constData());
        return 1;
    }
    return 0;
}

}  // namespace pxr::bench
