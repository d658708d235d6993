// OpenEXR through Debian's OpenEXR library: FLOAT channels Y, YA, RGB or
// RGBA, ZIP compression, scanlines, read and written a piece of rows at a
// time. The library reports errors by exceptions, caught here and kept as
// the codec's failure naming the file.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "Codecs.h"

namespace pxr::cli {

namespace {

// The open stream as the library reads it (a file: a pipe was copied into
// one first, as the library seeks).
class ExrInput final : public Imf::IStream {
public:
    explicit ExrInput(std::FILE* stream, const std::string& name) : Imf::IStream(name.c_str()), stream_(stream) {}
    bool read(char c[], int n) override {
        if (std::fread(c, 1, static_cast<size_t>(n), stream_) != static_cast<size_t>(n))
            throw std::runtime_error(std::ferror(stream_) ? "cannot read the file: " + DescribeErrno(errno)
                                                          : std::string("the file ends inside the OpenEXR data"));
        return std::feof(stream_) == 0;
    }
    uint64_t tellg() override { return static_cast<uint64_t>(ftello(stream_)); }
    void seekg(uint64_t position) override {
        if (fseeko(stream_, static_cast<off_t>(position), SEEK_SET) != 0)
            throw std::runtime_error("cannot move in the file: " + DescribeErrno(errno));
    }
    void clear() override { std::clearerr(stream_); }

private:
    std::FILE* stream_;
};

class ExrOutput final : public Imf::OStream {
public:
    explicit ExrOutput(std::FILE* stream, const std::string& name) : Imf::OStream(name.c_str()), stream_(stream) {}
    void write(const char c[], int n) override {
        if (std::fwrite(c, 1, static_cast<size_t>(n), stream_) != static_cast<size_t>(n))
            throw std::runtime_error("cannot write the file: " + DescribeErrno(errno));
    }
    uint64_t tellp() override { return static_cast<uint64_t>(ftello(stream_)); }
    // The library goes back to fill in the table of rows: a pipe cannot.
    void seekp(uint64_t position) override {
        if (fseeko(stream_, static_cast<off_t>(position), SEEK_SET) != 0)
            throw std::runtime_error("an OpenEXR file cannot be written to a pipe (its table of rows is written last)");
    }

private:
    std::FILE* stream_;
};

// The channel names of a picture of 1 to 4 channels, in the row's order.
const char* const kChannelNames[4][4] = {{"Y"}, {"Y", "A"}, {"R", "G", "B"}, {"R", "G", "B", "A"}};

// Slices for rows of float samples, channels interleaved, row `first`
// of the file at rows (the library adds y * yStride and x * xStride).
Imf::FrameBuffer Slices(int channels, uint8_t* rows, size_t stride, int64_t firstY, int64_t firstX) {
    Imf::FrameBuffer buffer;
    const size_t xStride = sizeof(float) * static_cast<size_t>(channels);
    for (int c = 0; c < channels; ++c) {
        const intptr_t base = reinterpret_cast<intptr_t>(rows) + static_cast<intptr_t>(c * sizeof(float)) -
                              static_cast<intptr_t>(firstY * static_cast<int64_t>(stride)) -
                              static_cast<intptr_t>(firstX * static_cast<int64_t>(xStride));
        buffer.insert(kChannelNames[channels - 1][c],
                      Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(base), xStride, stride, 1, 1, 0.0));
    }
    return buffer;
}

class ExrDecoder final : public Decoder {
public:
    ExrDecoder(File& file, std::string name) : file_(file), name_(std::move(name)) {}

    Outcome Open() {
        if (!file_.Rewind()) return Fail(name_, "cannot read the file from its start: " + DescribeErrno(errno));
        try {
            stream_ = std::make_unique<ExrInput>(file_.stream(), name_);
            exr_ = std::make_unique<Imf::InputFile>(*stream_);
            const Imf::ChannelList& list = exr_->header().channels();
            const bool y = list.findChannel("Y") != nullptr, a = list.findChannel("A") != nullptr;
            const bool rgb = list.findChannel("R") != nullptr && list.findChannel("G") != nullptr &&
                             list.findChannel("B") != nullptr;
            int channels = rgb ? (a ? 4 : 3) : y ? (a ? 2 : 1) : 0;
            if (channels == 0) return Fail(name_, "the OpenEXR file has none of the channels Y, YA, RGB or RGBA");
            const Imath::Box2i window = exr_->header().dataWindow();
            left_ = window.min.x;
            top_ = window.min.y;
            shape_ = {window.max.x - window.min.x + 1, window.max.y - window.min.y + 1, channels, 4};
        } catch (const std::exception& e) {
            return Fail(name_, std::string("the OpenEXR file cannot be read: ") + e.what());
        }
        return std::nullopt;
    }

    host::PictureShape shape() const override { return shape_; }

    Outcome Rows(int32_t top, int32_t count, uint8_t* rows, size_t stride) override {
        try {
            exr_->setFrameBuffer(Slices(shape_.channels, rows, stride, top_ + top, left_));
            exr_->readPixels(top_ + top, top_ + top + count - 1);
        } catch (const std::exception& e) {
            return Keep(Fail(name_, std::string("the OpenEXR data is damaged: ") + e.what()));
        }
        return {};
    }

private:
    File& file_;
    std::string name_;
    std::unique_ptr<ExrInput> stream_;
    std::unique_ptr<Imf::InputFile> exr_;
    host::PictureShape shape_;
    int64_t left_ = 0, top_ = 0;
};

class ExrEncoder final : public Encoder {
public:
    ExrEncoder(File& file, std::string name) : file_(file), name_(std::move(name)) {}

    Outcome Begin(const host::PictureShape& shape) override {
        if (shape.channels < 1 || shape.channels > 4 || shape.sampleBytes != 4)
            return Keep(Fail(name_, "an OpenEXR file is written from float samples of 1 to 4 channels"));
        shape_ = shape;
        // The library goes back to its table of rows at the end: no pipe.
        if (ftello(file_.stream()) < 0)
            return Keep(Fail(name_, "an OpenEXR file cannot be written to a pipe (its table of rows is written last)"));
        try {
            Imf::Header header(shape.width, shape.height, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y,
                               Imf::ZIP_COMPRESSION);
            for (int c = 0; c < shape.channels; ++c)
                header.channels().insert(kChannelNames[shape.channels - 1][c], Imf::Channel(Imf::FLOAT));
            stream_ = std::make_unique<ExrOutput>(file_.stream(), name_);
            exr_ = std::make_unique<Imf::OutputFile>(*stream_, header);
        } catch (const std::exception& e) {
            return Keep(Fail(name_, std::string("cannot write the OpenEXR file: ") + e.what()));
        }
        return {};
    }

    Outcome Rows(int32_t top, int32_t count, const uint8_t* rows, size_t stride) override {
        try {
            exr_->setFrameBuffer(Slices(shape_.channels, const_cast<uint8_t*>(rows), stride, top, 0));
            exr_->writePixels(count);
        } catch (const std::exception& e) {
            return Keep(Fail(name_, std::string("cannot write the OpenEXR file: ") + e.what()));
        }
        return {};
    }

    // The library writes its table of rows when the file is closed.
    Outcome Finish() override {
        try {
            exr_.reset();
        } catch (const std::exception& e) {
            Keep(Fail(name_, std::string("cannot write the OpenEXR file: ") + e.what()));
        }
        return failure();
    }

private:
    File& file_;
    std::string name_;
    host::PictureShape shape_;
    std::unique_ptr<ExrOutput> stream_;
    std::unique_ptr<Imf::OutputFile> exr_;
};

}  // namespace

Outcome OpenExrDecoder(File& file, const std::string& name, std::unique_ptr<Decoder>* decoder) {
    auto exr = std::make_unique<ExrDecoder>(file, name);
    if (auto failure = exr->Open()) return failure;
    *decoder = std::move(exr);
    return std::nullopt;
}

std::unique_ptr<Encoder> MakeExrEncoder(File& file, const std::string& name) {
    return std::make_unique<ExrEncoder>(file, name);
}

}  // namespace pxr::cli
