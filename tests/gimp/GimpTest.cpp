// GIMP itself, in batch mode and without a display, opening and saving Pixar
// files through file-pxr installed in a profile of its own. One GIMP run
// serves every case, since each start takes seconds: the fixture writes the
// files and a Script-Fu command per case, runs GIMP once, and the tests
// compare what GIMP wrote with what pxr writes for the same files.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CliHarness.h"
#include "PixarEncoder.h"

namespace pxr::clitest {
namespace {

namespace fs = std::filesystem;
namespace tk = pxr::testkit;

// Pixar files of each kind GIMP should open as pxr does.
struct OpenCase {
    const char* name;
    int32_t width, height, planes;
    bool wide, encoded;
    int32_t tileWidth, tileHeight;  // 0: the picture's
    const char* extension;
    int gimpType;  // gimp-drawable-type: 0 RGB, 1 RGBA, 2 GRAY, 3 GRAYA
};
const OpenCase kOpenCases[] = {
    {"rgba-12bit-encoded", 150, 100, 4, true, true, 64, 48, ".pxr", 1},  // 3 x 3 tiles
    {"graya-partial-tiles", 97, 61, 2, false, false, 32, 32, ".pxr", 3},
    {"gray-12bit", 80, 50, 1, true, false, 0, 0, ".pxr", 2},
    {"rgb-tiled", 200, 120, 3, false, true, 50, 40, ".pxr", 0},
    // Named for something else: GIMP knows it by its magic number.
    {"rgb-misnamed", 64, 48, 3, false, false, 16, 16, ".dat", 0},
};

// PNG pictures of one to four channels that GIMP saves as .pxr.
struct SaveCase {
    const char* name;
    int colorType;
    int32_t channels;
};
const SaveCase kSaveCases[] = {
    {"gray", PNG_COLOR_TYPE_GRAY, 1},
    {"gray-alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 2},
    {"rgb", PNG_COLOR_TYPE_RGB, 3},
    {"rgba", PNG_COLOR_TYPE_RGB_ALPHA, 4},
};

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Script-Fu helpers: each reports what it saw on a line of its own.
constexpr const char* kHelpers = R"scheme(
(gimp-message-set-handler CONSOLE)
(define (pxr-report . words)
  (gimp-message (apply string-append "file-pxr-test:" (map (lambda (w) (string-append " " w)) words))))
(define (pxr-png image png)
  (file-png-save2 RUN-NONINTERACTIVE image (car (gimp-image-get-active-drawable image)) png png 0 1 0 0 0 0 0 0 1))
(define (pxr-open name file png)
  (let* ((image (car (gimp-file-load RUN-NONINTERACTIVE file file)))
         (drawable (car (gimp-image-get-active-drawable image))))
    (pxr-png image png)
    (pxr-report "open" name
                "layers" (number->string (car (gimp-image-get-layers image)))
                "precision" (number->string (car (gimp-image-get-precision image)))
                "type" (number->string (car (gimp-drawable-type drawable)))
                "filename" (car (gimp-image-get-filename image)))
    (gimp-image-delete image)))
(define (pxr-thumbnail name file png)
  (let* ((result (file-pxr-load-thumb file 128))
         (image (car result)))
    (pxr-png image png)
    (pxr-report "thumbnail" name (number->string (cadr result)) (number->string (caddr result)))
    (gimp-image-delete image)))
(define (pxr-save name png pxr)
  (let* ((image (car (gimp-file-load RUN-NONINTERACTIVE png png))))
    (gimp-file-save RUN-NONINTERACTIVE image (car (gimp-image-get-active-drawable image)) pxr pxr)
    (pxr-report "save" name)
    (gimp-image-delete image)))
)scheme";

// What one GIMP run left: its output and the reports of the helpers.
struct BatchRun {
    RunResult result;
    std::map<std::string, std::vector<std::string>> reports;  // "open NAME" -> the words after it
    fs::path files;
};

class GimpBatch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        run_ = new BatchRun;
        const fs::path work = PXR_GIMP_WORK;
        const fs::path profile = work / "profile";
        const fs::path files = work / "files";
        run_->files = files;
        std::error_code ignored;
        fs::remove_all(files, ignored);
        fs::create_directories(files);
        // The profile stays between runs: GIMP then asks only file-pxr, the
        // one changed plug-in, what it offers.
        const fs::path plugins = profile / "plug-ins" / "file-pxr";
        fs::create_directories(plugins);
        fs::create_directories(profile / "gradients");  // GIMP saves one there on quitting
        fs::create_directories(work / "home");
        for (const char* built : {PXR_FILE_PXR, PXR_TEST_PLUGIN, PXR_TEST_FILEACCESS})
            fs::copy_file(built, plugins / fs::path(built).filename(), fs::copy_options::overwrite_existing);

        std::vector<std::string> commands;
        for (const OpenCase& c : kOpenCases) {
            tk::Picture picture = tk::MakeTestPicture(c.width, c.height, c.planes, c.wide, 7);
            tk::EncodeOptions options;
            options.encoded = c.encoded;
            options.tileWidth = c.tileWidth;
            options.tileHeight = c.tileHeight;
            const fs::path file = files / (std::string(c.name) + c.extension);
            const tk::Bytes bytes = tk::EncodePicture(picture, options).bytes;
            WriteFile(file, bytes);
            // pxr goes by the extension: its reference reads a .pxr copy.
            if (file.extension() != ".pxr") WriteFile(files / (std::string(c.name) + ".pxr"), bytes);
            commands.push_back("(pxr-open " + Quoted(c.name) + " " + Quoted(file) + " " +
                               Quoted(files / (std::string(c.name) + ".gimp.png")) + ")");
        }
        commands.push_back("(pxr-thumbnail \"rgb-tiled\" " + Quoted(files / "rgb-tiled.pxr") + " " +
                           Quoted(files / "rgb-tiled.thumbnail.png") + ")");
        for (const SaveCase& c : kSaveCases) {
            const Pixels pixels = Noise(61, 37, c.channels, static_cast<uint32_t>(c.channels));
            PngSpec png;
            png.width = pixels.width;
            png.height = pixels.height;
            png.colorType = c.colorType;
            png.samples.assign(pixels.samples.begin(), pixels.samples.end());
            WritePng(files / (std::string(c.name) + ".png"), png);
            commands.push_back("(pxr-save " + Quoted(c.name) + " " + Quoted(files / (std::string(c.name) + ".png")) +
                               " " + Quoted(files / (std::string(c.name) + ".gimp.pxr")) + ")");
        }

        // What must fail, each in a command of its own.
        tk::EncodeOptions tiled;
        tiled.tileWidth = 32;
        tiled.tileHeight = 32;
        tk::Bytes truncated = tk::EncodePicture(tk::MakeTestPicture(100, 80, 3, true, 3), tiled).bytes;
        truncated.resize(truncated.size() * 2 / 3);
        WriteFile(files / "truncated.pxr", truncated);
        tk::Header wrong;
        wrong.magic = 0x4E47504E;
        WriteFile(files / "not-pixar.pxr", tk::HeaderFile(wrong));
        PngSpec indexed;
        indexed.width = 8;
        indexed.height = 4;
        indexed.colorType = PNG_COLOR_TYPE_PALETTE;
        indexed.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255};
        for (int i = 0; i < 32; ++i) indexed.samples.push_back(static_cast<uint16_t>(i % 3));
        WritePng(files / "indexed.png", indexed);
        commands.push_back("(pxr-open \"truncated\" " + Quoted(files / "truncated.pxr") + " " +
                           Quoted(files / "truncated.gimp.png") + ")");
        commands.push_back("(pxr-open \"not-pixar\" " + Quoted(files / "not-pixar.pxr") + " " +
                           Quoted(files / "not-pixar.gimp.png") + ")");
        commands.push_back("(pxr-save \"indexed\" " + Quoted(files / "indexed.png") + " " +
                           Quoted(files / "indexed.gimp.pxr") + ")");
        commands.push_back("(pxr-save \"no-folder\" " + Quoted(files / "rgb.png") + " " +
                           Quoted(files / "missing" / "rgb.pxr") + ")");

        std::ofstream(files / "helpers.scm") << kHelpers;
        // Each batch command starts afresh: it loads the helpers first.
        const std::string load = "(load " + Quoted(files / "helpers.scm") + ")";
        std::vector<std::string> argv{PXR_GIMP_CONSOLE, "-i", "-d", "-f", "-n"};
        for (const std::string& command : commands) {
            argv.push_back("-b");
            argv.push_back("(begin " + load + " " + command + ")");
        }
        argv.push_back("-b");
        argv.push_back("(gimp-quit 0)");

        RunOptions options;
        const std::string home = (work / "home").string();
        options.env = {{"GIMP2_DIRECTORY", profile.string()},
                       {"HOME", home},
                       {"XDG_CONFIG_HOME", home + "/.config"},
                       {"XDG_CACHE_HOME", home + "/.cache"},
                       {"XDG_DATA_HOME", home + "/.local/share"},
                       // file-pxr finds the plug-in beside itself.
                       {"PXR_PLUGIN", ""}};
        // In the sanitizer tree file-pxr is checked like every program, but
        // for leaks: GIMP's and GEGL's libraries leave their start-up
        // allocations to the end of the process, in modules already gone.
        const char* asan = std::getenv("ASAN_OPTIONS");
        options.env.emplace_back("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0");
        run_->result = RunProgram(argv, options);
        for (const std::string& line : Lines(run_->result.err)) {
            const size_t at = line.find("file-pxr-test: ");
            if (at == std::string::npos) continue;
            std::istringstream words(line.substr(at + 15));
            std::string kind, name;
            words >> kind >> name;
            std::vector<std::string> rest;
            for (std::string word; words >> word;) rest.push_back(word);
            run_->reports[kind + " " + name] = rest;
        }
    }
    static void TearDownTestSuite() {
        delete run_;
        run_ = nullptr;
    }

    static const BatchRun& Run() { return *run_; }
    static fs::path File(const std::string& name) { return run_->files / name; }

    // pxr, expecting success.
    static void Convert(const fs::path& in, const fs::path& out) {
        const RunResult r = RunPxr({"convert", in.string(), out.string(), "--quiet"});
        ASSERT_EQ(r.status, 0) << in << " -> " << out << ": " << r.err;
    }

    // The line pxr writes for a file it refuses, without its "pxr: ".
    static std::string PxrRefusal(const fs::path& in) {
        const RunResult r = RunPxr({"convert", in.string(), File("refused.png").string(), "--quiet"});
        EXPECT_EQ(r.status, 1) << r.err;
        const std::vector<std::string> lines = Lines(r.err);
        return lines.empty() ? std::string() : lines[0].substr(lines[0].find(": ") + 2);
    }

private:
    static BatchRun* run_;
};

BatchRun* GimpBatch::run_ = nullptr;

TEST_F(GimpBatch, GimpRanEveryCommand) {
    EXPECT_EQ(Run().result.status, 0) << Run().result.err;
    // A sanitizer's report in file-pxr reaches GIMP's output.
    EXPECT_EQ(Run().result.err.find("Sanitizer"), std::string::npos) << Run().result.err;
}

TEST_F(GimpBatch, OpensEveryKindWithThePixelsPxrDelivers) {
    for (const OpenCase& c : kOpenCases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        const auto report = Run().reports.find("open " + name);
        ASSERT_NE(report, Run().reports.end()) << Run().result.err;
        // layers 1 precision 150 (8-bit, perceptual) type T filename F
        const std::vector<std::string>& words = report->second;
        ASSERT_EQ(words.size(), 8u);
        EXPECT_EQ(words[1], "1");
        EXPECT_EQ(words[3], "150");
        EXPECT_EQ(words[5], std::to_string(c.gimpType));
        EXPECT_EQ(words[7], File(name + c.extension).string());

        Convert(File(name + ".pxr"), File(name + ".pxr.png"));
        const PngFacts fromPxr = ReadPngFile(File(name + ".pxr.png"));
        const PngFacts fromGimp = ReadPngFile(File(name + ".gimp.png"));
        EXPECT_EQ(fromGimp.colorType, fromPxr.colorType);
        EXPECT_EQ(fromGimp.pixels.width, c.width);
        EXPECT_EQ(fromGimp.pixels.height, c.height);
        EXPECT_TRUE(fromGimp.pixels == fromPxr.pixels);
    }
}

TEST_F(GimpBatch, ThumbnailIsThePictureWithItsSize) {
    const auto report = Run().reports.find("thumbnail rgb-tiled");
    ASSERT_NE(report, Run().reports.end()) << Run().result.err;
    EXPECT_EQ(report->second, (std::vector<std::string>{"200", "120"}));
    Convert(File("rgb-tiled.pxr"), File("rgb-tiled.pxr.png"));
    EXPECT_TRUE(ReadPngFile(File("rgb-tiled.thumbnail.png")).pixels == ReadPngFile(File("rgb-tiled.pxr.png")).pixels);
}

TEST_F(GimpBatch, SavesTheBytesPxrWrites) {
    for (const SaveCase& c : kSaveCases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        ASSERT_EQ(Run().reports.count("save " + name), 1u) << Run().result.err;
        Convert(File(name + ".png"), File(name + ".pxr.pxr"));
        const Bytes fromGimp = ReadFile(File(name + ".gimp.pxr"));
        EXPECT_FALSE(fromGimp.empty());
        EXPECT_EQ(fromGimp, ReadFile(File(name + ".pxr.pxr")));
    }
}

TEST_F(GimpBatch, FailuresReachGimpNamingTheFileTheReasonAndTheCode) {
    const std::string& err = Run().result.err;
    // GIMP's own wording around the plug-in's message.
    const std::string failed = "Procedure execution of gimp-file-load failed: ";
    for (const char* name : {"truncated", "not-pixar"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Run().reports.count(std::string("open ") + name), 0u);
        const std::string refusal = PxrRefusal(File(std::string(name) + ".pxr"));
        ASSERT_NE(refusal.find("(error -"), std::string::npos) << refusal;
        EXPECT_NE(err.find(failed + refusal), std::string::npos) << "expected: " << refusal << "\n" << err;
        EXPECT_FALSE(fs::exists(File(std::string(name) + ".gimp.png")));
    }
    EXPECT_NE(err.find(File("truncated.pxr").string() + ": the file ends early"), std::string::npos) << err;

    const std::string saveFailed = "Procedure execution of gimp-file-save failed: ";
    EXPECT_NE(err.find(saveFailed + File("indexed.gimp.pxr").string() +
                       ": an indexed image cannot be saved as a Pixar file; convert it to RGB first"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(saveFailed + File("missing/rgb.pxr").string() + ": cannot create a file in " +
                       File("missing").string() + ": no such file or directory"),
              std::string::npos)
        << err;
    EXPECT_EQ(Run().reports.count("save indexed"), 0u);
    EXPECT_FALSE(fs::exists(File("indexed.gimp.pxr")));
    for (const std::string& entry : Listing(Run().files))
        EXPECT_EQ(entry.find(".pxr-tmp-"), std::string::npos) << entry;
}

}  // namespace
}  // namespace pxr::clitest
