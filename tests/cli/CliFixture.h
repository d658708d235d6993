// The fixture every test of pxr as a program shares: a fresh directory per
// test, conversions expected to succeed, and the shape of a failure (one
// line naming the file, no output, no temporary file left).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CliHarness.h"
#include "PixarEncoder.h"
#include "TempDir.h"

namespace pxr::clitest {

namespace fs = std::filesystem;
namespace tk = pxr::testkit;

class Cli : public ::testing::Test {
protected:
    std::string P(const std::string& name) const { return (dir_ / name).string(); }

    // pxr convert, expecting success.
    void Convert(const std::string& in, const std::string& out, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"convert", P(in), P(out)};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult r = RunPxr(args);
        ASSERT_EQ(r.status, 0) << in << " -> " << out << ": " << r.err;
        ASSERT_EQ(r.err, "");
    }

    Pixels ReadPam(const std::string& name, std::string* tupleType = nullptr) {
        return ParseNetpbm(ReadFile(P(name)), tupleType);
    }

    void WritePixar(const std::string& name, const tk::Picture& picture, const tk::EncodeOptions& options = {}) {
        WriteFile(P(name), tk::EncodePicture(picture, options).bytes);
    }

    bool NoTemporaryFiles() const {
        for (const std::string& name : Listing(dir_))
            if (name.find(".pxr-tmp-") != std::string::npos) return false;
        return true;
    }

    // A failed run: the status, exactly one line naming the file, and no
    // temporary file left behind.
    void ExpectFailure(const RunResult& r, int status, const std::string& file, const std::string& fragment) {
        EXPECT_EQ(r.status, status) << r.err;
        const std::vector<std::string> lines = Lines(r.err);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_EQ(lines[0].rfind("pxr: " + file + ": ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(fragment), std::string::npos) << lines[0];
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(NoTemporaryFiles());
    }

    // A damaged file through pxr info: the failure's one line on stderr, and
    // on stdout the file named and described as far as it can be.
    void ExpectDescribedFailure(const RunResult& r, const std::string& file, const std::string& fragment,
                                const std::string& described) {
        EXPECT_EQ(r.status, 1) << r.err;
        const std::vector<std::string> lines = Lines(r.err);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_EQ(lines[0].rfind("pxr: " + file + ": ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(fragment), std::string::npos) << lines[0];
        EXPECT_EQ(r.out.rfind(file + "\n", 0), 0u) << r.out;
        EXPECT_NE(r.out.find(described), std::string::npos) << r.out;
    }

    pxr::testkit::TempDir temp_{"pxr-cli"};
    fs::path dir_ = temp_.path();
};

inline Pixels FromReference(const tk::Picture& picture) {
    return Pixels{picture.width, picture.height, picture.planes, tk::ReferenceDecode(picture)};
}

}  // namespace pxr::clitest
