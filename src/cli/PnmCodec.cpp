// Netpbm files, read and written a piece of rows at a time: PBM, PGM and
// PPM in their plain (P1-P3, samples as decimal text) and raw (P4-P6) forms
// and PAM (P7) are read; PAM, PGM (P5) and PPM (P6) are written.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "Codecs.h"

#ifdef _WIN32
#include <sys/stat.h>
#include <sys/types.h>
#else
#include <sys/stat.h>
#endif

namespace pxr::cli {

namespace {

struct NetpbmHeader {
    int kind = 0;  // 1 to 7
    int64_t width = 0;
    int64_t height = 0;
    int64_t depth = 0;
    int64_t maxval = 0;
};

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Skips whitespace and comments; returns the next byte.
int SkipSpace(File& in) {
    int c = in.GetByte();
    for (;;) {
        if (c == '#') {
            while (c != '\n' && c != '\r' && c != EOF) c = in.GetByte();
        } else if (IsSpace(c)) {
            c = in.GetByte();
        } else {
            return c;
        }
    }
}

// Reads a decimal number starting with c (after whitespace and comments,
// for ReadNumber). The character after the digits is consumed when it is
// whitespace.
bool ReadNumberFrom(File& in, int c, int64_t* value, bool* tooLarge) {
    if (c < '0' || c > '9') return false;
    int64_t n = 0;
    while (c >= '0' && c <= '9') {
        if (n > (int64_t{1} << 40)) *tooLarge = true;
        else n = n * 10 + (c - '0');
        c = in.GetByte();
    }
    if (c != EOF && !IsSpace(c)) {
        const char back = static_cast<char>(c);
        in.Unread(&back, 1);
    }
    *value = n;
    return true;
}

bool ReadNumber(File& in, int64_t* value, bool* tooLarge) { return ReadNumberFrom(in, SkipSpace(in), value, tooLarge); }

// P1 to P6: width, height and (but for bitmaps) maxval.
Outcome ReadPnmHeader(File& in, const std::string& path, NetpbmHeader* header) {
    const bool bitmap = header->kind == 1 || header->kind == 4;
    bool tooLarge = false;
    int64_t* fields[] = {&header->width, &header->height, &header->maxval};
    const char* names[] = {"width", "height", "maxval"};
    for (int i = 0; i < (bitmap ? 2 : 3); ++i) {
        if (!ReadNumber(in, fields[i], &tooLarge))
            return Fail(path, std::string("the header has no valid ") + names[i]);
    }
    // The raster starts right after the one whitespace character that
    // ReadNumber consumed after the last number (a plain raster may start
    // at once).
    if (tooLarge) return Fail(path, "the header's numbers are too large");
    if (bitmap) header->maxval = 1;
    header->depth = header->kind == 3 || header->kind == 6 ? 3 : 1;
    return std::nullopt;
}

Outcome ReadPamHeader(File& in, const std::string& path, NetpbmHeader* header, std::string* tupleTypeRead) {
    bool haveWidth = false, haveHeight = false, haveDepth = false, haveMaxval = false;
    std::string tupleType;
    std::string line;
    for (int lines = 0;; ++lines) {
        if (lines > 1000) return Fail(path, "the PAM header has no ENDHDR line");
        line.clear();
        int c;
        while ((c = in.GetByte()) != EOF && c != '\n') {
            if (line.size() > 4096) return Fail(path, "the PAM header has an overlong line");
            line += static_cast<char>(c);
        }
        if (c == EOF && line.empty()) return Fail(path, "the PAM header has no ENDHDR line");
        size_t start = 0;
        while (start < line.size() && IsSpace(static_cast<unsigned char>(line[start]))) ++start;
        size_t end = line.size();
        while (end > start && IsSpace(static_cast<unsigned char>(line[end - 1]))) --end;
        if (start == end || line[start] == '#') continue;
        const std::string text = line.substr(start, end - start);
        const size_t gap = text.find_first_of(" \t");
        const std::string key = text.substr(0, gap);
        std::string value;
        if (gap != std::string::npos) {
            const size_t from = text.find_first_not_of(" \t", gap);
            if (from != std::string::npos) value = text.substr(from);
        }
        if (key == "ENDHDR") break;
        if (key == "TUPLTYPE") {
            tupleType = value;
            continue;
        }
        int64_t* field = nullptr;
        if (key == "WIDTH") field = &header->width, haveWidth = true;
        else if (key == "HEIGHT") field = &header->height, haveHeight = true;
        else if (key == "DEPTH") field = &header->depth, haveDepth = true;
        else if (key == "MAXVAL") field = &header->maxval, haveMaxval = true;
        else continue;  // other keys carry nothing a picture needs
        if (value.empty() || value.size() > 12 || value.find_first_not_of("0123456789") != std::string::npos)
            return Fail(path, "the PAM header's " + key + " is not a number");
        *field = std::stoll(value);
    }
    if (!haveWidth || !haveHeight || !haveDepth || !haveMaxval)
        return Fail(path, "the PAM header lacks one of WIDTH, HEIGHT, DEPTH and MAXVAL");
    int expected = 0;
    if (tupleType == "GRAYSCALE") expected = 1;
    else if (tupleType == "GRAYSCALE_ALPHA") expected = 2;
    else if (tupleType == "RGB") expected = 3;
    else if (tupleType == "RGB_ALPHA") expected = 4;
    else if (tupleType == "BLACKANDWHITE") expected = 1;
    else if (tupleType == "BLACKANDWHITE_ALPHA") expected = 2;
    else if (!tupleType.empty())
        return Fail(path, "the PAM tuple type " + tupleType +
                              " is not supported (BLACKANDWHITE, GRAYSCALE, RGB, each maybe with _ALPHA)");
    // A bitmap's samples are 0 (black) and 1 (white), gray 0 and 255 as a
    // PBM file's are.
    if (tupleType.rfind("BLACKANDWHITE", 0) == 0 && header->maxval != 1)
        return Fail(path, "the PAM tuple type " + tupleType + " needs MAXVAL 1, not " +
                              std::to_string(header->maxval));
    if (expected != 0 && header->depth != expected)
        return Fail(path, "the PAM depth " + std::to_string(header->depth) + " does not match the tuple type " +
                              tupleType);
    if (header->depth < 1 || header->depth > 4)
        return Fail(path, "the PAM depth " + std::to_string(header->depth) + " is not supported (1 to 4)");
    if (tupleTypeRead != nullptr) *tupleTypeRead = tupleType;
    return std::nullopt;
}

// Samples of maxval m become round(v * 255 / m); values above m (which a
// valid file does not hold) become 255.
std::vector<uint8_t> ScaleTable(int64_t maxval, size_t entries) {
    std::vector<uint8_t> table(entries, 255);
    const auto m = static_cast<uint64_t>(maxval);
    for (uint64_t v = 0; v <= m && v < entries; ++v) table[v] = static_cast<uint8_t>((v * 255 + m / 2) / m);
    return table;
}

// The bits a sample of maxval takes: 16 for 65535, 10 for 1023.
int BitsOf(int64_t maxval) {
    int bits = 1;
    while (bits < 16 && (int64_t{1} << bits) <= maxval) ++bits;
    return bits;
}

// Samples of maxval m above 255 kept at 16 bits: round(v * 65535 / m),
// values above m 65535.
std::vector<uint16_t> SixteenTable(int64_t maxval) {
    std::vector<uint16_t> table(65536, 65535);
    const auto m = static_cast<uint64_t>(maxval);
    for (uint64_t v = 0; v <= m; ++v) table[v] = static_cast<uint16_t>((v * 65535 + m / 2) / m);
    return table;
}

// The picture a header (checked to fit in 32 bits) describes; kept at 16
// bits when deep and the maxval needs more than 8.
host::PictureShape ShapeOf(const NetpbmHeader& header, bool deep = false) {
    return {static_cast<int32_t>(header.width), static_cast<int32_t>(header.height), static_cast<int32_t>(header.depth),
            deep && header.maxval > 255 ? 2 : 1};
}

// Where a row ran out: the message for a raster cut short.
Failure EndsInside(const std::string& name, int64_t row, int64_t height) {
    return Fail(name, "the file ends inside the pixel data (row " + std::to_string(row + 1) + " of " +
                          std::to_string(height) + ")");
}

// The bytes left in a regular file from the stream's position on; -1 when
// the stream is no regular file (a pipe has no size to go by).
int64_t BytesLeft(File& file) {
    std::FILE* stream = file.stream();
#ifdef _WIN32
    struct _stat64 st {};
    if (_fstat64(_fileno(stream), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return -1;
    const int64_t position = _ftelli64(stream);
#else
    struct stat st {};
    if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    const int64_t position = ftello(stream);
#endif
    if (position < 0 || position > st.st_size) return -1;
    return st.st_size - position;
}

class NetpbmDecoder final : public Decoder {
public:
    NetpbmDecoder(File& file, std::string name, const NetpbmHeader& header, bool deep)
        : file_(file), name_(std::move(name)), header_(header), shape_(ShapeOf(header, deep)) {
        sixteen_ = header.maxval > 255;
        if (shape_.sampleBytes == 2) {
            if (header.maxval != 65535) sixteenTable_ = SixteenTable(header.maxval);
        } else if (sixteen_) {
            table_ = ScaleTable(header.maxval, 65536);
        } else if (header.maxval != 255) {
            table_ = ScaleTable(header.maxval, 256);
        }
    }

    host::PictureShape shape() const override { return shape_; }
    int sampleBits() const override { return BitsOf(header_.maxval); }

    Outcome Rows(int32_t top, int32_t count, uint8_t* rows, size_t stride) override {
        const size_t rowBytes = shape_.rowBytes();
        // Rows that lie back to back are read in one piece.
        const int32_t runs = stride == rowBytes ? 1 : count;
        const size_t runBytes = stride == rowBytes ? rowBytes * static_cast<size_t>(count) : rowBytes;
        for (int32_t i = 0; i < runs; ++i) {
            const size_t samples = runBytes / static_cast<size_t>(shape_.sampleBytes);
            const size_t got = ReadSamples(rows + static_cast<size_t>(i) * stride, samples) *
                               static_cast<size_t>(shape_.sampleBytes);
            if (got != runBytes) {
                if (file_.failed()) return Keep(client::ErrnoFailure(name_, "cannot read the file", errno));
                const int64_t row = top + i + static_cast<int64_t>(got / rowBytes);
                return Keep(EndsInside(name_, row, header_.height));
            }
        }
        return {};
    }

private:
    // Reads count samples into out, scaled to 8 bits (or to 16, as the
    // machine's words, for a 16-bit shape); returns how many came.
    size_t ReadSamples(uint8_t* out, size_t count) {
        if (shape_.sampleBytes == 2) {
            const size_t got = file_.Read(out, 2 * count) / 2;
            // From big-endian to the machine's words, in place.
            for (size_t i = 0; i < got; ++i) {
                uint16_t v;
                std::memcpy(&v, out + 2 * i, 2);
                v = __builtin_bswap16(v);
                std::memcpy(out + 2 * i, &v, 2);
            }
            if (!sixteenTable_.empty()) {
                for (size_t i = 0; i < got; ++i) {
                    uint16_t v;
                    std::memcpy(&v, out + 2 * i, 2);
                    v = sixteenTable_[v];
                    std::memcpy(out + 2 * i, &v, 2);
                }
            }
            return got;
        }
        if (!sixteen_) {
            const size_t got = file_.Read(out, count);
            if (!table_.empty())
                for (size_t i = 0; i < got; ++i) out[i] = table_[out[i]];
            return got;
        }
        // Two bytes a sample, big-endian, through a piece of bounded size.
        constexpr size_t kPieceSamples = size_t{1} << 19;
        if (sixteenBytes_.empty()) sixteenBytes_.resize(2 * std::min(count, kPieceSamples));
        size_t done = 0;
        while (done < count) {
            const size_t piece = std::min({count - done, kPieceSamples, sixteenBytes_.size() / 2});
            const size_t got = file_.Read(sixteenBytes_.data(), 2 * piece) / 2;
            const uint8_t* in16 = sixteenBytes_.data();
            for (size_t i = 0; i < got; ++i) out[done + i] = table_[(size_t{in16[2 * i]} << 8) | in16[2 * i + 1]];
            done += got;
            if (got != piece) break;
        }
        return done;
    }

    File& file_;
    std::string name_;
    NetpbmHeader header_;
    host::PictureShape shape_;
    bool sixteen_ = false;
    std::vector<uint8_t> table_;      // maxval to 8 bits; empty when samples are 8-bit already
    std::vector<uint16_t> sixteenTable_;  // maxval to 16 bits; empty when 65535 or not kept at 16
    std::vector<uint8_t> sixteenBytes_;  // a piece of 16-bit samples
};

// P1, P2 and P3: every sample a decimal number (P1: a digit, 1 black and 0
// white) after whitespace or comments.
class PlainDecoder final : public Decoder {
public:
    PlainDecoder(File& file, std::string name, const NetpbmHeader& header, bool deep)
        : file_(file), name_(std::move(name)), header_(header), shape_(ShapeOf(header, deep && header.kind != 1)) {
        if (shape_.sampleBytes == 2) sixteenTable_ = SixteenTable(header.maxval);
        else if (header.kind != 1) table_ = ScaleTable(header.maxval, 65536);
    }

    host::PictureShape shape() const override { return shape_; }
    int sampleBits() const override { return BitsOf(header_.maxval); }

    Outcome Rows(int32_t top, int32_t count, uint8_t* rows, size_t stride) override {
        const size_t rowSamples = static_cast<size_t>(shape_.width) * static_cast<size_t>(shape_.channels);
        for (int32_t r = 0; r < count; ++r) {
            uint8_t* row = rows + static_cast<size_t>(r) * stride;
            for (size_t i = 0; i < rowSamples; ++i) {
                const int c = SkipSpace(file_);
                if (c == EOF) {
                    if (file_.failed()) return Keep(client::ErrnoFailure(name_, "cannot read the file", errno));
                    return Keep(EndsInside(name_, top + r, header_.height));
                }
                if (header_.kind == 1) {
                    if (c != '0' && c != '1') return Keep(NotANumber(top + r));
                    row[i] = c == '1' ? 0 : 255;
                    continue;
                }
                int64_t value = 0;
                bool tooLarge = false;
                if (!ReadNumberFrom(file_, c, &value, &tooLarge)) return Keep(NotANumber(top + r));
                if (tooLarge || value > 65535)
                    return Keep(Fail(name_, "a sample in row " + std::to_string(top + r + 1) + " is larger than 65535"));
                if (shape_.sampleBytes == 2) {
                    const uint16_t sixteen = sixteenTable_[static_cast<size_t>(value)];
                    std::memcpy(row + 2 * i, &sixteen, 2);
                } else {
                    row[i] = table_[static_cast<size_t>(value)];
                }
            }
        }
        return {};
    }

private:
    Failure NotANumber(int64_t row) const {
        return Fail(name_, "the pixel data holds something other than " +
                               std::string(header_.kind == 1 ? "0 and 1" : "numbers") + " (row " +
                               std::to_string(row + 1) + " of " + std::to_string(header_.height) + ")");
    }

    File& file_;
    std::string name_;
    NetpbmHeader header_;
    host::PictureShape shape_;
    std::vector<uint8_t> table_;  // maxval to 8 bits
    std::vector<uint16_t> sixteenTable_;  // maxval to 16 bits, for a 16-bit shape
};

// P4: rows of bits, the first pixel in the top bit, each row starting on a
// byte; 1 is black.
class BitmapDecoder final : public Decoder {
public:
    BitmapDecoder(File& file, std::string name, const NetpbmHeader& header)
        : file_(file),
          name_(std::move(name)),
          height_(header.height),
          shape_(ShapeOf(header)),
          rowPacked_((static_cast<size_t>(header.width) + 7) / 8) {
        // A piece of a row at a time, so that a header claiming a huge
        // width costs memory only as its bytes arrive.
        packed_.resize(std::min(rowPacked_, kPieceBytes));
    }

    host::PictureShape shape() const override { return shape_; }

    Outcome Rows(int32_t top, int32_t count, uint8_t* rows, size_t stride) override {
        const auto width = static_cast<size_t>(shape_.width);
        for (int32_t r = 0; r < count; ++r) {
            uint8_t* row = rows + static_cast<size_t>(r) * stride;
            for (size_t at = 0; at < rowPacked_; at += packed_.size()) {
                const size_t piece = std::min(packed_.size(), rowPacked_ - at);
                if (file_.Read(packed_.data(), piece) != piece) {
                    if (file_.failed()) return Keep(client::ErrnoFailure(name_, "cannot read the file", errno));
                    return Keep(EndsInside(name_, top + r, height_));
                }
                const size_t end = std::min(width, (at + piece) * 8);
                for (size_t x = at * 8; x < end; ++x)
                    row[x] = (packed_[x / 8 - at] >> (7 - x % 8)) & 1 ? 0 : 255;
            }
        }
        return {};
    }

private:
    static constexpr size_t kPieceBytes = size_t{1} << 16;

    File& file_;
    std::string name_;
    int64_t height_;
    host::PictureShape shape_;
    size_t rowPacked_;             // one row's bytes as stored
    std::vector<uint8_t> packed_;  // a piece of a row as stored
};

class NetpbmEncoder final : public Encoder {
public:
    NetpbmEncoder(File& file, std::string name, Format format) : file_(file), name_(std::move(name)), format_(format) {}

    Outcome Begin(const host::PictureShape& shape) override {
        if (shape.channels < 1 || shape.channels > 4 || StoredChannels(format_, shape.channels) != shape.channels)
            return Keep(Fail(name_, std::string(RowOf(format_).aFile) + " holds no " +
                                        ChannelWords(shape.channels) + " pictures"));
        shape_ = shape;
        // 16-bit rows are written with MAXVAL 65535, big-endian.
        const std::string maxval = shape.sampleBytes == 2 ? "65535" : "255";
        std::string header;
        if (format_ == Format::pam) {
            static const char* const kTupleTypes[] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
            header = "P7\nWIDTH " + std::to_string(shape.width) + "\nHEIGHT " + std::to_string(shape.height) +
                     "\nDEPTH " + std::to_string(shape.channels) + "\nMAXVAL " + maxval + "\nTUPLTYPE " +
                     kTupleTypes[shape.channels - 1] + "\nENDHDR\n";
        } else {
            header = std::string(shape.channels == 1 ? "P5\n" : "P6\n") + std::to_string(shape.width) + " " +
                     std::to_string(shape.height) + "\n" + maxval + "\n";
        }
        if (!file_.Write(header.data(), header.size())) return WriteFailed();
        return {};
    }

    Outcome Rows(int32_t, int32_t count, const uint8_t* rows, size_t stride) override {
        const size_t rowBytes = shape_.rowBytes();
        if (shape_.sampleBytes == 2) {
            // Big-endian, a few rows at a time.
            constexpr int32_t kSwappedRows = 16;
            swapped_.resize(rowBytes * static_cast<size_t>(std::min(count, kSwappedRows)));
            for (int32_t done = 0; done < count;) {
                const int32_t n = std::min(count - done, kSwappedRows);
                for (int32_t r = 0; r < n; ++r) {
                    const uint8_t* row = rows + static_cast<size_t>(done + r) * stride;
                    uint8_t* out = swapped_.data() + static_cast<size_t>(r) * rowBytes;
                    for (size_t i = 0; i < rowBytes; i += 2) {
                        uint16_t v;
                        std::memcpy(&v, row + i, 2);
                        v = __builtin_bswap16(v);
                        std::memcpy(out + i, &v, 2);
                    }
                }
                if (!file_.Write(swapped_.data(), rowBytes * static_cast<size_t>(n))) return WriteFailed();
                done += n;
            }
            return {};
        }
        if (stride == rowBytes) {
            if (!file_.Write(rows, rowBytes * static_cast<size_t>(count))) return WriteFailed();
            return {};
        }
        for (int32_t r = 0; r < count; ++r)
            if (!file_.Write(rows + static_cast<size_t>(r) * stride, rowBytes)) return WriteFailed();
        return {};
    }

    Outcome Finish() override { return failure(); }

private:
    Outcome WriteFailed() { return Keep(client::ErrnoFailure(name_, "cannot write the file", errno)); }

    File& file_;
    std::string name_;
    Format format_;
    host::PictureShape shape_;
    std::vector<uint8_t> swapped_;  // a 16-bit row, big-endian
};

}  // namespace

namespace {

// The magic number and the header, checked, up to the raster.
Outcome ReadNetpbmHeader(File& file, const std::string& name, NetpbmHeader* found, std::string* tupleType) {
    char magic[2] = {};
    NetpbmHeader& header = *found;
    if (file.Read(magic, 2) == 2 && magic[0] == 'P') header.kind = magic[1] - '0';
    if (header.kind >= 1 && header.kind <= 6) {
        if (auto failure = ReadPnmHeader(file, name, &header)) return failure;
    } else if (header.kind == 7) {
        const int c = file.GetByte();
        if (!IsSpace(c)) return Fail(name, "not a PAM, PBM, PGM or PPM file");
        if (c != '\n') {
            int rest;
            while ((rest = file.GetByte()) != EOF && rest != '\n') {}
        }
        if (auto failure = ReadPamHeader(file, name, &header, tupleType)) return failure;
    } else {
        return Fail(name, "not a PAM, PBM, PGM or PPM file");
    }
    if (header.width < 1 || header.height < 1) return Fail(name, "the picture has no pixels");
    if (header.maxval < 1 || header.maxval > 65535)
        return Fail(name, "the maxval " + std::to_string(header.maxval) + " is not between 1 and 65535");
    constexpr int64_t kSideMax = std::numeric_limits<int32_t>::max();
    if (header.width > kSideMax || header.height > kSideMax) return Fail(name, "the picture is too large");
    return std::nullopt;
}

}  // namespace

Outcome ReadNetpbmFacts(File& file, const std::string& name, PictureFacts* facts) {
    NetpbmHeader header;
    std::string tupleType;
    if (auto failure = ReadNetpbmHeader(file, name, &header, &tupleType)) return failure;
    facts->magic = std::string{'P', static_cast<char>('0' + header.kind)};
    // The format of that magic number, as the table of formats tells it.
    const std::string start = facts->magic + "\n";
    const std::optional<Format> format =
        client::FormatOfStart(reinterpret_cast<const uint8_t*>(start.data()), start.size());
    facts->format = format ? RowOf(*format).name : "pam";
    facts->width = header.width;
    facts->height = header.height;
    facts->channels = static_cast<int>(header.depth);
    facts->bits = BitsOf(header.maxval);
    facts->maxval = header.maxval;
    facts->tupleType = tupleType;
    return std::nullopt;
}

Outcome OpenNetpbmDecoder(File& file, const std::string& name, std::unique_ptr<Decoder>* decoder, bool deep) {
    NetpbmHeader header;
    if (auto failure = ReadNetpbmHeader(file, name, &header, nullptr)) return failure;
    // Rows wider than pxr holds are refused before anything is taken for
    // them (a file known to end first is said to): the rows given, and the
    // file's own (16-bit samples narrowed).
    const uint64_t width = static_cast<uint64_t>(header.width), depth = static_cast<uint64_t>(header.depth);
    const uint64_t stored = header.kind == 4 ? (width + 7) / 8 : width * depth * (header.maxval > 255 ? 2 : 1);
    const uint64_t given = static_cast<uint64_t>(ShapeOf(header, deep).rowBytes());
    const Outcome tooWide = RefuseWideRows(name, header.width, std::max(stored, given));
    if (header.kind <= 3) {
        // Text has no exact size, but each sample takes a byte at least
        // (a digit; two, with the space between, but for bitmaps): a header
        // that claims more than the file could hold is refused at once.
        const uint64_t rowSamples = static_cast<uint64_t>(header.width) * static_cast<uint64_t>(header.depth);
        const uint64_t rowLeast = header.kind == 1 ? rowSamples : 2 * rowSamples;
        if (rowLeast > (uint64_t{1} << 46) / static_cast<uint64_t>(header.height))
            return Fail(name, "the picture is too large");
        const uint64_t least = rowLeast * static_cast<uint64_t>(header.height) - (header.kind == 1 ? 0 : 1);
        if (const int64_t left = BytesLeft(file); left >= 0 && static_cast<uint64_t>(left) < least)
            return EndsInside(name, static_cast<int64_t>(static_cast<uint64_t>(left) / rowLeast), header.height);
        if (tooWide) return tooWide;
        *decoder = std::make_unique<PlainDecoder>(file, name, header, deep);
        return std::nullopt;
    }

    const uint64_t sampleBytes = header.maxval > 255 ? 2 : 1;
    const uint64_t rowBytes = header.kind == 4 ? (static_cast<uint64_t>(header.width) + 7) / 8
                                               : static_cast<uint64_t>(header.width) *
                                                     static_cast<uint64_t>(header.depth) * sampleBytes;
    if (rowBytes > (uint64_t{1} << 46) / static_cast<uint64_t>(header.height))
        return Fail(name, "the picture is too large");
    // A header that promises more than a file holds is refused before any
    // row is read.
    if (const int64_t left = BytesLeft(file);
        left >= 0 && static_cast<uint64_t>(left) < rowBytes * static_cast<uint64_t>(header.height))
        return Fail(name, "the file ends inside the pixel data (row " +
                              std::to_string(static_cast<uint64_t>(left) / rowBytes + 1) + " of " +
                              std::to_string(header.height) + ")");
    if (tooWide) return tooWide;
    if (header.kind == 4) *decoder = std::make_unique<BitmapDecoder>(file, name, header);
    else *decoder = std::make_unique<NetpbmDecoder>(file, name, header, deep);
    return std::nullopt;
}

std::unique_ptr<Encoder> MakeNetpbmEncoder(File& file, const std::string& name, Format format) {
    return std::make_unique<NetpbmEncoder>(file, name, format);
}

}  // namespace pxr::cli
