// OpenEXR files of any layout, written by OpenEXR's own library, for the
// converter's tests and the OpenEXR fuzzer's seeds: parts of channels of
// any type and sampling, data and display windows, scanlines or tiles with
// their levels, deep data. Every sample is ExrSample(channel, c, x, y).
#pragma once

#include <ImathBox.h>
#include <ImfCompression.h>
#include <ImfPixelType.h>
#include <ImfTileDescription.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace pxr::testkit {

struct ExrChannel {
    std::string name;
    Imf::PixelType type = Imf::HALF;
    int sampling = 1;
};

// One part of a file: its channels, windows and storage.
struct ExrPart {
    std::vector<ExrChannel> channels;
    Imath::Box2i data{{0, 0}, {29, 19}};
    Imath::Box2i display{{0, 0}, {29, 19}};
    int tileWidth = 0, tileHeight = 0;  // 0: scanlines
    Imf::LevelMode levels = Imf::ONE_LEVEL;
    Imf::Compression compression = Imf::ZIP_COMPRESSION;
    std::string name;  // written where the file has several parts
    bool deep = false;  // deep scanlines: one float sample a pixel, of the first channel
    std::map<std::string, Imath::Box2i> boxes;  // more attributes of the header, of type box2i
};

// A whole number 0-63 for uint channels, else that / 32 - 0.25, which a
// half holds exactly; c is the channel's index in its part.
float ExrSample(const ExrChannel& channel, size_t c, int x, int y);

ExrPart ExrPartOf(std::vector<ExrChannel> channels);

// A channel a letter, all of one type.
std::vector<ExrChannel> ExrChannels(const std::string& names, Imf::PixelType type = Imf::HALF);

// Writes the parts as one file, every level of a tiled part.
void WriteExrParts(const std::filesystem::path& path, const std::vector<ExrPart>& parts);

}  // namespace pxr::testkit
