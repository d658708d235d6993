// PNG read through libpng's row interface: rows are decoded one at a time
// as they pass; only an interlaced picture, whose passes revisit every row,
// is decoded whole first. libpng reports errors by longjmp, so every call
// into it is made from one of the small functions below that own no object
// with a destructor; the decoder owns the png structures. PNG is written by
// PngEncoder.cpp on both platforms.
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Codecs.h"
#include "Interrupt.h"
#include "pxr/host/ScratchFile.h"

namespace pxr::cli {

namespace {

struct PngContext {
    File* in = nullptr;            // reading: through File, which may hold bytes given back
    int savedErrno = 0;
    bool endOfFile = false;
    bool cancelled = false;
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
    if (context->in->Read(data, length) != length) {
        context->savedErrno = errno;
        context->endOfFile = !context->in->failed();
        png_error(png, "read failed");
    }
}

// Our reading and writing failures, told apart from damaged PNG data.
bool IoFailed(const PngContext& context) { return context.savedErrno != 0 || context.endOfFile; }

// What a file may make the decoder hold: ancillary chunks (text, palettes,
// unknown ones) of at most 8 MiB each and 1000 of them; sides as large as a
// PNG allows, since rows stream.
constexpr png_alloc_size_t kChunkBytesMax = png_alloc_size_t{8} << 20;
constexpr png_uint_32 kChunksKeptMax = 1000;
constexpr png_uint_32 kSideMax = 0x7fffffff;
// Five bytes a chunk name, its four letters and a zero.
constexpr png_byte kSkipped[] = "tEXt\0zTXt\0iTXt\0sPLT\0iCCP\0eXIf\0bKGD\0cHRM\0gAMA\0hIST\0oFFs\0pCAL\0pHYs\0"
                                "sBIT\0sCAL\0sRGB\0tIME";
constexpr int kSkippedCount = static_cast<int>(sizeof kSkipped / 5);

// ---- the calls that may jump

// What a header says before libpng takes memory for its rows.
struct RowClaim {
    uint32_t width = 0;
    uint64_t bytes = 0;  // the most of one row libpng and the decoder hold: the file's, or the transformed one
};

// The header, with the transforms that give 8-bit gray, gray+alpha, RGB or
// RGBA rows. Returns the number of interlace passes, 0 on failure, or -1
// with *claim set when a row would take more than kRowBytesMax (before
// libpng has taken anything for it).
int ReadHeader(png_structp png, png_infop info, PngContext* context, host::PictureShape* shape, int* sampleBits,
               bool deep, RowClaim* claim) {
    if (setjmp(png_jmpbuf(png))) return 0;
    png_set_read_fn(png, context, ReadData);
    png_set_sig_bytes(png, 8);
    // A chunk's length is the file's word, and libpng takes the memory a
    // text chunk claims before reading it: the ancillary chunks no row
    // needs (text, profiles, suggested palettes, unknown ones) are skipped
    // unread into memory, so a tiny file claiming a 2 GiB chunk costs
    // nothing (it ends early). What is kept has limits all the same.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped, kSkippedCount);
    png_set_chunk_malloc_max(png, kChunkBytesMax);
    png_set_chunk_cache_max(png, kChunksKeptMax);
    png_set_user_limits(png, kSideMax, kSideMax);
    png_read_info(png, info);
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    *sampleBits = bitDepth;
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    // Kept at 16 bits, as the machine's words; or rounded to 8: v * 255 /
    // 65535 to the nearest integer.
    const bool sixteen = bitDepth == 16 && deep;
    if (sixteen) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        png_set_swap(png);
#endif
    } else if (bitDepth == 16) {
        png_set_scale_16(png);
    }
    const int passes = png_set_interlace_handling(png);
    // libpng's row is the file's, or the transformed one at up to 16 bits
    // before they are narrowed, whichever is larger.
    claim->width = png_get_image_width(png, info);
    const bool alpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS);
    const uint64_t channels = ((colorType & PNG_COLOR_MASK_COLOR) != 0 ? 3 : 1) + (alpha ? 1 : 0);
    claim->bytes = std::max<uint64_t>(png_get_rowbytes(png, info), uint64_t{claim->width} * channels *
                                                                        (bitDepth == 16 ? 2 : 1));
    if (claim->bytes > kRowBytesMax) return -1;
    png_read_update_info(png, info);
    shape->width = static_cast<int32_t>(png_get_image_width(png, info));
    shape->height = static_cast<int32_t>(png_get_image_height(png, info));
    shape->channels = png_get_channels(png, info);
    shape->sampleBytes = sixteen ? 2 : 1;
    if (shape->channels < 1 || shape->channels > 4 || png_get_rowbytes(png, info) != shape->rowBytes())
        png_error(png, "unexpected sample layout");
    return passes;
}

// count rows of a picture that is not interlaced into rows, stride apart.
bool ReadRows(png_structp png, uint8_t* rows, size_t stride, int32_t count) {
    if (setjmp(png_jmpbuf(png))) return false;
    for (int32_t r = 0; r < count; ++r) png_read_row(png, rows + static_cast<size_t>(r) * stride, nullptr);
    return true;
}

// Every pass of an interlaced picture over the whole of it: in memory at
// picture, or, past what memory may hold, in a scratch file, where each row
// a pass reaches is read back into row (rowBytes), completed and written
// again, the others left where they are (libpng does not touch them). A
// failure of the file is kept in *fileError.
bool ReadInterlaced(png_structp png, PngContext* context, uint8_t* picture, host::ScratchFile* file, uint8_t* row,
                    size_t rowBytes, int32_t height, int passes, int* fileError) {
    if (setjmp(png_jmpbuf(png))) return false;
    for (int pass = 0; pass < passes; ++pass) {
        for (int32_t y = 0; y < height; ++y) {
            if ((y & 63) == 0 && CancelRequested()) {
                context->cancelled = true;
                return false;
            }
            if (picture != nullptr) {
                png_read_row(png, picture + static_cast<size_t>(y) * rowBytes, nullptr);
                continue;
            }
            const bool reached = PNG_ROW_IN_INTERLACE_PASS(static_cast<png_uint_32>(y), pass) != 0;
            const auto at = static_cast<int64_t>(rowBytes) * y;
            if (reached && !file->Read(at, row, rowBytes, fileError)) return false;
            png_read_row(png, row, nullptr);
            if (reached && !file->Write(at, row, rowBytes, fileError)) return false;
        }
    }
    return true;
}

// What follows the last row, up to IEND: a file cut inside it is as
// damaged as one cut anywhere else.
bool ReadEnd(png_structp png) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_end(png, nullptr);
    return true;
}

// ---- the codecs

class PngDecoder final : public Decoder {
public:
    PngDecoder(File& file, std::string name, bool deep) : name_(std::move(name)), deep_(deep) { context_.in = &file; }
    ~PngDecoder() override { png_destroy_read_struct(&png_, &info_, nullptr); }
    PngDecoder(const PngDecoder&) = delete;
    PngDecoder& operator=(const PngDecoder&) = delete;

    Outcome Open() {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context_, OnError, OnWarning);
        info_ = png_ != nullptr ? png_create_info_struct(png_) : nullptr;
        if (info_ == nullptr) return Fail(name_, "not enough memory to read the PNG file");
        RowClaim claim;
        passes_ = ReadHeader(png_, info_, &context_, &shape_, &sampleBits_, deep_, &claim);
        if (passes_ < 0) return *RefuseWideRows(name_, claim.width, claim.bytes);
        if (passes_ == 0) return Failed();
        return std::nullopt;
    }

    host::PictureShape shape() const override { return shape_; }
    int sampleBits() const override { return sampleBits_; }

    Outcome Rows(int32_t top, int32_t count, uint8_t* rows, size_t stride) override {
        if (passes_ == 1) {
            if (!ReadRows(png_, rows, stride, count)) return Keep(Failed());
            if (top + count == shape_.height && !ReadEnd(png_)) return Keep(Failed());
            return {};
        }
        if (!decodedWhole_) {
            decodedWhole_ = true;
            if (Outcome failed = DecodeInterlaced()) return Keep(std::move(*failed));
        }
        if (failure()) return failure();
        const size_t rowBytes = shape_.rowBytes();
        if (picture_ == nullptr) {
            if (stride == rowBytes)
                return Read(static_cast<int64_t>(rowBytes) * top, rows, rowBytes * static_cast<size_t>(count));
            for (int32_t r = 0; r < count; ++r)
                if (Outcome failed = Read(static_cast<int64_t>(rowBytes) * (top + r),
                                          rows + static_cast<size_t>(r) * stride, rowBytes))
                    return failed;
            return {};
        }
        for (int32_t r = 0; r < count; ++r)
            std::memcpy(rows + static_cast<size_t>(r) * stride,
                        picture_.get() + static_cast<size_t>(top + r) * rowBytes, rowBytes);
        return {};
    }

private:
    // An interlaced picture's passes revisit every row: it is decoded whole
    // before the first row goes on, in memory where the reads' share of it
    // allows (touched only as its rows arrive: the memory is not cleared
    // first), else in a scratch file.
    Outcome DecodeInterlaced() {
        const size_t rowBytes = shape_.rowBytes();
        const size_t bytes = rowBytes * static_cast<size_t>(shape_.height);
        if (share_.Take(bytes)) {
            try {
                picture_ = std::make_unique_for_overwrite<uint8_t[]>(bytes);
            } catch (const std::bad_alloc&) {
                return Fail(name_, "not enough memory for the interlaced picture (" + std::to_string(shape_.width) +
                                       " x " + std::to_string(shape_.height) + ")");
            }
            int unused = 0;
            if (!ReadInterlaced(png_, &context_, picture_.get(), nullptr, nullptr, rowBytes, shape_.height, passes_,
                                &unused) ||
                !ReadEnd(png_))
                return Failed();
            return {};
        }
        int error = 0;
        std::string directory;
        if (!host::ScratchFile::Open(&scratch_, &error, &directory) ||
            !scratch_.Resize(static_cast<int64_t>(bytes), &error))
            return SystemFailure(name_,
                                 "the interlaced picture (" + std::to_string(bytes) +
                                     " bytes) needs a temporary file, and none can be made in " + directory + ": " +
                                     DescribeErrno(error),
                                 error);
        std::vector<uint8_t> row(rowBytes);
        if (!ReadInterlaced(png_, &context_, nullptr, &scratch_, row.data(), rowBytes, shape_.height, passes_, &error)) {
            if (error != 0) return ScratchFailed(error);
            return Failed();
        }
        if (!ReadEnd(png_)) return Failed();
        return {};
    }

    Outcome Read(int64_t at, uint8_t* into, size_t bytes) {
        int error = 0;
        if (!scratch_.Read(at, into, bytes, &error)) return Keep(ScratchFailed(error));
        return {};
    }

    Failure ScratchFailed(int error) const {
        return SystemFailure(name_, "the interlaced picture's temporary file failed: " + DescribeErrno(error), error);
    }

    Failure Failed() const {
        if (context_.cancelled) return Cancelled(name_);
        if (context_.endOfFile) return Fail(name_, "the file ends inside the PNG data");
        if (IoFailed(context_)) return Fail(name_, "cannot read the file: " + DescribeErrno(context_.savedErrno));
        return Fail(name_, std::string("the PNG data is damaged: ") + context_.message);
    }

    std::string name_;
    bool deep_;
    PngContext context_;
    png_structp png_ = nullptr;
    int sampleBits_ = 8;
    png_infop info_ = nullptr;
    host::PictureShape shape_;
    int passes_ = 0;
    // Interlaced pictures only: decoded whole, in memory or a scratch file.
    bool decodedWhole_ = false;
    host::GatherShare share_;
    std::unique_ptr<uint8_t[]> picture_;
    host::ScratchFile scratch_;
};

}  // namespace

bool PngDecoderSeeks() { return false; }

Outcome OpenPngDecoder(File& file, const std::string& name, std::unique_ptr<Decoder>* decoder, bool deep) {
    png_byte signature[8] = {};
    if (file.Read(signature, 8) != 8 || png_sig_cmp(signature, 0, 8) != 0) return Fail(name, "not a PNG file");
    auto png = std::make_unique<PngDecoder>(file, name, deep);
    if (auto failure = png->Open()) return failure;
    *decoder = std::move(png);
    return std::nullopt;
}

std::string PngLibraries() {
    return std::string("libpng ") + png_get_libpng_ver(nullptr) + ", libdeflate " + LIBDEFLATE_VERSION_STRING +
           ", zlib " + zlibVersion();
}

}  // namespace pxr::cli
