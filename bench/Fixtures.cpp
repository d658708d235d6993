/*
 * Generates the benchmarks' input files and records their paths, sizes and source pictures in
 * Fixtures. Most go the same way: ToPicture turns a host image into encoder samples, EncodePicture
 * makes the bytes, and Store writes them through WriteWholeFile. PAM files go through StorePam,
 * and the photo is written directly as PPM. BuildFixtures stops at the first failure, leaving the
 * files already written in place.
 */
#include "Fixtures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "PixarEncoder.h"
#include "Scene.h"

namespace pxr::bench {

// Loops because one write may take only part of the data. A size of 0 skips the loop and leaves an
// empty file.
bool WriteWholeFile(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    while (ok && size > 0) {
        const ssize_t n = write(fd, data, size);
        ok = n > 0;
        if (ok) {
            data += n;
            size -= static_cast<size_t>(n);
        }
    }
    // The close comes first in the condition so that the descriptor is released even after a
    // failed write, and an error reported only on closing still fails the call.
    return close(fd) == 0 && ok;
}

// The size is taken once, before reading. A file that shrinks meanwhile makes read return 0 and
// the call fail, and after a failure the vector may be only partly filled.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (ok) bytes->resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (ok && done < bytes->size()) {
        const ssize_t n = read(fd, bytes->data() + done, bytes->size() - done);
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    close(fd);
    return ok;
}

// The tuple type is looked up by channel count less one, so channels must be 1 to 4: 3 picks RGB.
std::string PamHeader(const host::PictureShape& shape) {
    static const char* const kTupleTypes[] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
    return "P7\nWIDTH " + std::to_string(shape.width) + "\nHEIGHT " + std::to_string(shape.height) + "\nDEPTH " +
           std::to_string(shape.channels) + "\nMAXVAL 255\nTUPLTYPE " + kTupleTypes[shape.channels - 1] + "\nENDHDR\n";
}

// Each output row is one source row repeated across, and y % height starts again at the top for
// each copy downwards. With a source 4 rows high, output row 5 comes from source row 1.
host::Image Mosaic(const host::Image& image, int times) {
    host::Image large{{image.width * times, image.height * times, image.channels}, {}};
    large.pixels.resize(large.rowBytes() * static_cast<size_t>(large.height));
    for (int32_t y = 0; y < large.height; ++y)
        for (int across = 0; across < times; ++across)
            std::copy_n(image.pixels.data() + static_cast<size_t>(y % image.height) * image.rowBytes(), image.rowBytes(),
                        large.pixels.data() + static_cast<size_t>(y) * large.rowBytes() + across * image.rowBytes());
    return large;
}

namespace {

bool StorePam(const std::string& path, const host::Image& image, int64_t* size, std::string* why) {
    const std::string header = PamHeader(image.shape());
    std::vector<uint8_t> bytes(header.begin(), header.end());
    // Header and pixels go into one buffer, so the size reported includes the header.
    bytes.insert(bytes.end(), image.pixels.begin(), image.pixels.end());
    if (!WriteWholeFile(path, bytes.data(), bytes.size())) {
        *why = "cannot write " + path;
        return false;
    }
    *size = static_cast<int64_t>(bytes.size());
    return true;
}

// Wide pictures get their samples from WidenScene, while the others take each 8-bit value
// unchanged. fineDetail has no effect unless wide is set.
testkit::Picture ToPicture(const host::Image& image, bool wide, bool fineDetail = true) {
    testkit::Picture picture(image.width, image.height, image.channels, wide);
    if (wide) {
        picture.samples = WidenScene(image, fineDetail);
    } else {
        picture.samples.assign(image.pixels.begin(), image.pixels.end());
    }
    return picture;
}

bool Store(const std::string& path, const testkit::EncodedFile& file, int64_t* size, std::string* why) {
    if (!WriteWholeFile(path, file.bytes.data(), file.bytes.size())) {
        *why = "cannot write " + path;
        return false;
    }
    *size = static_cast<int64_t>(file.bytes.size());
    return true;
}

}  // namespace

bool BuildFixtures(const std::string& dir, int32_t side, Fixtures* f, std::string* why) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        *why = "cannot make " + dir + ": " + error.message();
        return false;
    }
    f->scene = MakeScene(side, side);
    f->repeatedShare = RepeatedPixelShare(f->scene);
    f->plain8 = dir + "/plain8.pxr";
    f->plain12 = dir + "/plain12.pxr";
    f->encoded = dir + "/encoded.pxr";

    // These options are the base for the small plain tiles further down, as packets is for the
    // small encoded ones, so a setting added here reaches those files too.
    testkit::EncodeOptions plain;
    plain.encoded = false;
    if (!Store(f->plain8, testkit::EncodePicture(ToPicture(f->scene, false), plain), &f->plain8Size, why)) return false;
    if (!Store(f->plain12, testkit::EncodePicture(ToPicture(f->scene, true), plain), &f->plain12Size, why)) return false;

    // A render's tiles; rows packet-encoded in 1024-byte blocks.
    testkit::EncodeOptions packets;
    packets.encoded = true;
    // Tiles are 512 on a side, or the whole picture when it is smaller: a side of 300 gives one
    // tile of 300, and 1024 gives four of 512.
    f->encodedTileSide = side >= 512 ? 512 : side;
    packets.tileWidth = packets.tileHeight = f->encodedTileSide;
    const testkit::EncodedFile encoded = testkit::EncodePicture(ToPicture(f->scene, false), packets);
    // Counted from the 8-bit encoded file alone; the other packet-encoded files do not add to it.
    f->packets = encoded.packets;
    if (!Store(f->encoded, encoded, &f->encodedSize, why)) return false;
    f->encoded12 = dir + "/encoded12.pxr";
    // Fine detail is off here, unlike in the plain 12-bit file, so that the runs of the 8-bit
    // picture survive the widening.
    if (!Store(f->encoded12, testkit::EncodePicture(ToPicture(f->scene, true, false), packets), &f->encoded12Size, why))
        return false;
    // Next to nothing to decode: what a packet-encoded read costs besides
    // the decoding.
    f->flat = f->scene;
    // The value depends only on the position within the pixel, so each RGB pixel is 90, 130, 170
    // and a row is one long run.
    for (size_t i = 0; i < f->flat.pixels.size(); ++i) f->flat.pixels[i] = static_cast<uint8_t>(90 + 40 * (i % 3));
    f->encodedFlat = dir + "/encoded-flat.pxr";
    int64_t flatSize = 0;
    if (!Store(f->encodedFlat, testkit::EncodePicture(ToPicture(f->flat, false), packets), &flatSize, why)) return false;

    // Small tiles, stored plain: what a converter must gather a tile row of.
    f->tiled64 = dir + "/tiled64.pxr";
    testkit::EncodeOptions small = plain;
    small.tileWidth = small.tileHeight = 64;
    int64_t tiled64Size = 0;
    if (!Store(f->tiled64, testkit::EncodePicture(ToPicture(f->scene, false), small), &tiled64Size, why)) return false;
    // And packet-encoded: a tile lookup and a move every 64 rows of 64 pixels.
    f->encodedSmallTiles = dir + "/encoded-tiled64.pxr";
    testkit::EncodeOptions smallPackets = packets;
    smallPackets.tileWidth = smallPackets.tileHeight = 64;
    if (!Store(f->encodedSmallTiles, testkit::EncodePicture(ToPicture(f->scene, false), smallPackets),
               &f->encodedSmallTilesSize, why))
        return false;

    f->photo = MakePhoto(side, side);
    f->photoPpm = dir + "/photo.ppm";
    {
        const std::string header = "P6\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n";
        std::ofstream out(f->photoPpm, std::ios::binary);
        out.write(header.data(), static_cast<std::streamsize>(header.size()));
        out.write(reinterpret_cast<const char*>(f->photo.pixels.data()), static_cast<std::streamsize>(f->photo.pixels.size()));
        // Flushing before the test brings out errors in bytes the stream was still holding.
        if (!out.flush()) {
            *why = "cannot write " + f->photoPpm;
            return false;
        }
    }

    f->pam = dir + "/scene.pam";
    f->largePam = dir + "/large.pam";
    // The second file is not attempted if the first fails, so why keeps the first reason. Doubling
    // both ways gives the large file four times the pixel bytes.
    return StorePam(f->pam, f->scene, &f->pamSize, why) &&
           StorePam(f->largePam, Mosaic(f->scene, 2), &f->largePamSize, why);
}

}  // namespace pxr::bench
