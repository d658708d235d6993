// A lean streaming converter of 8-bit Pixar files (plain or packet-encoded,
// any tiling) to PAM, the baseline of pxr's tiled conversions: the file
// mapped, row r of every tile across decoded in turn straight into a strip
// of output rows, 16 rows written at a time. It checks only what keeps it
// inside its memory; it is no reader for files of unknown origin.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "PixarFormat.h"

namespace pxr::bench {
namespace {

// Also the size of the strip buffer: row r of a tile lands in slot r % 16, so a slot may be filled
// again only after WriteRows has sent its former contents.
constexpr int32_t kRowsPerWrite = 16;

// The pixel at out, bpp bytes, repeated up to n bytes: copies that double.
inline void Repeat(uint8_t* out, size_t bpp, size_t n) {
    // The first pixel must already be at out. Each copy takes at most what is done so far, so
    // source and target never overlap and memcpy is allowed. With bpp 3 and n 21 the copies are 3,
    // 6 and 9 bytes; with n equal to bpp there are none.
    for (size_t done = bpp; done < n;) {
        const size_t piece = std::min(done, n - done);
        std::memcpy(out + done, out, piece);
        done += piece;
    }
}

// The packets of one row of rowBytes bytes at data + *at, into out; false
// when they do not fill it exactly or run past the file.
bool DecodeRow(const uint8_t* data, size_t size, size_t* at, uint32_t blockSize, size_t bpp, uint8_t* out,
               size_t rowBytes) {
    // Work goes on in a local position; the caller's cursor moves only once the whole row has
    // decoded.
    size_t p = *at;
    // Output bytes still owed. Each packet is held against this before it writes, which keeps out
    // inside the row.
    size_t left = rowBytes;
    // The last byte of the block p is in, where no header starts.
    size_t blockLast = blockSize > 0 ? p / blockSize * blockSize + blockSize - 1 : SIZE_MAX;
    while (left > 0) {
        // With blocks of 512 bytes and p at 600, blockLast becomes 1023; a header due at 1023 is
        // then looked for at 1024. Without blocks, SIZE_MAX keeps both tests from firing.
        if (p > blockLast) blockLast = p / blockSize * blockSize + blockSize - 1;
        if (p == blockLast) ++p;
        if (p + 2 > size) return false;
        const uint32_t header = PixarGet16(data + p);
        p += 2;
        // The top four bits are the type, the low twelve the count less one: 0x2004 is type 2 with
        // count 5.
        const uint32_t type = header >> 12, count = (header & 4095) + 1;
        switch (type) {
            // Type 0 yields no pixels and moves on to the next block boundary: 514 goes to 1024,
            // while 1024 stays. The header's two bytes are consumed either way, so the loop still
            // ends at the file's end.
            case 0:
                if (blockSize > 0) p = (p + blockSize - 1) / blockSize * blockSize;
                break;
            // Type 1: count whole pixels stored one after another.
            case 1: {
                const size_t n = count * bpp;
                if (n > left || p + n > size) return false;
                std::memcpy(out, data + p, n);
                p += n, out += n, left -= n;
                break;
            }
            case 2:
                // Type 2: count runs, each a length byte and one pixel. The length is stored less
                // one, so 0 means one pixel and 255 means 256.
                for (uint32_t i = 0; i < count; ++i) {
                    if (p + 1 + bpp > size) return false;
                    const size_t n = (size_t{data[p]} + 1) * bpp;
                    if (n > left) return false;
                    std::memcpy(out, data + p + 1, bpp);
                    Repeat(out, bpp, n);
                    p += 1 + bpp, out += n, left -= n;
                }
                break;
            // Type 3: the last channel is stored once for all count pixels, followed by their
            // other channels. With one channel nothing follows, and every pixel is the shared
            // byte.
            case 3: {
                if (p + 1 > size) return false;
                const uint8_t shared = data[p++];
                const size_t n = count * bpp;
                if (n > left || p + count * (bpp - 1) > size) return false;
                for (uint32_t i = 0; i < count; ++i) {
                    std::memcpy(out, data + p, bpp - 1);
                    out[bpp - 1] = shared;
                    p += bpp - 1, out += bpp;
                }
                left -= n;
                break;
            }
            // Type 4: runs as in type 2, but with the last channel shared by the packet. A run
            // therefore takes bpp bytes: its length and bpp - 1 channels.
            case 4: {
                if (p + 1 > size) return false;
                const uint8_t shared = data[p++];
                for (uint32_t i = 0; i < count; ++i) {
                    if (p + bpp > size) return false;
                    const size_t n = (size_t{data[p]} + 1) * bpp;
                    if (n > left) return false;
                    std::memcpy(out, data + p + 1, bpp - 1);
                    // The pixel has to be complete before Repeat copies it.
                    out[bpp - 1] = shared;
                    Repeat(out, bpp, n);
                    p += bpp, out += n, left -= n;
                }
                break;
            }
            default: return false;
        }
    }
    *at = p;
    // Here left is exactly 0, so no packet reaches into the next row, and the cursor stands where
    // that row's packets begin.
    return true;
}

// Owns the mapping and releases it on every return path. data stays null until mmap has succeeded,
// so a failed map is not unmapped.
struct Mapped {
    const uint8_t* data = nullptr;
    size_t size = 0;
    ~Mapped() {
        if (data != nullptr) munmap(const_cast<uint8_t*>(data), size);
    }
};

// writev may take fewer bytes than offered, so finished pieces are passed over and a partly
// written one is trimmed. With pieces of 100 and 300 bytes and 150 written, the second goes on 50
// bytes in with 250 left. The list is emptied on success, ready for the next rows.
bool WriteRows(int fd, std::vector<iovec>& pieces) {
    size_t first = 0;
    while (first < pieces.size()) {
        const ssize_t n = writev(fd, pieces.data() + first, static_cast<int>(pieces.size() - first));
        // A return of 0 counts as failure too; otherwise the loop could spin without progress.
        if (n <= 0) return false;
        auto done = static_cast<size_t>(n);
        while (first < pieces.size() && done >= pieces[first].iov_len) done -= pieces[first++].iov_len;
        if (first < pieces.size()) {
            pieces[first].iov_base = static_cast<uint8_t*>(pieces[first].iov_base) + done;
            pieces[first].iov_len -= done;
        }
    }
    pieces.clear();
    return true;
}

bool LeanConvertToPam(const std::string& in, const std::string& out, std::string* why) {
    const int fd = open(in.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // The size test comes before mapping because the header is read from the map without a further
    // check.
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < pixarHeaderSize) {
        if (fd >= 0) close(fd);
        *why = "cannot open " + in;
        return false;
    }
    Mapped file;
    file.size = static_cast<size_t>(st.st_size);
    void* mapped = mmap(nullptr, file.size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    // The mapping outlives the descriptor.
    close(fd);
    if (mapped == MAP_FAILED) {
        *why = "cannot map " + in;
        return false;
    }
    file.data = static_cast<const uint8_t*>(mapped);

    const PixarHeaderWords h = PixarGetHeader(file.data);
    const int32_t width = h.width, height = h.height, tileWidth = h.tileWidth, tileHeight = h.tileHeight;
    // One channel per set bit among the low four: a mask of 14 gives 3. The result is at most 4,
    // which keeps the kTypes index in range.
    const auto channels = static_cast<size_t>(std::popcount(static_cast<unsigned>(h.channelMask & 15)));
    if (h.magic != pixarMagic || width < 1 || height < 1 || tileWidth < 1 || tileHeight < 1 || channels < 1 ||
        (h.storage & 1) != 0) {
        *why = in + " is not an 8-bit Pixar file";
        return false;
    }
    // Bit 1 of storage clear means packets, set means plain rows; bit 0 was refused above.
    const bool encoded = (h.storage & 2) == 0;
    // Both divisions round up, so partial tiles at the right and bottom count: 1000 pixels in
    // tiles of 256 are 4 across.
    const int32_t across = (width + tileWidth - 1) / tileWidth, down = (height + tileHeight - 1) / tileHeight;
    if (pixarTileTableOffset + size_t{8} * static_cast<size_t>(across) * static_cast<size_t>(down) > file.size) {
        *why = in + ": the tile table runs past the file";
        return false;
    }
    // For 1000 RGB pixels in tiles of 256, rowBytes is 3000, tileRowBytes 768 and stride 3072. The
    // last 72 bytes are tile padding that is decoded but not written out.
    const size_t rowBytes = static_cast<size_t>(width) * channels;
    const size_t tileRowBytes = static_cast<size_t>(tileWidth) * channels;
    // Rows as wide as the tiles across, so the right-hand tiles decode in place.
    const size_t stride = tileRowBytes * static_cast<size_t>(across);
    // Left uninitialized, since a row is written only after all tiles across have filled it.
    auto rows = std::make_unique_for_overwrite<uint8_t[]>(stride * kRowsPerWrite);

    const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (outFd < 0) {
        *why = "cannot create " + out;
        return false;
    }
    static const char* const kTypes[] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
    char header[160];
    const int headerBytes = std::snprintf(header, sizeof header,
                                          "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %zu\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n", width,
                                          height, channels, kTypes[channels - 1]);
    // The header travels as the first piece, in the same writev as the first rows.
    std::vector<iovec> pieces{{header, static_cast<size_t>(headerBytes)}};
    // For each tile across, the file position of its next row. They are loaded afresh from the
    // tile table for every row of tiles.
    std::vector<size_t> cursor(static_cast<size_t>(across));
    bool ok = true;
    for (int32_t tr = 0; ok && tr < down; ++tr) {
        for (int32_t c = 0; c < across; ++c)
            cursor[static_cast<size_t>(c)] =
                PixarGetTileDataOffset(file.data + PixarTileEntryOffset(int64_t{tr} * across + c));
        // The bottom tiles may reach below the picture: a height of 600 in tiles of 256 gives 256,
        // 256 and 88 rows, and the rest is not decoded.
        const int32_t tileRows = std::min(tileHeight, height - tr * tileHeight);
        for (int32_t r = 0; ok && r < tileRows; ++r) {
            uint8_t* row = rows.get() + static_cast<size_t>(r % kRowsPerWrite) * stride;
            for (int32_t c = 0; ok && c < across; ++c) {
                size_t& at = cursor[static_cast<size_t>(c)];
                uint8_t* target = row + static_cast<size_t>(c) * tileRowBytes;
                if (encoded) {
                    ok = DecodeRow(file.data, file.size, &at, h.blockSize, channels, target, tileRowBytes);
                } else {
                    ok = at + tileRowBytes <= file.size;
                    if (ok) std::memcpy(target, file.data + at, tileRowBytes);
                    at += tileRowBytes;
                }
            }
            pieces.push_back({row, rowBytes});
            // Write when the strip is full, and also at the end of a row of tiles, because the
            // next one starts again at slot 0. 88 rows go out as five strips of 16 and one of 8.
            if (ok && (r % kRowsPerWrite == kRowsPerWrite - 1 || r + 1 == tileRows)) ok = WriteRows(outFd, pieces);
        }
    }
    // Runs on failure as well, and a write error reported only at close still fails the
    // conversion.
    if (close(outFd) != 0) ok = false;
    if (!ok) *why = "cannot convert " + in;
    return ok;
}

}  // namespace
}  // namespace pxr::bench

// pxr_lean_convert IN.pxr OUT.pam
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pxr_lean_convert IN.pxr OUT.pam\n");
        return 2;
    }
    std::string why;
    if (pxr::bench::LeanConvertToPam(argv[1], argv[2], &why)) return 0;
    std::fprintf(stderr, "pxr_lean_convert: %s\n", why.c_str());
    return 1;
}
