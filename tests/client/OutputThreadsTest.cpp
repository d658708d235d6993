// Outputs used from many threads at once, as a batch of pxr uses them: each
// output is its own, and the signal handler's clean-up finds the temporary
// files of every thread, also while they are being made; the names it
// can know of at once, and what comes of one more.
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

// Each thread's outputs are its own. Then again with the handler's
// clean-up over and over while they work, as if signals kept landing: what
// it catches unfinished goes (that output then fails to commit), and every
// target ends whole, as it was, or absent.
TEST_P(OutputThreads, EachThreadsOutputsAreItsOwn) {
    constexpr int kEach = 25;
    const Bytes old{'o', 'l', 'd'};
    for (const bool cleaningUp : {false, true}) {
        SCOPED_TRACE(cleaningUp ? "cleaned up amid the work" : "alone");
        for (int t = 0; t < kThreads; ++t)
            for (int i = 0; i < kEach; ++i) {
                if (i % 3 == 0) WriteFile(Target(t, i), old);
                else fs::remove(Target(t, i));
            }
        std::vector<std::vector<bool>> committed(kThreads, std::vector<bool>(kEach, false));
        std::vector<std::string> failures(kThreads);
        std::atomic<int> working{kThreads};
        std::vector<std::thread> threads;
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
                    const Outcome failure = output.Commit();
                    committed[t][i] = !failure;
                    if (failure && !cleaningUp) failures[t] += FailureText(*failure) + "\n";
                }
                --working;
            });
        }
        while (cleaningUp && working > 0) RemoveUnfinishedOutputs();
        for (auto& thread : threads) thread.join();
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_EQ(failures[t], "") << "thread " << t;
            for (int i = 0; i < kEach; ++i) {
                const fs::path path = Target(t, i);
                if (committed[t][i]) EXPECT_EQ(ReadFile(path), Contents(t, i)) << path;
                else if (i % 3 == 0) EXPECT_EQ(ReadFile(path), old) << path;
                else EXPECT_FALSE(fs::exists(path)) << path;
            }
        }
        EXPECT_EQ(Temporaries(), 0u);
    }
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

// As many named temporary files as the signal handler can know of: one
// output more is refused before anything is made, in words and as a lack
// of descriptors is (pxr's batches then wait for another file to end); so
// is the rename of a replaced file, which takes a name for a moment, and
// the old file stays. A new file that needs no name goes through, and once
// a named one ends, so does the next.
TEST(OutputNames, OneMoreThanTheHandlerCanKnowOfIsRefused) {
    pxr::testkit::TempDir temp{"pxr-names"};
    const fs::path dir = temp.path();
    const auto P = [&dir](const std::string& name) { return (dir / name).string(); };
    const Bytes bytes{'n', 'e', 'w'}, old{'o', 'l', 'd'};
    WriteFile(P("old"), old);
    refuseUnnamedFiles = true;
    std::vector<Output> held(kMaxNamedOutputs);
    for (int i = 0; i < kMaxNamedOutputs; ++i)
        ASSERT_FALSE(Output::Open(P("held-" + std::to_string(i)), &held[static_cast<size_t>(i)]).has_value()) << i;
    EXPECT_EQ(Listing(dir).size(), static_cast<size_t>(kMaxNamedOutputs) + 1);

    Output extra;
    Outcome refused = Output::Open(P("extra"), &extra);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(FailureText(*refused), P("extra") + ": cannot create a file in " + dir.string() + ": " +
                                         std::to_string(kMaxNamedOutputs) +
                                         " unfinished outputs have temporary names already, the most there may be at once");
    EXPECT_EQ(refused->error, EMFILE);
    EXPECT_TRUE(IsOutOfDescriptors(*refused));
    EXPECT_EQ(Listing(dir).size(), static_cast<size_t>(kMaxNamedOutputs) + 1) << "nothing made for it";

    refuseUnnamedFiles = false;
    Output replacing, fresh;
    ASSERT_FALSE(Output::Open(P("old"), &replacing).has_value());
    ASSERT_TRUE(replacing.file().Write(bytes.data(), bytes.size()));
    refused = replacing.Commit();
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->error, EMFILE);
    EXPECT_EQ(ReadFile(P("old")), old);
    ASSERT_FALSE(Output::Open(P("fresh"), &fresh).has_value());
    ASSERT_TRUE(fresh.file().Write(bytes.data(), bytes.size()));
    EXPECT_FALSE(fresh.Commit().has_value());

    refuseUnnamedFiles = true;
    ASSERT_FALSE(held[0].Commit().has_value());
    ASSERT_FALSE(Output::Open(P("extra"), &extra).has_value());
    ASSERT_TRUE(extra.file().Write(bytes.data(), bytes.size()));
    EXPECT_FALSE(extra.Commit().has_value());
    refuseUnnamedFiles = false;
    for (Output& output : held) output.Discard();
    EXPECT_EQ(Listing(dir), (std::set<std::string>{"held-0", "extra", "fresh", "old"}));
    EXPECT_EQ(ReadFile(P("extra")), bytes);
}

}  // namespace
}  // namespace pxr::client
