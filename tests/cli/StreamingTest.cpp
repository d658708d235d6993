// pxr streams: a conversion holds a few rows (one tile row for a file in
// narrow tiles), never the picture, so a large picture converts in little
// memory and a short file claiming a huge one costs a few rows and fails
// naming the file. The peak resident size is taken from the child pxr.
#include <gtest/gtest.h>
#include <malloc.h>
#include <png.h>
#include <zlib.h>
#include <sys/resource.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "CliHarness.h"
#include "PixarEncoder.h"
#include "TempDir.h"
#include "Sanitizers.h"

namespace pxr::clitest {
namespace {

namespace fs = std::filesystem;
namespace tk = pxr::testkit;

// What pxr needs besides its rows: the program, its libraries and buffers.
constexpr int64_t kProgramKiB = 16 * 1024;
// What each thread deflating a PNG file holds: libdeflate's compressors at
// levels 1 and 6, the default effort's second filtering of a strip, and
// the strips in flight (pxr gives one file every core).
constexpr int64_t kPngThreadKiB = 2048;

int64_t Cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

struct Measured {
    int status = -1;
    std::string err;
    int64_t peakKiB = 0;
};

class Streaming : public ::testing::Test {
protected:
    std::string P(const std::string& name) const { return (dir_ / name).string(); }

    // pxr convert as a child of this (small) process: a forked child starts
    // with its parent's resident size, so fixtures are gone by now.
    Measured Convert(const std::string& in, const std::string& out) {
        malloc_trim(0);
        const std::string errPath = P("stderr.txt");
        const pid_t child = fork();
        if (child == 0) {
            std::FILE* err = std::freopen(errPath.c_str(), "w", stderr);
            std::FILE* nul = std::freopen("/dev/null", "w", stdout);
            if (err == nullptr || nul == nullptr) _exit(126);
            execl(PXR_CLI_PATH, PXR_CLI_PATH, "convert", P(in).c_str(), P(out).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        Measured m;
        int status = 0;
        rusage usage{};
        while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {}
        m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        m.peakKiB = usage.ru_maxrss;
        std::ifstream text(errPath);
        std::stringstream all;
        all << text.rdbuf();
        m.err = all.str();
        fs::remove(errPath);
        return m;
    }

    // Nothing but the inputs in the directory: no output, no temporary file.
    void ExpectOnly(const std::set<std::string>& names) { EXPECT_EQ(Listing(dir_), names); }

    void ExpectPeakBelow(const Measured& m, int64_t kib) {
#ifdef PXR_UNDER_ASAN
        (void)m;
        (void)kib;  // AddressSanitizer's shadow and quarantine make the figure meaningless
#else
        EXPECT_LT(m.peakKiB, kib) << "KiB of peak resident size";
#endif
    }

    pxr::testkit::TempDir temp_{"pxr-stream"};
    fs::path dir_ = temp_.path();
};

// A whole PNG file whose header claims width x height pixels of 8-bit
// samples but whose data holds rowsHeld zero rows (of the first pass, when
// interlaced): a picture cut short where it was made.
void WriteClaimingPng(const std::string& path, uint32_t width, uint32_t height, uint8_t colorType, int channels,
                      bool interlaced, int rowsHeld = 3) {
    const auto put32 = [](Bytes& b, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
    };
    Bytes file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto chunk = [&](const char* type, const Bytes& data) {
        put32(file, static_cast<uint32_t>(data.size()));
        Bytes typed(type, type + 4);
        typed.insert(typed.end(), data.begin(), data.end());
        file.insert(file.end(), typed.begin(), typed.end());
        put32(file, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
    };
    Bytes header;
    put32(header, width);
    put32(header, height);
    header.insert(header.end(), {8, colorType, 0, 0, static_cast<uint8_t>(interlaced ? 1 : 0)});
    chunk("IHDR", header);
    // Each row: filter type 0, then zero samples.
    const size_t rowPixels = interlaced ? (width + 7) / 8 : width;
    const Bytes rows(static_cast<size_t>(rowsHeld) * (1 + rowPixels * static_cast<size_t>(channels)), 0);
    Bytes packed(compressBound(static_cast<uLong>(rows.size())));
    uLongf packedSize = static_cast<uLongf>(packed.size());
    ASSERT_EQ(compress(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size())), Z_OK);
    packed.resize(packedSize);
    chunk("IDAT", packed);
    chunk("IEND", {});
    WriteFile(path, file);
}

TEST_F(Streaming, ShortFilesClaimingHugePicturesCostAFewRows) {
    WriteClaimingPng(P("huge.png"), 30000, 30000, PNG_COLOR_TYPE_RGB_ALPHA, 4, false);
    WriteClaimingPng(P("laced.png"), 16384, 16384, PNG_COLOR_TYPE_RGB_ALPHA, 4, true);
    WriteClaimingPng(P("over.png"), 40000, 200, PNG_COLOR_TYPE_GRAY, 1, false);
    // One row of 200 million pixels.
    WriteClaimingPng(P("row.png"), 200000000, 1, PNG_COLOR_TYPE_RGB, 3, false, 0);
    ASSERT_LT(fs::file_size(P("huge.png")), 2048u);
    WriteFile(P("huge.pam"), MakeNetpbm('7', 30000, 30000, 4, 255, std::vector<uint16_t>(3 * 30000 * 4, 9),
                                        "P7\nWIDTH 30000\nHEIGHT 30000\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"));
    WriteFile(P("wide.pam"), MakeNetpbm('7', 30000, 30000, 3, 65535, std::vector<uint16_t>(2 * 30000 * 3, 9),
                                        "P7\nWIDTH 30000\nHEIGHT 30000\nDEPTH 3\nMAXVAL 65535\nTUPLTYPE RGB\nENDHDR\n"));
    WriteFile(P("tall.ppm"), MakeNetpbm('6', 10, 40000, 3, 255, std::vector<uint16_t>(10 * 40000 * 3, 1)));
    WriteFile(P("row.pam"), MakeNetpbm('7', 2000000, 1, 4, 65535, {},
                                       "P7\nWIDTH 2000000\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n"));
    fs::resize_file(P("row.pam"), fs::file_size(P("row.pam")) + 2000000 * 8);
    const std::set<std::string> inputs{"huge.png", "laced.png", "over.png", "row.png",
                                       "huge.pam", "wide.pam", "tall.ppm", "row.pam"};
    struct Case {
        const char* in;
        const char* out;
        bool namesInput;
        const char* fragment;
    };
    const Case cases[] = {
        {"huge.png", "out.pxr", true, "the PNG data is damaged: Not enough image data"},
        {"huge.png", "out.pam", true, "the PNG data is damaged: Not enough image data"},
        {"huge.png", "out.png", true, "the PNG data is damaged: Not enough image data"},
        // Interlaced (1 GiB): the one input held whole, in a temporary file
        // past 64 MiB.
        {"laced.png", "out.pam", true, "the PNG data is damaged: Not enough image data"},
        // One row wider than pxr holds: refused before libpng takes it.
        {"row.png", "out.pam", true, "a row of 200000000 pixels takes 600000000 bytes; pxr reads rows of at most 4 MiB"},
        {"row.pam", "out.png", true, "a row of 2000000 pixels takes 16000000 bytes; pxr reads rows of at most 4 MiB"},
        {"over.png", "out.pxr", false, "the picture is 40000 x 200 pixels; the Pixar plug-in takes 1 to 32767"},
        {"huge.pam", "out.pxr", true, "the file ends inside the pixel data (row 4 of 30000)"},
        {"huge.pam", "out.png", true, "the file ends inside the pixel data (row 4 of 30000)"},
        {"wide.pam", "out.pam", true, "the file ends inside the pixel data (row 3 of 30000)"},
        {"tall.ppm", "out.pxr", false, "the picture is 10 x 40000 pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in) + " -> " + c.out);
        const Measured m = Convert(c.in, c.out);
        EXPECT_EQ(m.status, 1) << m.err;
        EXPECT_EQ(m.err.rfind("pxr: " + P(c.namesInput ? c.in : c.out) + ": ", 0), 0u) << m.err;
        EXPECT_NE(m.err.find(c.fragment), std::string::npos) << m.err;
        EXPECT_EQ(Lines(m.err).size(), 1u) << m.err;
        ExpectOnly(inputs);
        // The picture claimed is 1 to 3.6 GB.
        ExpectPeakBelow(m, kProgramKiB);
    }
}

// Lengths and sizes that the file claims and does not hold cost nothing
// while it is read: a PNG chunk of 2 GiB in a 45-byte file, a PBM row of
// 2^31 - 1 pixels from a pipe; and a Pixar file from a pipe, which the
// plug-in seeks in, goes to a temporary file in $TMPDIR, not into memory.
TEST_F(Streaming, ClaimsAndPipesCostLittleMemory) {
    const auto put32 = [](Bytes& b, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
    };
    const auto claimingChunk = [&](const char* type) {
        Bytes file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
        const Bytes header{0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0};
        file.insert(file.end(), header.begin(), header.end());
        put32(file, static_cast<uint32_t>(crc32(0, file.data() + 12, 17)));
        put32(file, 0x7fffffff);
        file.insert(file.end(), type, type + 4);
        file.insert(file.end(), {'a', 'b', 'c', 'd', 0});
        return file;
    };
    const std::string bitmap = "P4\n2147483647 1\n";
    WriteFile(P("claim.pbm"), Bytes(bitmap.begin(), bitmap.end()));
    {
        // 48 MiB of plain samples in one tile; gone from this process
        // before pxr starts, which begins as large as this process.
        tk::EncodeOptions plain;
        plain.encoded = false;
        WriteFile(P("big.pxr"), tk::EncodePicture(tk::MakeTestPicture(4096, 4096, 3, false, 9), plain).bytes);
    }
    malloc_trim(0);
    struct Case {
        std::string what;
        std::string file;
        bool piped;          // through a pipe as standard input
        std::string tmpdir;  // $TMPDIR, when set
        int status;
        std::string message;  // the verdict on stdout
    };
    std::vector<Case> cases;
    for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT", "iCCP", "unKn"}) {
        const std::string name = std::string(type) + ".png";
        WriteFile(P(name), claimingChunk(type));
        cases.push_back({type, name, false, "", 1, P(name) + ": FAILED: the file ends inside the PNG data\n"});
    }
    cases.push_back({"P4 from a pipe", "claim.pbm", true, "", 1,
                     "standard input: FAILED: a row of 2147483647 pixels takes 2147483647 bytes; pxr reads rows of "
                     "at most 4 MiB\n"});
    cases.push_back({"Pixar from a pipe", "big.pxr", true, P("tmp"), 0, "standard input: ok\n"});
    cases.push_back({"Pixar from a pipe, no $TMPDIR", "big.pxr", true, P("none"), 1,
                     "standard input: FAILED: cannot make a temporary file in " + P("none") +
                         " to hold it: no such file or directory\n"});
    fs::create_directory(P("tmp"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions options;
        if (!c.tmpdir.empty()) options.env = {{"TMPDIR", c.tmpdir}};
        // The shell waits for pxr, so its peak is counted in the shell's.
        const RunResult r =
            c.piped ? RunProgram({"/bin/sh", "-c", "cat '" + P(c.file) + "' | exec '" PXR_CLI_PATH "' check -"}, options)
                    : RunPxr({"check", P(c.file)}, options);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.message);
#ifndef PXR_UNDER_ASAN
        EXPECT_LT(r.peakKiB, kProgramKiB) << "KiB of peak resident size";
#endif
    }
    // pxr info reads the tile table from the same kind of copy.
    RunOptions tmp;
    tmp.env = {{"TMPDIR", P("tmp")}};
    const RunResult info =
        RunProgram({"/bin/sh", "-c", "cat '" + P("big.pxr") + "' | exec '" PXR_CLI_PATH "' info -"}, tmp);
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out.rfind("standard input\n  file size:   " + std::to_string(fs::file_size(P("big.pxr"))) +
                                 " bytes\n  picture:     4096 x 4096 pixels\n",
                             0),
              0u)
        << info.out;
#ifndef PXR_UNDER_ASAN
    EXPECT_LT(info.peakKiB, kProgramKiB) << "KiB of peak resident size";
#endif
    // Nothing named is left in $TMPDIR.
    EXPECT_TRUE(Listing(P("tmp")).empty());
}

TEST_F(Streaming, TiledPicturesConvertInTheMemoryOfOneTileRow) {
#ifdef PXR_UNDER_ASAN
    GTEST_SKIP() << "a memory measurement; the conversions themselves are tested everywhere";
#endif
    // 24 MiB of RGB in 64 x 64 tiles: a tile row is 1.5 MiB. The picture
    // is checked against in.pam, read back only after each conversion.
    const int32_t width = 8192, height = 1024, tile = 64;
    {
        const tk::Picture picture = tk::MakeTestPicture(width, height, 3, false, 5);
        tk::EncodeOptions options;
        options.encoded = false;
        options.tileWidth = options.tileHeight = tile;
        WriteFile(P("tiled.pxr"), tk::EncodePicture(picture, options).bytes);
        WriteFile(P("in.pam"), MakePam(Pixels{width, height, 3, tk::ReferenceDecode(picture)}));
    }
    const int64_t tileRowKiB = int64_t{tile} * width * 3 / 1024;

    Measured m = Convert("tiled.pxr", "out.pam");
    ASSERT_EQ(m.status, 0) << m.err;
    ExpectPeakBelow(m, kProgramKiB + tileRowKiB);
    EXPECT_EQ(ReadFile(P("out.pam")), ReadFile(P("in.pam")));

    m = Convert("tiled.pxr", "out.png");
    ASSERT_EQ(m.status, 0) << m.err;
    ExpectPeakBelow(m, kProgramKiB + tileRowKiB + Cores() * kPngThreadKiB);
    EXPECT_EQ(ReadPngFile(P("out.png")).pixels, ParseNetpbm(ReadFile(P("in.pam"))));

    // Into the written form, from PAM (rows straight into the plug-in's
    // band) and from the tiled file (read and save at once, each with a
    // host of its own, a few rows apart).
    for (const char* in : {"in.pam", "tiled.pxr"}) {
        SCOPED_TRACE(in);
        m = Convert(in, "out.pxr");
        ASSERT_EQ(m.status, 0) << m.err;
        ExpectPeakBelow(m, kProgramKiB + (std::string(in) == "tiled.pxr" ? tileRowKiB : 0));
        const Pixels expected = ParseNetpbm(ReadFile(P("in.pam")));
        const Bytes written = ReadFile(P("out.pxr"));
        ASSERT_GE(written.size(), 1024 + expected.samples.size());
        EXPECT_TRUE(std::equal(expected.samples.begin(), expected.samples.end(), written.begin() + 1024));
    }
}

// An interlaced PNG past 64 MiB (4096 x 4200 RGBA, 66 MiB), whose passes
// revisit every row, is decoded in a temporary file in $TMPDIR: its rows
// come out whole in a few MiB.
TEST_F(Streaming, InterlacedPicturesPastTheBoundAreDecodedInATemporaryFile) {
    constexpr uint32_t kWidth = 4096, kHeight = 4200;
    const auto sample = [](uint32_t x, uint32_t y, uint32_t c) { return static_cast<uint8_t>(x * 3 + y * 5 + c * 61); };
    {
        std::FILE* out = std::fopen(P("laced.png").c_str(), "wb");
        ASSERT_NE(out, nullptr);
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, out);
        png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_ADAM7,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_compression_level(png, 1);
        png_write_info(png, info);
        // Each pass takes whole rows and picks its pixels from them.
        std::vector<uint8_t> row(size_t{kWidth} * 4);
        const int passes = png_set_interlace_handling(png);
        for (int pass = 0; pass < passes; ++pass) {
            for (uint32_t y = 0; y < kHeight; ++y) {
                for (uint32_t x = 0; x < kWidth; ++x)
                    for (uint32_t c = 0; c < 4; ++c) row[size_t{x} * 4 + c] = sample(x, y, c);
                png_write_row(png, row.data());
            }
        }
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        ASSERT_EQ(std::fclose(out), 0);
    }
    fs::create_directory(P("tmp"));
    RunOptions options;
    options.env = {{"TMPDIR", P("tmp")}};
    const RunResult r = RunPxr({"convert", P("laced.png"), P("laced.pam")}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectPeakBelow(Measured{r.status, r.err, r.peakKiB}, kProgramKiB + 16 * 1024);
    EXPECT_TRUE(Listing(P("tmp")).empty());
    const Bytes pam = ReadFile(P("laced.pam"));
    const std::string header = "P7\nWIDTH 4096\nHEIGHT 4200\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    ASSERT_EQ(pam.size(), header.size() + size_t{kWidth} * kHeight * 4);
    size_t wrong = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            for (uint32_t c = 0; c < 4; ++c)
                wrong += pam[header.size() + (size_t{y} * kWidth + x) * 4 + c] != sample(x, y, c);
    EXPECT_EQ(wrong, 0u);
}

// Tiles as tall as the picture and a few columns wide: a tile row is the
// whole picture. Past 64 MiB it is gathered in a temporary file in $TMPDIR,
// so such a file costs a few MiB however it ends: whole (1024 x 32767 RGBA
// in tiles 4 columns wide, every tile the same stored columns: 128 MiB
// gathered), or cut short (32767 x 32767 RGBA in two tiles of runs, a few
// hundred bytes, under an address-space limit below the 4 GiB claimed).
TEST_F(Streaming, TileRowsPastTheBoundAreGatheredInATemporaryFile) {
    constexpr int32_t kWidth = 1024, kHeight = 32767, kTileWidth = 4, kPlanes = 4;
    {
        tk::Header header;
        header.width = kWidth;
        header.height = header.tileHeight = kHeight;
        header.tileWidth = kTileWidth;
        header.channelMask = tk::ChannelMaskFor(kPlanes);
        header.storage = tk::StorageFor(false, false);
        const size_t data = tk::TileEntryOffset(kWidth / kTileWidth);
        const size_t rowBytes = size_t{kTileWidth} * kPlanes;
        tk::Bytes bytes = tk::HeaderFile(header, data + rowBytes * kHeight);
        for (int32_t t = 0; t < kWidth / kTileWidth; ++t)
            tk::SetTileEntry(bytes, static_cast<size_t>(t), static_cast<uint32_t>(data));
        for (size_t i = 0; i < rowBytes * kHeight; ++i) bytes[data + i] = static_cast<uint8_t>(i / rowBytes * 7 + i % rowBytes);
        WriteFile(P("column.pxr"), bytes);
    }
    {
        tk::Header header;
        header.width = header.height = header.tileHeight = 32767;
        header.tileWidth = 16384;
        header.channelMask = tk::ChannelMaskFor(4);
        header.storage = tk::StorageFor(false, true);
        header.blockSize = 1024;
        const size_t data = tk::TileEntryOffset(2);
        tk::Bytes bytes = tk::HeaderFile(header, data);
        tk::SetTileEntry(bytes, 0, static_cast<uint32_t>(data));
        tk::SetTileEntry(bytes, 1, static_cast<uint32_t>(data));
        tk::PacketWriter writer(bytes, 4, false, header.blockSize);
        std::vector<tk::PacketWriter::Run> runs(64, {255, {9, 8, 7, 6}});
        for (int row = 0; row < 2; ++row) writer.Runs(runs);
        ASSERT_LT(bytes.size(), 4096u);
        WriteFile(P("claim.pxr"), bytes);
    }
    fs::create_directory(P("tmp"));
    struct Case {
        const char* file;
        int64_t memoryLimit;
        int status;
        std::string verdict;
    };
    const Case cases[] = {
        {"column.pxr", -1, 0, P("column.pxr") + ": ok\n"},
        {"claim.pxr", int64_t{1} << 30, 1, P("claim.pxr") + ": FAILED: the file ends"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
#ifdef PXR_UNDER_ASAN
        // The sanitizer reserves terabytes of address space.
        if (c.memoryLimit > 0) continue;
#endif
        RunOptions options;
        options.env = {{"TMPDIR", P("tmp")}};
        options.memoryLimit = c.memoryLimit;
        const RunResult r = RunPxr({"check", P(c.file)}, options);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out.substr(0, c.verdict.size()), c.verdict);
        ExpectPeakBelow(Measured{r.status, r.err, r.peakKiB}, kProgramKiB + 32 * 1024);
        EXPECT_TRUE(Listing(P("tmp")).empty());
    }
    // The rows come out as they went in.
    RunOptions tmp;
    tmp.env = {{"TMPDIR", P("tmp")}};
    const RunResult converted = RunPxr({"convert", P("column.pxr"), P("column.pam")}, tmp);
    ASSERT_EQ(converted.status, 0) << converted.err;
    const Bytes pam = ReadFile(P("column.pam"));
    const std::string header = "P7\nWIDTH 1024\nHEIGHT 32767\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    ASSERT_EQ(pam.size(), header.size() + size_t{kWidth} * kHeight * kPlanes);
    for (const int32_t r : {0, 1, 300, 32766})
        for (const int32_t x : {0, 17, 1023})
            for (const int32_t c : {0, 3})
                EXPECT_EQ(pam[header.size() + (static_cast<size_t>(r) * kWidth + static_cast<size_t>(x)) * kPlanes +
                              static_cast<size_t>(c)],
                          static_cast<uint8_t>(r * 7 + x % kTileWidth * kPlanes + c));
    fs::remove(P("column.pam"));
}

// A 4096 x 256 RGBA file in 64 x 64 tiles cut inside its third tile row:
// two tile rows go to the encoder, then the read fails where the file
// ends, and nothing is left behind.
TEST_F(Streaming, TruncatedTiledFileLeavesNothing) {
    const int32_t width = 4096, height = 256, tile = 64;
    {
        const tk::Picture picture = tk::MakeTestPicture(width, height, 4, false, 9);
        tk::EncodeOptions options;
        options.encoded = false;
        options.tileWidth = options.tileHeight = tile;
        const tk::EncodedFile file = tk::EncodePicture(picture, options);
        const int32_t tilesAcross = width / tile;
        // Half of the third tile row's tiles are there.
        const size_t cut = file.tileOffsets[static_cast<size_t>(2 * tilesAcross + tilesAcross / 2)];
        WriteFile(P("cut.pxr"), Bytes(file.bytes.begin(), file.bytes.begin() + static_cast<ptrdiff_t>(cut)));
    }
    for (const char* out : {"out.pam", "out.png", "out.pxr"}) {
        SCOPED_TRACE(out);
        const Measured m = Convert("cut.pxr", out);
        EXPECT_EQ(m.status, 1) << m.err;
        EXPECT_EQ(m.err, "pxr: " + P("cut.pxr") + ": the file ends early, in rows 128-191 of tile column 33 (error -39)\n");
        ExpectOnly({"cut.pxr"});
        ExpectPeakBelow(m, kProgramKiB + int64_t{tile} * width * 4 / 1024 +
                               (std::string(out) == "out.png" ? Cores() * kPngThreadKiB : 0));
    }
}

}  // namespace
}  // namespace pxr::clitest
