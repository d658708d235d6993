// The file library's contract without a test framework, so that it also
// runs on Windows (under wine): the platform's disk backend and the memory
// backend, through the seven exported functions only. Exits nonzero when
// any check fails.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "ErrorCodes.h"
#include "FileAccess.h"
#include "pxr/DocumentLocator.h"
#include "pxr/FaultInjector.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Runs one sequence of library calls, Contract, over a file named by path, a file the host holds
// open and a file in memory. Each run gets a HostRecord naming the file and a function that
// fetches the stored bytes without going through the library. CHECK counts a mismatch in failures
// and carries on, printing the text in scenario, which therefore has to be set before the checks
// it describes. main tries calls without a file first, needs a scratch folder for the two disk
// runs, and turns failures into the exit code.
int failures = 0;

// The condition is evaluated exactly once, so library calls with effects may stand inside it. A
// failed check does not leave the function; code that needs an open file tests for 0 itself.
#define CHECK(condition)                                                                   \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "%s:%d: %s: failed: %s\n", __FILE__, __LINE__, scenario, #condition); \
            ++failures;                                                                    \
        }                                                                                  \
    } while (0)

const char* scenario = "";

Bytes Pattern(size_t size, unsigned seed) {
    Bytes bytes(size);
    uint32_t state = seed * 2654435761u + 1;
    // Unsigned arithmetic wraps at 32 bits, so a seed gives the same bytes on every platform. The
    // top byte is taken because the low bits of such a generator repeat after short periods.
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

std::string Utf8(const fs::path& path) {
    // u8string gives UTF-8 on Windows too, where string() would use the narrow code page. Its
    // char8_t elements are copied one by one, since the two string types do not convert.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

Bytes Contents(const fs::path& path) {
    // Binary mode keeps Windows from translating line ends. A file that cannot be opened yields no
    // bytes, which shows up as a mismatch in the caller.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ErrorCode Read(FileRef file, Bytes* bytes, int64_t count) {
    bytes->assign(static_cast<size_t>(count), 0);
    // The delivered count in n is dropped, so callers see the error code alone; the check that
    // looks at the count calls FastRead directly.
    int64_t n = count;
    return FastRead(file, &n, bytes->data());
}

// The same checks on whichever file the record names.
void Contract(pxr::HostRecord& record, const std::function<Bytes()>& contents) {
    HostParamBlock* block = &record.block;
    const Bytes first = Pattern(300000, 1);

    scenario = "write, then read back";
    FileRef file = FastOpen(block, fileModeWrite);
    CHECK(file != 0);
    if (file == 0) return;
    // 25000 rounds of two 2-byte writes cover the first 100000 bytes. The position must include
    // bytes just written, whether or not they have reached the file yet.
    for (size_t at = 0; at < 100000; at += 4) {  // the plug-in's small steps
        CHECK(FastGetPosition(file) == static_cast<int64_t>(at));
        CHECK(FastWrite(file, 2, first.data() + at) == noError);
        CHECK(FastWrite(file, 2, first.data() + at + 2) == noError);
    }
    CHECK(FastWrite(file, 200000, first.data() + 100000) == noError);  // one large step
    int64_t size = 0;
    CHECK(FastGetFileSize(file, &size) == noError && size == 300000);
    CHECK(FastClose(file) == noError);
    CHECK(record.locator.closeError == noError);
    CHECK(contents() == first);

    file = FastOpen(block, fileModeRead);
    CHECK(file != 0);
    if (file == 0) return;
    Bytes got;
    CHECK(Read(file, &got, 6) == noError && std::equal(got.begin(), got.end(), first.begin()));
    // The second read starts at byte 6, where the first one ended, and 6 + 250000 gives the
    // position 250006 checked next.
    CHECK(Read(file, &got, 250000) == noError && std::equal(got.begin(), got.end(), first.begin() + 6));
    CHECK(FastGetPosition(file) == 250006);

    scenario = "reads past the end";
    // Two bytes remain of 300000, so a read of four fails as a whole: count becomes 0, the buffer
    // keeps its 0xEE and the position stays. The 2-byte read after it proves that the remaining
    // bytes are still there to take.
    CHECK(FastSetPosition(file, 0, 299998) == noError);
    Bytes untouched(4, 0xEE);
    int64_t count = 4;
    CHECK(FastRead(file, &count, untouched.data()) == errEndOfFile);
    CHECK(count == 0 && untouched == Bytes(4, 0xEE) && FastGetPosition(file) == 299998);
    CHECK(Read(file, &got, 2) == noError && got[1] == first[299999]);
    // A seek beyond the end succeeds even in read mode; it is the read that fails, even for zero
    // bytes.
    CHECK(FastSetPosition(file, 0, 400000) == noError);
    CHECK(Read(file, &got, 0) == errEndOfFile);

    scenario = "bad arguments";
    CHECK(FastSetPosition(file, 1, 0) == errFileParam);
    CHECK(FastSetPosition(file, 0, -5) == errFilePosition);
    CHECK(FastWrite(file, 1, "x") == errFileNotWritable);
    CHECK(FastGetFileSize(file, nullptr) == errFileParam);
    // Still the 400000 set before, so none of the refused calls moved the position.
    CHECK(FastGetPosition(file) == 400000);
    CHECK(FastClose(file) == noError);

    scenario = "write mode empties the file; writes past the end fill with zeros";
    file = FastOpen(block, fileModeWrite);
    CHECK(file != 0);
    if (file == 0) return;
    CHECK(FastGetFileSize(file, &size) == noError && size == 0);
    // The gap is made by the write, not by the seek: 1000 zeros and 3 letters make 1003 bytes.
    CHECK(FastSetPosition(file, 0, 1000) == noError);
    CHECK(FastWrite(file, 3, "PXR") == noError);
    CHECK(FastSetPosition(file, 0, 998) == noError);
    // A file open for writing can be read as well, here across the edge of the gap: bytes 998 and
    // 999 are zeros. The parentheses around Bytes are needed because the preprocessor would take
    // the commas within braces for macro argument separators.
    CHECK(Read(file, &got, 5) == noError && got == (Bytes{0, 0, 'P', 'X', 'R'}));
    CHECK(FastClose(file) == noError);
    Bytes expected(1000, 0);
    expected.insert(expected.end(), {'P', 'X', 'R'});
    CHECK(contents() == expected);

    scenario = "fault points";
    pxr::FaultInjector faults;
    record.locator.faults = &faults;
    faults.failPoint = pxr::FaultPoint::Open;
    // Counts calls at the chosen point, so the first open fails and the next goes through with the
    // same settings.
    faults.failNth = 1;
    CHECK(FastOpen(block, fileModeRead) == 0);
    file = FastOpen(block, fileModeRead);
    CHECK(file != 0);
    if (file == 0) return;
    faults.failPoint = pxr::FaultPoint::Read;
    // Of the three reads below the second fails. It leaves the position at 2, and the third
    // carries on from there to 4.
    faults.failNth = 2;
    CHECK(Read(file, &got, 2) == noError);
    CHECK(Read(file, &got, 2) == pxr::kInjectedError && FastGetPosition(file) == 2);
    CHECK(Read(file, &got, 2) == noError && FastGetPosition(file) == 4);
    CHECK(FastGetFileSize(file, &size) == noError && size == 1003);
    CHECK(FastClose(file) == noError);
    // One failed open and one failed read.
    CHECK(faults.failures == 2);
    CHECK(faults.Calls(pxr::FaultPoint::Open) == 2 && faults.Calls(pxr::FaultPoint::Read) == 3);
    CHECK(faults.total == 6);
    record.locator.faults = nullptr;
}

}  // namespace

// Returns 0 when all checks hold, 1 when some failed and 2 when the scratch folder cannot be made,
// in which case no backend was tried.
int main() {
    scenario = "no file";
    int64_t count = 1;
    uint8_t byte = 0;
    CHECK(FastOpen(nullptr, fileModeRead) == 0);
    // As large as a whole HostRecord, so that whatever is looked up beyond the parameter block
    // reads zeros inside the array.
    alignas(8) uint8_t foreign[sizeof(pxr::HostRecord)] = {};  // another host's record: no locator
    CHECK(FastOpen(reinterpret_cast<HostParamBlock*>(foreign), fileModeRead) == 0);
    CHECK(FastClose(0) == errFileBadRef);
    CHECK(FastRead(0, &count, &byte) == errFileBadRef);
    CHECK(FastWrite(0, 1, &byte) == errFileBadRef);
    CHECK(FastGetPosition(0) == -1);
    CHECK(FastSetPosition(0, 0, 0) == errFileBadRef);
    CHECK(FastGetFileSize(0, &count) == errFileBadRef);

    std::error_code error;
    // std::rand is not seeded, so it starts with the same number in each run; the low 16 bits of a
    // stack address are the part that can differ.
    const fs::path folder = fs::temp_directory_path(error) / ("pxr-fileaccess-selftest-" + std::to_string(std::rand()) +
                                                              "-" + std::to_string(reinterpret_cast<uintptr_t>(&error) & 0xFFFF));
    fs::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "cannot make a scratch folder: %s\n", error.message().c_str());
        return 2;
    }

    {
        // A name outside ASCII: the path goes in as UTF-8.
        const fs::path path = folder / fs::path(u8"bild-\u00e9\u56fe.pxr");
        // The record keeps only a pointer to these characters, so the string has to live as long
        // as the path is in use.
        const std::string utf8 = Utf8(path);
        pxr::HostRecord record{};
        record.locator.path = utf8.c_str();
        std::fprintf(stderr, "disk file %s\n", utf8.c_str());
        Contract(record, [&] { return Contents(path); });
        scenario = "disk file exists under its name";
        // Looks the file up by its native path, so a name the library had converted wrongly would
        // not be found.
        CHECK(fs::exists(path));

        scenario = "missing file";
        const std::string missing = Utf8(folder / "missing.pxr");
        record.locator.path = missing.c_str();
        CHECK(FastOpen(&record.block, fileModeRead) == 0);
        // Write mode creates a missing file but not a missing folder above it.
        const std::string inMissing = Utf8(folder / "missing" / "file.pxr");
        record.locator.path = inMissing.c_str();
        CHECK(FastOpen(&record.block, fileModeWrite) == 0);
        const std::string folderName = Utf8(folder);
        record.locator.path = folderName.c_str();
        CHECK(FastOpen(&record.block, fileModeRead) == 0);
    }
    {
        // A file the host holds open, named by its handle or descriptor; the
        // library must leave it open.
        const fs::path path = folder / "held.pxr";
        pxr::HostRecord record{};
#ifdef _WIN32
        // Contents opens the file by name while this handle is still open, which Windows permits
        // only because read sharing is granted here.
        const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        scenario = "held file opens";
        CHECK(handle != INVALID_HANDLE_VALUE);
        record.locator.openFile = reinterpret_cast<intptr_t>(handle);
#else
        // Contract opens the file for writing and for reading in turn through this one descriptor,
        // so it needs both kinds of access.
        const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        scenario = "held file opens";
        CHECK(descriptor >= 0);
        record.locator.openFile = descriptor;
#endif
        Contract(record, [&] { return Contents(path); });
        scenario = "a held file stays open";
#ifdef _WIN32
        DWORD written = 0;
        CHECK(WriteFile(handle, "x", 1, &written, nullptr) && written == 1);
        CHECK(CloseHandle(handle));
#else
        // Fails if one of the library's closes had closed the descriptor itself.
        CHECK(write(descriptor, "x", 1) == 1);
        CHECK(close(descriptor) == 0);
#endif
    }
    {
        pxr::MemoryFile memory;
        pxr::HostRecord record{};
        record.locator.memory = &memory;
        Contract(record, [&] { return memory.bytes; });
        scenario = "memory file opens all closed";
        // Each successful open was matched by a close, and the open refused by the fault injector
        // left no count behind.
        CHECK(memory.openCount == 0);
    }

    // Comes after the held file is closed, since Windows would not remove it while that handle is
    // open. A folder that cannot be removed does not fail the run.
    fs::remove_all(folder, error);
    if (failures != 0) {
        std::fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    std::fprintf(stderr, "file library self-test passed\n");
    return 0;
}
