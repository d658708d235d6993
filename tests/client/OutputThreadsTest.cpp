// Outputs used from many threads at once, as a batch of pxr uses them: each
// output is its own, and the signal handler's clean-up finds the temporary
// files of every thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Output.h"
#include "TempDir.h"

// As on a file system without unnamed files, while set: the client
// library's open is this one (linked with --wrap=open), which then refuses
// O_TMPFILE as such a file system does.
std::atomic<bool> refuseUnnamedFiles{false};

extern "C" int __real_open(const char* path, int flags, ...);
extern "C" int __wrap_open(const char* path, int flags, ...) {
    mode_t mode = 0;
    va_list arguments;
    va_start(arguments, flags);
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) mode = va_arg(arguments, mode_t);
    va_end(arguments);
    if (refuseUnnamedFiles && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return __real_open(path, flags, mode);
}

namespace pxr::client {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> Listing(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
    return names;
}

constexpr int kThreads = 8;

class OutputThreads : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { refuseUnnamedFiles = GetParam(); }
    void TearDown() override { refuseUnnamedFiles = false; }
    std::string P(const std::string& name) const { return (dir_ / name).string(); }
    // Thread t's output i.
    std::string Target(int t, int i) const {
        std::string name = std::to_string(t);
        name += '-';
        name += std::to_string(i);
        return P(name);
    }

    size_t Temporaries() const {
        size_t count = 0;
        for (const std::string& name : Listing(dir_)) count += name.find(".pxr-tmp-") != std::string::npos;
        return count;
    }

    pxr::testkit::TempDir temp_{"pxr-threads"};
    fs::path dir_ = temp_.path();
};

Bytes Contents(int thread, int index) {
    const std::string text = "thread " + std::to_string(thread) + " output " + std::to_string(index) + "\n";
    Bytes bytes;
    for (int i = 0; i < 2000; ++i) bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

TEST_P(OutputThreads, EachThreadsOutputsAreItsOwn) {
    constexpr int kEach = 25;
    const Bytes old{'o', 'l', 'd'};
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; i += 3) WriteFile(Target(t, i), old);
    std::vector<std::thread> threads;
    std::vector<std::string> failures(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                Output output;
                if (auto failure = Output::Open(Target(t, i), &output)) {
                    failures[t] += FailureText(*failure) + "\n";
                    continue;
                }
                const Bytes bytes = Contents(t, i);
                if (!output.file().Write(bytes.data(), bytes.size())) failures[t] += "write failed\n";
                if (i % 4 == 3) continue;  // dropped with the output
                if (auto failure = output.Commit()) failures[t] += FailureText(*failure) + "\n";
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], "") << "thread " << t;
        for (int i = 0; i < kEach; ++i) {
            const fs::path path = Target(t, i);
            if (i % 4 != 3) EXPECT_EQ(ReadFile(path), Contents(t, i)) << path;
            else if (i % 3 == 0) EXPECT_EQ(ReadFile(path), old) << path;
            else EXPECT_FALSE(fs::exists(path)) << path;
        }
    }
    EXPECT_EQ(Temporaries(), 0u);
}

// What the second signal does, while every thread holds unfinished outputs.
TEST_P(OutputThreads, TheHandlersCleanUpReachesEveryThread) {
    constexpr int kEach = 3;
    std::latch written(kThreads);
    std::latch cleaned(1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Output outputs[kEach];
            for (int i = 0; i < kEach; ++i) {
                EXPECT_FALSE(Output::Open(Target(t, i), &outputs[i]).has_value());
                const Bytes bytes = Contents(t, i);
                EXPECT_TRUE(outputs[i].file().Write(bytes.data(), bytes.size()));
                EXPECT_EQ(std::fflush(outputs[i].file().stream()), 0);
            }
            written.count_down();
            cleaned.wait();
        });  // the outputs go here, after the clean-up removed their files
    }
    written.wait();
    EXPECT_EQ(Temporaries(), GetParam() ? size_t{kThreads * kEach} : 0u);
    RemoveUnfinishedOutputs();
    EXPECT_EQ(Listing(dir_), std::set<std::string>{});
    cleaned.count_down();
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(Listing(dir_), std::set<std::string>{});

    // The handler's records are reused by the next outputs.
    Output again;
    ASSERT_FALSE(Output::Open(P("again"), &again).has_value());
    EXPECT_EQ(Temporaries(), GetParam() ? 1u : 0u);
    EXPECT_FALSE(again.Commit().has_value());
    EXPECT_EQ(Listing(dir_), std::set<std::string>{"again"});
}

INSTANTIATE_TEST_SUITE_P(Temporaries, OutputThreads, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Named") : std::string("Unnamed");
                         });

}  // namespace
}  // namespace pxr::client
