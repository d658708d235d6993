// Files the host holds open and names by descriptor: the library works
// through them and leaves them open; a pipe takes writes in order only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "FileAccess.h"
#include "pxr/DocumentLocator.h"
#include "pxr/FileErrors.h"

namespace pxr {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t size, uint32_t seed) {
    Bytes bytes(size);
    std::mt19937 random(seed);
    for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

bool IsOpen(int descriptor) { return fcntl(descriptor, F_GETFD) != -1; }

class Pipe {
public:
    Pipe() { EXPECT_EQ(pipe2(ends_, O_CLOEXEC), 0); }
    ~Pipe() {
        CloseWriteEnd();
        if (ends_[0] >= 0) close(ends_[0]);
    }
    int readEnd() const { return ends_[0]; }
    int writeEnd() const { return ends_[1]; }
    void CloseWriteEnd() {
        if (ends_[1] >= 0) close(ends_[1]);
        ends_[1] = -1;
    }

private:
    int ends_[2] = {-1, -1};
};

// Drains a pipe on a thread of its own, so writes larger than the pipe's
// buffer go through.
class Drain {
public:
    explicit Drain(int descriptor)
        : thread_([this, descriptor] {
              uint8_t buffer[65536];
              ssize_t n;
              while ((n = read(descriptor, buffer, sizeof buffer)) > 0) bytes_.insert(bytes_.end(), buffer, buffer + n);
          }) {}
    Bytes Take() {
        thread_.join();
        return std::move(bytes_);
    }

private:
    Bytes bytes_;
    std::thread thread_;
};

TEST(HeldFiles, APipeTakesWritesInOrderAndStaysOpen) {
    Pipe pipe;
    Drain drain(pipe.readEnd());
    HostRecord record{};
    record.locator.openFile = pipe.writeEnd();

    // The plug-in's save: a seek to the start, small and large writes, a
    // position query before each, the zero fill at the end.
    const FileRef file = FastOpen(&record.block, fileModeWrite);
    ASSERT_NE(file, 0);
    Bytes expected;
    EXPECT_EQ(FastSetPosition(file, 0, 0), noError);
    for (const size_t size : {size_t{4}, size_t{2}, size_t{1018}, size_t{65536}, size_t{3} << 20, size_t{7}}) {
        const Bytes piece = Pattern(size, static_cast<uint32_t>(size));
        EXPECT_EQ(FastGetPosition(file), static_cast<int64_t>(expected.size()));
        EXPECT_EQ(FastWrite(file, static_cast<int64_t>(size), piece.data()), noError);
        expected.insert(expected.end(), piece.begin(), piece.end());
    }
    int64_t size = -1;
    EXPECT_EQ(FastGetFileSize(file, &size), noError);
    EXPECT_EQ(size, static_cast<int64_t>(expected.size()));
    // What went into a pipe cannot be read back or written over.
    EXPECT_EQ(FastSetPosition(file, 0, 10), noError);
    uint8_t byte = 0;
    int64_t count = 1;
    EXPECT_EQ(FastRead(file, &count, &byte), errFilePosition);
    EXPECT_EQ(FastWrite(file, 1, &byte), noError);  // buffered; fails when it goes out
    EXPECT_EQ(FastSetPosition(file, 0, size), errFilePosition);
    EXPECT_EQ(FastClose(file), errFilePosition);
    EXPECT_EQ(record.locator.closeError, errFilePosition);

    EXPECT_TRUE(IsOpen(pipe.writeEnd()));
    pipe.CloseWriteEnd();
    EXPECT_EQ(drain.Take(), expected);
}

TEST(HeldFiles, WhatCannotBeAHeldFileGivesNoFile) {
    Pipe pipe;
    HostRecord record{};
    // A pipe cannot be read as a picture: it has no tile table to seek to.
    record.locator.openFile = pipe.readEnd();
    EXPECT_EQ(FastOpen(&record.block, fileModeRead), 0);
    EXPECT_TRUE(IsOpen(pipe.readEnd()));

    const std::string folder = testing::TempDir() + "pxr-held-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    int closed = dup(directory);
    close(closed);
    for (const intptr_t descriptor : {intptr_t{directory}, intptr_t{closed}, intptr_t{-7}, intptr_t{1} << 40}) {
        record.locator.openFile = descriptor;
        EXPECT_EQ(FastOpen(&record.block, fileModeRead), 0) << descriptor;
        EXPECT_EQ(FastOpen(&record.block, fileModeWrite), 0) << descriptor;
    }
    close(directory);
    rmdir(folder.c_str());

    // Exactly one of path, memory and open file names the document.
    MemoryFile memory;
    record.locator.openFile = pipe.writeEnd();
    record.locator.path = "/nonexistent-but-named";
    EXPECT_EQ(FastOpen(&record.block, fileModeWrite), 0) << "path and open file";
    record.locator.path = nullptr;
    record.locator.memory = &memory;
    EXPECT_EQ(FastOpen(&record.block, fileModeWrite), 0) << "memory and open file";
    EXPECT_EQ(memory.openCount, 0);
}

// A file with no name at all (the kind pxr writes its output to until it is
// complete) is written, read back, and still open afterwards.
TEST(HeldFiles, AFileWithoutANameIsWrittenThroughItsDescriptor) {
    const int descriptor = open(testing::TempDir().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (descriptor < 0) GTEST_SKIP() << "the file system of " << testing::TempDir() << " has no O_TMPFILE";
    ASSERT_EQ(write(descriptor, "stale bytes", 11), 11);
    HostRecord record{};
    record.locator.openFile = descriptor;
    const Bytes expected = Pattern(200000, 3);
    FileRef file = FastOpen(&record.block, fileModeWrite);
    ASSERT_NE(file, 0);
    EXPECT_EQ(FastWrite(file, static_cast<int64_t>(expected.size()), expected.data()), noError);
    EXPECT_EQ(FastClose(file), noError);

    file = FastOpen(&record.block, fileModeRead);
    ASSERT_NE(file, 0);
    Bytes back(expected.size());
    int64_t count = static_cast<int64_t>(back.size());
    EXPECT_EQ(FastRead(file, &count, back.data()), noError);
    EXPECT_EQ(back, expected);
    EXPECT_EQ(FastClose(file), noError);
    struct stat info {};
    ASSERT_EQ(fstat(descriptor, &info), 0);
    EXPECT_EQ(info.st_size, static_cast<off_t>(expected.size()));
    EXPECT_EQ(close(descriptor), 0);
}

}  // namespace
}  // namespace pxr
