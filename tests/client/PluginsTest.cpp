// The plug-in's two builds as clients hold them: each loaded only when a
// read or a save needs it, the deep one only for stored words, and the
// plain one said wrong whatever the deep one could do.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "Plugins.h"
#include "TempDir.h"

namespace pxr::client {
namespace {

namespace fs = std::filesystem;

// Whether the process has the file at path mapped, as the loader maps a
// library it loads.
bool Mapped(const fs::path& path) {
    std::ifstream maps("/proc/self/maps");
    const std::string name = path.string();
    for (std::string line; std::getline(maps, line);)
        if (line.size() > name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0) return true;
    return false;
}

// A folder holding copies of the builds (files of their own, so that what
// the process maps of them is this test's), and the file library.
class Builds : public ::testing::Test {
protected:
    fs::path Place(const char* plain, bool deep) {
        fs::copy_file(plain, folder_ / "Pixar.so");
        fs::copy_file(PXR_TEST_FILEACCESS, folder_ / "libPLUGIN.so");
        if (deep) fs::copy_file(PXR_TEST_DEEP_PLUGIN, folder_ / "PixarDeep.so");
        return folder_ / "Pixar.so";
    }
    fs::path Deep() const { return folder_ / "PixarDeep.so"; }

    testkit::TempDir temp_{"pxr-builds"};
    fs::path folder_ = temp_.path();
};

TEST_F(Builds, TheDeepBuildIsLoadedOnlyForStoredWords) {
    Plugins plugins(Place(PXR_TEST_PLUGIN, true).string());
    EXPECT_TRUE(plugins.hasDeep());
    const host::PluginLibrary* plain = nullptr;
    for (const Samples samples : {Samples::bytes, Samples::sixteen, Samples::floats}) {
        Outcome noDeep;
        ASSERT_EQ(plugins.For(samples, &plain, &noDeep), std::nullopt);
        EXPECT_FALSE(noDeep);
    }
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(Mapped(folder_ / "Pixar.so"));
    EXPECT_FALSE(Mapped(Deep()));

    const host::PluginLibrary* deep = nullptr;
    Outcome noDeep;
    ASSERT_EQ(plugins.For(Samples::words, &deep, &noDeep), std::nullopt);
    EXPECT_FALSE(noDeep);
    EXPECT_NE(deep, plain);
    EXPECT_TRUE(Mapped(Deep()));
    // Kept: the same build again.
    const host::PluginLibrary* again = nullptr;
    ASSERT_EQ(plugins.deep(&again), std::nullopt);
    EXPECT_EQ(again, deep);
}

TEST_F(Builds, WithoutTheDeepBuildStoredWordsGoThroughThePlainOneAndSaySo) {
    Plugins plugins(Place(PXR_TEST_PLUGIN, false).string());
    EXPECT_FALSE(plugins.hasDeep());
    const host::PluginLibrary* plugin = nullptr;
    Outcome noDeep;
    ASSERT_EQ(plugins.For(Samples::words, &plugin, &noDeep), std::nullopt);
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(noDeep);
    EXPECT_EQ(noDeep->file, Deep().string());
    EXPECT_EQ(noDeep->error, ENOENT);
    const host::PluginLibrary* plain = nullptr;
    ASSERT_EQ(plugins.plain(&plain), std::nullopt);
    EXPECT_EQ(plugin, plain);
    // Asked for on its own, its absence is a failure.
    const host::PluginLibrary* deep = nullptr;
    const Outcome alone = plugins.deep(&deep);
    ASSERT_TRUE(alone);
    EXPECT_EQ(FailureText(*alone), FailureText(*noDeep));
    EXPECT_EQ(deep, nullptr);
}

TEST_F(Builds, APlainBuildThatIsNoPlugInIsSaidEvenWhereTheDeepOneWouldServe) {
    // The file library in the plug-in's place: no PluginMain.
    const fs::path plain = Place(PXR_TEST_FILEACCESS, true);
    Plugins plugins(plain.string());
    for (const Samples samples : {Samples::bytes, Samples::words}) {
        const host::PluginLibrary* plugin = nullptr;
        const Outcome failure = plugins.For(samples, &plugin);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->file, plain.string());
        EXPECT_EQ(failure->reason.rfind("cannot load the Pixar plug-in: ", 0), 0u) << failure->reason;
        EXPECT_EQ(plugin, nullptr);
    }
    EXPECT_FALSE(Mapped(Deep()));
}

}  // namespace
}  // namespace pxr::client
