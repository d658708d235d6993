// The PNG fuzzer's seeds, made with libpng: every colour type at the depths
// PNG allows for it, a palette with transparency, colour keys, an
// interlaced picture, text and gamma chunks beside the pixels.
//   make_png_seeds DIR
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The two flags have defaults, so a row of the table in main may stop after the depth.
struct Seed {
    const char* name;
    int colorType;
    int depth;
    bool interlaced = false;
    bool extras = false;  // tRNS where it fits, tEXt, gAMA
};

// libpng hands over its output in pieces, through this callback. The I/O pointer is the vector
// given to png_set_write_fn, so that vector must live until png_write_end has returned.
void Append(png_structp png, png_bytep data, size_t size) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

// Small pictures of changing samples; false if libpng refused.
bool Encode(const Seed& seed, std::vector<uint8_t>* out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handler given, libpng reports an error by jumping back here, where setjmp then
    // returns nonzero. This must be set before the calls below that can fail.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    const png_uint_32 width = 13, height = 9;
    png_set_write_fn(png, out, Append, nullptr);
    png_set_IHDR(png, info, width, height, seed.depth, seed.colorType,
                 seed.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    png_byte alphas[4] = {0, 80, 160, 240};
    if (seed.colorType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < 256; ++i) palette[i] = {static_cast<png_byte>(i), static_cast<png_byte>(255 - i), 7};
        // The palette has as many entries as the depth can index: 2 at 1 bit, 16 at 4 bits, 256 at
        // 8. So whatever bits the rows hold, no pixel points past its end.
        png_set_PLTE(png, info, palette, 1 << seed.depth);
        // Only the first four entries get an alpha; PNG takes those after them as opaque.
        if (seed.extras) png_set_tRNS(png, info, alphas, 4, nullptr);
    } else if (seed.extras && (seed.colorType == PNG_COLOR_TYPE_GRAY || seed.colorType == PNG_COLOR_TYPE_RGB)) {
        // PNG allows a colour key only without an alpha channel, hence the test for the two types.
        // In gray8-key one pixel matches the key: byte 76 (row 5, column 11) is 76 * 37 + 5 =
        // 2817, whose low byte is 1.
        png_color_16 key{};
        key.gray = key.red = key.green = key.blue = 1;
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    if (seed.extras) {
        png_text text{};
        text.compression = PNG_TEXT_COMPRESSION_NONE;
        text.key = const_cast<char*>("Comment");
        text.text = const_cast<char*>("a seed");
        png_set_text(png, info, &text, 1);
        png_set_gAMA(png, info, 0.45455);
    }
    // Writes the chunks that go before the pixels, so the palette, transparency and gamma must be
    // set by now.
    png_write_info(png, info);
    const int channels = seed.colorType == PNG_COLOR_TYPE_RGB ? 3 : seed.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                         : seed.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
    // Rows are padded to whole bytes: gray1 has 13 bits, (13 + 7) / 8 = 2 bytes; gray4 has 52
    // bits, 7 bytes; 16-bit RGBA has 832 bits, 104 bytes.
    const size_t rowBytes = (static_cast<size_t>(width) * channels * seed.depth + 7) / 8;
    std::vector<png_byte> rows(rowBytes * height);
    // Adding the row number to the running product, cut to a byte, keeps neighbouring samples and
    // rows different.
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<png_byte>(i * 37 + i / rowBytes);
    std::vector<png_bytep> pointers(height);
    for (png_uint_32 y = 0; y < height; ++y) pointers[y] = rows.data() + y * rowBytes;
    // Given the whole picture at once, libpng makes the seven Adam7 passes itself, so interlaced
    // seeds need no loop of their own.
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_png_seeds DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const Seed seeds[] = {
        {"gray1", PNG_COLOR_TYPE_GRAY, 1},          {"gray2", PNG_COLOR_TYPE_GRAY, 2},
        {"gray4", PNG_COLOR_TYPE_GRAY, 4},          {"gray8-key", PNG_COLOR_TYPE_GRAY, 8, false, true},
        {"gray16", PNG_COLOR_TYPE_GRAY, 16},        {"grayalpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        {"grayalpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16}, {"rgb8-key", PNG_COLOR_TYPE_RGB, 8, false, true},
        {"rgb16", PNG_COLOR_TYPE_RGB, 16},          {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8},
        {"rgba16-interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 16, true}, {"palette1", PNG_COLOR_TYPE_PALETTE, 1},
        {"palette4-trns", PNG_COLOR_TYPE_PALETTE, 4, false, true}, {"palette8-interlaced", PNG_COLOR_TYPE_PALETTE, 8, true, true},
    };
    for (const Seed& seed : seeds) {
        std::vector<uint8_t> bytes;
        // One refused seed ends the run with status 1; those written before it stay in the
        // directory.
        if (!Encode(seed, &bytes)) {
            std::fprintf(stderr, "make_png_seeds: libpng refused %s\n", seed.name);
            return 1;
        }
        const std::string path = (dir / (std::string(seed.name) + ".png")).string();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        // The tests run in this order because a null file must not reach fwrite. fclose is tested
        // too, since buffered bytes may fail to reach the disk only then.
        if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "make_png_seeds: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
