// file-pxr's own choices, without GIMP: when it takes GIMP to be asking it
// to quit (abortProc's answer). Where it finds the plug-in is the clients'
// one rule (tests/client), and GIMP's run of it the installed tree's
// (tests/package).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "PixarGimp.h"

namespace pxr::gimp {
namespace {

// Starts file-pxr's watch as GIMP would, on the read end of a pipe we hold.
class GimpChannel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pipe(fds_), 0);
        Watch({"file-pxr", "-gimp", std::to_string(fds_[0]), "99", "-run", "0"});
    }
    void TearDown() override {
        Watch({"file-pxr"});
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }
    static void Watch(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        WatchGimpChannel(static_cast<int>(argv.size()), argv.data());
    }
    int fds_[2] = {-1, -1};
};

TEST_F(GimpChannel, QuietChannelLetsTheWorkGoOn) {
    EXPECT_FALSE(GimpAskedToQuit());
    EXPECT_FALSE(GimpAskedToQuit());  // asking does not change the answer
}

TEST_F(GimpChannel, AMessageBetweenCallsStopsTheWorkAndStaysForLibgimp) {
    ASSERT_EQ(write(fds_[1], "q", 1), 1);
    EXPECT_TRUE(GimpAskedToQuit());
    EXPECT_TRUE(GimpAskedToQuit());  // nothing was read: libgimp still finds the message
    char c = 0;
    ASSERT_EQ(read(fds_[0], &c, 1), 1);
    EXPECT_FALSE(GimpAskedToQuit());
}

TEST_F(GimpChannel, GimpGoneStopsTheWork) {
    close(fds_[1]);
    fds_[1] = -1;
    EXPECT_TRUE(GimpAskedToQuit());
}

TEST_F(GimpChannel, NotStartedByGimpNothingIsWatched) {
    ASSERT_EQ(write(fds_[1], "q", 1), 1);
    for (std::vector<std::string> args : {std::vector<std::string>{"file-pxr"},
                                          std::vector<std::string>{"file-pxr", "-query", "5", "6"},
                                          std::vector<std::string>{"file-pxr", "-gimp", "x", "6", "-run"}}) {
        Watch(args);
        EXPECT_FALSE(GimpAskedToQuit()) << args.size() << " arguments, " << args.back();
    }
}

}  // namespace
}  // namespace pxr::gimp
