// pxr's command line: wrong usage, the plug-in's location, help and version.
#include "CliFixture.h"

#include <set>

namespace pxr::clitest {
namespace {

TEST_F(Cli, UsageErrorsExitWithTwo) {
    WriteFile(P("a.pam"), MakePam(Noise(2, 2, 1, 1)));
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"convert", P("a.pam")},
        {"convert", P("a.pam"), P("b.pam"), P("c.pam")},
        {"convert", P("a.pam"), P("b.bmp")},
        {"convert", P("a.pam"), P("noextension")},
        {"convert", P("a.gif"), P("b.pam")},
        {"convert", P("a.pam"), P("b.png"), "--level", "10"},
        {"convert", P("a.pam"), P("b.png"), "--level"},
        {"convert", P("a.pam"), P("b.png"), "--level=x"},
        {"convert", P("a.pam"), P("b.png"), "--bogus"},
        {"convert", P("a.pam"), P("b.png"), "--json"},
        {"convert", P("a.pam"), P("b.pxr"), "--plugin"},
        {"info"},
        {"info", P("a.pxr"), P("b.pxr")},
        {"info", P("a.pxr"), "--quiet"},
        {"--version", "extra"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args) joined += " " + a;
        SCOPED_TRACE(joined);
        const RunResult r = RunPxr(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("pxr: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("\nusage: pxr convert IN OUT"), std::string::npos) << r.err;
        EXPECT_EQ(Listing(dir_), std::set<std::string>{"a.pam"});
    }
}

TEST_F(Cli, PluginComesFromTheOptionOrTheEnvironment) {
    WriteFile(P("a.pam"), MakePam(Noise(4, 4, 3, 1)));
    const std::string missing = P("no-such-plugin.so");
    ExpectFailure(RunPxr({"convert", P("a.pam"), P("b.pxr"), "--plugin", missing}), 1, missing,
                  "cannot load the Pixar plug-in");
    RunOptions badEnv;
    badEnv.env = {{"PXR_PLUGIN", missing}};
    ExpectFailure(RunPxr({"info", P("a.pam")}, badEnv), 1, missing, "cannot load the Pixar plug-in");
    // The option wins over the environment.
    const RunResult r = RunPxr({"convert", P("a.pam"), P("b.pxr"), "--plugin=" PXR_TEST_PLUGIN}, badEnv);
    EXPECT_EQ(r.status, 0) << r.err;
    // Without Pixar on either side no plug-in is needed.
    const RunResult noPlugin = RunPxr({"convert", P("a.pam"), P("c.png"), "--plugin", missing});
    EXPECT_EQ(noPlugin.status, 0) << noPlugin.err;
}

TEST_F(Cli, HelpAndVersionTellWhatThereIs) {
    for (const char* spelling : {"--help", "help", "-h"}) {
        SCOPED_TRACE(spelling);
        const RunResult r = RunPxr({spelling});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        for (const char* word : {"pxr convert IN OUT", "pxr info FILE.pxr", "--level N", "--quiet", "--plugin PATH",
                                 "--json", "--version", ".pxr", ".png", ".pam", ".pgm", ".ppm", "GRAYSCALE_ALPHA",
                                 "RGB_ALPHA", "130"})
            EXPECT_NE(r.out.find(word), std::string::npos) << word;
        EXPECT_EQ(r.out.find("not available"), std::string::npos) << "this build has PNG";
    }
    const RunResult version = RunPxr({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "pxr " PXR_TEST_VERSION "\n");
}

}  // namespace
}  // namespace pxr::clitest
