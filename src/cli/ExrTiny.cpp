// OpenEXR in pxr.exe, through tinyexr (Debian's libtinyexr-dev: one header
// over zlib, here mingw's), which works on whole pictures: a file is read
// into memory and decoded at once, and written from the whole picture when
// its last row has come. Read: single-part scanline files of the
// compressions tinyexr knows (none, RLE, ZIPS, ZIP, PIZ), half, float or
// uint channels Y, YA, RGB or RGBA, the display window the picture as pxr
// makes it; tiled, multi-part and deep files are refused as what pxr.exe
// does not read. Written as pxr writes them: FLOAT channels, ZIP. The
// samples are the same floats as pxr's both ways.
#define TINYEXR_USE_MINIZ 0
// tinyexr.h reads these switches when it is included, so they must stand above that line. With
// threads and OpenMP both at 0, decoding and encoding run on the calling thread.
#define TINYEXR_USE_THREAD 0
#define TINYEXR_USE_OPENMP 0
#define TINYEXR_IMPLEMENTATION
#include <zlib.h>

#include <tinyexr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Codecs.h"
#include "ExrWords.h"

namespace pxr::cli {

namespace {

// The most samples pxr.exe holds for one OpenEXR picture (tinyexr holds it
// whole): 256 MiB of floats, a 4096 x 4096 RGBA picture.
constexpr int64_t kWholeBytes = int64_t{256} << 20;

// tinyexr's words, freed as it asks.
std::string TinyWords(const char* err) {
    // tinyexr may fail without setting a message, hence the fallback. The text is copied before it
    // is freed, and trailing full stops and newlines go, so "bad data.\n" ends a failure line as
    // "bad data".
    std::string words = err != nullptr ? err : "tinyexr gives no reason";
    if (err != nullptr) FreeEXRErrorMessage(err);
    while (!words.empty() && (words.back() == '.' || words.back() == '\n')) words.pop_back();
    return words;
}

// Ties tinyexr's C struct to a scope, so that each early return after a refused or failed parse
// still frees what the parser allocated. It is handed on by pointer, never copied, since two
// copies would free the same memory.
struct Header {
    EXRHeader header;
    Header() { InitEXRHeader(&header); }
    ~Header() { FreeEXRHeader(&header); }
};
// The same for decoded planes. As a member of TinyDecoder it keeps them until the decoder goes;
// initialised but never loaded, it has nothing to free.
struct Image {
    EXRImage image;
    Image() { InitEXRImage(&image); }
    ~Image() { FreeEXRImage(&image); }
};

// Begins with a comma because callers append it to a clause that names what the file is.
const char* NotRead() { return ", which pxr.exe does not read (pxr on Linux does)"; }

// The whole file read, and its header parsed: single-part scanline files
// only, the others said to be what pxr.exe does not read.
Outcome ReadHeader(File& file, const std::string& name, std::vector<uint8_t>* bytes, EXRVersion* version,
                   Header* header) {
    // A pipe was copied into a file first.
    const int64_t size = file.RegularSize();
    // A negative size means there is no regular file to measure. The rewind matters because the
    // read below must start at the first byte, wherever the file was left.
    if (size < 0 || !file.Rewind()) return Fail(name, "cannot read the file from its start: " + DescribeErrno(errno));
    // The file itself may take twice the limit on samples: 512 MiB. The shift by 19 instead of 20
    // gives that doubled figure in the message, 2^28 >> 19 = 512.
    if (size > kWholeBytes * 2)
        return Fail(name, "pxr.exe reads an OpenEXR file whole, at most " + std::to_string(kWholeBytes >> 19) +
                              " MiB, and this one is larger (pxr on Linux reads any size a few rows at a time)");
    bytes->resize(static_cast<size_t>(size));
    // A short read counts as a failure, so the parsers get the complete file or nothing.
    if (file.Read(bytes->data(), bytes->size()) != bytes->size())
        return Fail(name, "cannot read the file: " + DescribeErrno(errno));
    if (ParseEXRVersionFromMemory(version, bytes->data(), bytes->size()) != TINYEXR_SUCCESS)
        return Fail(name, "the OpenEXR header is damaged");
    // These flags come from the version field and are tested before the header is parsed, because
    // the call below handles a single part only. Deep is asked first, so a deep file of several
    // parts is reported as deep.
    if (version->non_image) return Fail(name, std::string("this is deep OpenEXR data") + NotRead());
    if (version->multipart) return Fail(name, std::string("this OpenEXR file has several parts") + NotRead());
    if (version->tiled) return Fail(name, std::string("this OpenEXR file is tiled") + NotRead());
    // Must start as null: TinyWords takes null to mean that tinyexr gave no message.
    const char* err = nullptr;
    if (ParseEXRHeaderFromMemory(&header->header, version, bytes->data(), bytes->size(), &err) != TINYEXR_SUCCESS)
        return Fail(name, "the OpenEXR header is damaged or not of a kind pxr.exe reads: " + TinyWords(err));
    return std::nullopt;
}

// The channels read, in the row's order, by their index in the file: R, G,
// B or Y, then A; false where there are none of them.
bool ChannelsRead(const EXRHeader& h, std::vector<int>* order) {
    // Names must match exactly, case included, so a layer's channel such as "left.R" is not taken
    // for R.
    const auto find = [&](const char* name) {
        for (int c = 0; c < h.num_channels; ++c)
            if (std::strcmp(h.channels[c].name, name) == 0) return c;
        return -1;
    };
    // RGB wins over Y when a file has both, and an incomplete RGB falls back to Y. Alpha alone is
    // not enough. For channels stored as A, B, G, R the result is {3, 2, 1, 0}.
    const int r = find("R"), g = find("G"), b = find("B"), y = find("Y"), a = find("A");
    if (r >= 0 && g >= 0 && b >= 0) *order = {r, g, b};
    else if (y >= 0) *order = {y};
    else return false;
    if (a >= 0) order->push_back(a);
    return true;
}

// Open does all the reading, checking and decoding; Rows then only copies from the planes in
// memory. Rows may therefore be asked for in any order or repeatedly, but only after Open has
// succeeded.
class TinyDecoder final : public Decoder {
public:
    TinyDecoder(File& file, std::string name, DecodeSettings settings)
        : file_(file), name_(std::move(name)), settings_(settings) {}

    // Sizes and limits are checked from the header before any pixel is decoded. The file's bytes
    // and the header are local and go on return, while image_ keeps the decoded planes.
    Outcome Open() {
        std::vector<uint8_t> bytes;
        EXRVersion version;
        Header header;
        if (auto failure = ReadHeader(file_, name_, &bytes, &version, &header)) return failure;
        const char* err = nullptr;
        const EXRHeader& h = header.header;
        if (!ChannelsRead(h, &order_))
            return Fail(name_, std::string("the OpenEXR picture has none of the channels Y, YA, RGB or RGBA") + NotRead());
        // Channels that will be left out are checked too, since tinyexr decodes them along with
        // the rest. With a sampling of 1 each plane holds one value per pixel of the data window,
        // which the indexing in Rows relies on.
        for (int c = 0; c < h.num_channels; ++c) {
            if (h.channels[c].x_sampling != 1 || h.channels[c].y_sampling != 1)
                return Fail(name_, std::string("the OpenEXR channel ") + h.channels[c].name + " is subsampled" + NotRead());
            if (std::find(order_.begin(), order_.end(), c) == order_.end())
                leftOut_.push_back("the channel " + std::string(h.channels[c].name) + " of " + name_ + " is left out");
            // Halves as floats; uint channels are made floats below.
            if (h.pixel_types[c] == TINYEXR_PIXELTYPE_HALF) header.header.requested_pixel_types[c] = TINYEXR_PIXELTYPE_FLOAT;
        }
        // The data window is where samples are stored, the display window is the picture
        // delivered; they may differ in size and position. Bounds are inclusive, hence the + 1,
        // and are widened to 64 bits before subtracting: 0 to 2147483647 is 2147483648 wide, which
        // an int32_t cannot hold.
        const EXRBox2i& data = h.data_window;
        const EXRBox2i& display = h.display_window;
        dataLeft_ = data.min_x;
        dataTop_ = data.min_y;
        dataWidth_ = std::max<int64_t>(0, int64_t{data.max_x} - data.min_x + 1);
        dataHeight_ = std::max<int64_t>(0, int64_t{data.max_y} - data.min_y + 1);
        left_ = display.min_x;
        top_ = display.min_y;
        const int64_t width = int64_t{display.max_x} - display.min_x + 1;
        const int64_t height = int64_t{display.max_y} - display.min_y + 1;
        if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX)
            return Fail(name_, "the OpenEXR header is damaged: its display window is empty or too large");
        // Both windows count: the display window sets how much is delivered, the data window how
        // much is decoded. A maxPixels of 0 means no limit.
        for (const int64_t pixels : {width * height, dataWidth_ * dataHeight_})
            if (settings_.maxPixels > 0 && pixels > settings_.maxPixels)
                return Fail(name_, "the OpenEXR picture is " + std::to_string(pixels) +
                                       " pixels, more than --max-pixels allows (" + std::to_string(settings_.maxPixels) + ")");
        // Counts all the file's channels, not just those in order_, at 4 bytes a sample once
        // halves are widened. A 4096 x 4096 picture of four channels comes to exactly 256 MiB and
        // still passes.
        const int64_t whole = dataWidth_ * dataHeight_ * h.num_channels * 4;
        if (whole > kWholeBytes)
            return Fail(name_, "pxr.exe reads an OpenEXR picture whole, at most " + std::to_string(kWholeBytes >> 20) +
                                   " MiB of samples, and this one takes " + std::to_string(whole >> 20) +
                                   " MiB (pxr on Linux reads any size a few rows at a time)");
        if (data.min_x < display.min_x || data.min_y < display.min_y || data.max_x > display.max_x ||
            data.max_y > display.max_y)
            leftOut_.push_back("the pixels of " + name_ + " outside its display window are left out");
        shape_ = {static_cast<int32_t>(width), static_cast<int32_t>(height), static_cast<int32_t>(order_.size()), 4};
        // This reports the precision stored in the file, not that of the rows, which are always
        // 4-byte floats. One float or uint channel among those read makes it 32.
        bits_ = 16;
        for (int c : order_)
            if (h.pixel_types[c] != TINYEXR_PIXELTYPE_HALF) bits_ = 32;
        // With no stored pixels there is nothing to decode. The picture keeps its display size,
        // and Rows fills it with zeros without touching image_.
        if (dataWidth_ == 0 || dataHeight_ == 0) return std::nullopt;
        if (LoadEXRImageFromMemory(&image_.image, &header.header, bytes.data(), bytes.size(), &err) != TINYEXR_SUCCESS)
            return Fail(name_, "the OpenEXR data is damaged: " + TinyWords(err));
        for (int c : order_) {
            uint8_t* plane = image_.image.images[c];
            // uint samples arrive as integers and are rewritten in place as floats of the same
            // size, so Rows need not tell types apart. Values above 2^24 may be rounded: 16777217
            // becomes 16777216. The memcpy avoids reading the bytes through a pointer of another
            // type.
            if (header.header.pixel_types[c] == TINYEXR_PIXELTYPE_UINT)
                for (int64_t i = 0; i < dataWidth_ * dataHeight_; ++i) {
                    uint32_t v;
                    std::memcpy(&v, plane + 4 * i, 4);
                    const auto f = static_cast<float>(v);
                    std::memcpy(plane + 4 * i, &f, 4);
                }
        }
        return std::nullopt;
    }

    host::PictureShape shape() const override { return shape_; }
    int sampleBits() const override { return bits_; }
    std::vector<std::string> leftOut() const override { return leftOut_; }

    Outcome Rows(int32_t top, int32_t count, uint8_t* rows, size_t stride) override {
        const size_t channels = order_.size();
        for (int32_t r = 0; r < count; ++r) {
            auto* out = reinterpret_cast<float*>(rows + static_cast<size_t>(r) * stride);
            // Pixels the data window does not cover stay 0 in every channel, alpha included.
            std::fill(out, out + static_cast<size_t>(shape_.width) * channels, 0.0f);
            // From a row of the picture to a row of the data window, by way of the file's
            // coordinates. With top_ 0 and dataTop_ 10, picture row 12 is stored row 2, and rows 0
            // to 9 give a negative y and stay zero.
            const int64_t y = top_ + top + r - dataTop_;
            if (y < 0 || y >= dataHeight_) continue;
            // Starts at the first column that has data and stops at the edge of the picture or of
            // the data, whichever comes first. With left_ 0 and dataLeft_ 5, x runs from 5 and
            // reads stored column 0 there.
            for (int64_t x = std::max<int64_t>(0, dataLeft_ - left_);
                 x < shape_.width && left_ + x - dataLeft_ < dataWidth_; ++x) {
                const int64_t i = y * dataWidth_ + (left_ + x - dataLeft_);
                for (size_t c = 0; c < channels; ++c)
                    std::memcpy(out + static_cast<size_t>(x) * channels + c, image_.image.images[order_[c]] + 4 * i, 4);
            }
        }
        return {};
    }

private:
    File& file_;
    std::string name_;
    DecodeSettings settings_;
    // For each channel of a row, its index among the file's channels, and so among image_'s
    // planes.
    std::vector<int> order_;
    std::vector<std::string> leftOut_;
    // Both windows' origins in the file's coordinates, and the data window's size. They are 64
    // bits wide so that the sums in Rows do not overflow.
    int64_t dataLeft_ = 0, dataTop_ = 0, dataWidth_ = 0, dataHeight_ = 0, left_ = 0, top_ = 0;
    host::PictureShape shape_;
    int bits_ = 32;
    Image image_;
};

// The picture's channels in the file's order (by name, as OpenEXR lists
// them), each the index of the row's channel.
struct Named {
    const char* name;
    int row;
};
// The default serves four channels; Begin refuses counts outside 1 to 4 before Finish can ask.
std::vector<Named> FileOrder(int channels) {
    switch (channels) {
        case 1: return {{"Y", 0}};
        case 2: return {{"A", 1}, {"Y", 0}};
        case 3: return {{"B", 2}, {"G", 1}, {"R", 0}};
        default: return {{"A", 3}, {"B", 2}, {"G", 1}, {"R", 0}};
    }
}

// Begin sets aside one plane per channel, Rows sorts interleaved samples into them, and Finish
// compresses and writes the whole. Nothing reaches the file before Finish.
class TinyEncoder final : public Encoder {
public:
    TinyEncoder(File& file, std::string name) : file_(file), name_(std::move(name)) {}

    Outcome Begin(const host::PictureShape& shape) override {
        if (shape.channels < 1 || shape.channels > 4 || shape.sampleBytes != 4)
            return Keep(Fail(name_, "an OpenEXR file is written from float samples of 1 to 4 channels"));
        const int64_t whole = int64_t{shape.width} * shape.height * shape.channels * 4;
        if (whole > kWholeBytes)
            return Keep(Fail(name_, "pxr.exe writes an OpenEXR picture whole, at most " +
                                        std::to_string(kWholeBytes >> 20) + " MiB of samples, and this one takes " +
                                        std::to_string(whole >> 20) + " MiB (pxr on Linux writes any size)"));
        shape_ = shape;
        try {
            // The planes start as zeros. Allocation is caught here so that a lack of memory
            // becomes an ordinary failure of this picture.
            planes_.assign(static_cast<size_t>(shape.channels),
                           std::vector<float>(static_cast<size_t>(shape.width) * static_cast<size_t>(shape.height)));
        } catch (const std::bad_alloc&) {
            return Keep(Fail(name_, "not enough memory to hold the OpenEXR picture"));
        }
        return {};
    }

    Outcome Rows(int32_t top, int32_t count, const uint8_t* rows, size_t stride) override {
        const auto channels = static_cast<size_t>(shape_.channels);
        const auto width = static_cast<size_t>(shape_.width);
        for (int32_t r = 0; r < count; ++r) {
            const auto* in = reinterpret_cast<const float*>(rows + static_cast<size_t>(r) * stride);
            // Rows land by their number, so blocks may come in any order. top + count must stay
            // within the height given to Begin, as nothing here checks it.
            const size_t at = static_cast<size_t>(top + r) * width;
            for (size_t x = 0; x < width; ++x)
                for (size_t c = 0; c < channels; ++c) planes_[c][at + x] = in[x * channels + c];
        }
        return {};
    }

    Outcome Finish() override {
        if (failure()) return failure();
        const std::vector<Named> order = FileOrder(shape_.channels);
        std::vector<EXRChannelInfo> infos(order.size());
        std::vector<int> types(order.size(), TINYEXR_PIXELTYPE_FLOAT);
        std::vector<unsigned char*> images(order.size());
        for (size_t i = 0; i < order.size(); ++i) {
            // Zeroing first, then copying at most one byte less than the field holds, keeps the
            // name ended by a NUL.
            std::memset(&infos[i], 0, sizeof infos[i]);
            std::strncpy(infos[i].name, order[i].name, sizeof infos[i].name - 1);
            // Points into planes_ without copying, so the planes must live until the encoder call
            // returns.
            images[i] = reinterpret_cast<unsigned char*>(planes_[static_cast<size_t>(order[i].row)].data());
        }
        // The plain struct, not Header: its channels and types point into the vectors above, which
        // free themselves, and FreeEXRHeader would free them a second time.
        EXRHeader header;
        InitEXRHeader(&header);
        header.num_channels = static_cast<int>(order.size());
        header.channels = infos.data();
        header.pixel_types = types.data();
        // The same array says what the planes hold and what the file stores, float in both, so no
        // sample is converted.
        header.requested_pixel_types = types.data();
        header.compression_type = TINYEXR_COMPRESSIONTYPE_ZIP;
        EXRImage image;
        InitEXRImage(&image);
        image.num_channels = header.num_channels;
        image.images = images.data();
        image.width = shape_.width;
        image.height = shape_.height;
        unsigned char* memory = nullptr;
        const char* err = nullptr;
        const size_t size = SaveEXRImageToMemory(&image, &header, &memory, &err);
        // The samples are now in the encoded copy; releasing the planes here lowers the memory
        // held during the write.
        planes_ = {};
        if (size == 0) return Keep(Fail(name_, "cannot write the OpenEXR file: " + TinyWords(err)));
        const bool written = file_.Write(memory, size);
        std::free(memory);
        if (!written) return Keep(Fail(name_, "cannot write the file: " + DescribeErrno(errno)));
        return failure();
    }

private:
    File& file_;
    std::string name_;
    host::PictureShape shape_;
    std::vector<std::vector<float>> planes_;
};

}  // namespace

Outcome OpenExrDecoder(File& file, const std::string& name, const DecodeSettings& settings,
                       std::unique_ptr<Decoder>* decoder) {
    // *decoder is set only once Open has succeeded, so on failure the caller's pointer is left as
    // it was.
    auto exr = std::make_unique<TinyDecoder>(file, name, settings);
    if (auto failure = exr->Open()) return failure;
    *decoder = std::move(exr);
    return std::nullopt;
}

// The encode settings are ignored: the format written is fixed. An unsuitable shape is refused
// later, by Begin.
std::unique_ptr<Encoder> MakeExrEncoder(File& file, const std::string& name, const EncodeSettings&) {
    return std::make_unique<TinyEncoder>(file, name);
}

// Takes everything from the header and decodes no pixels, though ReadHeader still loads the entire
// file and applies its size limit. The format is set first and so stands even when the header is
// refused.
Outcome ReadExrFacts(File& file, const std::string& name, PictureFacts* facts) {
    facts->format = "exr";
    std::vector<uint8_t> bytes;
    EXRVersion version;
    Header header;
    if (auto failure = ReadHeader(file, name, &bytes, &version, &header)) return failure;
    const EXRHeader& h = header.header;
    client::ExrPartFacts part;
    // Can be fixed, since ReadHeader has refused tiled, deep and multi-part files.
    part.type = "scanlineimage";
    part.compression = ExrCompressionWord(h.compression_type);
    part.lineOrder = ExrLineOrderWord(h.line_order);
    const EXRBox2i& data = h.data_window;
    const EXRBox2i& display = h.display_window;
    // Each window is given as min x, min y, max x, max y, the order of EXRBox2i's fields.
    for (int i = 0; i < 4; ++i) {
        part.dataWindow[i] = (&data.min_x)[i];
        part.displayWindow[i] = (&display.min_x)[i];
    }
    part.rowsPerBlock = ExrRowsPerBlock(h.compression_type);
    const int64_t rows = int64_t{data.max_y} - data.min_y + 1;
    // Rounds up, as the last block may be short: 100 rows under zip, 16 to a block, make (100 +
    // 15) / 16 = 7. An unknown compression counts 1 row a block, so the divisor is never 0, and an
    // empty window gives 0 blocks.
    part.blocks = static_cast<int32_t>(std::max<int64_t>(0, (rows + part.rowsPerBlock - 1) / part.rowsPerBlock));
    for (int c = 0; c < h.num_channels; ++c)
        part.channels.push_back({h.channels[c].name, ExrPixelTypeWord(h.pixel_types[c]), h.channels[c].x_sampling,
                                 h.channels[c].y_sampling});
    facts->exrParts = {part};
    std::vector<int> order;
    // A file without readable channels is no failure here: its part is still described, and only
    // the facts of the picture stay unset.
    if (ChannelsRead(h, &order)) {
        facts->exrPart = 0;
        facts->width = int64_t{display.max_x} - display.min_x + 1;
        facts->height = int64_t{display.max_y} - display.min_y + 1;
        facts->channels = static_cast<int>(order.size());
        // The same rule as in TinyDecoder::Open, so that both report the same depth for a file.
        facts->bits = 16;
        for (int c : order)
            if (h.pixel_types[c] != TINYEXR_PIXELTYPE_HALF) facts->bits = 32;
    }
    return std::nullopt;
}

}  // namespace pxr::cli
