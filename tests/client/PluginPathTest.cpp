// Where clients find the plug-in: the places in order for the layouts a
// client lives in, and pxr itself run from a tree laid out as an installed
// one, moved, or missing its plug-in.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CliHarness.h"
#include "PixarEncoder.h"
#include "PluginPath.h"
#include "TempDir.h"

namespace pxr::client {
namespace {

namespace fs = std::filesystem;
namespace tk = pxr::testkit;
using clitest::RunOptions;
using clitest::RunProgram;
using clitest::RunResult;

// $PXR_PLUGIN for the length of a test.
class ChosenPlugin {
public:
    // Copies the old value before changing anything, since setenv may invalidate the pointer
    // getenv returned. Null unsets the variable, while "" sets it to empty; the cases below need
    // both.
    explicit ChosenPlugin(const char* value) {
        if (const char* old = std::getenv("PXR_PLUGIN"); old != nullptr) saved_ = old, had_ = true;
        if (value != nullptr)
            setenv("PXR_PLUGIN", value, 1);
        else
            unsetenv("PXR_PLUGIN");
    }
    ~ChosenPlugin() {
        if (had_)
            setenv("PXR_PLUGIN", saved_.c_str(), 1);
        else
            unsetenv("PXR_PLUGIN");
    }

private:
    std::string saved_;
    // Tells a variable that was set but empty from one that was not set, so that the destructor
    // restores exactly what was there.
    bool had_ = false;
};

// Compared as text because fs::path equality goes by elements: it would take "/t//Pixar.so" for
// "/t/Pixar.so".
std::vector<std::string> Strings(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const fs::path& p : paths) out.push_back(p.string());
    return out;
}

TEST(PluginPlaces, InOrderForEachLayout) {
    struct Case {
        const char* name;
        const char* chosen;  // $PXR_PLUGIN, nullptr for unset
        const char* client;
        // The plug-in's folder, relative to the folder holding the client, or absolute.
        const char* installed;
        std::vector<std::string> places;
    };
    // In the first case "../lib/x86_64-linux-gnu/pxr" is taken from /opt/t/usr/bin, giving
    // /opt/t/usr/lib/x86_64-linux-gnu/pxr, and the client's own folder comes second. An absolute
    // folder stands as it is, and where both places coincide ("" or ".") the place is listed once.
    // A chosen path is the sole place and is kept as spelled, but an empty one counts as unset.
    const Case cases[] = {
        {"program in bin/", nullptr, "/opt/t/usr/bin/pxr", "../lib/x86_64-linux-gnu/pxr",
         {"/opt/t/usr/lib/x86_64-linux-gnu/pxr/Pixar.so", "/opt/t/usr/bin/Pixar.so"}},
        {"GIMP's plug-in folder", nullptr, "/r/usr/lib/gimp/2.0/plug-ins/file-pxr/file-pxr",
         "../../../../x86_64-linux-gnu/pxr",
         {"/r/usr/lib/x86_64-linux-gnu/pxr/Pixar.so", "/r/usr/lib/gimp/2.0/plug-ins/file-pxr/Pixar.so"}},
        {"Python package", nullptr, "/r/usr/lib/python3/dist-packages/pxr/_pxr.so", "../../../x86_64-linux-gnu/pxr",
         {"/r/usr/lib/x86_64-linux-gnu/pxr/Pixar.so", "/r/usr/lib/python3/dist-packages/pxr/Pixar.so"}},
        {"installed outside the prefix", nullptr, "/usr/local/bin/pxr", "/usr/lib/pxr",
         {"/usr/lib/pxr/Pixar.so", "/usr/local/bin/Pixar.so"}},
        {"installed beside (a flat tree)", nullptr, "/t/pxr", "", {"/t/Pixar.so"}},
        {"installed beside, spelled .", nullptr, "/t/pxr", ".", {"/t/Pixar.so"}},
        {"chosen", "/else/where/P.so", "/t/bin/pxr", "../lib/pxr", {"/else/where/P.so"}},
        {"chosen and relative", "P.so", "/t/bin/pxr", "../lib/pxr", {"P.so"}},
        {"chosen but empty", "", "/t/bin/pxr", "../lib/pxr", {"/t/lib/pxr/Pixar.so", "/t/bin/Pixar.so"}},
        {"client unknown", nullptr, "", "../lib/pxr", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must exist before PluginPlaces is called, and ends with the iteration, so that no case
        // sees the choice of the one before.
        ChosenPlugin chosen(c.chosen);
        EXPECT_EQ(Strings(PluginPlaces(c.client, c.installed)), c.places);
    }
}

TEST(PluginPlaces, TheClientIsThisProgram) {
    EXPECT_EQ(ClientFile(), fs::canonical("/proc/self/exe"));
    // The tests lie beside the build's plug-in; nothing is installed where
    // the installed place would be.
    ChosenPlugin unset(nullptr);
    std::string path;
    ASSERT_EQ(FindPlugin(PXR_PLUGIN_FROM_CLIENT, &path), std::nullopt);
    // Just the expected side is resolved here, so FindPlugin itself has to give a path free of
    // links and "..".
    EXPECT_EQ(fs::path(path), fs::canonical(PXR_TEST_PLUGIN));
    std::unique_ptr<host::PluginLibrary> library;
    // The empty first argument makes LoadPlugin search; a path there would be used instead.
    ASSERT_EQ(LoadPlugin({}, PXR_PLUGIN_FROM_CLIENT, &library), std::nullopt);
    EXPECT_NE(library->entry(), nullptr);
}

TEST(PluginPlaces, AChosenPluginIsTakenEvenWhenMissingSoLoadingNamesIt) {
    ChosenPlugin chosen("/nowhere/Pixar.so");
    std::string path;
    // Finding succeeds although no such file exists; the failure comes from loading, whose message
    // can then name the chosen path.
    ASSERT_EQ(FindPlugin(PXR_PLUGIN_FROM_CLIENT, &path), std::nullopt);
    EXPECT_EQ(path, "/nowhere/Pixar.so");
    std::unique_ptr<host::PluginLibrary> library;
    const Outcome failure = LoadPlugin({}, PXR_PLUGIN_FROM_CLIENT, &library);
    ASSERT_TRUE(failure);
    EXPECT_EQ(FailureText(*failure), "/nowhere/Pixar.so: cannot load the Pixar plug-in: no plug-in at /nowhere/Pixar.so");
    // A path given outright wins over the environment.
    ASSERT_EQ(LoadPlugin(PXR_TEST_PLUGIN, PXR_PLUGIN_FROM_CLIENT, &library), std::nullopt);
}

// pxr copied into a tree of its own: bin/pxr, and the plug-in with its
// file library where the installed tree keeps them.
class MovedTree : public ::testing::Test {
protected:
    // Places no plug-in: each test decides where it goes, or that there is none. The expected
    // pixels come from the reference decoder, not from pxr.
    void SetUp() override {
        // The tree sits inside the test's directory, so that moving it keeps
        // it there to be removed.
        fs::create_directories(top_ / "bin");
        fs::copy_file(PXR_CLI_PATH, Pxr());
        const tk::Picture picture = tk::MakeTestPicture(9, 7, 3, false, 2);
        clitest::WriteFile(top_ / "a.pxr", tk::EncodePicture(picture, {}).bytes);
        expected_ = clitest::Pixels{9, 7, 3, tk::ReferenceDecode(picture)};
    }
    fs::path Pxr() const { return top_ / "bin" / "pxr"; }
    // Normalised as text, which works before the folder exists.
    fs::path Installed() const { return (top_ / "bin" / PXR_PLUGIN_FROM_CLIENT).lexically_normal(); }
    // Call it once per folder: copy_file fails if the target is already there.
    void Place(const fs::path& folder) const {
        fs::create_directories(folder);
        fs::copy_file(PXR_TEST_PLUGIN, folder / "Pixar.so");
        fs::copy_file(PXR_TEST_FILEACCESS, folder / "libPLUGIN.so");
    }
    RunResult Convert() const {
        RunOptions options;
        // Empty counts as unset, so a PXR_PLUGIN in the tester's environment cannot lead pxr away
        // from the tree.
        options.env = {{"PXR_PLUGIN", ""}};
        options.workingDirectory = fs::temp_directory_path().string();
        return RunProgram({Pxr().string(), "convert", (top_ / "a.pxr").string(), (top_ / "a.pam").string()},
                          options);
    }

    pxr::testkit::TempDir temp_{"pxr-tree"};
    // Initialised from temp_, so it must stay declared after it. The paths the helpers use are
    // built from it at each call.
    fs::path top_ = temp_.path() / "tree";
    clitest::Pixels expected_;
};

TEST_F(MovedTree, PxrFindsThePluginWhereTheInstalledTreeKeepsIt) {
    ASSERT_NE(fs::path(PXR_PLUGIN_FROM_CLIENT), fs::path()) << "installed beside pxr: nothing to tell apart";
    Place(Installed());
    RunResult r = Convert();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(clitest::ParseNetpbm(clitest::ReadFile(top_ / "a.pam")), expected_);

    // The whole tree moved elsewhere still works: the path is relative.
    const fs::path moved = temp_.path() / "moved";
    fs::rename(top_, moved);
    // Without this Convert would still start pxr at the old place.
    top_ = moved;
    // Removed so that the picture read below can come from the second run alone.
    fs::remove(top_ / "a.pam");
    r = Convert();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(clitest::ParseNetpbm(clitest::ReadFile(top_ / "a.pam")), expected_);
}

TEST_F(MovedTree, WithoutAPluginPxrNamesEveryPlaceItLookedIn) {
    const RunResult r = Convert();
    EXPECT_EQ(r.status, 1);
    // Resolved because pxr reports places from its own resolved path, and the temporary directory
    // may be reached through a link.
    const std::string bin = fs::canonical(top_ / "bin").string();
    EXPECT_EQ(r.err, "pxr: cannot find the Pixar plug-in: it is neither at " +
                         (fs::path(bin) / PXR_PLUGIN_FROM_CLIENT / "Pixar.so").lexically_normal().string() +
                         " nor at " + bin + "/Pixar.so; PXR_PLUGIN may name it\n");
    EXPECT_FALSE(fs::exists(top_ / "a.pam"));
}

TEST_F(MovedTree, BesideItselfAsInABuildTree) {
    // Nothing lies at the installed place, so the search has to go on to the second one.
    Place(top_ / "bin");
    const RunResult r = Convert();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(clitest::ParseNetpbm(clitest::ReadFile(top_ / "a.pam")), expected_);
}

}  // namespace
}  // namespace pxr::client
