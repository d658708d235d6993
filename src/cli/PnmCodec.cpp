// PAM (P7), PGM (P5) and PPM (P6), binary forms only.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "Codecs.h"
#include "Interrupt.h"

namespace pxr::cli {

namespace {

// Pictures move in pieces of about this size, so that progress and Ctrl-C
// are seen while a large picture is read or written.
constexpr size_t kChunkBytes = size_t{4} << 20;

struct NetpbmHeader {
    int kind = 0;  // 5, 6 or 7
    int64_t width = 0;
    int64_t height = 0;
    int64_t depth = 0;
    int64_t maxval = 0;
};

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Reads a P5/P6 header number, skipping whitespace and comments before it.
// The character after the digits is consumed when it is whitespace.
bool ReadHeaderNumber(std::FILE* in, int64_t* value, bool* tooLarge) {
    int c = std::getc(in);
    for (;;) {
        if (c == '#') {
            while (c != '\n' && c != '\r' && c != EOF) c = std::getc(in);
        } else if (IsSpace(c)) {
            c = std::getc(in);
        } else {
            break;
        }
    }
    if (c < '0' || c > '9') return false;
    int64_t n = 0;
    while (c >= '0' && c <= '9') {
        if (n > (int64_t{1} << 40)) *tooLarge = true;
        else n = n * 10 + (c - '0');
        c = std::getc(in);
    }
    if (c != EOF && !IsSpace(c)) std::ungetc(c, in);
    *value = n;
    return true;
}

Outcome ReadPnmHeader(std::FILE* in, const std::string& path, NetpbmHeader* header) {
    bool tooLarge = false;
    int64_t* fields[] = {&header->width, &header->height, &header->maxval};
    const char* names[] = {"width", "height", "maxval"};
    for (int i = 0; i < 3; ++i) {
        if (!ReadHeaderNumber(in, fields[i], &tooLarge))
            return Fail(path, std::string("the header has no valid ") + names[i]);
    }
    // The raster starts right after the one whitespace character that
    // ReadHeaderNumber consumed after the maxval.
    if (tooLarge) return Fail(path, "the header's numbers are too large");
    header->depth = header->kind == 5 ? 1 : 3;
    return std::nullopt;
}

Outcome ReadPamHeader(std::FILE* in, const std::string& path, NetpbmHeader* header) {
    bool haveWidth = false, haveHeight = false, haveDepth = false, haveMaxval = false;
    std::string tupleType;
    std::string line;
    for (int lines = 0;; ++lines) {
        if (lines > 1000) return Fail(path, "the PAM header has no ENDHDR line");
        line.clear();
        int c;
        while ((c = std::getc(in)) != EOF && c != '\n') {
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
    else if (!tupleType.empty())
        return Fail(path, "the PAM tuple type " + tupleType +
                              " is not supported (GRAYSCALE, GRAYSCALE_ALPHA, RGB or RGB_ALPHA)");
    if (expected != 0 && header->depth != expected)
        return Fail(path, "the PAM depth " + std::to_string(header->depth) + " does not match the tuple type " +
                              tupleType);
    if (header->depth < 1 || header->depth > 4)
        return Fail(path, "the PAM depth " + std::to_string(header->depth) + " is not supported (1 to 4)");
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

Outcome ReadFailure(const std::string& path, File& file, int64_t row, int64_t height) {
    if (file.failed()) return Fail(path, "cannot read the file: " + DescribeErrno(errno));
    return Fail(path, "the file ends inside the pixel data (row " + std::to_string(row + 1) + " of " +
                          std::to_string(height) + ")");
}

}  // namespace

Outcome ReadNetpbm(const std::string& path, host::Image* image, ProgressBar& bar) {
    File file;
    if (auto failure = File::OpenRead(path, &file)) return failure;
    std::FILE* in = file.stream();
    char magic[2] = {};
    NetpbmHeader header;
    if (file.Read(magic, 2) == 2 && magic[0] == 'P') header.kind = magic[1] - '0';
    if (header.kind == 5 || header.kind == 6) {
        if (auto failure = ReadPnmHeader(in, path, &header)) return failure;
    } else if (header.kind == 7) {
        const int c = std::getc(in);
        if (!IsSpace(c)) return Fail(path, "not a PAM, PGM or PPM file");
        if (c != '\n') {
            int rest;
            while ((rest = std::getc(in)) != EOF && rest != '\n') {}
        }
        if (auto failure = ReadPamHeader(in, path, &header)) return failure;
    } else if (header.kind == 2 || header.kind == 3) {
        return Fail(path, "plain (ASCII) PGM and PPM files are not supported, only binary ones (P5, P6)");
    } else {
        return Fail(path, "not a PAM, PGM or PPM file");
    }
    if (header.width < 1 || header.height < 1) return Fail(path, "the picture has no pixels");
    if (header.maxval < 1 || header.maxval > 65535)
        return Fail(path, "the maxval " + std::to_string(header.maxval) + " is not between 1 and 65535");
    constexpr int64_t kSideMax = std::numeric_limits<int32_t>::max();
    if (header.width > kSideMax || header.height > kSideMax) return Fail(path, "the picture is too large");

    const int channels = static_cast<int>(header.depth);
    const size_t sampleBytes = header.maxval > 255 ? 2 : 1;
    const auto rowSamples = static_cast<uint64_t>(header.width) * static_cast<uint64_t>(channels);
    const uint64_t rowBytes = rowSamples * sampleBytes;
    if (rowBytes > (uint64_t{1} << 46) / static_cast<uint64_t>(header.height))
        return Fail(path, "the picture is too large");
    const uint64_t rasterBytes = rowBytes * static_cast<uint64_t>(header.height);

    // A header that promises more than the file holds is refused before a
    // picture of that size is reserved.
    const long position = std::ftell(in);
    const PathInfo info = Examine(path);
    if (position >= 0 && info.exists && info.size >= static_cast<uint64_t>(position) &&
        info.size - static_cast<uint64_t>(position) < rasterBytes) {
        const uint64_t rowsPresent = (info.size - static_cast<uint64_t>(position)) / rowBytes;
        return Fail(path, "the file ends inside the pixel data (row " + std::to_string(rowsPresent + 1) + " of " +
                              std::to_string(header.height) + ")");
    }

    image->width = static_cast<int32_t>(header.width);
    image->height = static_cast<int32_t>(header.height);
    image->channels = channels;
    image->pixels.resize(static_cast<size_t>(rowSamples) * static_cast<size_t>(header.height));

    const size_t rowsPerChunk = std::max<size_t>(1, kChunkBytes / static_cast<size_t>(rowBytes));
    const auto height = static_cast<size_t>(header.height);
    std::vector<uint8_t> table;
    std::vector<uint8_t> wide;
    if (sampleBytes == 2) {
        table = ScaleTable(header.maxval, 65536);
        wide.resize(rowsPerChunk * static_cast<size_t>(rowBytes));
    } else if (header.maxval != 255) {
        table = ScaleTable(header.maxval, 256);
    }
    for (size_t row = 0; row < height; row += rowsPerChunk) {
        if (CancelRequested()) return Cancelled({});
        bar.Update(static_cast<int64_t>(row), static_cast<int64_t>(height));
        const size_t rows = std::min(rowsPerChunk, height - row);
        uint8_t* out = image->pixels.data() + row * static_cast<size_t>(rowSamples);
        const size_t samples = rows * static_cast<size_t>(rowSamples);
        if (sampleBytes == 1) {
            const size_t got = file.Read(out, samples);
            if (got != samples)
                return ReadFailure(path, file, static_cast<int64_t>(row + got / static_cast<size_t>(rowBytes)),
                                   header.height);
            if (!table.empty())
                for (size_t i = 0; i < samples; ++i) out[i] = table[out[i]];
        } else {
            const size_t got = file.Read(wide.data(), samples * 2);
            if (got != samples * 2)
                return ReadFailure(path, file, static_cast<int64_t>(row + got / static_cast<size_t>(rowBytes)),
                                   header.height);
            const uint8_t* in16 = wide.data();
            for (size_t i = 0; i < samples; ++i) out[i] = table[(size_t{in16[2 * i]} << 8) | in16[2 * i + 1]];
        }
    }
    bar.Update(static_cast<int64_t>(height), static_cast<int64_t>(height));
    return std::nullopt;
}

Outcome CheckNetpbmFits(const host::Image& image, Format format, const std::string& target) {
    if (format == Format::pgm && image.channels != 1)
        return Fail(target, std::string("a .pgm file holds gray pictures only, and this picture is ") +
                                ChannelWords(image.channels) + "; write a .pam file instead");
    if (format == Format::ppm && image.channels != 3)
        return Fail(target, std::string("a .ppm file holds RGB pictures only, and this picture is ") +
                                ChannelWords(image.channels) + "; write a .pam file instead");
    return std::nullopt;
}

Outcome WriteNetpbm(const host::Image& image, Format format, File& file, const std::string& target,
                    ProgressBar& bar) {
    if (auto failure = CheckNetpbmFits(image, format, target)) return failure;
    std::string header;
    const std::string size = std::to_string(image.width) + " " + std::to_string(image.height);
    if (format == Format::pam) {
        static const char* const kTupleTypes[] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
        if (image.channels < 1 || image.channels > 4) return Fail(target, "the picture has no usable channels");
        header = "P7\nWIDTH " + std::to_string(image.width) + "\nHEIGHT " + std::to_string(image.height) +
                 "\nDEPTH " + std::to_string(image.channels) + "\nMAXVAL 255\nTUPLTYPE " +
                 kTupleTypes[image.channels - 1] + "\nENDHDR\n";
    } else {
        header = std::string(format == Format::pgm ? "P5\n" : "P6\n") + size + "\n255\n";
    }
    const auto fail = [&] { return Fail(target, "cannot write the file: " + DescribeErrno(errno)); };
    if (!file.Write(header.data(), header.size())) return fail();
    const size_t rowBytes = image.rowBytes();
    const auto height = static_cast<size_t>(image.height);
    const size_t rowsPerChunk = rowBytes == 0 ? height : std::max<size_t>(1, kChunkBytes / rowBytes);
    for (size_t row = 0; row < height; row += rowsPerChunk) {
        if (CancelRequested()) return Cancelled({});
        bar.Update(static_cast<int64_t>(row), static_cast<int64_t>(height));
        const size_t rows = std::min(rowsPerChunk, height - row);
        if (!file.Write(image.pixels.data() + row * rowBytes, rows * rowBytes)) return fail();
    }
    bar.Update(static_cast<int64_t>(height), static_cast<int64_t>(height));
    return std::nullopt;
}

}  // namespace pxr::cli
