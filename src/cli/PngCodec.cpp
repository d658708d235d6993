// PNG through libpng. libpng reports errors by longjmp, so everything it
// may jump out of stays in the Decode and Encode functions below, which own
// no object with a destructor; the caller owns the png structures, the
// file and the picture.
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

#include "Codecs.h"
#include "Interrupt.h"

namespace pxr::cli {

namespace {

struct PngContext {
    std::FILE* stream = nullptr;
    int savedErrno = 0;
    bool endOfFile = false;
    bool cancelled = false;
    bool outOfMemory = false;
    char message[256] = {};
};

void OnError(png_structp png, png_const_charp message) {
    auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
    if (context->message[0] == '\0') std::snprintf(context->message, sizeof context->message, "%s", message);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void ReadData(png_structp png, png_bytep data, size_t length) {
    auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
    if (std::fread(data, 1, length, context->stream) != length) {
        context->savedErrno = errno;
        context->endOfFile = std::feof(context->stream) != 0;
        png_error(png, "read failed");
    }
}

void WriteData(png_structp png, png_bytep data, size_t length) {
    auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, context->stream) != length) {
        context->savedErrno = errno;
        png_error(png, "write failed");
    }
}

void FlushData(png_structp) {}

// Our reading and writing failures, told apart from damaged PNG data.
bool IoFailed(const PngContext& context) { return context.savedErrno != 0 || context.endOfFile; }

bool Decode(png_structp png, png_infop info, PngContext* context, host::Image* image,
            std::vector<png_bytep>* rows, ProgressBar* bar) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, context, ReadData);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    // Rounds: v * 255 / 65535 to the nearest integer.
    if (bitDepth == 16) png_set_scale_16(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);

    image->width = static_cast<int32_t>(png_get_image_width(png, info));
    image->height = static_cast<int32_t>(png_get_image_height(png, info));
    image->channels = png_get_channels(png, info);
    if (image->channels < 1 || image->channels > 4 || png_get_rowbytes(png, info) != image->rowBytes())
        png_error(png, "unexpected sample layout");
    try {
        image->pixels.resize(image->rowBytes() * static_cast<size_t>(image->height));
        rows->resize(static_cast<size_t>(image->height));
    } catch (const std::bad_alloc&) {
        context->outOfMemory = true;
        return false;
    }
    for (size_t y = 0; y < rows->size(); ++y) (*rows)[y] = image->pixels.data() + y * image->rowBytes();

    // Interlaced pictures come in passes over the same rows.
    const int64_t total = static_cast<int64_t>(passes) * image->height;
    int64_t done = 0;
    for (int pass = 0; pass < passes; ++pass) {
        for (size_t y = 0; y < rows->size(); ++y, ++done) {
            if ((y & 63) == 0) {
                if (CancelRequested()) {
                    context->cancelled = true;
                    return false;
                }
                bar->Update(done, total);
            }
            png_read_row(png, (*rows)[y], nullptr);
        }
    }
    bar->Update(total, total);
    return true;
}

bool Encode(png_structp png, png_infop info, PngContext* context, const host::Image* image, int level,
            ProgressBar* bar) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, context, WriteData, FlushData);
    static const int kColorTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                      PNG_COLOR_TYPE_RGB_ALPHA};
    png_set_IHDR(png, info, static_cast<png_uint_32>(image->width), static_cast<png_uint_32>(image->height), 8,
                 kColorTypes[image->channels - 1], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, level);
    // Speed first: no filtering when nothing is compressed, one cheap filter
    // for the fast levels, libpng's adaptive choice for the thorough ones.
    png_set_filter(png, PNG_FILTER_TYPE_BASE,
                   level == 0 ? PNG_FILTER_NONE : level <= 3 ? PNG_FILTER_SUB : PNG_ALL_FILTERS);
    png_set_compression_buffer_size(png, 256 * 1024);
    png_write_info(png, info);
    const size_t rowBytes = image->rowBytes();
    const auto height = static_cast<size_t>(image->height);
    for (size_t y = 0; y < height; ++y) {
        if ((y & 63) == 0) {
            if (CancelRequested()) {
                context->cancelled = true;
                return false;
            }
            bar->Update(static_cast<int64_t>(y), static_cast<int64_t>(height));
        }
        png_write_row(png, image->pixels.data() + y * rowBytes);
    }
    png_write_end(png, nullptr);
    bar->Update(static_cast<int64_t>(height), static_cast<int64_t>(height));
    return true;
}

}  // namespace

bool PngAvailable() { return true; }

Outcome ReadPng(const std::string& path, host::Image* image, ProgressBar& bar) {
    File file;
    if (auto failure = File::OpenRead(path, &file)) return failure;
    png_byte signature[8] = {};
    if (file.Read(signature, 8) != 8 || png_sig_cmp(signature, 0, 8) != 0) return Fail(path, "not a PNG file");

    PngContext context;
    context.stream = file.stream();
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, OnError, OnWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return Fail(path, "not enough memory to read the PNG file");
    }
    std::vector<png_bytep> rows;
    const bool ok = Decode(png, info, &context, image, &rows, &bar);
    png_destroy_read_struct(&png, &info, nullptr);
    if (ok) return std::nullopt;
    *image = host::Image{};
    if (context.cancelled) return Cancelled({});
    if (context.outOfMemory) return Fail(path, "not enough memory for the picture");
    if (context.endOfFile) return Fail(path, "the file ends inside the PNG data");
    if (IoFailed(context)) return Fail(path, "cannot read the file: " + DescribeErrno(context.savedErrno));
    return Fail(path, std::string("the PNG data is damaged: ") + context.message);
}

Outcome WritePng(const host::Image& image, int level, File& file, const std::string& target, ProgressBar& bar) {
    if (image.channels < 1 || image.channels > 4) return Fail(target, "the picture has no usable channels");
    PngContext context;
    context.stream = file.stream();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, OnError, OnWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return Fail(target, "not enough memory to write the PNG file");
    }
    const bool ok = Encode(png, info, &context, &image, std::clamp(level, 0, 9), &bar);
    png_destroy_write_struct(&png, &info);
    if (ok) return std::nullopt;
    if (context.cancelled) return Cancelled({});
    if (IoFailed(context)) return Fail(target, "cannot write the file: " + DescribeErrno(context.savedErrno));
    return Fail(target, std::string("cannot encode the PNG file: ") + context.message);
}

}  // namespace pxr::cli
