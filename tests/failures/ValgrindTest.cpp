// pxr's conversions under valgrind's memcheck: the plug-in loaded at run
// time, the file library, the codecs and the host, with no invalid access,
// no use of undefined bytes and no leak, on good files and on a failing one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CliHarness.h"
#include "PixarEncoder.h"
#include "TempDir.h"

namespace pxr::clitest {
namespace {

namespace fs = std::filesystem;
namespace tk = pxr::testkit;

constexpr int kValgrindError = 99;

class Valgrind : public ::testing::Test {
protected:
    std::string P(const std::string& name) const { return (dir_ / name).string(); }

    RunResult Memcheck(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {PXR_VALGRIND, "-q", "--error-exitcode=" + std::to_string(kValgrindError),
                                         "--leak-check=full", PXR_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv);
    }

    pxr::testkit::TempDir temp_{"pxr-valgrind"};
    fs::path dir_ = temp_.path();
};

TEST_F(Valgrind, ConversionsAreClean) {
    // Multi-tile, packet-encoded, 12-bit, four channels: the read's longest
    // road through the plug-in.
    const tk::Picture picture = tk::MakeTestPicture(70, 45, 4, true, 9);
    tk::EncodeOptions options;
    options.tileWidth = 32;
    options.tileHeight = 20;
    options.blockSize = 256;
    options.blockEndEveryRows = 5;
    WriteFile(P("in.pxr"), tk::EncodePicture(picture, options).bytes);
    const Pixels expected{picture.width, picture.height, picture.planes, tk::ReferenceDecode(picture)};
    WriteFile(P("in.pam"), MakePam(Noise(90, 60, 3, 4)));

    struct Conversion {
        const char* in;
        const char* out;
    };
    for (const Conversion& c : {Conversion{"in.pxr", "out.pam"}, Conversion{"in.pxr", "out.png"},
                                Conversion{"in.pam", "out.pxr"}}) {
        SCOPED_TRACE(std::string(c.in) + " -> " + c.out);
        // -q: the 12-bit file's note is no concern here; --depth 8: the 8-bit picture expected.
        const RunResult r = Memcheck({"convert", "-q", "--depth", "8", P(c.in), P(c.out)});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << "valgrind or pxr had something to say";
    }
    EXPECT_EQ(ParseNetpbm(ReadFile(P("out.pam"))), expected);
    EXPECT_EQ(ReadPngFile(P("out.png")).pixels, expected);

    // And back: the Pixar file pxr wrote, read by pxr under valgrind.
    const RunResult back = Memcheck({"convert", "-q", "--depth", "8", P("out.pxr"), P("back.pam")});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(ParseNetpbm(ReadFile(P("back.pam"))), ParseNetpbm(ReadFile(P("in.pam"))));
}

TEST_F(Valgrind, FailingReadIsClean) {
    // A file that ends inside its third tile: the read fails half way, with
    // buffers held and the file open, and must give everything back.
    const tk::Picture picture = tk::MakeTestPicture(70, 45, 3, true, 2);
    tk::EncodeOptions options;
    options.tileWidth = 32;
    options.tileHeight = 20;
    tk::EncodedFile encoded = tk::EncodePicture(picture, options);
    encoded.bytes.resize(encoded.tileOffsets[2] + encoded.tileSizes[2] / 2);
    WriteFile(P("cut.pxr"), encoded.bytes);
    const RunResult r = Memcheck({"convert", P("cut.pxr"), P("out.pam")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("(error -39)"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(P("out.pam")));
}

}  // namespace
}  // namespace pxr::clitest
