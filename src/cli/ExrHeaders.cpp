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

#include "ExrWords.h"
#include "Text.h"

namespace pxr::cli {

namespace {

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

// tiled: whether the library reads the part as tiles.
client::ExrPartFacts FactsOf(const Imf::Header& header, bool tiled) {
    client::ExrPartFacts part;
    if (header.hasName()) part.name = header.name();
    part.type = header.hasType() ? header.type() : tiled ? "tiledimage" : "scanlineimage";
    part.compression = ExrCompressionWord(header.compression());
    part.lineOrder = ExrLineOrderWord(header.lineOrder());
    Box(header.dataWindow(), part.dataWindow);
    Box(header.displayWindow(), part.displayWindow);
    const int64_t width = int64_t{part.dataWindow[2]} - part.dataWindow[0] + 1;
    const int64_t height = int64_t{part.dataWindow[3]} - part.dataWindow[1] + 1;
    int64_t blocks = 0;
    if (tiled) {
        const Imf::TileDescription& tiles = header.tileDescription();
        part.tileWidth = static_cast<int32_t>(tiles.xSize);
        part.tileHeight = static_cast<int32_t>(tiles.ySize);
        part.levels = LevelWord(tiles.mode);
        blocks = Across(width, tiles.xSize) * Across(height, tiles.ySize);  // the full-size level's
    } else {
        part.rowsPerBlock = ExrRowsPerBlock(header.compression());
        blocks = Across(height, part.rowsPerBlock);
    }
    part.blocks = static_cast<int32_t>(std::min<int64_t>(blocks, INT32_MAX));
    for (auto it = header.channels().begin(); it != header.channels().end(); ++it)
        part.channels.push_back({it.name(), ExrPixelTypeWord(it.channel().type), it.channel().xSampling,
                                 it.channel().ySampling});
    return part;
}

// The header's attributes walked as bytes, before the library reads any:
// each attribute's size within the file, a preview image's within its
// attribute, a part's count of blocks within the file, so that no claim of
// a few bytes makes the library allocate for it.
class HeaderBytes {
public:
    explicit HeaderBytes(const ExrSource& source) : source_(source) {}
    // The next byte, or -1 at the end of the file (or on an error).
    int Next() {
        if (at_ == end_) {
            const ssize_t got = pread(source_.descriptor, buffer_, sizeof buffer_, static_cast<off_t>(position_));
            if (got <= 0) return -1;
            at_ = 0;
            end_ = static_cast<size_t>(got);
        }
        ++position_;
        return buffer_[at_++];
    }
    // A name of at most longest bytes ending in NUL; false where there is none.
    bool Name(size_t longest, std::string* name) {
        name->clear();
        for (int c; (c = Next()) != 0;) {
            if (c < 0 || name->size() == longest) return false;
            name->push_back(static_cast<char>(c));
        }
        return true;
    }
    bool Int(int64_t* value) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const int c = Next();
            if (c < 0) return false;
            v |= static_cast<uint32_t>(c) << (8 * i);
        }
        *value = static_cast<int32_t>(v);
        return true;
    }
    void Skip(int64_t count) {
        const int64_t buffered = static_cast<int64_t>(end_ - at_);
        if (count <= buffered) {
            at_ += static_cast<size_t>(count);
        } else {
            at_ = end_;
        }
        position_ += static_cast<uint64_t>(count);
    }
    int64_t left() const { return source_.size - static_cast<int64_t>(position_); }

private:
    const ExrSource& source_;
    uint8_t buffer_[1 << 14];
    size_t at_ = 0, end_ = 0;
    uint64_t position_ = 0;
};

// The bytes a value of one of the library's types of fixed size takes;
// 0 for the others.
int64_t FixedSize(const std::string& type) {
    static const std::pair<const char*, int64_t> kSizes[] = {
        {"box2i", 16},   {"box2f", 16},        {"v2i", 8},       {"v2f", 8},     {"v2d", 16},     {"v3i", 12},
        {"v3f", 12},     {"v3d", 24},          {"int", 4},       {"float", 4},   {"double", 8},   {"compression", 1},
        {"lineOrder", 1}, {"envmap", 1},       {"tiledesc", 9},  {"rational", 8}, {"keycode", 28}, {"timecode", 8},
        {"chromaticities", 32}, {"m33f", 36},  {"m44f", 64},     {"m33d", 72},   {"m44d", 128},   {"deepImageState", 1},
    };
    for (const auto& [name, size] : kSizes)
        if (type == name) return size;
    return 0;
}

// A list of channels (a name, then 16 bytes of type, linearity and
// sampling, for each; an empty name ends it) that takes its size exactly:
// the library reads it to its end, whatever the size says, and goes on
// from there.
bool ChannelListFits(HeaderBytes& bytes, int64_t size) {
    int64_t used = 0;
    for (;;) {
        std::string name;
        if (!bytes.Name(255, &name)) return false;
        used += static_cast<int64_t>(name.size()) + 1;
        if (name.empty()) break;
        bytes.Skip(16);
        used += 16;
        if (used > size) return false;
    }
    return used == size;
}

// What a header claims that the library would allocate for before it reads
// what the claim is of: each attribute's size within the file, a preview
// image's pixels within its attribute, a part's count of blocks (each has
// its place in the file's tables) within the file. A header that cannot be
// walked so is left to the library, which says what is wrong.
Outcome CheckClaims(const ExrSource& source) {
    HeaderBytes bytes(source);
    int64_t magic = 0, version = 0;
    if (!bytes.Int(&magic) || !bytes.Int(&version)) return std::nullopt;
    // The library takes names of up to 255 bytes whatever the flag says.
    const size_t longest = 255;
    const bool many = (version & Imf::MULTI_PART_FILE_FLAG) != 0;
    const auto damaged = [&](const std::string& what) {
        return Fail(source.name, "the OpenEXR header is damaged: " + what);
    };
    for (int part = 0;; ++part) {
        for (int attribute = 0;; ++attribute) {
            std::string name, type;
            if (!bytes.Name(longest, &name)) return std::nullopt;
            if (name.empty()) {
                // An empty header ends a file's list of them.
                if (attribute == 0 && many && part > 0) return std::nullopt;
                break;
            }
            int64_t size = 0;
            if (!bytes.Name(longest, &type) || !bytes.Int(&size)) return std::nullopt;
            if (size < 0 || size > bytes.left())
                return damaged("its attribute " + client::Printable(name) + " claims " + std::to_string(size) +
                               " bytes, more than the file holds");
            if (type == "preview" && size >= 8) {
                int64_t width = 0, height = 0;
                if (!bytes.Int(&width) || !bytes.Int(&height)) return std::nullopt;
                const auto w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
                if (uint64_t{w} * h * 4 + 8 != static_cast<uint64_t>(size))
                    return damaged("its preview image claims " + std::to_string(w) + " x " + std::to_string(h) +
                                   " pixels in " + std::to_string(size) + " bytes");
                bytes.Skip(size - 8);
                continue;
            }
            // The library reads a value of a known type by its type, not by
            // the size written before it: they must agree.
            if (const int64_t fixed = FixedSize(type); fixed > 0 && size != fixed)
                return damaged("its attribute " + client::Printable(name) + " of type " + client::Printable(type) +
                               " claims " + std::to_string(size) + " bytes, where that type takes " +
                               std::to_string(fixed));
            if (type == "chlist") {
                if (!ChannelListFits(bytes, size))
                    return damaged("its list of channels " + client::Printable(name) + " does not take its " +
                                   std::to_string(size) + " bytes");
                continue;
            }
            if (name == "chunkCount" && type == "int" && size == 4) {
                int64_t blocks = 0;
                if (!bytes.Int(&blocks)) return std::nullopt;
                if (blocks < 0 || blocks * 8 > source.size)
                    return damaged("a part claims " + std::to_string(blocks) + " blocks, more than the file holds");
                continue;
            }
            bytes.Skip(size);
        }
        if (!many) return std::nullopt;
    }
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
    if (auto failure = CheckClaims(source)) return failure;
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
            // A part of several is what its type says; a file of one part is
            // read as its version's flag says, which its type must agree with.
            const bool tiled = header.hasType() && (many || Imf::isDeepData(header.type()))
                                   ? Imf::isTiled(std::string(header.type()))
                                   : Imf::isTiled(version);
            if (!many && header.hasType() && !Imf::isDeepData(header.type()) &&
                Imf::isTiled(std::string(header.type())) != tiled)
                return Fail(source.name, "the OpenEXR header is damaged: its type (" + client::Printable(header.type()) +
                                             ") and the file's flag of tiles disagree");
            header.sanityCheck(tiled, many);
            parts->push_back(FactsOf(header, tiled));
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
