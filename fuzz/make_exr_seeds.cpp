// Writes the OpenEXR harness's seeds with OpenEXR's own library: small
// pictures of every layout pxr reads or refuses (scanlines of each
// compression and sample type, tiles with and without levels, windows that
// differ, luminance/chroma, several parts, deep data): make_exr_seeds DIR.
#include <ImfChannelList.h>
#include <ImfDeepFrameBuffer.h>
#include <ImfDeepScanLineOutputPart.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfRgbaFile.h>
#include <ImfTiledOutputPart.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Part {
    std::string channels = "BGR";  // one letter a channel, or the names below
    std::vector<std::string> names;
    Imf::PixelType type = Imf::HALF;
    Imf::Compression compression = Imf::ZIP_COMPRESSION;
    Imath::Box2i data{{0, 0}, {11, 7}};
    Imath::Box2i display{{0, 0}, {11, 7}};
    int tile = 0;  // 0: scanlines
    Imf::LevelMode levels = Imf::ONE_LEVEL;
    bool deep = false;
    std::string name;
};

std::vector<std::string> NamesOf(const Part& p) {
    if (!p.names.empty()) return p.names;
    std::vector<std::string> names;
    for (char c : p.channels) names.emplace_back(1, c);
    return names;
}

// Four bytes a sample, whatever the type (halves in the first two).
struct Plane {
    std::vector<uint32_t> samples;
};

Imf::FrameBuffer Frame(const Part& p, const Imath::Box2i& box, std::vector<Plane>* planes) {
    const int64_t width = box.max.x - box.min.x + 1, height = box.max.y - box.min.y + 1;
    Imf::FrameBuffer buffer;
    const std::vector<std::string> names = NamesOf(p);
    planes->assign(names.size(), {});
    for (size_t c = 0; c < names.size(); ++c) {
        Plane& plane = (*planes)[c];
        plane.samples.resize(static_cast<size_t>(width * height));
        for (size_t i = 0; i < plane.samples.size(); ++i) {
            const float value = static_cast<float>((i * 7 + c * 3) % 32) / 16.0f;
            if (p.type == Imf::FLOAT) std::memcpy(&plane.samples[i], &value, 4);
            else if (p.type == Imf::UINT) plane.samples[i] = static_cast<uint32_t>(i % 300);
            else {
                const half h(value);
                std::memcpy(&plane.samples[i], &h, 2);
            }
        }
        buffer.insert(names[c], Imf::Slice::Make(p.type, plane.samples.data(), box.min, width, height, size_t{4},
                                                 size_t{4} * static_cast<size_t>(width)));
    }
    return buffer;
}

void Write(const fs::path& path, const std::vector<Part>& parts) {
    std::vector<Imf::Header> headers;
    for (const Part& p : parts) {
        Imf::Header h(p.display, p.data, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y, p.compression);
        for (const std::string& name : NamesOf(p)) h.channels().insert(name, Imf::Channel(p.deep ? Imf::FLOAT : p.type));
        if (p.tile > 0) h.setTileDescription(Imf::TileDescription(p.tile, p.tile, p.levels));
        if (parts.size() > 1) h.setName(p.name);
        h.setType(p.deep ? Imf::DEEPSCANLINE : p.tile > 0 ? Imf::TILEDIMAGE : Imf::SCANLINEIMAGE);
        if (p.deep) h.setVersion(1);
        headers.push_back(h);
    }
    Imf::MultiPartOutputFile file(path.c_str(), headers.data(), static_cast<int>(headers.size()));
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part& p = parts[i];
        const int index = static_cast<int>(i);
        std::vector<Plane> planes;
        if (p.deep) {
            Imf::DeepScanLineOutputPart out(file, index);
            const int width = p.data.max.x - p.data.min.x + 1, height = p.data.max.y - p.data.min.y + 1;
            std::vector<unsigned> counts(static_cast<size_t>(width * height), 1);
            std::vector<float> z(counts.size(), 1.0f);
            std::vector<float*> at(counts.size());
            for (size_t k = 0; k < at.size(); ++k) at[k] = &z[k];
            Imf::DeepFrameBuffer buffer;
            buffer.insertSampleCountSlice(Imf::Slice::Make(Imf::UINT, counts.data(), p.data.min, width, height));
            buffer.insert(NamesOf(p)[0], Imf::DeepSlice(Imf::FLOAT, reinterpret_cast<char*>(at.data()), sizeof(float*),
                                                        sizeof(float*) * static_cast<size_t>(width), sizeof(float)));
            out.setFrameBuffer(buffer);
            out.writePixels(height);
        } else if (p.tile > 0) {
            Imf::TiledOutputPart out(file, index);
            for (int ly = 0; ly < out.numYLevels(); ++ly)
                for (int lx = 0; lx < out.numXLevels(); ++lx) {
                    if (!out.isValidLevel(lx, ly)) continue;
                    out.setFrameBuffer(Frame(p, out.dataWindowForLevel(lx, ly), &planes));
                    out.writeTiles(0, out.numXTiles(lx) - 1, 0, out.numYTiles(ly) - 1, lx, ly);
                }
        } else {
            Imf::OutputPart out(file, index);
            out.setFrameBuffer(Frame(p, p.data, &planes));
            out.writePixels(p.data.max.y - p.data.min.y + 1);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_exr_seeds DIR\n");
        return 2;
    }
    const fs::path dir = argv[1];
    fs::create_directories(dir);
    int written = 0;
    const auto save = [&](const std::string& name, const std::vector<Part>& parts) {
        Write(dir / name, parts);
        ++written;
    };
    const Imf::Compression compressions[] = {Imf::NO_COMPRESSION, Imf::RLE_COMPRESSION, Imf::ZIPS_COMPRESSION,
                                             Imf::ZIP_COMPRESSION, Imf::PIZ_COMPRESSION, Imf::PXR24_COMPRESSION,
                                             Imf::B44_COMPRESSION, Imf::B44A_COMPRESSION, Imf::DWAA_COMPRESSION,
                                             Imf::DWAB_COMPRESSION};
    for (const Imf::Compression c : compressions) {
        Part p;
        p.compression = c;
        save("rgb-" + std::to_string(static_cast<int>(c)) + ".exr", {p});
    }
    Part rgba;
    rgba.channels = "ABGR";
    rgba.type = Imf::FLOAT;
    save("rgba-float.exr", {rgba});
    Part ya;
    ya.channels = "AY";
    ya.type = Imf::UINT;
    save("ya-uint.exr", {ya});
    Part tiles;
    tiles.tile = 5;
    save("tiles.exr", {tiles});
    tiles.levels = Imf::MIPMAP_LEVELS;
    save("mipmap.exr", {tiles});
    tiles.levels = Imf::RIPMAP_LEVELS;
    save("ripmap.exr", {tiles});
    Part windows;
    windows.data = {{-3, 2}, {14, 9}};
    windows.display = {{0, 0}, {9, 11}};
    save("windows.exr", {windows});
    Part layers;
    layers.names = {"B", "G", "R", "Z", "diffuse.B", "diffuse.R"};
    Part deep;
    deep.names = {"Z"};
    deep.deep = true;
    deep.compression = Imf::ZIPS_COMPRESSION;
    deep.name = "deep";
    layers.name = "beauty";
    save("parts.exr", {layers, deep});
    save("deep.exr", {deep});
    {
        std::vector<Imf::Rgba> pixels(12 * 8, Imf::Rgba(0.25f, 0.5f, 0.75f, 1.0f));
        Imf::RgbaOutputFile out((dir / "yc.exr").c_str(), 12, 8, Imf::WRITE_YCA);
        out.setFrameBuffer(pixels.data(), 1, 12);
        out.writePixels(8);
        ++written;
    }
    std::printf("make_exr_seeds: %d seeds\n", written);
    return 0;
}
