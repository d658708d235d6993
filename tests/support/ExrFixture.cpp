/*
 * Writes OpenEXR files from ExrPart descriptions. WriteExrParts first turns the parts into
 * headers, because the multi-part file takes them together when it is opened, then writes the
 * parts in order as deep scanlines, tiles level by level, or flat scanlines. Level computes the
 * samples of a flat part or of one tiled level through ExrSample, which depends on nothing but its
 * arguments, so expected values can be computed again without keeping the picture. Deep parts hold
 * the constant 1.0 instead.
 */
#include "ExrFixture.h"

#include <ImfBoxAttribute.h>
#include <ImfChannelList.h>
#include <ImfDeepFrameBuffer.h>
#include <ImfDeepScanLineOutputPart.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfTiledOutputPart.h>
#include <half.h>

#include <cstdint>
#include <cstring>

namespace pxr::testkit {

namespace {

// many says that the file has several parts; OpenEXR then needs a name in each header, and the
// names must differ.
Imf::Header HeaderOf(const ExrPart& part, bool many) {
    Imf::Header header(part.display, part.data, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y, part.compression);
    for (const ExrChannel& c : part.channels)
        header.channels().insert(c.name, Imf::Channel(c.type, c.sampling, c.sampling));
    if (part.tileWidth > 0) header.setTileDescription(Imf::TileDescription(part.tileWidth, part.tileHeight, part.levels));
    if (many) header.setName(part.name);
    // Deep is tested before tiles here and in WriteExrParts alike, so the type in the header
    // agrees with the output class that writes the part.
    header.setType(part.deep ? Imf::DEEPSCANLINE : part.tileWidth > 0 ? Imf::TILEDIMAGE : Imf::SCANLINEIMAGE);
    if (part.deep) header.setVersion(1);
    // Inserted last, so a box named like a box2i attribute already set, such as dataWindow,
    // replaces it; a name held by an attribute of another type makes insert throw.
    for (const auto& [name, box] : part.boxes) header.insert(name, Imf::Box2iAttribute(box));
    return header;
}

// A level's samples, a plane per channel of the channel's type, and the
// slices that hand them over.
struct Level {
    std::vector<std::vector<uint32_t>> planes;  // 4 bytes a sample, halves in the first 2
    // The slices point into planes, so a Level must outlive the write that uses its buffer.
    // Growing planes moves the inner vectors but leaves their samples where they are.
    Imf::FrameBuffer buffer;
    Level(const ExrPart& part, const Imath::Box2i& box) {
        // Box corners are inclusive: 0 to 29 is 30 columns.
        const int64_t width = box.max.x - box.min.x + 1, height = box.max.y - box.min.y + 1;
        for (size_t c = 0; c < part.channels.size(); ++c) {
            const ExrChannel& channel = part.channels[c];
            std::vector<uint32_t>& plane = planes.emplace_back(static_cast<size_t>(width * height));
            for (int y = box.min.y; y <= box.max.y; ++y)
                for (int x = box.min.x; x <= box.max.x; ++x) {
                    uint32_t& at = plane[static_cast<size_t>((y - box.min.y) * width + (x - box.min.x))];
                    const float value = ExrSample(channel, c, x, y);
                    if (channel.type == Imf::UINT) at = static_cast<uint32_t>(value);
                    if (channel.type == Imf::FLOAT) std::memcpy(&at, &value, 4);
                    if (channel.type == Imf::HALF) {
                        const half h(value);
                        std::memcpy(&at, &h, 2);
                    }
                }
            const int s = channel.sampling;
            // One stride of 4 bytes serves the three types. Make shifts the base by box.min, so a
            // window need not start at 0,0.
            buffer.insert(channel.name, Imf::Slice::Make(channel.type, plane.data(), box.min, width, height, size_t{4},
                                                         size_t{4} * static_cast<size_t>(width), s, s));
        }
    }
};

}  // namespace

float ExrSample(const ExrChannel& channel, size_t c, int x, int y) {
    // For c 1, x 2, y 3 the sum is 14 + 39 + 29 = 82, which leaves 18: a uint channel gets 18, the
    // others 18 / 32 - 0.25 = 0.3125. One step in x, y or c changes the value, so swapped
    // neighbours show.
    const auto whole = static_cast<float>((x * 7 + y * 13 + static_cast<int>(c) * 29) % 64);
    return channel.type == Imf::UINT ? whole : whole / 32.0f - 0.25f;
}

ExrPart ExrPartOf(std::vector<ExrChannel> channels) {
    ExrPart part;
    part.channels = std::move(channels);
    return part;
}

// The position of a letter becomes the c of ExrSample. OpenEXR sorts channels by name, but slices
// are matched by name too, so the order given here may differ.
std::vector<ExrChannel> ExrChannels(const std::string& names, Imf::PixelType type) {
    std::vector<ExrChannel> channels;
    for (char c : names) channels.push_back({std::string(1, c), type});
    return channels;
}

void WriteExrParts(const std::filesystem::path& path, const std::vector<ExrPart>& parts) {
    std::vector<Imf::Header> headers;
    for (const ExrPart& part : parts) headers.push_back(HeaderOf(part, parts.size() > 1));
    Imf::MultiPartOutputFile file(path.c_str(), headers.data(), static_cast<int>(headers.size()));
    for (size_t i = 0; i < parts.size(); ++i) {
        const ExrPart& part = parts[i];
        const int index = static_cast<int>(i);
        if (part.deep) {
            Imf::DeepScanLineOutputPart out(file, index);
            const int width = part.data.max.x - part.data.min.x + 1, height = part.data.max.y - part.data.min.y + 1;
            std::vector<unsigned> counts(static_cast<size_t>(width * height), 1);
            std::vector<float> z(counts.size(), 1.0f);
            std::vector<float*> at(counts.size());
            for (size_t k = 0; k < at.size(); ++k) at[k] = &z[k];
            Imf::DeepFrameBuffer buffer;
            buffer.insertSampleCountSlice(Imf::Slice::Make(Imf::UINT, counts.data(), part.data.min, width, height));
            // The part needs a first channel of type FLOAT, like this slice. A deep slice
            // addresses an array of pointers, one a pixel, from pixel 0,0, so the window's origin
            // is subtracted by hand: with min 2,3 and width 10 the base lies 32 pointers before
            // the array.
            buffer.insert(part.channels[0].name,
                          Imf::DeepSlice(Imf::FLOAT,
                                         reinterpret_cast<char*>(at.data() - part.data.min.x - part.data.min.y * width),
                                         sizeof(float*), sizeof(float*) * static_cast<size_t>(width), sizeof(float)));
            out.setFrameBuffer(buffer);
            out.writePixels(height);
        } else if (part.tileWidth > 0) {
            Imf::TiledOutputPart out(file, index);
            // Mipmaps' levels on the diagonal, ripmaps' every one.
            for (int ly = 0; ly < out.numYLevels(); ++ly)
                for (int lx = 0; lx < out.numXLevels(); ++lx) {
                    if (!out.isValidLevel(lx, ly)) continue;
                    // A smaller level has its own window and takes ExrSample at its own
                    // coordinates; it is not level 0 scaled down.
                    Level level(part, out.dataWindowForLevel(lx, ly));
                    out.setFrameBuffer(level.buffer);
                    out.writeTiles(0, out.numXTiles(lx) - 1, 0, out.numYTiles(ly) - 1, lx, ly);
                }
        } else {
            Imf::OutputPart out(file, index);
            Level level(part, part.data);
            out.setFrameBuffer(level.buffer);
            out.writePixels(part.data.max.y - part.data.min.y + 1);
        }
    }
}

}  // namespace pxr::testkit
