#include "Fixtures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "PixarEncoder.h"
#include "Scene.h"

namespace pxr::bench {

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
    return close(fd) == 0 && ok;
}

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

namespace {

testkit::Picture ToPicture(const host::Image& image, bool wide) {
    testkit::Picture picture(image.width, image.height, image.channels, wide);
    if (wide) {
        picture.samples = WidenScene(image);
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

    testkit::EncodeOptions plain;
    plain.encoded = false;
    if (!Store(f->plain8, testkit::EncodePicture(ToPicture(f->scene, false), plain), &f->plain8Size, why)) return false;
    if (!Store(f->plain12, testkit::EncodePicture(ToPicture(f->scene, true), plain), &f->plain12Size, why)) return false;

    // A render's tiles; rows packet-encoded in 1024-byte blocks.
    testkit::EncodeOptions packets;
    packets.encoded = true;
    f->encodedTileSide = side >= 512 ? 512 : side;
    packets.tileWidth = packets.tileHeight = f->encodedTileSide;
    const testkit::EncodedFile encoded = testkit::EncodePicture(ToPicture(f->scene, false), packets);
    f->packets = encoded.packets;
    return Store(f->encoded, encoded, &f->encodedSize, why);
}

}  // namespace pxr::bench
