// The buffered layer over a backend that records every call: what small
// transfers cost, and that large ones move between the caller's memory and
// the file without passing through the buffer; and a file read front to
// back, ahead on a thread where the backend allows it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "BufferedFile.h"
#include "ErrorCodes.h"

namespace pxr::fileaccess {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr int64_t kBuffer = BufferedFile::kBufferSize;
constexpr int64_t kWriteBuffer = BufferedFile::kWriteBufferSize;

// The pointer is kept only to be compared with the caller's memory range and is not dereferenced
// afterwards, so it may outlive the memory it names.
struct Transfer {
    int64_t offset;
    const void* memory;  // the backend's side of the copy
    int64_t count;
};

// Kept apart from the backend because the BufferedFile takes ownership of the backend: the test
// can still inspect the bytes and calls here, even after Close.
struct Record {
    Bytes bytes;
    std::vector<Transfer> reads;
    std::vector<Transfer> writes;
    int sizes = 0;
    int closes = 0;
    int16_t writeError = 0;  // every write fails with this when set
};

// An in-memory file that notes each call before acting on it. It holds the Record by plain pointer
// and does not own it.
class RecordingBackend final : public Backend {
public:
    explicit RecordingBackend(Record* record) : record_(record) {}
    int16_t ReadAt(int64_t offset, void* destination, int64_t count, int64_t* done) override {
        record_->reads.push_back({offset, destination, count});
        // Reading at or past the end succeeds with a count of 0, and a read across the end comes
        // back short: 65536 bytes asked for at 196608 of 200000 give 3392.
        const auto size = static_cast<int64_t>(record_->bytes.size());
        *done = offset >= size ? 0 : std::min(count, size - offset);
        if (*done > 0) std::memcpy(destination, record_->bytes.data() + offset, static_cast<size_t>(*done));
        return 0;
    }
    int16_t WriteAt(int64_t offset, const void* source, int64_t count) override {
        // Noted before the error check, so refused attempts count too; the failure test relies on
        // this to show that no second attempt is made.
        record_->writes.push_back({offset, source, count});
        if (record_->writeError != 0) return record_->writeError;
        // Writing beyond the end fills the gap with zeros, since resize value-initialises the new
        // bytes.
        if (offset + count > static_cast<int64_t>(record_->bytes.size())) record_->bytes.resize(static_cast<size_t>(offset + count));
        std::memcpy(record_->bytes.data() + offset, source, static_cast<size_t>(count));
        return 0;
    }
    int16_t Size(int64_t* size) override {
        ++record_->sizes;
        *size = static_cast<int64_t>(record_->bytes.size());
        return 0;
    }
    int16_t Close() override {
        ++record_->closes;
        return 0;
    }

private:
    Record* record_;
};

// i * 7 alone would repeat every 256 bytes; adding i / 251 makes the repeats differ, so data taken
// from a wrong offset shows up. Byte 0 is 0, while byte 256 is 1792 + 1, which is 1 modulo 256.
Bytes Pattern(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

// The record must outlive the returned file, so each test declares it first and it is destroyed
// last.
std::unique_ptr<BufferedFile> Open(Record* record, bool writable) {
    int16_t error = 0;
    auto file = BufferedFile::Create(std::make_unique<RecordingBackend>(record), writable, &error);
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(error, 0);
    return file;
}

// Half-open range test: begin + size is outside. The addresses are compared as integers because
// ordering pointers into unrelated objects has no specified result.
bool Inside(const void* pointer, const void* begin, int64_t size) {
    auto p = reinterpret_cast<uintptr_t>(pointer);
    auto b = reinterpret_cast<uintptr_t>(begin);
    return p >= b && p < b + static_cast<uintptr_t>(size);
}

TEST(BufferedFile, SmallReadsCostOneFileReadPerBufferful) {
    Record record;
    record.bytes = Pattern(200000);
    auto file = Open(&record, false);
    int64_t reads = 0;
    int64_t position = 0;
    // Stepping by 6 does not divide 65536 evenly: the round at 65532 has its four-byte read span
    // 65534 to 65538, so a read that straddles two bufferfuls is covered as well. The last two
    // bytes of the file stay unread.
    while (position + 6 <= 200000) {
        ASSERT_EQ(file->Position(), position);
        uint8_t two[2];
        uint8_t four[4];
        int64_t done = 0;
        ASSERT_EQ(file->Read(2, two, &done), 0);
        ASSERT_EQ(file->Read(4, four, &done), 0);
        ASSERT_EQ(std::memcmp(two, record.bytes.data() + position, 2), 0);
        ASSERT_EQ(std::memcmp(four, record.bytes.data() + position + 2, 4), 0);
        position += 6;
        reads += 2;
    }
    EXPECT_EQ(reads, 2 * (200000 / 6));
    // Rounded up, 200000 / 65536 is 4 file reads for 66666 small ones; a refill at a straddling
    // read that fetched cached bytes again could push the count higher.
    EXPECT_EQ(record.reads.size(), static_cast<size_t>((200000 + kBuffer - 1) / kBuffer));
}

TEST(BufferedFile, SmallWritesCostOneFileWritePerBufferful) {
    Record record;
    auto file = Open(&record, true);
    // The length has to be a multiple of 4, because each round writes two pairs of bytes and would
    // otherwise run past the end of the pattern.
    const Bytes expected = Pattern(2 * kWriteBuffer + 12344);
    for (size_t at = 0; at < expected.size(); at += 4) {
        ASSERT_EQ(file->Position(), static_cast<int64_t>(at));
        ASSERT_EQ(file->Write(2, expected.data() + at), 0);
        ASSERT_EQ(file->Write(2, expected.data() + at + 2), 0);
    }
    // Close writes out the last, partly filled buffer, so the contents and the write count can be
    // checked only after it.
    ASSERT_EQ(file->Close(), 0);
    EXPECT_EQ(record.bytes, expected);
    EXPECT_EQ(record.writes.size(), static_cast<size_t>((expected.size() + kWriteBuffer - 1) / kWriteBuffer));
    EXPECT_EQ(record.closes, 1);
}

TEST(BufferedFile, LargeReadsGoStraightIntoTheDestination) {
    Record record;
    record.bytes = Pattern(400000);
    auto file = Open(&record, false);
    Bytes destination(300000);
    int64_t done = 0;

    // Nothing cached: one read of the whole count, into the caller's memory.
    ASSERT_EQ(file->Read(kBuffer, destination.data(), &done), 0);
    ASSERT_EQ(record.reads.size(), 1u);
    EXPECT_EQ(record.reads[0].memory, destination.data());
    EXPECT_EQ(record.reads[0].count, kBuffer);

    // With the start cached, that part is copied and the rest read directly.
    ASSERT_EQ(file->Read(10, destination.data(), &done), 0);  // fills the buffer
    ASSERT_EQ(record.reads.size(), 2u);
    // An address outside the destination shows that this read went through the buffer, which now
    // caches [kBuffer, 2 * kBuffer).
    EXPECT_FALSE(Inside(record.reads[1].memory, destination.data(), 300000));
    ASSERT_EQ(file->Read(200000, destination.data(), &done), 0);
    ASSERT_EQ(record.reads.size(), 3u);
    EXPECT_TRUE(Inside(record.reads[2].memory, destination.data(), 300000));
    // The position was kBuffer + 10, so the first 65526 bytes come from the cache and the direct
    // read starts where the cache ends, at 131072, for the remaining 134474.
    EXPECT_EQ(record.reads[2].offset, 2 * kBuffer);
    EXPECT_EQ(record.reads[2].count, kBuffer + 10 + 200000 - 2 * kBuffer);
    EXPECT_TRUE(std::equal(destination.begin(), destination.begin() + 200000, record.bytes.begin() + kBuffer + 10));
}

TEST(BufferedFile, LargeWritesGoStraightFromTheSourceAfterWhatWasBuffered) {
    Record record;
    auto file = Open(&record, true);
    const Bytes big = Pattern(kWriteBuffer + 100000);
    const auto bigSize = static_cast<int64_t>(big.size());
    ASSERT_EQ(file->Write(3, big.data()), 0);
    EXPECT_TRUE(record.writes.empty());
    ASSERT_EQ(file->Write(bigSize, big.data()), 0);
    // The three pending bytes have to go out before the large block, as a write of their own, to
    // keep the file in order.
    ASSERT_EQ(record.writes.size(), 2u);
    EXPECT_EQ(record.writes[0].offset, 0);
    EXPECT_EQ(record.writes[0].count, 3);
    EXPECT_EQ(record.writes[1].memory, big.data());
    EXPECT_EQ(record.writes[1].offset, 3);
    EXPECT_EQ(record.writes[1].count, bigSize);
    ASSERT_EQ(file->Close(), 0);
    // The large write left nothing in the buffer, so closing adds no write.
    EXPECT_EQ(record.writes.size(), 2u);
    EXPECT_EQ(record.bytes.size(), big.size() + 3);
}

// Overwriting bytes that the buffer caches must not leave old bytes to be
// read, whichever way the write went.
TEST(BufferedFile, ReadsSeeEveryEarlierWrite) {
    Record record;
    record.bytes = Pattern(200000);
    auto file = Open(&record, true);
    Bytes expected = record.bytes;
    uint8_t byte = 0;
    int64_t done = 0;
    ASSERT_EQ(file->Read(1, &byte, &done), 0);  // caches [0, 64 KiB)

    // Written at 100, this block covers [100, 65641): it overlaps the cached range and runs past
    // its end.
    const Bytes big(kBuffer + 5, 0xAB);
    ASSERT_EQ(file->SetPosition(100), 0);
    ASSERT_EQ(file->Write(static_cast<int64_t>(big.size()), big.data()), 0);
    std::copy(big.begin(), big.end(), expected.begin() + 100);
    ASSERT_EQ(file->SetPosition(5), 0);
    // A single byte takes the small-write route, again over a cached position, so both routes are
    // tried before reading back.
    ASSERT_EQ(file->Write(1, "Z"), 0);
    expected[5] = 'Z';

    Bytes back(200000);
    ASSERT_EQ(file->SetPosition(0), 0);
    for (int64_t at = 0; at < 200000; at += 4000) ASSERT_EQ(file->Read(4000, back.data() + at, &done), 0);
    EXPECT_EQ(back, expected);
}

TEST(BufferedFile, SizeCountsUnflushedBytesAndQueriesFlush) {
    Record record;
    auto file = Open(&record, true);
    ASSERT_EQ(file->Write(4, "abcd"), 0);
    ASSERT_EQ(file->SetPosition(10), 0);  // flushes
    EXPECT_EQ(record.writes.size(), 1u);
    ASSERT_EQ(file->Write(2, "ef"), 0);
    uint8_t four[4];
    int64_t done = 0;
    ASSERT_EQ(file->SetPosition(9), 0);
    EXPECT_EQ(file->Read(4, four, &done), errEndOfFile);  // 9 + 4 > 12
    // Succeeding from 9 shows that the refused read did not move the position.
    ASSERT_EQ(file->Read(3, four, &done), 0);
    // Byte 9 lies in the gap between "abcd" and offset 10, hence the zero; memcmp is needed
    // because a string comparison would stop there.
    EXPECT_EQ(std::memcmp(four, "\0ef", 3), 0);
    int64_t size = 0;
    ASSERT_EQ(file->GetSize(&size), 0);
    EXPECT_EQ(size, 12);
    EXPECT_EQ(record.bytes.size(), 12u);
}

TEST(BufferedFile, AReaderNeverWrites) {
    Record record;
    record.bytes = Pattern(1000);
    auto file = Open(&record, false);
    int64_t size = 0;
    ASSERT_EQ(file->SetPosition(500), 0);
    ASSERT_EQ(file->GetSize(&size), 0);
    EXPECT_EQ(file->Write(1, "x"), errFileNotWritable);
    ASSERT_EQ(file->Close(), 0);
    EXPECT_TRUE(record.writes.empty());
    // The second Close is refused without reaching the backend, whose count stays at 1.
    EXPECT_EQ(file->Close(), errFileBadRef);  // once only
    EXPECT_EQ(record.closes, 1);
}

TEST(BufferedFile, BytesThatCouldNotBeWrittenFailEverythingAfter) {
    Record record;
    record.writeError = errFileIo;
    auto file = Open(&record, true);
    // Succeeds although the backend refuses writes: the bytes are only buffered, and the error
    // first appears when GetSize flushes them.
    ASSERT_EQ(file->Write(8, "12345678"), 0);
    int64_t size = 0;
    EXPECT_EQ(file->GetSize(&size), errFileIo);
    EXPECT_EQ(file->Write(1, "x"), errFileIo);
    EXPECT_EQ(file->SetPosition(0), errFileIo);
    EXPECT_EQ(record.writes.size(), 1u);  // no second attempt
    // Neither the refused write nor the refused move changed the position.
    EXPECT_EQ(file->Position(), 8);
    // Close reports the earlier error yet still closes the backend, so a failed file does not stay
    // open.
    EXPECT_EQ(file->Close(), errFileIo);
    EXPECT_EQ(record.closes, 1);
}

// A file that may be read from another thread, as one on disk may: counts
// the reads that came from elsewhere than the owner's thread, and those
// after the close, and fails every read that touches failAt.
struct SharedFile {
    Bytes bytes;
    int64_t failAt = -1;
    std::thread::id owner = std::this_thread::get_id();
    std::atomic<int> readsBeside{0};
    std::atomic<int> readsAfterClose{0};
    std::atomic<bool> closed{false};
};

class SharedBackend final : public Backend {
public:
    explicit SharedBackend(SharedFile* file) : file_(file) {}
    int16_t ReadAt(int64_t offset, void* destination, int64_t count, int64_t* done) override {
        *done = 0;
        if (file_->closed) ++file_->readsAfterClose;
        if (std::this_thread::get_id() != file_->owner) ++file_->readsBeside;
        if (file_->failAt >= offset && file_->failAt < offset + count) return errFileIo;
        const auto size = static_cast<int64_t>(file_->bytes.size());
        *done = offset >= size ? 0 : std::min(count, size - offset);
        if (*done > 0) std::memcpy(destination, file_->bytes.data() + offset, static_cast<size_t>(*done));
        return 0;
    }
    int16_t WriteAt(int64_t, const void*, int64_t) override { return errFileNotWritable; }
    int16_t Size(int64_t* size) override {
        *size = static_cast<int64_t>(file_->bytes.size());
        return 0;
    }
    int16_t Close() override {
        file_->closed = true;
        return 0;
    }
    int ReadersBeside() override { return ReadAhead::kMostThreads; }

private:
    SharedFile* file_;
};

// Rows read one after another, as a picture's are, with now and then a
// look at the start of the file and a move back (a tile's lookup): every
// byte as the file holds it, the file read ahead beside the caller, and the
// thread done with the file by its close. A read ahead that fails leaves the
// caller to read those bytes itself, which fails as it would have.
TEST(BufferedFile, AFileReadFrontToBackIsReadAheadAsItIs) {
    constexpr int64_t kSize = 8 << 20;
    const struct {
        const char* what;
        int64_t rowBytes;
        int lookupEvery;  // rows; 0: never
        int64_t failAt;   // -1: never
    } cases[] = {
        {"small rows, through the buffer", 12288, 0, -1},
        {"small rows and lookups", 12288, 40, -1},
        {"large rows, straight into the destination", 100000, 0, -1},
        {"a piece that cannot be read", 12288, 0, (3 << 20) + 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SharedFile shared;
        shared.bytes = Pattern(static_cast<size_t>(kSize));
        shared.failAt = c.failAt;
        int16_t error = 0;
        auto file = BufferedFile::Create(std::make_unique<SharedBackend>(&shared), false, &error);
        ASSERT_NE(file, nullptr);
        Bytes row(static_cast<size_t>(c.rowBytes));
        int64_t done = 0;
        int rows = 0;
        int16_t failed = 0;
        for (int64_t at = 0; at + c.rowBytes <= kSize; at += c.rowBytes, ++rows) {
            if (c.lookupEvery > 0 && rows % c.lookupEvery == c.lookupEvery - 1) {
                uint8_t word[4];
                ASSERT_EQ(file->SetPosition(512), 0);
                ASSERT_EQ(file->Read(4, word, &done), 0);
                ASSERT_EQ(std::memcmp(word, shared.bytes.data() + 512, 4), 0);
                ASSERT_EQ(file->SetPosition(at), 0);
            }
            failed = file->Read(c.rowBytes, row.data(), &done);
            if (failed != 0) {
                EXPECT_EQ(failed, errFileIo);
                EXPECT_TRUE(c.failAt >= at && c.failAt < at + c.rowBytes + kBuffer) << "row at " << at;
                break;
            }
            ASSERT_TRUE(std::equal(row.begin(), row.end(), shared.bytes.begin() + at)) << "row at " << at;
        }
        EXPECT_EQ(failed != 0, c.failAt >= 0);
        EXPECT_GT(shared.readsBeside.load(), 0);
        EXPECT_EQ(file->Close(), 0);
        EXPECT_EQ(shared.readsAfterClose.load(), 0);
    }
}

// Two files read at once, row by row in turn: the first is read ahead, the
// second by its caller alone (the threads would only take turns with it),
// both as they are; once the first is closed, the next file is read ahead.
TEST(BufferedFile, OneFileAtATimeIsReadAhead) {
    constexpr int64_t kSize = 4 << 20, kRow = 12288;
    SharedFile shared[3];
    std::unique_ptr<BufferedFile> files[3];
    for (int i = 0; i < 3; ++i) {
        shared[i].bytes = Pattern(static_cast<size_t>(kSize) + static_cast<size_t>(i));
        int16_t error = 0;
        files[i] = BufferedFile::Create(std::make_unique<SharedBackend>(&shared[i]), false, &error);
        ASSERT_NE(files[i], nullptr);
    }
    Bytes row(static_cast<size_t>(kRow));
    int64_t done = 0;
    const auto readRow = [&](int i, int64_t at) {
        ASSERT_EQ(files[i]->Read(kRow, row.data(), &done), 0);
        ASSERT_TRUE(std::equal(row.begin(), row.end(), shared[i].bytes.begin() + at)) << "file " << i << ", row at " << at;
    };
    for (int64_t at = 0; at + kRow <= kSize; at += kRow) {
        readRow(0, at);
        readRow(1, at);
    }
    EXPECT_GT(shared[0].readsBeside.load(), 0);
    EXPECT_EQ(shared[1].readsBeside.load(), 0);
    EXPECT_EQ(files[0]->Close(), 0);
    for (int64_t at = 0; at + kRow <= kSize; at += kRow) readRow(2, at);
    EXPECT_GT(shared[2].readsBeside.load(), 0);
}

}  // namespace
}  // namespace pxr::fileaccess
