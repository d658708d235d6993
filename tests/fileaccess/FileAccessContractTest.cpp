// The seven functions as the plug-in sees them, on a disk file, on a file in
// memory and on a disk file the host holds open alike.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ErrorCodes.h"
#include "FileAccess.h"
#include "pxr/DocumentLocator.h"
#include "pxr/FaultInjector.h"
#include "Sanitizers.h"

namespace pxr {
namespace {

using Bytes = std::vector<uint8_t>;

// The generator is seeded, so the same size and seed give the same bytes again. Tests use this to
// rebuild expected content instead of keeping a copy, as with Pattern(100, 6) in the bad-argument
// test. Different seeds keep old and new content apart.
Bytes Pattern(size_t size, uint32_t seed) {
    Bytes bytes(size);
    std::mt19937 random(seed);
    for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

Bytes Text(const char* text) { return Bytes(text, text + std::strlen(text)); }

// Only makes up a name and creates nothing. The process id keeps test processes running side by
// side apart, and the counter keeps calls within one process apart. The counter has no lock, so
// call this from one thread.
std::string TempPath(const char* what) {
    static int counter = 0;
    return testing::TempDir() + "pxr-fileaccess-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + what;
}

enum class Kind { Disk, Memory, Held };

// A document as our host lays it out: the block, then the locator naming
// a temporary disk file by its path, a file in memory, or a temporary disk
// file by a descriptor the document holds.
class Document {
public:
    // Fills in exactly one of the locator's three ways to name a file; the others keep the values
    // record_{} gave them. A Disk document creates no file here, which the tests of missing files
    // rely on, while a Held one exists and is empty as soon as it is built.
    explicit Document(Kind kind) : kind_(kind) {
        if (kind == Kind::Memory) {
            record_.locator.memory = &memory_;
            return;
        }
        path_ = TempPath(".pxr");
        if (kind == Kind::Disk) {
            // The locator borrows the string's buffer, so path_ must not change after this.
            record_.locator.path = path_.c_str();
        } else {
            // Opened for reading and writing because the same descriptor serves opens in both
            // modes.
            descriptor_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            EXPECT_GE(descriptor_, 0) << path_;
            record_.locator.openFile = descriptor_;
        }
    }
    ~Document() {
        // The result is ignored because a Disk document's file may never have been created. For a
        // held file, removing the name first does no harm: the descriptor stays valid until it is
        // closed below.
        if (kind_ != Kind::Memory) std::remove(path_.c_str());
        // The library never closes a held file: this must still work.
        if (descriptor_ >= 0) {
            EXPECT_EQ(close(descriptor_), 0);
        }
    }
    // The record points into this object's own path_ and memory_, and the destructor removes a
    // file and closes a descriptor. A copy would point into the other object and do both a second
    // time.
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    HostParamBlock* block() { return &record_.block; }
    DocumentLocator& locator() { return record_.locator; }
    MemoryFile& memory() { return memory_; }

    // Sets the content behind the library's back. A held file is written by its name through a
    // separate stream, so the held descriptor's own offset does not move, yet it sees the new
    // bytes because truncating keeps the same file. The stream's destructor flushes, so the bytes
    // are in place on return.
    void Put(const Bytes& bytes) {
        if (kind_ == Kind::Memory) {
            memory_.bytes = bytes;
            return;
        }
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // Reads a disk or held file by name through a stream of its own, so bytes the library still
    // has buffered do not show. Close the library's file before comparing.
    Bytes Contents() const {
        if (kind_ == Kind::Memory) return memory_.bytes;
        std::ifstream in(path_, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    Kind kind_;
    std::string path_;
    int descriptor_ = -1;
    MemoryFile memory_;
    HostRecord record_{};
};

// Closes what a failed assertion would otherwise leave open.
class File {
public:
    explicit File(FileRef ref = 0) : ref_(ref) {}
    // Drops the close result, so a test that cares about it must call Close() itself. A ref of 0
    // means no file.
    ~File() {
        if (ref_ != 0) FastClose(ref_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    FileRef ref() const { return ref_; }
    explicit operator bool() const { return ref_ != 0; }
    // Forgets the ref whatever the result, so a close that reports an error is not followed by a
    // second one from the destructor.
    ErrorCode Close() {
        const ErrorCode code = FastClose(ref_);
        ref_ = 0;
        return code;
    }

private:
    FileRef ref_;
};

ErrorCode Write(FileRef file, const Bytes& bytes) {
    return FastWrite(file, static_cast<int64_t>(bytes.size()), bytes.data());
}

// Starts from -1 so that a failed query cannot pass for an empty file.
int64_t Size(FileRef file) {
    int64_t size = -1;
    EXPECT_EQ(FastGetFileSize(file, &size), noError);
    return size;
}

// Reads from the current position and moves it by count, so successive calls walk through the
// file. A short or failed read is recorded here, and the test carries on with the buffer as it
// stands.
Bytes ReadAll(FileRef file, int64_t count) {
    Bytes bytes(static_cast<size_t>(count));
    int64_t n = count;
    EXPECT_EQ(FastRead(file, &n, bytes.data()), noError);
    EXPECT_EQ(n, count);
    return bytes;
}

// Holds no state of its own. The parameter picks the backend, and each test builds its own
// Document from it, so one body states the contract for all three kinds.
class FileAccessContract : public testing::TestWithParam<Kind> {};

TEST_P(FileAccessContract, WriteModeEmptiesTheFileAndWhatIsWrittenReadsBack) {
    Document document(GetParam());
    // The old content is longer than the 3000 bytes written later, so a file that was not emptied
    // would show 2000 stale bytes at its end.
    document.Put(Pattern(5000, 1));

    const Bytes expected = Pattern(3000, 2);
    {
        File file(FastOpen(document.block(), fileModeWrite));
        ASSERT_TRUE(file);
        EXPECT_EQ(Size(file.ref()), 0);
        EXPECT_EQ(FastGetPosition(file.ref()), 0);
        EXPECT_EQ(Write(file.ref(), expected), noError);
        EXPECT_EQ(FastGetPosition(file.ref()), 3000);
        // Closed before the content is compared, since buffered bytes need only arrive by then.
        EXPECT_EQ(file.Close(), noError);
    }
    EXPECT_EQ(document.Contents(), expected);
    EXPECT_EQ(document.locator().closeError, noError);

    File file(FastOpen(document.block(), fileModeRead));
    ASSERT_TRUE(file);
    EXPECT_EQ(Size(file.ref()), 3000);
    EXPECT_EQ(ReadAll(file.ref(), 3000), expected);
    EXPECT_EQ(FastGetPosition(file.ref()), 3000);
}

// A read either delivers every byte asked for, or fails leaving the
// position, the destination and nothing consumed; *count says what came.
TEST_P(FileAccessContract, ReadsMustLieInsideTheFile) {
    struct Case {
        int64_t position;
        int64_t count;
        ErrorCode code;
    };
    // The file is 10 bytes long. A read fits when position + count is at most 10: 9 + 1 passes,
    // while 9 + 2 fails outright instead of delivering the one byte there is. An empty read must
    // obey the same bound, so count 0 is fine at 10 and fails at 11. A negative count is a bad
    // parameter, not an end of file.
    const Case cases[] = {
        {0, 10, noError},
        {0, 11, errEndOfFile},
        {9, 1, noError},
        {9, 2, errEndOfFile},
        {10, 0, noError},
        {10, 1, errEndOfFile},
        {11, 0, errEndOfFile},
        {1000, 4, errEndOfFile},
        {3, -1, errFileParam},
    };
    Document document(GetParam());
    const Bytes content = Pattern(10, 3);
    document.Put(content);
    File file(FastOpen(document.block(), fileModeRead));
    ASSERT_TRUE(file);

    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "position " << c.position << " count " << c.count);
        // Going past the end, even to 1000, must succeed; only the read that follows may fail.
        ASSERT_EQ(FastSetPosition(file.ref(), 0, c.position), noError);
        // Larger than the biggest count in the table, 11, and filled with a marker, so bytes
        // written by a failing read or past the end of a good one can be seen.
        Bytes destination(16, 0xEE);
        int64_t count = c.count;
        EXPECT_EQ(FastRead(file.ref(), &count, destination.data()), c.code);
        if (c.code == noError) {
            EXPECT_EQ(count, c.count);
            EXPECT_EQ(FastGetPosition(file.ref()), c.position + c.count);
            EXPECT_TRUE(std::equal(destination.begin(), destination.begin() + c.count, content.begin() + c.position));
            // The first byte after those asked for. The largest successful count is 10, so the
            // index stays inside the 16 bytes.
            EXPECT_EQ(destination[static_cast<size_t>(c.count)], 0xEE);
        } else {
            EXPECT_EQ(count, 0);
            EXPECT_EQ(FastGetPosition(file.ref()), c.position);
            EXPECT_EQ(destination, Bytes(16, 0xEE));
        }
    }
}

TEST_P(FileAccessContract, APositionPastTheEndFailsReadsAndWritesThereFillTheGapWithZeros) {
    Document document(GetParam());
    const Bytes head = Pattern(10, 4);
    {
        File file(FastOpen(document.block(), fileModeWrite));
        ASSERT_TRUE(file);
        ASSERT_EQ(Write(file.ref(), head), noError);
        ASSERT_EQ(FastSetPosition(file.ref(), 0, 20), noError);
        EXPECT_EQ(FastGetPosition(file.ref()), 20);
        EXPECT_EQ(Size(file.ref()), 10);  // seeking alone grows nothing

        uint8_t byte = 0;
        int64_t count = 1;
        EXPECT_EQ(FastRead(file.ref(), &count, &byte), errEndOfFile);
        // An empty read is refused here too, because position 20 lies beyond the 10 bytes present.
        count = 0;
        EXPECT_EQ(FastRead(file.ref(), &count, &byte), errEndOfFile);
        EXPECT_EQ(FastGetPosition(file.ref()), 20);

        ASSERT_EQ(Write(file.ref(), Text("AB")), noError);
        EXPECT_EQ(FastGetPosition(file.ref()), 22);
        EXPECT_EQ(Size(file.ref()), 22);
        // Read back through the same file before it is closed.
        ASSERT_EQ(FastSetPosition(file.ref(), 0, 8), noError);
        // From offset 8 on there are the last 2 bytes of head, then 10 zeros for offsets 10 to 19,
        // then the two letters: 14 bytes, ending at offset 22.
        Bytes expected(head.begin() + 8, head.end());
        expected.resize(12, 0);
        expected.push_back('A');
        expected.push_back('B');
        EXPECT_EQ(ReadAll(file.ref(), 14), expected);
        EXPECT_EQ(file.Close(), noError);
    }
    Bytes expected = head;
    expected.resize(20, 0);
    expected.push_back('A');
    expected.push_back('B');
    EXPECT_EQ(document.Contents(), expected);
}

// The plug-in's traffic: small reads and writes, each after a position
// query, mixed with seeks, size queries and the odd large transfer, checked
// call by call against a plain byte vector.
TEST_P(FileAccessContract, MixedOperationsMatchAReference) {
    Document document(GetParam());
    // A fixed seed makes a failing step come back on the next run of the same build. The standard
    // does not fix how uniform_int_distribution maps its numbers, so another standard library may
    // produce a different sequence.
    std::mt19937 random(20240601);
    auto pick = [&](int64_t low, int64_t high) { return std::uniform_int_distribution<int64_t>(low, high)(random); };
    // The reference: model is what the file must hold and position is where it must stand. Both
    // change only when the call is expected to succeed, so a failing call that moved anything is
    // caught by the position check that opens the next step.
    Bytes model;
    int64_t position = 0;
    {
        File file(FastOpen(document.block(), fileModeWrite));
        ASSERT_TRUE(file);
        for (int step = 0; step < 20000; ++step) {
            SCOPED_TRACE(testing::Message() << "step " << step << " position " << position << " size " << model.size());
            const int64_t size = static_cast<int64_t>(model.size());
            // Out of 100 values, 42 write (0 to 39, 88, 89), 37 read (40 to 74, 90, 91), 10 seek
            // (75 to 84) and 11 ask for the size (the rest). The pairs 88, 89 and 90, 91 are the
            // chances for a large transfer.
            const int kind = static_cast<int>(pick(0, 99));
            ASSERT_EQ(FastGetPosition(file.ref()), position);
            if (kind < 40 || (kind >= 88 && kind < 90)) {
                // Large writes stop once the file reaches 1500000 bytes, which keeps the model
                // small. After that these values do a small write instead.
                const bool large = kind >= 88 && size < 1500000;
                // Small writes are 2 or 4 bytes three times out of four, otherwise 1 to 8, so that
                // odd sizes and odd offsets come up as well.
                const int64_t count = large ? pick(64 * 1024, 200000) : (pick(0, 3) == 0 ? pick(1, 8) : 2 * pick(1, 2));
                const Bytes bytes = Pattern(static_cast<size_t>(count), static_cast<uint32_t>(step));
                ASSERT_EQ(Write(file.ref(), bytes), noError);
                // Growing with zeros before copying models the gap rule. With size 10, position 20
                // and count 2, the model grows to 22, offsets 10 to 19 are zero and the two bytes
                // go in at 20.
                if (position + count > size) model.resize(static_cast<size_t>(position + count), 0);
                std::copy(bytes.begin(), bytes.end(), model.begin() + position);
                position += count;
            } else if (kind < 75 || (kind >= 90 && kind < 92)) {
                // A large read is tried only with at least 64 KiB left after the position. That
                // keeps the range given to pick() valid and means such a read fits. Small reads
                // may run over the end on purpose.
                const bool large = kind >= 90 && size - position >= 64 * 1024;
                const int64_t count = large ? pick(64 * 1024, size - position) : pick(1, 3) * 2;
                Bytes destination(static_cast<size_t>(count));
                int64_t n = count;
                const ErrorCode code = FastRead(file.ref(), &n, destination.data());
                if (position + count <= size) {
                    ASSERT_EQ(code, noError);
                    ASSERT_TRUE(std::equal(destination.begin(), destination.end(), model.begin() + position));
                    position += count;
                } else {
                    ASSERT_EQ(code, errEndOfFile);
                }
            } else if (kind < 85) {
                // Up to 16 bytes past the end, so that later steps meet both failing reads and
                // writes that leave a gap.
                position = pick(0, size + 16);
                ASSERT_EQ(FastSetPosition(file.ref(), 0, position), noError);
            } else {
                ASSERT_EQ(Size(file.ref()), size);
            }
        }
        ASSERT_EQ(file.Close(), noError);
    }
    ASSERT_EQ(document.Contents(), model);

    // And a reader of what was written.
    File file(FastOpen(document.block(), fileModeRead));
    ASSERT_TRUE(file);
    const int64_t size = static_cast<int64_t>(model.size());
    position = 0;
    for (int step = 0; step < 5000; ++step) {
        // One step in ten jumps; the others go on from where the last read ended. Near the end,
        // reads fail without moving until a jump leads away again.
        if (pick(0, 9) == 0) {
            position = pick(0, size);
            ASSERT_EQ(FastSetPosition(file.ref(), 0, position), noError);
        }
        ASSERT_EQ(FastGetPosition(file.ref()), position);
        const int64_t count = pick(1, 2) * 2;
        // Four bytes are enough, since count is 2 or 4.
        uint8_t destination[4] = {};
        int64_t n = count;
        const ErrorCode code = FastRead(file.ref(), &n, destination);
        if (position + count <= size) {
            ASSERT_EQ(code, noError);
            ASSERT_TRUE(std::equal(destination, destination + count, model.begin() + position));
            position += count;
        } else {
            ASSERT_EQ(code, errEndOfFile);
        }
    }
}

TEST_P(FileAccessContract, ALargeReadDeliversEveryByte) {
    Document document(GetParam());
    const Bytes content = Pattern(300000, 5);
    document.Put(content);
    File file(FastOpen(document.block(), fileModeRead));
    ASSERT_TRUE(file);
    // The small read comes first so that the large one starts at offset 7, with whatever the
    // library read ahead already in play. The three reads add up to the whole file, 7 + 250000 +
    // 49993 = 300000, so the last one ends exactly at the end.
    EXPECT_EQ(ReadAll(file.ref(), 7), Bytes(content.begin(), content.begin() + 7));
    EXPECT_EQ(ReadAll(file.ref(), 250000), Bytes(content.begin() + 7, content.begin() + 250007));
    EXPECT_EQ(FastGetPosition(file.ref()), 250007);
    EXPECT_EQ(ReadAll(file.ref(), 49993), Bytes(content.begin() + 250007, content.end()));
}

TEST_P(FileAccessContract, BadArgumentsAreRefusedAndChangeNothing) {
    Document document(GetParam());
    document.Put(Pattern(100, 6));
    File reader(FastOpen(document.block(), fileModeRead));
    ASSERT_TRUE(reader);
    const FileRef file = reader.ref();
    // A position other than 0, so that a refused call which reset or moved it would be noticed.
    ASSERT_EQ(FastSetPosition(file, 0, 40), noError);

    uint8_t buffer[8] = {};
    int64_t four = 4;
    struct Case {
        const char* what;
        // The calls capture by reference and run in the loop below, while file and buffer are
        // still alive.
        std::function<ErrorCode()> call;
        ErrorCode code;
    };
    const Case cases[] = {
        {"origin 1", [&] { return FastSetPosition(file, 1, 0); }, errFileParam},
        {"origin 2", [&] { return FastSetPosition(file, 2, 0); }, errFileParam},
        {"negative offset", [&] { return FastSetPosition(file, 0, -1); }, errFilePosition},
        {"negative count", [&] { int64_t n = -4; return FastRead(file, &n, buffer); }, errFileParam},
        {"no count", [&] { return FastRead(file, nullptr, buffer); }, errFileParam},
        {"no destination", [&] { int64_t n = 4; return FastRead(file, &n, nullptr); }, errFileParam},
        {"no size", [&] { return FastGetFileSize(file, nullptr); }, errFileParam},
        {"write to a reader", [&] { return FastWrite(file, 4, buffer); }, errFileNotWritable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.code);
        EXPECT_EQ(FastGetPosition(file), 40);
    }
    EXPECT_EQ(FastRead(file, &four, buffer), noError);  // still usable
    EXPECT_EQ(reader.Close(), noError);
    EXPECT_EQ(document.Contents(), Pattern(100, 6));

    File writer(FastOpen(document.block(), fileModeWrite));
    ASSERT_TRUE(writer);
    EXPECT_EQ(FastWrite(writer.ref(), -1, buffer), errFileParam);
    EXPECT_EQ(FastWrite(writer.ref(), 4, nullptr), errFileParam);
    // With nothing to write, a null source is accepted; the line above shows it refused as soon as
    // there are bytes to take.
    EXPECT_EQ(FastWrite(writer.ref(), 0, nullptr), noError);
    // The position itself is representable and so accepted. Adding 4 bytes would go past
    // INT64_MAX, so the write has to be refused before the sum overflows.
    EXPECT_EQ(FastSetPosition(writer.ref(), 0, INT64_MAX - 2), noError);
    EXPECT_EQ(FastWrite(writer.ref(), 4, buffer), errFileParam);  // would pass the largest position
    // Neither the far seek nor the refused writes have grown the file.
    EXPECT_EQ(Size(writer.ref()), 0);
}

TEST_P(FileAccessContract, NoFileIsAnErrorNotACrash) {
    uint8_t buffer[4] = {};
    int64_t count = 4;
    int64_t size = 7;
    EXPECT_EQ(FastClose(0), errFileBadRef);
    EXPECT_EQ(FastRead(0, &count, buffer), errFileBadRef);
    EXPECT_EQ(FastWrite(0, 4, buffer), errFileBadRef);
    // This function returns the position itself and has no room for an error code, so -1 stands
    // for failure.
    EXPECT_EQ(FastGetPosition(0), -1);
    EXPECT_EQ(FastSetPosition(0, 0, 0), errFileBadRef);
    EXPECT_EQ(FastGetFileSize(0, &size), errFileBadRef);
    // The value set beforehand is still there: a failed query leaves its output alone.
    EXPECT_EQ(size, 7);
}

TEST_P(FileAccessContract, OpenFailsWithoutAUsableLocator) {
    EXPECT_EQ(FastOpen(nullptr, fileModeRead), 0);
    // A host of another kind: its record goes on past the block, but with
    // bytes of its own rather than our locator.
    alignas(8) uint8_t foreign[sizeof(HostRecord)] = {};
    EXPECT_EQ(FastOpen(reinterpret_cast<HostParamBlock*>(foreign), fileModeRead), 0);

    Document document(GetParam());
    document.Put(Pattern(10, 7));
    FaultInjector faults;
    document.locator().faults = &faults;
    for (int32_t mode : {-1, 2, 7}) EXPECT_EQ(FastOpen(document.block(), mode), 0) << "mode " << mode;
    // The three refused modes were counted all the same: an open counts as a call even when its
    // mode is invalid.
    EXPECT_EQ(faults.Calls(FaultPoint::Open), 3);

    MemoryFile other;
    DocumentLocator& locator = document.locator();
    // Which field is set depends on the kind of document, so all three are saved and put back
    // rather than rebuilt.
    const char* path = locator.path;
    MemoryFile* memory = locator.memory;
    const intptr_t openFile = locator.openFile;
    locator.path = "/nonexistent-but-named";
    locator.memory = &other;
    EXPECT_EQ(FastOpen(document.block(), fileModeRead), 0) << "more than one named";
    locator.path = nullptr;
    locator.memory = nullptr;
    locator.openFile = DocumentLocator::kNoOpenFile;
    EXPECT_EQ(FastOpen(document.block(), fileModeRead), 0) << "none named";
    // Neither refused open touched the memory file that was named.
    EXPECT_EQ(other.openCount, 0);
    locator.path = path;
    locator.memory = memory;
    locator.openFile = openFile;

    locator.magic = 0;
    EXPECT_EQ(FastOpen(document.block(), fileModeRead), 0) << "wrong magic";
    locator.magic = DocumentLocator::kMagic;
    // With every field restored the same locator opens, so the refusals above came from the
    // changed fields and not from the document.
    File file(FastOpen(document.block(), fileModeRead));
    EXPECT_TRUE(file);
}

TEST_P(FileAccessContract, ASuccessfulOpenClearsTheCloseError) {
    Document document(GetParam());
    document.Put(Pattern(10, 8));
    // Stands for an error left by an earlier close. It is checked right after the open, before the
    // close can set the field itself.
    document.locator().closeError = errFileDiskFull;
    File file(FastOpen(document.block(), fileModeRead));
    ASSERT_TRUE(file);
    EXPECT_EQ(document.locator().closeError, noError);
    EXPECT_EQ(file.Close(), noError);
    EXPECT_EQ(document.locator().closeError, noError);
}

// One call of a fixed script, with what it showed.
struct Step {
    FaultPoint point;
    int64_t value;  // position to go to, or bytes to read or write
};

// Fields that a step does not use keep fixed values (-1, or no data), and the defaulted comparison
// covers every member, so whole runs can be compared as vectors.
struct StepResult {
    ErrorCode code;
    Bytes data;        // what a read delivered
    int64_t size;      // what a size query said
    int64_t position;  // the position afterwards
    bool operator==(const StepResult&) const = default;
};

// Run in full, the position goes 4, 10, 2, 5, 5, 7, 0, 5, 5, 70005, 9, 13, 13 and the size ends at
// 70005. The script writes over existing bytes, switches between reading and writing, and includes
// one write far larger than the others.
const Step kScript[] = {
    {FaultPoint::Write, 4},       {FaultPoint::Write, 6},       {FaultPoint::SetPosition, 2},
    {FaultPoint::Read, 3},        {FaultPoint::GetFileSize, 0}, {FaultPoint::Write, 2},
    {FaultPoint::SetPosition, 0}, {FaultPoint::Read, 5},        {FaultPoint::GetFileSize, 0},
    {FaultPoint::Write, 70000},   {FaultPoint::SetPosition, 9}, {FaultPoint::Read, 4},
    {FaultPoint::GetFileSize, 0},
};

// Runs the script, leaving out step `skip` (-1: none), and reports each
// step's result and the file's bytes at the end.
std::vector<StepResult> RunScript(Document& document, int skip, Bytes* contents) {
    std::vector<StepResult> results;
    File file(FastOpen(document.block(), fileModeWrite));
    EXPECT_TRUE(file);
    if (!file) return results;
    int index = 0;
    for (const Step& step : kScript) {
        // The index advances for the left-out step too. It seeds the bytes of a write, so every
        // remaining write puts down the same bytes as in the full run; otherwise the two runs
        // could not be compared.
        if (index++ == skip) continue;
        StepResult result{noError, {}, -1, -1};
        switch (step.point) {
            case FaultPoint::Write: {
                const Bytes bytes = Pattern(static_cast<size_t>(step.value), static_cast<uint32_t>(index));
                result.code = Write(file.ref(), bytes);
                break;
            }
            case FaultPoint::Read: {
                // Zeroed first, so a read that fails and delivers nothing leaves known bytes to
                // compare.
                result.data.assign(static_cast<size_t>(step.value), 0);
                int64_t count = step.value;
                result.code = FastRead(file.ref(), &count, result.data.data());
                // Reads may fail here without an injected fault. Leaving out the second write
                // leaves 4 bytes, so the read of 3 at position 2 runs over the end. That is fine
                // as long as the run with the fault shows the same.
                if (result.code != noError) {
                    EXPECT_EQ(count, 0);
                }
                break;
            }
            case FaultPoint::SetPosition: result.code = FastSetPosition(file.ref(), 0, step.value); break;
            case FaultPoint::GetFileSize: result.code = FastGetFileSize(file.ref(), &result.size); break;
            default: ADD_FAILURE(); break;
        }
        result.position = FastGetPosition(file.ref());
        results.push_back(result);
    }
    // The close comes before the content is fetched, so that everything written is included.
    EXPECT_EQ(file.Close(), noError);
    *contents = document.Contents();
    return results;
}

// A failing call does nothing but fail: the run equals one without that
// call, and only that call shows a failure. Every one of the five counted
// functions is counted once per call, and only those.
TEST_P(FileAccessContract, EachFaultPointFailsExactlyTheChosenCall) {
    const int steps = static_cast<int>(std::size(kScript));
    for (int chosen = 0; chosen < steps; ++chosen) {
        const FaultPoint point = kScript[chosen].point;
        int nth = 0;
        // Turns the step number into the injector's ordinal, counted from 1 among calls of the
        // same kind. Step 5 is the third write, after steps 0 and 1, so nth is 3.
        for (int i = 0; i <= chosen; ++i) nth += kScript[i].point == point;
        SCOPED_TRACE(testing::Message() << "step " << chosen << ": call " << nth << " of " << FaultPointName(point));

        Bytes expectedContents;
        Document plain(GetParam());
        // Runs on a document of its own without the chosen step, giving one result fewer than the
        // script has steps. The missing one is built by hand and inserted below.
        std::vector<StepResult> expected = RunScript(plain, chosen, &expectedContents);
        // What the failing call must show: the injected code, which is a different one for writes,
        // and untouched outputs, so a size query leaves its -1 in place.
        StepResult failed{point == FaultPoint::Write ? kInjectedWriteError : kInjectedError, {}, -1, -1};
        if (point == FaultPoint::Read) failed.data.assign(static_cast<size_t>(kScript[chosen].value), 0);
        // A failed call does not move, so the position is that of the step before. The very first
        // step has none before it and stands at 0, where a fresh file starts.
        failed.position = chosen == 0 ? 0 : expected[static_cast<size_t>(chosen - 1)].position;
        expected.insert(expected.begin() + chosen, failed);

        Document faulty(GetParam());
        FaultInjector faults;
        faults.failPoint = point;
        faults.failNth = nth;
        faulty.locator().faults = &faults;
        Bytes contents;
        EXPECT_EQ(RunScript(faulty, -1, &contents), expected);
        EXPECT_EQ(contents, expectedContents);
        EXPECT_EQ(faults.failures, 1);
        EXPECT_EQ(faults.failedPoint, point);
        // The 13 steps and one open make 14. RunScript also asks for the position after each step
        // and closes the file, and neither adds to the count.
        EXPECT_EQ(faults.total, steps + 1);  // and the open
        EXPECT_EQ(faults.Calls(FaultPoint::Open), 1);
        for (FaultPoint p : {FaultPoint::Read, FaultPoint::Write, FaultPoint::SetPosition, FaultPoint::GetFileSize}) {
            int64_t count = 0;
            for (const Step& step : kScript) count += step.point == p;
            // The failed call is counted like the others, so the counts match the full script.
            EXPECT_EQ(faults.Calls(p), count) << FaultPointName(p);
        }
    }
}

TEST_P(FileAccessContract, InjectedFailuresFollowTheInjector) {
    Document document(GetParam());
    document.Put(Pattern(64, 9));
    FaultInjector faults;
    document.locator().faults = &faults;

    // An open that fails leaves nothing open; the next one works.
    faults.failPoint = FaultPoint::Open;
    faults.failNth = 1;
    // The settings stay as they are for the open that follows: that is the second one, and only
    // the first was chosen to fail.
    EXPECT_EQ(FastOpen(document.block(), fileModeRead), 0);
    // For the other two kinds this memory file is not in use and the count is 0 anyway.
    EXPECT_EQ(document.memory().openCount, 0);
    File file(FastOpen(document.block(), fileModeRead));
    ASSERT_TRUE(file);

    // From the second read on, every read fails.
    faults.ResetCounts();
    faults.failPoint = FaultPoint::Read;
    faults.failNth = 2;
    faults.failFromThereOn = true;
    uint8_t buffer[4];
    int64_t count = 4;
    EXPECT_EQ(FastRead(file.ref(), &count, buffer), noError);
    for (int i = 0; i < 3; ++i) {
        count = 4;
        EXPECT_EQ(FastRead(file.ref(), &count, buffer), kInjectedError);
    }
    // Only the first read of 4 bytes moved the position; the three that failed did not.
    EXPECT_EQ(FastGetPosition(file.ref()), 4);
    EXPECT_EQ(faults.failures, 3);

    // By ordinal among all points: the third counted call, whichever it is.
    faults = FaultInjector{};
    document.locator().faults = &faults;
    // The fresh injector counts from 0 and the open file follows it at once. The seek is call 1
    // and the size queries are calls 2, 3 and 4, so the second size query is the one that fails.
    faults.failAtTotal = 3;
    int64_t size = 0;
    EXPECT_EQ(FastSetPosition(file.ref(), 0, 0), noError);
    EXPECT_EQ(FastGetPosition(file.ref()), 0);  // not counted
    EXPECT_EQ(FastGetFileSize(file.ref(), &size), noError);
    EXPECT_EQ(FastGetFileSize(file.ref(), &size), kInjectedError);
    EXPECT_EQ(FastGetFileSize(file.ref(), &size), noError);
    EXPECT_EQ(faults.failedPoint, FaultPoint::GetFileSize);
    EXPECT_EQ(file.Close(), noError);
    EXPECT_EQ(faults.total, 4);  // the close is not counted
}

INSTANTIATE_TEST_SUITE_P(Backends, FileAccessContract, testing::Values(Kind::Disk, Kind::Memory, Kind::Held),
                         [](const testing::TestParamInfo<Kind>& info) {
                             // The name becomes part of the test's name, so a failure says which
                             // backend it came from.
                             switch (info.param) {
                                 case Kind::Disk: return std::string("Disk");
                                 case Kind::Memory: return std::string("Memory");
                                 case Kind::Held: return std::string("Held");
                             }
                             return std::string();
                         });

// Why a file would not open or grow is the system's reason in the library's
// own words: no descriptor left, a file-size limit (not a full disk); and
// since FastOpen says only 0, the locator keeps why for the host.
TEST(DiskFiles, SystemLimitsHaveCodesOfTheirOwn) {
    Document missing(Kind::Disk);
    EXPECT_EQ(FastOpen(missing.block(), fileModeRead), 0);
    EXPECT_EQ(missing.locator().openError, errFileNotFound);

    Document document(Kind::Disk);
    document.Put(Text("abc"));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The lowest free number is the next one given: a limit there leaves none.
    const int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest, 0);
    // Frees the number again, so that it is the one the next open would get.
    close(lowest);
    rlimit none = saved;
    // The limit is one above the highest number allowed. Every number below lowest is in use, so
    // setting the limit to it leaves none to give out.
    none.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    // The result is only stored here, and the limit is restored before it is judged: a failing
    // assertion would otherwise leave the test, and the rest of the process, without descriptors.
    const FileRef refused = FastOpen(document.block(), fileModeRead);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(document.locator().openError, errFileTooManyOpen);
    {
        File file(FastOpen(document.block(), fileModeRead));
        ASSERT_TRUE(file);
        EXPECT_EQ(document.locator().openError, noError);
    }

    Document big(Kind::Disk);
    File file(FastOpen(big.block(), fileModeWrite));
    ASSERT_TRUE(file);
    rlimit size{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &size), 0);
    rlimit small = size;
    // Only the soft limit is lowered. The hard one stays, so the old value can be set again.
    small.rlim_cur = 4096;
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error the library can report.
    void (*before)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const ErrorCode written = Write(file.ref(), Pattern(size_t{1} << 20, 3));
    const ErrorCode closed = file.Close();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &size), 0);
    signal(SIGXFSZ, before);
    // The library may hit the limit in the write itself or only when it flushes at the close, so
    // the first failure of the two is the one that counts.
    EXPECT_EQ(written != noError ? written : closed, errFileTooLarge);
    EXPECT_STREQ(ErrorReasonOf(errFileTooLarge), "the file would exceed the file-size limit");
}

// Memory the system will not give is said as such, not as an input/output
// error: in a process of its own (a fresh one, its heap small) under an
// address-space limit just above what it holds, the write buffer (1 MiB)
// cannot be had.
TEST(DiskFiles, AFailedAllocationIsOutOfMemory) {
#ifdef PXR_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space; tested in the plain builds";
#endif
    // This style starts the test program again for the child instead of only forking, so the child
    // does not inherit memory that earlier tests have left mapped.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Document document(Kind::Disk);
    // Runs in the child, where expectations would not reach the parent, so the outcome travels as
    // the exit status: 0 for the expected error, 1 for any other outcome, 2 and 3 when the setup
    // itself failed.
    const auto openUnderLimit = [&] {
        long pages = 0;
        std::FILE* statm = std::fopen("/proc/self/statm", "r");
        if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) _exit(2);
        std::fclose(statm);
        rlimit limit{};
        // The first number in statm is the total size in pages. The limit leaves 256 KiB above
        // that, too little for a 1 MiB buffer: 2000 pages of 4096 bytes give 8192000 + 262144 =
        // 8454144.
        limit.rlim_cur = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE) + (256 << 10));
        limit.rlim_max = RLIM_INFINITY;
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
        const FileRef ref = FastOpen(document.block(), fileModeWrite);
        _exit(ref == 0 && document.locator().openError == errOutOfMemory ? 0 : 1);
    };
    EXPECT_EXIT(openUnderLimit(), testing::ExitedWithCode(0), "");
}

TEST(MemoryFiles, OpenCountFollowsOpensAndCloses) {
    Document document(Kind::Memory);
    File first(FastOpen(document.block(), fileModeRead));
    File second(FastOpen(document.block(), fileModeRead));
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    // Two readers may have the same memory file open at once, and each counts separately.
    EXPECT_EQ(document.memory().openCount, 2);
    EXPECT_EQ(first.Close(), noError);
    EXPECT_EQ(document.memory().openCount, 1);
    EXPECT_EQ(second.Close(), noError);
    EXPECT_EQ(document.memory().openCount, 0);
}

TEST(MemoryFiles, WrittenBytesReachTheVectorByTheCloseAtLatest) {
    Document document(Kind::Memory);
    File file(FastOpen(document.block(), fileModeWrite));
    ASSERT_TRUE(file);
    ASSERT_EQ(Write(file.ref(), Text("PXR")), noError);
    EXPECT_EQ(Size(file.ref()), 3);  // a size query flushes
    EXPECT_EQ(document.memory().bytes, Text("PXR"));
    // Written after the flush, so the close has to deliver what came in since and add it behind
    // the first three bytes.
    ASSERT_EQ(Write(file.ref(), Text("!")), noError);
    EXPECT_EQ(file.Close(), noError);
    EXPECT_EQ(document.memory().bytes, Text("PXR!"));
}

// Disk files only.

TEST(DiskFiles, WhatCannotBeOpenedGivesNoFile) {
    Document document(Kind::Disk);  // its file was never created
    EXPECT_EQ(FastOpen(document.block(), fileModeRead), 0);

    const std::string folder = TempPath("-folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string inMissing = folder + "/missing/file.pxr";
    DocumentLocator& locator = document.locator();
    // A folder, a file in a folder that does not exist, and an empty path. Opening for writing may
    // create a file but has to fail for these as well.
    for (const char* path : {folder.c_str(), inMissing.c_str(), ""}) {
        locator.path = path;
        EXPECT_EQ(FastOpen(document.block(), fileModeRead), 0) << "read " << path;
        EXPECT_EQ(FastOpen(document.block(), fileModeWrite), 0) << "write " << path;
    }
    rmdir(folder.c_str());
}

class FullDisk : public testing::Test {
protected:
    void SetUp() override {
        // /dev/full accepts an open but answers every write with "no space left", which gives a
        // full disk without filling one. Skipping in SetUp keeps the test body from running.
        if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
        locator().path = "/dev/full";
    }
    DocumentLocator& locator() { return record_.locator; }
    FileRef Open() { return FastOpen(&record_.block, fileModeWrite); }
    HostRecord record_{};
};

// Small writes sit in the buffer and succeed; the disk's refusal must still
// reach the host, through FastClose's result and the locator.
TEST_F(FullDisk, ACloseThatCannotFlushReportsIt) {
    File file(Open());
    ASSERT_TRUE(file);
    uint8_t bytes[100] = {};
    EXPECT_EQ(FastWrite(file.ref(), 100, bytes), noError);
    EXPECT_EQ(file.Close(), errFileDiskFull);
    EXPECT_EQ(locator().closeError, errFileDiskFull);
}

TEST_F(FullDisk, TheFailureShowsAtTheNextSeekOrSizeQueryAndStays) {
    uint8_t bytes[100] = {};
    // The size matters: 2 MiB cannot wait in the buffer, so the third way of noticing fails in the
    // write itself and not in a later flush.
    const std::vector<uint8_t> large(size_t{2} << 20);  // more than a write buffer holds
    int64_t size = 0;
    const std::function<ErrorCode(FileRef)> firstNotice[] = {
        [](FileRef f) { return FastSetPosition(f, 0, 0); },
        [&](FileRef f) { return FastGetFileSize(f, &size); },
        [&](FileRef f) { return FastWrite(f, static_cast<int64_t>(large.size()), large.data()); },  // goes straight out
    };
    // Each way of noticing gets a file of its own, because the error stays with a file once it has
    // shown.
    for (const auto& notice : firstNotice) {
        File file(Open());
        ASSERT_TRUE(file);
        ASSERT_EQ(FastWrite(file.ref(), 100, bytes), noError);
        EXPECT_EQ(notice(file.ref()), errFileDiskFull);
        int64_t count = 1;
        // Four bytes would fit in the buffer, but after a failure even these are refused, so the
        // host cannot take later calls for a sign that the data arrived.
        EXPECT_EQ(FastWrite(file.ref(), 4, bytes), errFileDiskFull);
        EXPECT_EQ(FastSetPosition(file.ref(), 0, 0), errFileDiskFull);
        EXPECT_EQ(FastRead(file.ref(), &count, bytes), errFileDiskFull);
        EXPECT_EQ(file.Close(), errFileDiskFull);
        EXPECT_EQ(locator().closeError, errFileDiskFull);
    }
}

TEST(DiskFiles, NewFilesTakeTheUmask) {
    Document document(Kind::Disk);
    const mode_t previous = umask(027);
    File file(FastOpen(document.block(), fileModeWrite));
    // The umask belongs to the whole process, so it is put back right after the open and before
    // any assertion can leave the test.
    umask(previous);
    ASSERT_TRUE(file);
    struct stat info {};
    ASSERT_EQ(stat(document.locator().path, &info), 0);
    // Mode 0666 without the bits of 027 is 0640. The execute bits count too: a file asked for with
    // 0777 would come out as 0750.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(DiskFiles, TheDescriptorIsNotInherited) {
    Document document(Kind::Disk);
    document.Put(Pattern(10, 10));
    File file(FastOpen(document.block(), fileModeRead));
    ASSERT_TRUE(file);
    char wanted[4096];
    // The links in /proc show resolved paths, so a temporary folder reached through a symbolic
    // link has to be resolved before comparing.
    ASSERT_NE(realpath(document.locator().path, wanted), nullptr);
    int found = 0;
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) GTEST_SKIP() << "no /proc here";
    while (dirent* entry = readdir(folder)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink does not end the string, so one byte is kept back for the zero set below.
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        // Entries that are not links, such as "." and "..", fail here and are passed over.
        if (length <= 0) continue;
        target[length] = '\0';
        if (std::strcmp(target, wanted) != 0) continue;
        ++found;
        EXPECT_NE(fcntl(std::atoi(entry->d_name), F_GETFD) & FD_CLOEXEC, 0);
    }
    closedir(folder);
    // Without this the test would also pass if the loop had matched nothing and so checked
    // nothing.
    EXPECT_EQ(found, 1);
}

// Held files only: the library works through them and leaves them open; a
// pipe takes writes in order only.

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
    // May be called twice, by the test and again by the destructor: the -1 keeps the number from
    // being closed again after it may have gone to another file. The reader sees the end only once
    // the write end is closed.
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
    // The thread ends when read() reports the end of the pipe, so close the write end first or
    // join() waits forever. Joining also means bytes_ needs no lock. Call it once, before the
    // object goes away, since a running std::thread must be joined.
    Bytes Take() {
        thread_.join();
        return std::move(bytes_);
    }

private:
    Bytes bytes_;
    // Declared after bytes_ because members are built in this order: the thread starts at once and
    // appends to bytes_, which must exist by then.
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
    // The first three add up to 1024 bytes, 3 MiB is more than the write buffer holds, and the
    // last 7 can wait in it. In all 3212295 bytes, so both buffered and large writes have to come
    // out in order.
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
    // The seek has to send the waiting byte first. It belongs at offset 10, which the pipe has
    // long passed, so the error surfaces here and stays until the close.
    EXPECT_EQ(FastSetPosition(file, 0, size), errFilePosition);
    EXPECT_EQ(FastClose(file), errFilePosition);
    EXPECT_EQ(record.locator.closeError, errFilePosition);

    EXPECT_TRUE(IsOpen(pipe.writeEnd()));
    // Ends the stream for the draining thread; without it Take() would not return.
    pipe.CloseWriteEnd();
    // The byte meant for offset 10 is not among them: it failed without reaching the pipe.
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
    // Gives a number that was a valid descriptor a moment ago and is now closed.
    int closed = dup(directory);
    close(closed);
    // An open directory, a closed descriptor, a negative number, and one too large for an int. The
    // last must be checked before it is narrowed: cut to 32 bits, 1 << 40 becomes 0, which is
    // standard input.
    for (const intptr_t descriptor : {intptr_t{directory}, intptr_t{closed}, intptr_t{-7}, intptr_t{1} << 40}) {
        record.locator.openFile = descriptor;
        EXPECT_EQ(FastOpen(&record.block, fileModeRead), 0) << descriptor;
        EXPECT_EQ(FastOpen(&record.block, fileModeWrite), 0) << descriptor;
    }
    close(directory);
    rmdir(folder.c_str());

    // Exactly one of path, memory and open file names the document.
    MemoryFile memory;
    // The pipe's write end can be opened for writing when it stands alone, so the refusals below
    // come from the second name.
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
    // Leaves old content and moves the descriptor's offset to 11. The library must empty the file
    // and start at 0 regardless, or the bytes would land too far along.
    ASSERT_EQ(write(descriptor, "stale bytes", 11), 11);
    HostRecord record{};
    record.locator.openFile = descriptor;
    const Bytes expected = Pattern(200000, 3);
    FileRef file = FastOpen(&record.block, fileModeWrite);
    ASSERT_NE(file, 0);
    EXPECT_EQ(FastWrite(file, static_cast<int64_t>(expected.size()), expected.data()), noError);
    EXPECT_EQ(FastClose(file), noError);

    // The same descriptor a second time, with its offset wherever the writing left it; reading
    // must still begin at the first byte.
    file = FastOpen(&record.block, fileModeRead);
    ASSERT_NE(file, 0);
    Bytes back(expected.size());
    int64_t count = static_cast<int64_t>(back.size());
    EXPECT_EQ(FastRead(file, &count, back.data()), noError);
    EXPECT_EQ(back, expected);
    EXPECT_EQ(FastClose(file), noError);
    struct stat info {};
    ASSERT_EQ(fstat(descriptor, &info), 0);
    // Exactly the new length, so nothing of the old text or its offset has remained.
    EXPECT_EQ(info.st_size, static_cast<off_t>(expected.size()));
    // Succeeds only if neither of the two closes above has closed the descriptor.
    EXPECT_EQ(close(descriptor), 0);
}

}  // namespace
}  // namespace pxr
