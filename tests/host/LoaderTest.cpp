// Loading the plug-in at run time and finding its entry by name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "Selectors.h"
#include "pxr/host/Host.h"

namespace {

using pxr::host::Host;
using pxr::host::PluginLibrary;

TEST(Loader, MissingPathSaysSo) {
    std::string why;
    EXPECT_EQ(PluginLibrary::Open("/nonexistent/folder/Pixar.so", &why), nullptr);
    EXPECT_EQ(why, "no plug-in at /nonexistent/folder/Pixar.so");
    EXPECT_EQ(PluginLibrary::Open("", &why), nullptr);
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(PluginLibrary::Open("/nonexistent", nullptr), nullptr);  // no reason wanted
}

TEST(Loader, FileThatIsNoLibraryIsRefused) {
    // The process id in the name keeps test processes running at the same time from sharing this
    // file.
    const auto path = std::filesystem::temp_directory_path() / ("pxr-host-not-a-library-" + std::to_string(getpid()));
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before Open looks at it.
    std::ofstream(path) << "not a shared library";
    std::string why;
    EXPECT_EQ(PluginLibrary::Open(path.string(), &why), nullptr);
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the wording after the colon free.
    EXPECT_EQ(why.rfind("cannot load " + path.string() + ": ", 0), 0u) << why;
    std::filesystem::remove(path);

    EXPECT_EQ(PluginLibrary::Open(std::filesystem::temp_directory_path().string(), &why), nullptr);
    EXPECT_NE(why.find("folder"), std::string::npos) << why;
}

TEST(Loader, LibraryWithoutTheEntryIsNoPlugIn) {
    std::string why;
    EXPECT_EQ(PluginLibrary::Open(PXR_TEST_NOT_A_PLUGIN, &why), nullptr);
    EXPECT_NE(why.find("has no PluginMain entry"), std::string::npos) << why;
}

TEST(Loader, BuiltPlugInAnswersThroughItsEntry) {
    std::string why;
    // Declared before the host, so it is destroyed after it and outlives every call made through
    // the entry.
    auto library = PluginLibrary::Open(PXR_TEST_PLUGIN, &why);
    ASSERT_NE(library, nullptr) << why;
    ASSERT_NE(library->entry(), nullptr);
    // The loaded entry is the real plug-in: it answers the property query.
    Host host(library->entry());
    // The question goes in through the parameter block before the call, and the answer is read
    // from the same block afterwards.
    host.block().queryCode = queryCodeFrot;
    EXPECT_EQ(host.Call(selectorPropertyQuery), noError);
    EXPECT_EQ(host.block().queryAnswer, queryAnswerFrot);
    EXPECT_NE(host.dataSlot(), 0);  // it made its state through our newHandleProc
    EXPECT_TRUE(host.contractViolations().empty());
}

// Writes a result that differs from noError and touches nothing else, so seeing -7 come back from
// Call shows that this function ran and its result was passed on unchanged.
void FakeEntry(int16_t, HostParamBlock*, intptr_t*, int16_t* result) { *result = -7; }

TEST(Loader, FromEntryWrapsALinkedEntry) {
    EXPECT_EQ(PluginLibrary::FromEntry(nullptr), nullptr);
    auto library = PluginLibrary::FromEntry(FakeEntry);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->entry(), &FakeEntry);
    Host host(library->entry());
    EXPECT_EQ(host.Call(selectorNone), -7);
}

}  // namespace
