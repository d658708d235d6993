// pxr.exe from the mingw build, under wine: what only the Windows code does
// (UTF-16 arguments and file names, the exclusive create and the replacing
// rename, the console's Ctrl-C hook, no PNG) on the same files as natively.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CliHarness.h"
#include "PixarEncoder.h"

namespace pxr::clitest {
namespace {

namespace fs = std::filesystem;
namespace tk = pxr::testkit;

class WineCli : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::is_regular_file(PXR_WINDOWS_PXR)) << PXR_WINDOWS_PXR << " is not built";
        std::string pattern = (fs::temp_directory_path() / "pxr-wine-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // pxr.exe in our directory, given names relative to it.
    RunResult Exe(const std::vector<std::string>& args, RunOptions options = {}) {
        std::vector<std::string> argv{"wine", PXR_WINDOWS_PXR};
        argv.insert(argv.end(), args.begin(), args.end());
        options.workingDirectory = dir_.string();
        RunResult result = RunProgram(argv, options);
        // Windows ends lines with CR LF; wine's own notes are not pxr's.
        std::string err;
        for (std::string line : Lines(result.err)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind("wine: ", 0) != 0) err += line + "\n";
        }
        result.err = err;
        return result;
    }
    fs::path P(const std::string& name) const { return dir_ / fs::u8path(name); }
    bool NoTemporaryFiles() const {
        for (const std::string& name : Listing(dir_))
            if (name.find(".pxr-tmp-") != std::string::npos) return false;
        return true;
    }

    fs::path dir_;
};

TEST_F(WineCli, UnicodeNamesConvertAndReplaceTheTarget) {
    const tk::Picture picture = tk::MakeTestPicture(70, 40, 4, true, 5);
    tk::EncodeOptions options;
    options.tileWidth = 32;
    options.tileHeight = 16;
    WriteFile(P("bild-ü€.pxr"), tk::EncodePicture(picture, options).bytes);
    WriteFile(P("ausgabe-ß.pam"), {'o', 'l', 'd'});
    RunResult r = Exe({"convert", "bild-ü€.pxr", "ausgabe-ß.pam"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Pixels expected{70, 40, 4, tk::ReferenceDecode(picture)};
    EXPECT_EQ(ParseNetpbm(ReadFile(P("ausgabe-ß.pam"))), expected);

    r = Exe({"convert", "ausgabe-ß.pam", "zurück.PXR", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = Exe({"convert", "zurück.PXR", "noch-einmal.ppm"});
    ASSERT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pxr: noch-einmal.ppm: a .ppm file holds RGB pictures only, and this picture is RGBA; write a "
                     ".pam file instead\n");
    r = Exe({"info", "zurück.PXR", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("{\"file\":\"zurück.PXR\",\"fileSize\":12288,\"width\":70,\"height\":40,"), std::string::npos)
        << r.out;
    // The same file as the native pxr writes.
    const RunResult native = RunPxr({"convert", P("ausgabe-ß.pam").string(), P("native.pxr").string()});
    ASSERT_EQ(native.status, 0) << native.err;
    EXPECT_EQ(ReadFile(P("zurück.PXR")), ReadFile(P("native.pxr")));
    EXPECT_TRUE(NoTemporaryFiles());
}

TEST_F(WineCli, FailuresAndCancelLeaveTheTargetAlone) {
    const tk::Picture picture = tk::MakeTestPicture(50, 90, 3, false, 1);
    tk::Bytes file = tk::EncodePicture(picture).bytes;
    WriteFile(P("in.pxr"), file);
    file.resize(file.size() / 2);
    WriteFile(P("cut.pxr"), file);
    WriteFile(P("out.pam"), {'o', 'l', 'd'});

    RunResult r = Exe({"convert", "cut.pxr", "out.pam"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("pxr: cut.pxr: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("(error -"), std::string::npos) << r.err;

    RunOptions cancel;
    cancel.env = {{"PXR_TEST_CANCEL_AFTER_ROWS", "30"}};
    r = Exe({"convert", "in.pxr", "out.pam"}, cancel);
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.err, "pxr: out.pam: cancelled\n");

    r = Exe({"convert", "missing.pxr", "out.pam"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pxr: missing.pxr: no such file\n");

    r = Exe({"convert", "in.pxr", "out.bmp"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(ReadFile(P("out.pam")), (Bytes{'o', 'l', 'd'}));
    EXPECT_TRUE(NoTemporaryFiles());
}

TEST_F(WineCli, PngIsNotInThisBuild) {
    WriteFile(P("in.pam"), MakePam(Noise(3, 3, 3, 1)));
    for (const auto& args : {std::vector<std::string>{"convert", "in.pam", "out.png"},
                             std::vector<std::string>{"convert", "in.png", "out.pam"}}) {
        const RunResult r = Exe(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("PNG is not available in this build"), std::string::npos) << r.err;
    }
    EXPECT_EQ(Listing(dir_), std::set<std::string>{"in.pam"});
    const RunResult help = Exe({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find(".png  PNG is not available in this build."), std::string::npos) << help.out;
}

}  // namespace
}  // namespace pxr::clitest
