// pxr when things go wrong, beyond what tests/cli covers: every kind of
// failure leaves an existing output exactly as it was, inputs that are no
// regular file fail at once, and a medium that really fills up (a small
// tmpfs, not only a file-size limit) leaves neither output nor temporary.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

const Bytes kOld = {'o', 'l', 'd', '\n'};

class Failures : public ::testing::Test {
protected:
    void TearDown() override {
        if (mounted_) umount2(mount_.c_str(), MNT_DETACH);
    }

    std::string P(const std::string& name) const { return (dir_ / name).string(); }

    // Names in a directory that a conversion left behind: temporaries.
    static std::vector<std::string> Temporaries(const fs::path& directory) {
        std::vector<std::string> found;
        for (const std::string& name : Listing(directory))
            if (name.find(".pxr-tmp-") != std::string::npos) found.push_back(name);
        return found;
    }

    // One failed run: nonzero status, exactly one line that starts with
    // "pxr: " and names the file, nothing on stdout.
    static void ExpectOneLine(const RunResult& r, const std::string& file) {
        EXPECT_NE(r.status, 0);
        const std::vector<std::string> lines = Lines(r.err);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_EQ(lines[0].rfind("pxr: " + file + ": ", 0), 0u) << lines[0];
        EXPECT_GT(lines[0].size(), ("pxr: " + file + ": ").size() + 8) << "a reason, in words: " << lines[0];
        EXPECT_EQ(r.out, "");
    }

    // A tmpfs of the given size under the test directory, or false (with
    // the reason) where this machine does not allow mounting.
    bool MountSmallDisk(const std::string& name, size_t bytes, std::string* why) {
        mount_ = P(name);
        fs::create_directory(mount_);
        const std::string options = "size=" + std::to_string(bytes);
        if (mount("tmpfs", mount_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            *why = std::strerror(errno);
            return false;
        }
        mounted_ = true;
        return true;
    }

    pxr::testkit::TempDir temp_{"pxr-failures"};
    fs::path dir_ = temp_.path();
    std::string mount_;
    bool mounted_ = false;
};

// Every way a conversion can fail, each with the output already there: the
// output keeps its bytes and no temporary is left beside it.
TEST_F(Failures, ExistingOutputSurvivesEveryKindOfFailure) {
    const tk::Picture picture = tk::MakeTestPicture(40, 30, 3, false, 5);
    tk::EncodeOptions plain;
    plain.encoded = false;
    const tk::Bytes good = tk::EncodePicture(picture, plain).bytes;
    WriteFile(P("truncated.pxr"), tk::Bytes(good.begin(), good.begin() + 1024 + 40 * 3 * 7 + 5));
    tk::Bytes magic = good;
    magic[1] = 0;
    WriteFile(P("magic.pxr"), magic);
    WriteFile(P("empty.pxr"), {});
    WriteFile(P("good.pxr"), good);
    WriteFile(P("good.pam"), MakePam(Noise(40, 30, 3, 2)));
    const std::string header = "P7\nWIDTH 40\nHEIGHT 30\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
    WriteFile(P("short.pam"), Bytes(header.begin(), header.end()));  // no samples
    WriteFile(P("wide.pgm"), MakeNetpbm('5', 32768, 1, 1, 255, std::vector<uint16_t>(32768, 9)));
    fs::create_directory(P("folder.pxr"));
    ASSERT_EQ(mkfifo(P("fifo.pxr").c_str(), 0644), 0);

    struct Case {
        const char* what;
        std::string in;
        std::vector<std::string> extra;
        std::string named;  // the file the message names; empty: the input
    };
    const std::string noPlugin = "/nonexistent/Pixar.so";
    const std::vector<Case> cases = {
        {"missing input", "missing.pxr", {}, ""},
        {"directory input", "folder.pxr", {}, ""},
        {"FIFO input", "fifo.pxr", {}, ""},
        {"zero-length input", "empty.pxr", {}, ""},
        {"bad magic", "magic.pxr", {}, ""},
        {"truncated Pixar data", "truncated.pxr", {}, ""},
        {"PAM without samples", "short.pam", {}, ""},
        {"plug-in missing", "good.pxr", {"--plugin", noPlugin}, noPlugin},
    };
    for (const char* out : {"out.pam", "out.png", "out.pxr", "out.ppm"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " -> " + out);
            WriteFile(P(out), kOld);
            // timeout: a FIFO opened for reading would wait for a writer for
            // ever; 124 says it did.
            std::vector<std::string> argv = {"timeout", "60", PXR_CLI_PATH, "convert", P(c.in), P(out)};
            argv.insert(argv.end(), c.extra.begin(), c.extra.end());
            const RunResult r = RunProgram(argv);
            EXPECT_NE(r.status, 124) << "pxr waited on its input";
            ExpectOneLine(r, c.named.empty() ? P(c.in) : c.named);
            EXPECT_EQ(ReadFile(P(out)), kOld);
            EXPECT_TRUE(Temporaries(dir_).empty());
        }
    }
    // A pipe is named for what it is, not taken for an empty file.
    const RunResult fifo = RunProgram({"timeout", "60", PXR_CLI_PATH, "info", P("fifo.pxr")});
    EXPECT_EQ(fifo.status, 1);
    EXPECT_NE(fifo.err.find("is not a regular file"), std::string::npos) << fifo.err;

    // A picture the Pixar format cannot hold fails on the output side.
    WriteFile(P("out.pxr"), kOld);
    const RunResult r = RunPxr({"convert", P("wide.pgm"), P("out.pxr")});
    ExpectOneLine(r, P("out.pxr"));
    EXPECT_EQ(ReadFile(P("out.pxr")), kOld);
    EXPECT_TRUE(Temporaries(dir_).empty());
}

// A medium with 64 KiB room and a conversion of 270000 bytes: the write
// fails with no space left, the message says so, and the medium holds
// afterwards exactly what it held before (nothing, or the old output).
TEST_F(Failures, FullMediumLeavesNeitherOutputNorTemporary) {
    std::string why;
    if (!MountSmallDisk("small", 64 * 1024, &why))
        GTEST_SKIP() << "cannot mount a 64 KiB tmpfs here (" << why
                     << "); tests/cli fills the disk through RLIMIT_FSIZE instead";
    const Pixels big = Noise(300, 300, 3, 6);
    WriteFile(P("in.pam"), MakePam(big));
    const RunResult toPixar = RunPxr({"convert", P("in.pam"), P("in.pxr")});
    ASSERT_EQ(toPixar.status, 0) << toPixar.err;

    for (const char* in : {"in.pam", "in.pxr"}) {
        for (const char* name : {"out.pxr", "out.pam", "out.ppm", "out.png"}) {
            for (const bool existing : {false, true}) {
                SCOPED_TRACE(std::string(in) + " -> " + name + (existing ? ", output exists" : ""));
                const std::string out = mount_ + "/" + name;
                if (existing) WriteFile(out, kOld);
                std::vector<std::string> args = {"convert", P(in), out};
                // Stored, not squeezed: the PNG is as large as the others.
                if (std::string(name) == "out.png") args.insert(args.end(), {"--level", "0"});
                const RunResult r = RunPxr(args);
                ExpectOneLine(r, out);
                EXPECT_EQ(r.status, 1);
                const std::string line = r.err;
                EXPECT_TRUE(line.find("full") != std::string::npos || line.find("no space") != std::string::npos)
                    << "the message should say the medium is full: " << line;
                if (existing) {
                    EXPECT_EQ(ReadFile(out), kOld);
                    EXPECT_EQ(Listing(mount_), std::set<std::string>{name});
                } else {
                    EXPECT_TRUE(Listing(mount_).empty()) << "left on the medium: " << *Listing(mount_).begin();
                }
                std::error_code ignored;
                fs::remove(out, ignored);
            }
        }
    }
    // A picture that fits is written on the same medium, alone.
    WriteFile(P("small.pam"), MakePam(Noise(60, 50, 3, 7)));
    const RunResult small = RunPxr({"convert", P("small.pam"), mount_ + "/small.pxr"});
    EXPECT_EQ(small.status, 0) << small.err;
    EXPECT_EQ(Listing(mount_), std::set<std::string>{"small.pxr"});
}

}  // namespace
}  // namespace pxr::clitest
