// OpenEXR's headers, each read and checked by the library on its own
// (Header::readFrom and sanityCheck), before any table of blocks or pixel
// is read: what pxr info tells, and what the decoder checks before the
// library builds anything.
#include "ExrHeaders.h"

#include <ImfChannelList.h>
#include <ImfHeader.h>
#include <ImfPartType.h>
#include <ImfVersion.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace pxr::cli {

namespace {

const char* CompressionWord(Imf::Compression compression) {
    static const char* const kWords[] = {"none", "rle", "zips", "zip", "piz", "pxr24", "b44", "b44a", "dwaa", "dwab"};
    const auto i = static_cast<size_t>(compression);
    return i < std::size(kWords) ? kWords[i] : "unknown";
}

// Rows a block of scanlines holds under each compression.
int32_t RowsPerBlock(Imf::Compression compression) {
    switch (compression) {
        case Imf::ZIP_COMPRESSION:
        case Imf::PXR24_COMPRESSION: return 16;
        case Imf::PIZ_COMPRESSION:
        case Imf::B44_COMPRESSION:
        case Imf::B44A_COMPRESSION:
        case Imf::DWAA_COMPRESSION: return 32;
        case Imf::DWAB_COMPRESSION: return 256;
        default: return 1;
    }
}

const char* PixelWord(Imf::PixelType type) {
    switch (type) {
        case Imf::UINT: return "uint";
        case Imf::HALF: return "half";
        case Imf::FLOAT: return "float";
        default: return "unknown";
    }
}

const char* LineOrderWord(Imf::LineOrder order) {
    switch (order) {
        case Imf::INCREASING_Y: return "increasing y";
        case Imf::DECREASING_Y: return "decreasing y";
        case Imf::RANDOM_Y: return "random y";
        default: return "unknown";
    }
}

const char* LevelWord(Imf::LevelMode mode) {
    switch (mode) {
        case Imf::ONE_LEVEL: return "one level";
        case Imf::MIPMAP_LEVELS: return "mipmap";
        case Imf::RIPMAP_LEVELS: return "ripmap";
        default: return "unknown";
    }
}

void Box(const Imath::Box2i& box, int32_t* into) {
    into[0] = box.min.x;
    into[1] = box.min.y;
    into[2] = box.max.x;
    into[3] = box.max.y;
}

int64_t Across(int64_t size, int64_t step) { return step > 0 ? (size + step - 1) / step : 0; }

client::ExrPartFacts FactsOf(const Imf::Header& header, bool tiledFile) {
    client::ExrPartFacts part;
    if (header.hasName()) part.name = header.name();
    part.type = header.hasType() ? header.type() : tiledFile ? "tiledimage" : "scanlineimage";
    part.compression = CompressionWord(header.compression());
    part.lineOrder = LineOrderWord(header.lineOrder());
    Box(header.dataWindow(), part.dataWindow);
    Box(header.displayWindow(), part.displayWindow);
    const int64_t width = int64_t{part.dataWindow[2]} - part.dataWindow[0] + 1;
    const int64_t height = int64_t{part.dataWindow[3]} - part.dataWindow[1] + 1;
    int64_t blocks = 0;
    if (header.hasTileDescription()) {
        const Imf::TileDescription& tiles = header.tileDescription();
        part.tileWidth = static_cast<int32_t>(tiles.xSize);
        part.tileHeight = static_cast<int32_t>(tiles.ySize);
        part.levels = LevelWord(tiles.mode);
        blocks = Across(width, tiles.xSize) * Across(height, tiles.ySize);  // the full-size level's
    } else {
        part.rowsPerBlock = RowsPerBlock(header.compression());
        blocks = Across(height, part.rowsPerBlock);
    }
    part.blocks = static_cast<int32_t>(std::min<int64_t>(blocks, INT32_MAX));
    for (auto it = header.channels().begin(); it != header.channels().end(); ++it)
        part.channels.push_back({it.name(), PixelWord(it.channel().type), it.channel().xSampling,
                                 it.channel().ySampling});
    return part;
}

}  // namespace

bool ExrInput::read(char c[], int n) {
    size_t done = 0;
    while (done < static_cast<size_t>(n)) {
        const ssize_t got = pread(source_.descriptor, c + done, static_cast<size_t>(n) - done,
                                  static_cast<off_t>(position_ + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw std::runtime_error("cannot read the file: " + DescribeErrno(errno));
        if (got == 0) throw std::runtime_error("the file ends inside the OpenEXR data");
        done += static_cast<size_t>(got);
    }
    position_ += done;
    return position_ < static_cast<uint64_t>(source_.size);
}

Outcome ExrSourceOf(File& file, const std::string& name, ExrSource* source) {
    source->name = name;
    source->descriptor = fileno(file.stream());
    source->size = file.RegularSize();
    if (source->descriptor < 0 || source->size < 0) return Fail(name, "an OpenEXR file is read from a file, not a pipe");
    return std::nullopt;
}

bool IsFlatPart(const client::ExrPartFacts& part) {
    return part.type == "scanlineimage" || part.type == "tiledimage";
}

std::string ExrLibraryWords(const char* what) {
    std::string words = what != nullptr ? what : "";
    static const char kPrefix[] = "Cannot read image file \"";
    if (words.rfind(kPrefix, 0) == 0)
        if (const size_t end = words.find("\". "); end != std::string::npos) words.erase(0, end + 3);
    while (!words.empty() && (words.back() == '.' || words.back() == '\n')) words.pop_back();
    return words;
}

Outcome ReadExrHeaders(const ExrSource& source, std::vector<client::ExrPartFacts>* parts) {
    parts->clear();
    try {
        ExrInput stream(source);
        uint8_t start[8];
        stream.read(reinterpret_cast<char*>(start), 8);
        const auto word = [&](int at) {
            return static_cast<int>(uint32_t{start[at]} | uint32_t{start[at + 1]} << 8 | uint32_t{start[at + 2]} << 16 |
                                    uint32_t{start[at + 3]} << 24);
        };
        const int version = word(4);
        if (word(0) != Imf::MAGIC) return Fail(source.name, "not an OpenEXR file");
        if (Imf::getVersion(version) != Imf::EXR_VERSION || !Imf::supportsFlags(Imf::getFlags(version)))
            return Fail(source.name, "this OpenEXR file is of version " + std::to_string(Imf::getVersion(version)) +
                                         " or has flags pxr does not know, which pxr does not support");
        const bool many = Imf::isMultiPart(version);
        for (;;) {
            if (many) {
                // An empty header ends the list.
                char next = 0;
                const uint64_t at = stream.tellg();
                stream.read(&next, 1);
                if (next == 0) break;
                stream.seekg(at);
            }
            Imf::Header header;
            header.readFrom(stream, const_cast<int&>(version));
            const bool tiled = header.hasType() ? Imf::isTiled(std::string(header.type())) : Imf::isTiled(version);
            header.sanityCheck(tiled, many);
            parts->push_back(FactsOf(header, Imf::isTiled(version)));
            if (!many) break;
        }
    } catch (const std::bad_alloc&) {
        return Fail(source.name, "not enough memory for the OpenEXR header");
    } catch (const std::exception& e) {
        return Fail(source.name, "the OpenEXR header is damaged: " + ExrLibraryWords(e.what()));
    }
    if (parts->empty()) return Fail(source.name, "the OpenEXR header is damaged: it holds no part");
    return std::nullopt;
}

}  // namespace pxr::cli
