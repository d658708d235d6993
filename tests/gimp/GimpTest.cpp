// GIMP itself opening and saving Pixar files through file-pxr, installed in
// a profile of its own. Each start of GIMP takes seconds, so one GIMP run
// serves a whole suite: the suite writes the files and a Script-Fu command
// per case, runs GIMP once, and its tests compare what GIMP wrote with what
// pxr writes for the same files.
//   GimpBatch   batch mode without a display: every kind of file opened,
//               1-4 channels saved, the failures
//   GimpExport  an interactive export, which needs a display (a virtual
//               one, Xvfb): layers merged and indexed colours converted
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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
(define (pxr-resave name file pxr)
  (let* ((image (car (gimp-file-load RUN-NONINTERACTIVE file file))))
    (gimp-file-save RUN-NONINTERACTIVE image (car (gimp-image-get-active-drawable image)) pxr pxr)
    (pxr-report "resave" name)
    (gimp-image-delete image)))
(define (pxr-exr name file exr)
  (let* ((image (car (gimp-file-load RUN-NONINTERACTIVE file file))))
    (file-exr-save RUN-NONINTERACTIVE image (car (gimp-image-get-active-drawable image)) exr exr)
    (pxr-report "exr" name)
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
; Two layers, the active one smaller than the image and moved, made indexed:
; an interactive export saves the visible picture in RGB.
(define (pxr-export name pxr)
  (let* ((image (car (gimp-image-new 40 30 RGB)))
         (base (car (gimp-layer-new image 40 30 RGB-IMAGE "base" 100 LAYER-MODE-NORMAL)))
         (top (car (gimp-layer-new image 20 10 RGBA-IMAGE "top" 100 LAYER-MODE-NORMAL))))
    (gimp-image-insert-layer image base 0 0)
    (gimp-image-insert-layer image top 0 0)
    (gimp-context-set-foreground '(200 10 10))
    (gimp-drawable-fill base FILL-FOREGROUND)
    (gimp-context-set-foreground '(10 20 200))
    (gimp-drawable-fill top FILL-FOREGROUND)
    (gimp-layer-set-offsets top 5 7)
    (gimp-image-convert-indexed image CONVERT-DITHER-NONE CONVERT-PALETTE-GENERATE 16 FALSE FALSE "")
    (gimp-file-save RUN-INTERACTIVE image top pxr pxr)
    (pxr-report "export" name
                "layers" (number->string (car (gimp-image-get-layers image)))
                "base" (number->string (car (gimp-image-base-type image))))
    (gimp-image-delete image)))
)scheme";

// One GIMP run over a list of Script-Fu commands, with a profile and a
// folder of files of its own (a suite's, so that suites may run at once).
struct BatchRun {
    fs::path profile;
    fs::path files;
    RunResult result;
    std::map<std::string, std::vector<std::string>> reports;  // "open NAME" -> the words after it

    explicit BatchRun(const std::string& suite) {
        const fs::path work = fs::path(PXR_GIMP_WORK) / suite;
        profile = work / "profile";
        files = work / "files";
        std::error_code ignored;
        fs::remove_all(files, ignored);
        fs::create_directories(files);
        // The profile stays between runs: GIMP then asks only file-pxr, the
        // one changed plug-in, what it offers.
        const fs::path plugins = profile / "plug-ins" / "file-pxr";
        fs::create_directories(plugins);
        fs::create_directories(profile / "gradients");  // GIMP saves one there on quitting
        for (const char* built : {PXR_FILE_PXR, PXR_TEST_PLUGIN, PXR_TEST_DEEP_PLUGIN, PXR_TEST_FILEACCESS})
            fs::copy_file(built, plugins / fs::path(built).filename(), fs::copy_options::overwrite_existing);
    }

    fs::path File(const std::string& name) const { return files / name; }

    void Run(const std::vector<std::string>& commands, const std::string& display = {}) {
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
        const std::string home = (profile.parent_path() / "home").string();
        options.env = {{"GIMP2_DIRECTORY", profile.string()},
                       {"HOME", home},
                       {"XDG_CONFIG_HOME", home + "/.config"},
                       {"XDG_CACHE_HOME", home + "/.cache"},
                       {"XDG_DATA_HOME", home + "/.local/share"},
                       // file-pxr finds the plug-in beside itself.
                       {"PXR_PLUGIN", ""},
                       {"DISPLAY", display}};
        // In the sanitizer tree file-pxr is checked like every program, but
        // for leaks: GIMP's and GEGL's libraries leave their start-up
        // allocations to the end of the process, in modules already gone.
        const char* asan = std::getenv("ASAN_OPTIONS");
        options.env.emplace_back("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0");
        result = RunProgram(argv, options);
        for (const std::string& line : Lines(result.err)) {
            const size_t at = line.find("file-pxr-test: ");
            if (at == std::string::npos) continue;
            std::istringstream words(line.substr(at + 15));
            std::string kind, name;
            words >> kind >> name;
            std::vector<std::string> rest;
            for (std::string word; words >> word;) rest.push_back(word);
            reports[kind + " " + name] = rest;
        }
    }

    // GIMP ran every command, and no sanitizer spoke up in file-pxr.
    void ExpectClean() const {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
    }
};

// The R, G and B floats of an OpenEXR file, interleaved.
std::vector<float> ReadRgbExr(const fs::path& path) {
    Imf::InputFile file(path.c_str());
    const Imath::Box2i window = file.header().dataWindow();
    const int64_t width = window.max.x - window.min.x + 1, height = window.max.y - window.min.y + 1;
    std::vector<float> values(static_cast<size_t>(width * height * 3));
    Imf::FrameBuffer buffer;
    const char* const names[] = {"R", "G", "B"};
    for (size_t c = 0; c < 3; ++c)
        buffer.insert(names[c], Imf::Slice::Make(Imf::FLOAT, values.data() + c, window.min, width, height,
                                                 3 * sizeof(float), 3 * sizeof(float) * static_cast<size_t>(width)));
    file.setFrameBuffer(buffer);
    file.readPixels(window.min.y, window.max.y);
    return values;
}

// pxr, expecting success.
void Convert(const fs::path& in, const fs::path& out) {
    const RunResult r = RunPxr({"convert", in.string(), out.string(), "--quiet"});
    ASSERT_EQ(r.status, 0) << in << " -> " << out << ": " << r.err;
}

// The line pxr writes for a file it refuses, without its "pxr: ".
std::string PxrRefusal(const fs::path& in, const fs::path& out) {
    const RunResult r = RunPxr({"convert", in.string(), out.string(), "--quiet"});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> lines = Lines(r.err);
    return lines.empty() ? std::string() : lines[0].substr(lines[0].find(": ") + 2);
}

class GimpBatch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        run_ = new BatchRun("batch");
        const BatchRun& run = *run_;
        std::vector<std::string> commands;
        for (const OpenCase& c : kOpenCases) {
            const std::string name = c.name;
            tk::EncodeOptions options;
            options.encoded = c.encoded;
            options.tileWidth = c.tileWidth;
            options.tileHeight = c.tileHeight;
            const tk::Bytes bytes =
                tk::EncodePicture(tk::MakeTestPicture(c.width, c.height, c.planes, c.wide, 7), options).bytes;
            WriteFile(run.File(name + c.extension), bytes);
            // pxr goes by the extension: its reference reads a .pxr copy.
            if (std::string(c.extension) != ".pxr") WriteFile(run.File(name + ".pxr"), bytes);
            commands.push_back("(pxr-open " + Quoted(name) + " " + Quoted(run.File(name + c.extension)) + " " +
                               Quoted(run.File(name + ".gimp.png")) + ")");
            // Opened and saved again: a 12-bit file keeps its words.
            commands.push_back("(pxr-resave " + Quoted(name) + " " + Quoted(run.File(name + c.extension)) + " " +
                               Quoted(run.File(name + ".resaved.pxr")) + ")");
        }
        commands.push_back("(pxr-thumbnail \"rgb-tiled\" " + Quoted(run.File("rgb-tiled.pxr")) + " " +
                           Quoted(run.File("rgb-tiled.thumbnail.png")) + ")");
        // Every stored word 0-4095, three to a pixel, exported to OpenEXR.
        tk::Picture words;
        words.width = words.height = 64;
        words.planes = 3;
        words.wide = true;
        for (uint32_t i = 0; i < 64 * 64 * 3; ++i) words.samples.push_back(static_cast<uint16_t>(i % 4096));
        WriteFile(run.File("words.pxr"), tk::EncodePicture(words).bytes);
        commands.push_back("(pxr-exr \"words\" " + Quoted(run.File("words.pxr")) + " " +
                           Quoted(run.File("words.gimp.exr")) + ")");
        for (const SaveCase& c : kSaveCases) {
            const std::string name = c.name;
            const Pixels pixels = Noise(61, 37, c.channels, static_cast<uint32_t>(c.channels));
            PngCase png;
            png.width = pixels.width;
            png.height = pixels.height;
            png.colorType = c.colorType;
            png.samples.assign(pixels.samples.begin(), pixels.samples.end());
            WritePng(run.File(name + ".png"), png);
            commands.push_back("(pxr-save " + Quoted(name) + " " + Quoted(run.File(name + ".png")) + " " +
                               Quoted(run.File(name + ".gimp.pxr")) + ")");
        }

        // What must fail, each in a command of its own.
        tk::EncodeOptions tiled;
        tiled.tileWidth = 32;
        tiled.tileHeight = 32;
        tk::Bytes truncated = tk::EncodePicture(tk::MakeTestPicture(100, 80, 3, true, 3), tiled).bytes;
        truncated.resize(truncated.size() * 2 / 3);
        WriteFile(run.File("truncated.pxr"), truncated);
        tk::Header wrong;
        wrong.magic = 0x4E47504E;
        WriteFile(run.File("not-pixar.pxr"), tk::HeaderFile(wrong));
        PngCase indexed;
        indexed.width = 8;
        indexed.height = 4;
        indexed.colorType = PNG_COLOR_TYPE_PALETTE;
        indexed.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255};
        for (int i = 0; i < 32; ++i) indexed.samples.push_back(static_cast<uint16_t>(i % 3));
        WritePng(run.File("indexed.png"), indexed);
        for (const char* name : {"truncated", "not-pixar"})
            commands.push_back("(pxr-open " + Quoted(name) + " " + Quoted(run.File(std::string(name) + ".pxr")) + " " +
                               Quoted(run.File(std::string(name) + ".gimp.png")) + ")");
        commands.push_back("(pxr-save \"indexed\" " + Quoted(run.File("indexed.png")) + " " +
                           Quoted(run.File("indexed.gimp.pxr")) + ")");
        commands.push_back("(pxr-save \"no-folder\" " + Quoted(run.File("rgb.png")) + " " +
                           Quoted(run.File("missing/rgb.pxr")) + ")");
        run_->Run(commands);
    }
    static void TearDownTestSuite() {
        delete run_;
        run_ = nullptr;
    }

    static const BatchRun& Run() { return *run_; }
    static fs::path File(const std::string& name) { return run_->File(name); }

private:
    static BatchRun* run_;
};

BatchRun* GimpBatch::run_ = nullptr;

TEST_F(GimpBatch, GimpRanEveryCommand) { Run().ExpectClean(); }

// 8-bit files open as 8-bit images with the pixels pxr delivers; 12-bit
// files as 32-bit float perceptual ones, which saved again give every
// stored word below 4096 as it was (those above read as 0).
TEST_F(GimpBatch, OpensEveryKindWithThePixelsPxrDelivers) {
    for (const OpenCase& c : kOpenCases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        const auto report = Run().reports.find("open " + name);
        ASSERT_NE(report, Run().reports.end()) << Run().result.err;
        // layers 1 precision 150 (8-bit, perceptual) or 650 (float,
        // perceptual) type T filename F
        const std::vector<std::string>& words = report->second;
        ASSERT_EQ(words.size(), 8u);
        EXPECT_EQ(words[1], "1");
        EXPECT_EQ(words[3], c.wide ? "650" : "150");
        EXPECT_EQ(words[5], std::to_string(c.gimpType));
        EXPECT_EQ(words[7], File(name + c.extension).string());
        ASSERT_EQ(Run().reports.count("resave " + name), 1u) << Run().result.err;
        const Bytes resaved = ReadFile(File(name + ".resaved.pxr"));
        ASSERT_GT(resaved.size(), 1024u);
        if (c.wide) {
            const tk::Picture picture = tk::MakeTestPicture(c.width, c.height, c.planes, true, 7);
            EXPECT_EQ(PixarGet16(resaved.data() + pixarStorageOffset), 3u) << "12-bit samples, plain rows";
            ASSERT_GE(resaved.size(), 1024 + 2 * picture.samples.size());
            for (size_t i = 0; i < picture.samples.size(); ++i) {
                const uint16_t word = picture.samples[i];
                ASSERT_EQ(PixarGet16(resaved.data() + 1024 + 2 * i), word < 4096 ? word : 0u) << "sample " << i;
            }
            continue;
        }
        EXPECT_EQ(PixarGet16(resaved.data() + pixarStorageOffset), 2u) << "the written form";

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

// pxr's OpenEXR file of a 12-bit file holds the floats GIMP exports from
// it, opened with file-pxr: linear light, within 0.2% for every word.
TEST_F(GimpBatch, OpenExrOfEveryWordIsTheLightGimpExports) {
    ASSERT_EQ(Run().reports.count("exr words"), 1u) << Run().result.err;
    Convert(File("words.pxr"), File("words.pxr.exr"));
    const std::vector<float> gimp = ReadRgbExr(File("words.gimp.exr")), pxr = ReadRgbExr(File("words.pxr.exr"));
    ASSERT_EQ(gimp.size(), size_t{64 * 64 * 3});
    ASSERT_EQ(pxr.size(), gimp.size());
    for (size_t i = 0; i < pxr.size(); ++i)
        ASSERT_LE(std::fabs(gimp[i] - pxr[i]), 0.002 * std::fabs(pxr[i])) << "word " << i % 4096 << ": pxr " << pxr[i]
                                                                          << ", GIMP " << gimp[i];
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
    for (const std::string name : {"truncated", "not-pixar"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Run().reports.count("open " + name), 0u);
        const std::string refusal = PxrRefusal(File(name + ".pxr"), File(name + ".pxr.png"));
        ASSERT_NE(refusal.find("(error -"), std::string::npos) << refusal;
        EXPECT_NE(err.find(failed + refusal), std::string::npos) << "expected: " << refusal << "\n" << err;
        EXPECT_FALSE(fs::exists(File(name + ".gimp.png")));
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

// GIMP's record of what file-pxr offers (the pluginrc it wrote in the
// suite's profile): load and save both registered for the desktop's type.
TEST_F(GimpBatch, GimpKnowsTheLoadAndSaveProceduresByTheMimeType) {
    std::ifstream in(Run().profile / "pluginrc");
    ASSERT_TRUE(in) << Run().profile / "pluginrc";
    const std::string rc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t ours = rc.find("/plug-ins/file-pxr/file-pxr\"");
    ASSERT_NE(ours, std::string::npos) << "file-pxr is not in GIMP's pluginrc";
    for (const std::string procedure : {"file-pxr-load", "file-pxr-save"}) {
        SCOPED_TRACE(procedure);
        const size_t start = rc.find("(proc-def \"" + procedure + "\"", ours);
        ASSERT_NE(start, std::string::npos);
        const std::string definition = rc.substr(start, rc.find("(proc-def ", start + 1) - start);
        EXPECT_NE(definition.find("(mime-types \"image/x-pixar\")"), std::string::npos) << definition;
    }
}

// A virtual display of our own for as long as it lives. Xvfb picks a free
// number itself and tells it on a pipe, so that runs at the same time never
// race for one.
class VirtualDisplay {
public:
    VirtualDisplay() {
        int channel[2];
        if (pipe(channel) != 0) return;
        server_ = fork();
        if (server_ == 0) {
            close(channel[0]);
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
            const std::string fd = std::to_string(channel[1]);
            execlp(PXR_XVFB, PXR_XVFB, "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(channel[1]);
        std::string number;
        pollfd ready{channel[0], POLLIN, 0};
        char c = 0;
        while (poll(&ready, 1, 20000) > 0 && read(channel[0], &c, 1) == 1 && c != '\n') number += c;
        close(channel[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~VirtualDisplay() {
        if (server_ <= 0) return;
        kill(server_, SIGTERM);
        waitpid(server_, nullptr, 0);
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& name() const { return name_; }  // empty when Xvfb did not start

private:
    pid_t server_ = -1;
    std::string name_;
};

TEST(GimpExport, InteractiveExportSavesTheVisiblePictureInRgb) {
    ASSERT_STRNE(PXR_XVFB, "") << "Xvfb was not found when the tree was configured (scripts/deps installs xvfb)";
    const VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << PXR_XVFB << " did not start";
    BatchRun run("export");
    run.Run({"(pxr-export \"layers\" " + Quoted(run.File("layers.gimp.pxr")) + ")"}, display.name());
    run.ExpectClean();
    // The image itself stays as it was: two layers, indexed (2).
    const auto report = run.reports.find("export layers");
    ASSERT_NE(report, run.reports.end()) << run.result.err;
    EXPECT_EQ(report->second, (std::vector<std::string>{"layers", "2", "base", "2"}));

    // What was visible: the base, with the top layer's rectangle over it.
    PngCase visible;
    visible.width = 40;
    visible.height = 30;
    visible.colorType = PNG_COLOR_TYPE_RGB;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const bool top = x >= 5 && x < 25 && y >= 7 && y < 17;
            for (uint16_t sample : top ? std::vector<uint16_t>{10, 20, 200} : std::vector<uint16_t>{200, 10, 10})
                visible.samples.push_back(sample);
        }
    WritePng(run.File("layers.png"), visible);
    Convert(run.File("layers.png"), run.File("layers.pxr.pxr"));
    EXPECT_EQ(ReadFile(run.File("layers.gimp.pxr")), ReadFile(run.File("layers.pxr.pxr")));
}

}  // namespace
}  // namespace pxr::clitest
