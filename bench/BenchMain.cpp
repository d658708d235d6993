// Measures each road through the product against the machine's limit for the
// same bytes, measured in the same run, and prints the ratios:
//
//   read of a plain 8-bit / 12-bit file   vs  one read() of the file plus one memcpy
//   read of a packet-encoded 8-bit /
//     12-bit file                         vs  memcpy of the decoded size
//   save through the plug-in              vs  one write() of the same bytes
//   pxr convert PXR -> PAM, PAM -> PXR    vs  cat of the input file to the output path
//     (the side given and twice that)
//   pxr convert of a packet-encoded file
//     in 64 x 64 tiles -> PAM             vs  cat of the PAM file it writes
//   pxr.read into numpy (Python)          vs  the C++ host's read of the same file
//   pxr.read of the 8-bit / 12-bit file,
//     and of the 12-bit one as float32     vs  numpy.fromfile of its samples (and
//                                              numpy's astype and scaling)
//   pxr.write of those pictures            vs  ndarray.tofile of the same array
//   pxr convert --to png / pam of 200      vs  the same batch on one worker (-j 1)
//     1024 x 1024 RGB files on -j N workers     (N = the cores, at most 8)
//   100 runs of pxr convert of a 64 x 64   vs  pngtopam of the picture as PNG, and cat
//     Pixar file to PAM (start-up)
//   pxr convert 12-bit PXR -> OpenEXR,     vs  read() of the Pixar file, then OpenEXR's library
//     OpenEXR -> 12-bit PXR                    writing the whole picture / the library reading
//                                              it, then write() of the Pixar file; on every core
//
// and the peak resident size of pxr convert, which streams: for the written
// form, for small tiles (one tile row gathered), and with --huge for a
// 32767 x 32767 RGBA round trip (4 GiB each way; 8 GiB of disk in DIR).
//
// Every picture the product makes is compared with the expected one before
// anything is timed, so a fast but wrong path cannot show up as a result.
//
//   pxr_bench [--side N] [--work DIR] [--results FILE] [--label TEXT] [--huge] [--batch-files N]
//             [benchmark flags]
//
// --results writes the summary as a Markdown section headed TEXT.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef PXR_BENCH_DESKTOP
#include "BoundsBench.h"
#include "DesktopBench.h"
#endif
#include "ExrBench.h"
#include "Fixtures.h"
#include "Outcomes.h"
#include "PixarEncoder.h"
#include "PluginPath.h"
#ifdef PXR_BENCH_PYTHON
#include "PythonBench.h"
#endif
#include "Scene.h"
#include "Spawn.h"
#include "StartUp.h"
#include "pxr/Cores.h"
#include "pxr/FaultInjector.h"
#include "pxr/host/Host.h"

namespace pxr::bench {

using testkit::ReasonOf;

namespace {

// Main fills this from the command line. It puts a path beside the program into work before it
// reads the flags, so --work replaces that path. The other defaults stand when their flag is
// absent.
struct Settings {
    int32_t side = 4096;
    std::string work;
    std::string results;
    // Becomes the heading of the Markdown section. When it is empty, Main uses the work
    // directory's path as the heading instead.
    std::string label;
    bool huge = false;
    // Zero or less skips the batch altogether: Main then neither prepares its files nor registers
    // its benchmarks, and Summary leaves the batch lines out because the list of inputs stays
    // empty.
    int batchFiles = 200;
};

// The batch: many files of one picture, converted on one worker and on many.
constexpr int32_t kBatchSide = 1024;
// Caps -j for the batch. The goal in Summary grows with the workers in use, 0.7 for each, so 8
// workers must reach 5.6 times the speed of one.
constexpr int kBatchWorkersMax = 8;

// PrepareBatch fills everything but the load averages, which Main takes just before and just after
// the timed runs. An empty inputs list means that no batch was prepared, and Summary tests it
// before dividing by its size.
struct BatchRun {
    std::vector<std::string> inputs;
    std::string outputs;  // the directory they are written into
    int workers = 1;
    int64_t bytes = 0;  // of the inputs together
    // LoadAverage also gives -1 when the system reports no figure, so a negative value in the
    // summary means unknown.
    double loadBefore = -1, loadAfter = -1;  // the machine's one-minute load average
};

// The peak resident size of one conversion, against what it may take: a
// little for the program and its buffers, plus one tile row where tiles are
// narrower than the picture (rows of wider tiles pass straight through).
// One PNG file on cores: pxr at its default level on 1, 2, 4 and all the
// cores it may use, and at level 1 on all; Pillow's default save (level 6,
// adaptive filters) of the same picture, run by Debian's Python.
struct PngRun {
    std::string pillowPython;  // empty when Python has no Pillow
    int cores = 1;             // the cores this process may use
    int64_t defaultSize = 0, level1Size = 0, pillowSize = 0;
    // 12-bit pictures to 16-bit PNG: a photograph's kind with a few levels
    // of noise in the low bits, and a smooth render; their files' sizes at
    // the default effort and at levels 1 and 6.
    std::string noisy12, smooth12;
    int32_t deepSide = 0;
    int64_t noisyDefault = 0, noisyLevel1 = 0, smoothDefault = 0, smoothLevel6 = 0;
};

// Page faults of one conversion of the file in 512 x 512 tiles.
struct Faults {
    // All three are minor faults of a whole child process that writes the same PAM: pxr and the
    // lean converter decode it, while cat only copies it.
    int64_t pxr = 0, lean = 0, cat = 0;
};

// One row of the memory table. Rows are added in the order the conversions run and printed in that
// order, and a row meets its goal when peakKiB is at most allowedKiB.
struct Peak {
    std::string what;
    int64_t peakKiB = 0;
    int64_t allowedKiB = 0;
};

constexpr int64_t kProgramAllowanceKiB = 16 * 1024;
// A thumbnail's, whatever the picture's tiling.
constexpr int64_t kThumbnailAllowanceKiB = 128 * 1024;

// The flag ran becomes true only after both directions have passed their checks. Summary divides
// by the two times and relies on that flag to know that they were measured.
struct HugeRoundTrip {
    bool ran = false;
    double toPixarSeconds = 0, toPamSeconds = 0;
    int64_t bytes = 0;  // of the picture, each way
};

// What the timed loops share; set up once in main.
struct Context {
    Fixtures fixtures;
    std::unique_ptr<host::PluginLibrary> plugin;
    std::string pxr;  // the pxr program beside this one
    std::string cat;
    std::string work;
    std::vector<uint8_t> savedFile;  // what a save must put on disk
    FaultInjector encodedCalls;  // the library calls of one packet-encoded read
    std::string largePxr;        // the large picture in the written form, as pxr writes it
    int64_t largePxrSize = 0;
    std::string pam16;           // the 12-bit scene as pxr writes it to PAM: 16 bits a sample
    int64_t pam16Size = 0;
    std::vector<Peak> peaks;
    int64_t catPeakRssKiB = 0;
#ifdef PXR_BENCH_PYTHON
    std::unique_ptr<PythonReader> python;
#endif
    int pythonThreads = 0;  // Python threads reading at once
    HugeRoundTrip huge;
    BatchRun batch;
    PngRun png;
    std::string lean;  // the lean converter beside this program
    Faults encodedFaults;
    StartUpRun startup;
    bool startupReady = false;
    ExrFixtures exr;
};
// Points at Main's local context. Main sets it before it loads the plug-in or builds the fixtures,
// and the functions below use it without testing for null, so none of them may run earlier.
Context* run = nullptr;

// Takes the first executable match in PATH order. The fallback is not tested, so a missing program
// shows up later, when running it fails; for cat that is in CheckProduct, before anything is
// timed.
std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "/bin/" + name;
}

// The baselines' destination is fresh memory each time, as the product's
// picture is, on the same kind of pages: both sides pay for the pages they
// fill (the baseline without zeroing them first).
std::unique_ptr<uint8_t[]> FreshBytes(size_t size) {
    // This form of new leaves the bytes unset, so their pages are first touched by the caller's
    // memcpy, inside the timed loop. std::make_unique would fill them with zeros first and charge
    // the baseline for a second pass over the memory.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
    // The advice has to come before the first write, since it is meant for the pages which that
    // write brings in.
    host::AdviseLargePages(bytes.get(), size);
    return bytes;
}

constexpr size_t kPage = 4096;

// One read may return less than was asked for, and Linux moves at most about 2 GiB in a call, so
// this goes on until size bytes have arrived. An end of file before that gives false, as an error
// does, and the buffer is then only partly filled. A size of 0 succeeds without a call.
bool ReadAll(int fd, uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = read(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The counterpart of ReadAll: it carries on after a short write. A result of 0 counts as failure
// as well, or the loop could spin without making progress.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// An empty Outcome means success; otherwise it carries the reason. Each call makes its own host,
// so a timed read includes the cost of setting one up. The counter, when given, must outlive the
// call.
Outcome ReadThroughHost(const std::string& path, host::Image* image, FaultInjector* counter = nullptr) {
    host::HostOptions options;
    options.faults = counter;  // counts the file library's calls, fails none
    host::Host h(run->plugin->entry(), options);
    return host::ReadPicture(h, host::Document{path, nullptr}, image);
}

// ---- the product's roads

void ProductRead(benchmark::State& state, const std::string& path, int64_t bytes) {
    for (auto _ : state) {
        // Declared inside the loop, so each iteration starts with an empty image, allocates its
        // pixels and frees them again within the measured time. Keeping one image across
        // iterations would spare the product the memory costs that the baseline pays through
        // FreshBytes.
        host::Image image;
        const Outcome status = ReadThroughHost(path, &image);
        if (status) {
            state.SkipWithError(status->reason.c_str());
            break;
        }
        // Makes the compiler treat the pixels as used, and ClobberMemory makes it treat memory as
        // read, so the work cannot be dropped as having no effect.
        benchmark::DoNotOptimize(image.pixels.data());
        benchmark::ClobberMemory();
    }
    // The caller chooses what is counted: the file's size for plain files and the decoded size for
    // packet-encoded ones. Ours and the baseline of a pair are given the same number, so their
    // rates compare directly.
    state.SetBytesProcessed(state.iterations() * bytes);
}

void ProductSave(benchmark::State& state) {
    // The same path that CheckProduct saved to, so from the first iteration on the save meets an
    // existing file.
    const std::string out = run->work + "/saved.pxr";
    for (auto _ : state) {
        host::Host h(run->plugin->entry());
        const Outcome status = host::SavePicture(h, run->fixtures.scene, host::Document{out, nullptr});
        if (status) {
            state.SkipWithError(status->reason.c_str());
            break;
        }
    }
    // Counts the whole file, header and padding included, because that is what BaselineWrite puts
    // on disk.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(run->savedFile.size()));
}

// Throughput counted in input bytes, as cat's is.
void ProductConvert(benchmark::State& state, const std::string& in, const char* outName, int64_t bytes) {
    // Several benchmarks share an output name such as converted.pam, and their repetitions may be
    // interleaved. The file left there belongs to whichever ran last, so nothing may rely on its
    // content afterwards.
    const std::string out = run->work + "/" + outName;
    for (auto _ : state) {
        // Starting and ending the process is part of the time. BaselineCat pays for a process too,
        // which keeps the pair comparable even for small pictures.
        const ChildResult child = RunChild({run->pxr, "convert", in, out, "--quiet"});
        if (child.exitStatus != 0) {
            state.SkipWithError("pxr convert failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

// The lean converter's run of in to PAM; throughput in bytes of the PAM.
void LeanConvert(benchmark::State& state, const std::string& in, int64_t bytes) {
    const std::string out = run->work + "/lean.pam";
    for (auto _ : state) {
        if (RunChild({run->lean, in, out}).exitStatus != 0) {
            state.SkipWithError("the lean converter failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

// A picture to PNG by argv (pxr or Python with Pillow); throughput in the
// picture's bytes.
void PngConvert(benchmark::State& state, const std::vector<std::string>& argv, int64_t bytes) {
    for (auto _ : state) {
        if (RunChild(argv).exitStatus != 0) {
            state.SkipWithError("the PNG conversion failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

// Under python -c, sys.argv[1] is the first argument after the script: here the input, followed by
// the output, whose .png ending selects the format. Without Pillow the import raises, Python exits
// with a non-zero status, and PreparePng takes that as "no Pillow".
const char kPillowSave[] = "import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).save(sys.argv[2])\n";

// pxr to PNG on this many threads, at this level (-1: the default effort).
std::vector<std::string> PxrPngArgs(int threads, int level, const std::string& in = run->fixtures.photoPpm,
                                    const std::string& out = run->work + "/photo.png") {
    std::vector<std::string> argv{run->pxr, "convert", "-q", "-j", std::to_string(threads), in, out};
    if (level >= 0) argv.insert(argv.end(), {"--level", std::to_string(level)});
    return argv;
}

// The whole batch, converted into its directory on this many workers;
// throughput counted in input bytes.
void BatchConvert(benchmark::State& state, const char* format, int workers) {
    std::vector<std::string> argv{run->pxr, "convert", "-q", "--to", format, "-j", std::to_string(workers), "-o",
                                  run->batch.outputs};
    // The inputs follow the options, and the list is built once outside the loop, so copying a few
    // hundred paths is not part of the measured time.
    argv.insert(argv.end(), run->batch.inputs.begin(), run->batch.inputs.end());
    for (auto _ : state) {
        if (RunChild(argv).exitStatus != 0) {
            state.SkipWithError("pxr convert of the batch failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * run->batch.bytes);
}

#ifdef PXR_BENCH_PYTHON
void ProductPythonRead(benchmark::State& state, const std::string& path, int64_t bytes) {
    for (auto _ : state) run->python->Read(path);
    state.SetBytesProcessed(state.iterations() * bytes);
}

// As many reads of the file by that many Python threads at once, or by one
// thread one after another: what releasing the GIL buys.
void PythonThreads(benchmark::State& state, bool atOnce) {
    const Fixtures& f = run->fixtures;
    for (auto _ : state) {
        if (atOnce) run->python->ReadAtOnce(f.plain8, run->pythonThreads);
        else run->python->ReadOneAfterAnother(f.plain8, run->pythonThreads);
    }
    state.SetBytesProcessed(state.iterations() * f.plain8Size * run->pythonThreads);
}

// One call of the Python side a time, in bytes of the picture it handles.
void PythonCall(benchmark::State& state, int64_t bytes, const std::function<void()>& call) {
    for (auto _ : state) call();
    state.SetBytesProcessed(state.iterations() * bytes);
}
#endif

// ---- the baselines

void BaselineReadFile(benchmark::State& state, const std::string& path, int64_t bytes) {
    const size_t size = static_cast<size_t>(bytes);
    // Page-aligned, as cat's buffer is: the system copies a file's pages into
    // memory with the same alignment several times faster.
    std::vector<uint8_t> storage(size + kPage);
    // Moves the start up to the next page boundary. For an address 16 bytes past a page it adds
    // 4096 - 16 = 4080; for an aligned one, 4096 % 4096 = 0. The offset is at most 4095, so the
    // extra page in storage leaves room for size bytes.
    uint8_t* buffer = storage.data() + (kPage - reinterpret_cast<uintptr_t>(storage.data()) % kPage) % kPage;
    for (auto _ : state) {
        // Opening and closing are timed in every iteration, because the product opens the file
        // anew for each read too.
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const bool ok = fd >= 0 && ReadAll(fd, buffer, size);
        // Closed before the result is looked at, so the way out through break leaves no descriptor
        // open.
        if (fd >= 0) close(fd);
        if (!ok) {
            state.SkipWithError("read failed");
            break;
        }
        // Only the destination is fresh. The read buffer is reused, and its pages were already
        // touched when the vector was zeroed before the loop, so an iteration pays for new pages
        // once, in the memcpy.
        auto picture = FreshBytes(size);
        std::memcpy(picture.get(), buffer, size);
        benchmark::DoNotOptimize(picture.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BaselineMemcpy(benchmark::State& state, int64_t bytes) {
    const size_t size = static_cast<size_t>(bytes);
    // Must hold at least the given number of bytes. Main passes exactly the size of this vector,
    // for the 8-bit and the 12-bit pair alike.
    const std::vector<uint8_t>& source = run->fixtures.scene.pixels;
    for (auto _ : state) {
        auto picture = FreshBytes(size);
        std::memcpy(picture.get(), source.data(), size);
        benchmark::DoNotOptimize(picture.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BaselineWrite(benchmark::State& state) {
    const std::string out = run->work + "/written.bin";
    const std::vector<uint8_t>& bytes = run->savedFile;
    for (auto _ : state) {
        // O_TRUNC empties the file each time, so every iteration writes it from the start at its
        // full length.
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool ok = fd >= 0 && WriteAll(fd, bytes.data(), bytes.size());
        // The system may report a write error only at close, so its result counts. Testing it
        // before ok also means that the descriptor is closed when the write itself failed.
        if (fd >= 0 && close(fd) != 0) {
            state.SkipWithError("close failed");
            break;
        }
        if (!ok) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

// The child's standard output goes to cat.out, so cat both reads and writes a file, as the
// conversion does. What it writes is as large as what it reads, so bytes stands for either.
void BaselineCat(benchmark::State& state, const std::string& in, int64_t bytes) {
    const std::string out = run->work + "/cat.out";
    for (auto _ : state) {
        const ChildResult child = RunChild({run->cat, in}, out);
        if (child.exitStatus != 0) {
            state.SkipWithError("cat failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

// ---- checks made before timing

int64_t FileSize(const std::string& path) {
    // Gives -1 when the file cannot be examined, so a comparison with a real size, or with > 0,
    // fails for a missing file without a separate test.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// count bytes of a from offsetA equal those of b from offsetB, compared a
// piece at a time.
bool SameBytes(const std::string& a, int64_t offsetA, const std::string& b, int64_t offsetB, int64_t count) {
    const int fa = open(a.c_str(), O_RDONLY | O_CLOEXEC), fb = open(b.c_str(), O_RDONLY | O_CLOEXEC);
    // Each condition is tried only if the ones before it held, so no seek is made on a file that
    // did not open. A seek that lands elsewhere makes the answer false.
    bool same = fa >= 0 && fb >= 0 && lseek(fa, offsetA, SEEK_SET) == offsetA && lseek(fb, offsetB, SEEK_SET) == offsetB;
    // One MiB for each file, so even pictures of hundreds of MiB are compared in 2 MiB of memory.
    std::vector<uint8_t> pa(size_t{1} << 20), pb(pa.size());
    while (same && count > 0) {
        // The last piece is whatever remains: a count of 2.5 MiB is compared as 1, 1 and 0.5 MiB.
        const size_t n = static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(pa.size())));
        // A file that ends early makes ReadAll fail and so counts as different. Bytes beyond count
        // are not looked at, which is why callers who need whole files to match compare FileSize
        // as well.
        same = ReadAll(fa, pa.data(), n) && ReadAll(fb, pb.data(), n) && std::memcmp(pa.data(), pb.data(), n) == 0;
        count -= static_cast<int64_t>(n);
    }
    if (fa >= 0) close(fa);
    if (fb >= 0) close(fb);
    return same;
}

// The sizes are compared first, so memcmp never runs past the shorter buffer. The whole file is
// held in memory here; the larger pictures go through SameBytes or StreamRows instead.
bool FileIs(const std::string& path, const std::string& bytes) {
    std::vector<uint8_t> seen;
    return ReadWholeFile(path, &seen) && seen.size() == bytes.size() && std::memcmp(seen.data(), bytes.data(), bytes.size()) == 0;
}

// The shape has to be compared too: a 2 by 3 and a 3 by 2 picture can hold the same bytes in the
// same order.
bool SamePicture(const host::Image& a, const host::Image& b) {
    return a.width == b.width && a.height == b.height && a.channels == b.channels && a.pixels == b.pixels;
}

// Prints the message only on failure and hands ok back, so checks can be chained with ||. In such
// a chain a file is inspected only after the conversion that makes it has succeeded.
bool Check(bool ok, const std::string& what) {
    if (!ok) std::fprintf(stderr, "pxr_bench: %s\n", what.c_str());
    return ok;
}

// Reads through the plug-in and compares with expected, or with the scene when expected is null.
// The flat picture is the one case here that needs its own.
bool CheckRead(const std::string& path, const char* name, FaultInjector* counter = nullptr,
               const host::Image* expected = nullptr) {
    host::Image image;
    const Outcome status = ReadThroughHost(path, &image, counter);
    // An Outcome that is set means failure, hence !status for success. The message is put together
    // in either case, so ReasonOf is also called with an empty Outcome.
    if (!Check(!status, std::string(name) + ": read failed: " + ReasonOf(status))) return false;
    return Check(SamePicture(image, expected != nullptr ? *expected : run->fixtures.scene),
                 std::string(name) + ": the picture read differs from the one stored");
}

// Runs each conversion once, in an order in which later checks use earlier results, and stops at
// the first failure. Besides checking, it fills what the benchmarks and the summary need: the
// saved file, the large Pixar file, the 16-bit PAM, the memory peaks and the page faults. It must
// therefore finish before any benchmark is registered.
bool CheckProduct() {
    const Fixtures& f = run->fixtures;
    if (!CheckRead(f.plain8, "plain 8-bit") || !CheckRead(f.plain12, "plain 12-bit") ||
        !CheckRead(f.encoded, "packet-encoded", &run->encodedCalls) || !CheckRead(f.encoded12, "packet-encoded 12-bit") ||
        !CheckRead(f.encodedSmallTiles, "packet-encoded in small tiles") ||
        !CheckRead(f.encodedFlat, "packet-encoded flat picture", nullptr, &f.flat))
        return false;

    const std::string saved = run->work + "/saved.pxr";
    {
        host::Host h(run->plugin->entry());
        const Outcome status = host::SavePicture(h, f.scene, host::Document{saved, nullptr});
        if (!Check(!status, "save failed: " + ReasonOf(status))) return false;
    }
    // Keeps the saved bytes for three uses: the layout check below, the comparison with the file
    // pxr convert writes, and the write baseline.
    if (!Check(ReadWholeFile(saved, &run->savedFile), "cannot read the saved file back")) return false;
    if (!CheckRead(saved, "saved file")) return false;
    const size_t dataBytes = f.scene.pixels.size();
    // A 1024-byte header plus the pixels, rounded up to a multiple of 1024. For 100 x 100 RGB that
    // is 1024 + 30000 = 31024, and (31024 + 1023) / 1024 = 31 blocks, or 31744 bytes. At 4096 x
    // 4096 the sum is already a multiple and stays as it is.
    const size_t expectedSize = (1024 + dataBytes + 1023) / 1024 * 1024;
    if (!Check(run->savedFile.size() == expectedSize && std::equal(f.scene.pixels.begin(), f.scene.pixels.end(), run->savedFile.begin() + 1024),
               "the saved file does not hold the picture's bytes after its header"))
        return false;

    // The conversions, each once with its peak resident size; cat's for scale.
    const std::string scenePam = std::string(PamHeader(f.scene.shape())) + std::string(f.scene.pixels.begin(), f.scene.pixels.end());
    // Runs one conversion in a measured child and notes its peak under the given label. A failed
    // run adds no row. The lambda captures nothing, since run is reachable without it.
    const auto convert = [](const std::string& in, const std::string& out, const std::string& what, int64_t allowedKiB) {
        const ChildResult child = RunMeasuredChild({run->pxr, "convert", in, out, "--quiet"});
        if (child.exitStatus != 0) return false;
        run->peaks.push_back({what, child.peakRssKiB, allowedKiB});
        return true;
    };
    const std::string side = std::to_string(f.scene.width) + "²";
    const std::string largeSide = std::to_string(2 * f.scene.width) + "²";
    const std::string pam = run->work + "/converted.pam";
    if (!Check(convert(f.plain8, pam, "PXR → PAM, " + side + " RGB, written form", kProgramAllowanceKiB), "pxr convert to PAM failed") ||
        !Check(FileIs(pam, scenePam), "pxr convert's PAM file is not the picture"))
        return false;
    const std::string pxr = run->work + "/converted.pxr";
    // The converter and the plug-in's save must give the same file byte for byte, header and
    // padding included. A change to how one of them writes has to be made in the other too.
    if (!Check(convert(f.pam, pxr, "PAM → PXR, " + side + " RGB", kProgramAllowanceKiB), "pxr convert to PXR failed") ||
        !Check(FileIs(pxr, std::string(run->savedFile.begin(), run->savedFile.end())),
               "pxr convert's Pixar file is not the one the host saves"))
        return false;
    // Memory for one row of 64 x 64 tiles across the picture. At side 4096 a row of RGB takes
    // 12288 bytes, so 64 * 12288 / 1024 = 768 KiB, and the allowance becomes 16384 + 768 = 17152
    // KiB, or 16.75 MiB.
    const int64_t tileRowKiB = int64_t{64} * static_cast<int64_t>(f.scene.rowBytes()) / 1024;
    if (!Check(convert(f.tiled64, pam, "PXR → PAM, " + side + " RGB in 64×64 tiles", kProgramAllowanceKiB + tileRowKiB),
               "pxr convert of the tiled file failed") ||
        !Check(FileIs(pam, scenePam), "pxr convert's PAM file of the tiled file is not the picture"))
        return false;
    if (!Check(convert(f.encodedSmallTiles, pam, "PXR → PAM, " + side + " RGB packet-encoded in 64×64 tiles",
                       kProgramAllowanceKiB + tileRowKiB),
               "pxr convert of the packet-encoded tiled file failed") ||
        !Check(FileIs(pam, scenePam), "pxr convert's PAM file of the packet-encoded tiled file is not the picture"))
        return false;

    // The large picture in the written form is pxr's own output, checked to
    // hold the PAM's rows; back to PAM it must give the PAM file again.
    run->largePxr = run->work + "/large.pxr";
    // The pixel bytes alone, found by taking the PAM header's length off the file's size. Below,
    // largePamSize - largeData gives that length back as the offset of the first row.
    const int64_t largeData = f.largePamSize - static_cast<int64_t>(PamHeader({2 * f.scene.width, 2 * f.scene.height, 3}).size());
    if (!Check(convert(f.largePam, run->largePxr, "PAM → PXR, " + largeSide + " RGB", kProgramAllowanceKiB), "pxr convert of the large PAM failed"))
        return false;
    // The same rounding to 1024 bytes as for the saved file. ProductConvert and BaselineCat later
    // use this size as their byte count, so it is also checked against the real file.
    run->largePxrSize = (1024 + largeData + 1023) / 1024 * 1024;
    if (!Check(FileSize(run->largePxr) == run->largePxrSize &&
                   SameBytes(run->largePxr, 1024, f.largePam, f.largePamSize - largeData, largeData),
               "the large Pixar file does not hold the PAM's rows"))
        return false;
    // Writes over the PAM of the smaller picture, which is no longer needed. From here on pam
    // holds whatever the latest conversion made.
    if (!Check(convert(run->largePxr, pam, "PXR → PAM, " + largeSide + " RGB, written form", kProgramAllowanceKiB),
               "pxr convert of the large Pixar file failed") ||
        !Check(FileSize(pam) == f.largePamSize && SameBytes(pam, 0, f.largePam, 0, f.largePamSize),
               "the large PAM file does not come back"))
        return false;
    // Deep conversions: the 12-bit scene to a 16-bit PAM and back, and that
    // again to the same PAM (its words are all in the picture's range,
    // which the 16-bit mapping keeps whole).
    run->pam16 = run->work + "/scene16.pam";
    // This PAM is not compared with the scene directly. It is proved by the trip below: to a
    // 12-bit file, back to PAM, and then compared byte for byte with this one.
    if (!Check(convert(f.plain12, run->pam16, "PXR 12-bit → PAM 16-bit, " + side + " RGB", kProgramAllowanceKiB),
               "pxr convert of the 12-bit file failed"))
        return false;
    run->pam16Size = FileSize(run->pam16);
    const std::string back12 = run->work + "/back12.pxr";
    if (!Check(convert(run->pam16, back12, "PAM 16-bit → PXR 12-bit, " + side + " RGB", kProgramAllowanceKiB),
               "pxr convert of the 16-bit PAM failed") ||
        !Check(convert(back12, pam, "PXR 12-bit → PAM 16-bit, written form", kProgramAllowanceKiB),
               "pxr convert of the 12-bit file written failed") ||
        !Check(FileSize(pam) == run->pam16Size && SameBytes(pam, 0, run->pam16, 0, run->pam16Size),
               "the 16-bit PAM does not come back through the 12-bit file"))
        return false;
    // Gives the memory table a figure for a program that only copies. The output is cat.out, the
    // same file the cat baseline writes later.
    const ChildResult cat = RunMeasuredChild({run->cat, f.plain8}, run->work + "/cat.out");
    if (!Check(cat.exitStatus == 0, "cat failed")) return false;
    run->catPeakRssKiB = cat.peakRssKiB;

    // The file in 512 x 512 tiles, by pxr and by the lean converter, with
    // their page faults and cat's.
    const ChildResult tiled = RunMeasuredChild({run->pxr, "convert", "-q", f.encoded, pam});
    if (!Check(tiled.exitStatus == 0 && FileIs(pam, scenePam), "pxr convert of the file in 512×512 tiles failed"))
        return false;
    const std::string leanPam = run->work + "/lean.pam";
    const ChildResult lean = RunMeasuredChild({run->lean, f.encoded, leanPam});
    if (!Check(lean.exitStatus == 0 && FileIs(leanPam, scenePam), "the lean converter's PAM file is not the picture"))
        return false;
    // Copies the scene's PAM, the very bytes pxr and the lean converter have just written, so the
    // three fault counts belong to the same amount of output.
    const ChildResult catPam = RunMeasuredChild({run->cat, f.pam}, run->work + "/cat.out");
    run->encodedFaults = {tiled.minorFaults, lean.minorFaults, catPam.minorFaults};
    return true;
}

// The 12-bit pictures as plain Pixar files, and the sizes of their 16-bit
// PNG files at the default effort and at the levels it is measured against.
bool PrepareDeepPng() {
    PngRun& png = run->png;
    png.deepSide = std::min<int32_t>(run->fixtures.photo.width, 2048);
    const int32_t side = png.deepSide;
    testkit::EncodeOptions plain;
    plain.encoded = false;
    const struct {
        std::string* path;
        const char* name;
        host::Image image;
        bool noise;
    } pictures[] = {{&png.noisy12, "noisy12.pxr", MakePhoto(side, side), true},
                    {&png.smooth12, "smooth12.pxr", MakeScene(side, side), false}};
    for (const auto& p : pictures) {
        testkit::Picture picture(side, side, 3, true);
        picture.samples = WidenScene(p.image, p.noise);
        const testkit::EncodedFile file = testkit::EncodePicture(picture, plain);
        *p.path = run->work + "/" + p.name;
        if (!Check(WriteWholeFile(*p.path, file.bytes.data(), file.bytes.size()), "cannot write the 12-bit pictures"))
            return false;
    }
    const std::string out = run->work + "/deep.png";
    const auto size = [&](const std::string& in, int level, int64_t* bytes) {
        *bytes = RunChild(PxrPngArgs(1, level, in, out)).exitStatus == 0 ? FileSize(out) : 0;
        return *bytes > 0;
    };
    return Check(size(png.noisy12, -1, &png.noisyDefault) && size(png.noisy12, 1, &png.noisyLevel1) &&
                     size(png.smooth12, -1, &png.smoothDefault) && size(png.smooth12, 6, &png.smoothLevel6),
                 "pxr convert of the 12-bit pictures to PNG failed");
}

// pxr's PNG of the photo-like picture: the same bytes on any number of
// threads, the picture read back through pxr; the sizes of pxr's at its
// default and at level 1, and of Pillow's.
bool PreparePng() {
    PngRun& png = run->png;
    const Fixtures& f = run->fixtures;
    png.cores = UsableCores();
    const std::string out = run->work + "/photo.png";
    const std::string one = run->work + "/photo-j1.png";
    if (!Check(RunChild(PxrPngArgs(1, -1)).exitStatus == 0 && std::filesystem::copy_file(out, one,
               std::filesystem::copy_options::overwrite_existing),
               "pxr convert to PNG failed"))
        return false;
    if (!Check(RunChild(PxrPngArgs(png.cores, -1)).exitStatus == 0 && FileSize(out) == FileSize(one) &&
                   SameBytes(out, 0, one, 0, FileSize(one)),
               "pxr's PNG differs with the number of threads"))
        return false;
    png.defaultSize = FileSize(out);
    const std::string back = run->work + "/photo-back.pam";
    if (!Check(RunChild({run->pxr, "convert", "-q", out, back}).exitStatus == 0 &&
                   FileIs(back, PamHeader(f.photo.shape()) + std::string(f.photo.pixels.begin(), f.photo.pixels.end())),
               "pxr's PNG does not read back as the picture"))
        return false;
    if (!Check(RunChild(PxrPngArgs(png.cores, 1)).exitStatus == 0, "pxr convert --level 1 failed")) return false;
    png.level1Size = FileSize(out);
    const std::string python = "/usr/bin/python3";
    const std::string pillowOut = run->work + "/photo-pillow.png";
    if (RunChild({python, "-c", kPillowSave, f.photoPpm, pillowOut}).exitStatus == 0) {
        png.pillowPython = python;
        png.pillowSize = FileSize(pillowOut);
        if (!Check(RunChild({run->pxr, "convert", "-q", pillowOut, back}).exitStatus == 0 &&
                       FileIs(back, PamHeader(f.photo.shape()) + std::string(f.photo.pixels.begin(), f.photo.pixels.end())),
                   "Pillow's PNG is not the picture"))
            return false;
    } else {
        std::fprintf(stderr, "pxr_bench: no Pillow in %s (python3-pil): PNG is measured without it\n", python.c_str());
    }
    return PrepareDeepPng();
}

// ---- the 32767 x 32767 RGBA round trip

constexpr int32_t kHugeSide = 32767;
// With 4 channels a row takes 131068 bytes and the picture 4294705156, which does not fit a signed
// 32-bit number. Sizes and offsets of this picture must therefore be 64-bit.
constexpr int32_t kHugeChannels = 4;

// A cheap pattern that differs from row to row and along each row.
void HugeRow(int32_t y, uint8_t* row, size_t bytes) {
    // The term i >> 10 breaks the repetition that i * 7 alone would have every 256 bytes: at i =
    // 1024 the product is 0 modulo 256 again, but 1 is added. Row 0 starts with 0, row 1 with 131
    // and row 2 with 262 - 256 = 6; since 131 is odd, a row comes round again only 256 rows later.
    for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(i * 7 + (i >> 10) + static_cast<size_t>(y) * 131);
}

// Writes or checks a file of header + every row, row by row.
bool StreamRows(const std::string& path, const std::string& header, int64_t dataOffset, bool write) {
    // One row is in memory at a time, so a 4 GiB file is written or checked with two buffers of
    // 128 KiB. The rows are made again by HugeRow for checking, so no reference file is needed on
    // disk.
    const size_t rowBytes = size_t{kHugeSide} * kHugeChannels;
    const int fd = write ? open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<uint8_t> expected(rowBytes), seen(rowBytes);
    bool ok = true;
    if (write) {
        ok = WriteAll(fd, reinterpret_cast<const uint8_t*>(header.data()), header.size());
    } else {
        // Checking starts at the first row and does not look at the header. The caller passes 1024
        // for the Pixar file and the header's length for the PAM. When writing, dataOffset is not
        // used.
        ok = lseek(fd, dataOffset, SEEK_SET) == dataOffset;
    }
    for (int32_t y = 0; ok && y < kHugeSide; ++y) {
        HugeRow(y, expected.data(), rowBytes);
        // The conditional binds more loosely than &&, so the checking branch is the read and the
        // comparison together. The first difference or short read sets ok to false and ends the
        // loop.
        ok = write ? WriteAll(fd, expected.data(), rowBytes) : ReadAll(fd, seen.data(), rowBytes) && seen == expected;
    }
    // close stands first so that it also runs when ok is already false. Its own failure counts
    // too, which matters after writing.
    return close(fd) == 0 && ok;
}

// Writes the PAM, converts it to a Pixar file, checks that, deletes the PAM, converts back and
// checks again. Deleting the first PAM before the second conversion keeps the disk use to two
// pictures at a time. It is meant for a time when nothing is being measured, since it moves many
// GiB.
bool RunHugeRoundTrip(const std::string& work) {
    const host::PictureShape shape{kHugeSide, kHugeSide, kHugeChannels};
    const std::string header = PamHeader(shape);
    const std::string pam = work + "/huge.pam", pxr = work + "/huge.pxr";
    // Widened before multiplying, because the product is beyond the signed 32-bit range.
    run->huge.bytes = static_cast<int64_t>(shape.rowBytes()) * kHugeSide;
    std::fprintf(stderr, "pxr_bench: writing the %d×%d RGBA picture as PAM (%.1f GiB)\n", kHugeSide, kHugeSide,
                 static_cast<double>(run->huge.bytes) / (1 << 30));
    if (!Check(StreamRows(pam, header, 0, true), "cannot write " + pam)) return false;
    // Runs one direction, stores its wall-clock time through seconds and adds its peak to the
    // memory table. The allowance is the same 16 MiB as for small pictures, which is what shows
    // that memory does not grow with the picture.
    const auto timed = [](const std::string& in, const std::string& out, const std::string& what, double* seconds) {
        const auto start = std::chrono::steady_clock::now();
        const ChildResult child = RunMeasuredChild({run->pxr, "convert", in, out, "--quiet"});
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        run->peaks.push_back({what, child.peakRssKiB, kProgramAllowanceKiB});
        return child.exitStatus == 0;
    };
    const std::string name = std::to_string(kHugeSide) + "² RGBA";
    bool ok = Check(timed(pam, pxr, "PAM → PXR, " + name, &run->huge.toPixarSeconds), "pxr convert of the huge PAM failed") &&
              Check(StreamRows(pxr, header, 1024, false), "the huge Pixar file does not hold the rows");
    // Done whether or not the first half succeeded, so that a failure does not leave 4 GiB behind.
    unlink(pam.c_str());
    ok = ok && Check(timed(pxr, pam, "PXR → PAM, " + name, &run->huge.toPamSeconds), "pxr convert of the huge Pixar file failed") &&
         Check(FileSize(pam) == static_cast<int64_t>(header.size()) + run->huge.bytes && StreamRows(pam, header, static_cast<int64_t>(header.size()), false),
               "the huge PAM file does not come back");
    unlink(pxr.c_str());
    unlink(pam.c_str());
    // Set only at the end. A trip that failed half way leaves it false, and Main stops there.
    run->huge.ran = ok;
    return ok;
}

// ---- the batch

double LoadAverage() {
    double load = -1;
    // getloadavg returns how many averages it delivered. One was asked for, so any other result
    // means there is none.
    return getloadavg(&load, 1) == 1 ? load : -1;
}

// The batch's inputs, one Pixar file of the scene copied, and a check that
// a batch on many workers gives every picture back.
bool PrepareBatch(int files) {
    BatchRun& b = run->batch;
    const std::string dir = run->work + "/batch";
    // Clears what an earlier run left. Otherwise an old PNG could satisfy the check below that
    // every output exists, and a larger batch from before would leave extra files.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/in");
    b.outputs = dir + "/out";
    // Always 1024 x 1024, whatever --side says, so batch results from runs with different sides
    // can be compared.
    const host::Image scene = MakeScene(kBatchSide, kBatchSide);
    const std::string first = dir + "/in/0000.pxr";
    {
        host::Host h(run->plugin->entry());
        const Outcome status = host::SavePicture(h, scene, host::Document{first, nullptr});
        if (!Check(!status, "batch: save failed: " + ReasonOf(status))) return false;
    }
    std::vector<uint8_t> bytes;
    if (!Check(ReadWholeFile(first, &bytes), "batch: cannot read its file")) return false;
    // File 0 was saved through the plug-in above, so only the others are written here, as copies
    // of its bytes. All the names go into the list, in the order in which they are handed to pxr.
    for (int i = 0; i < files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/in/%04d.pxr", i);
        b.inputs.push_back(dir + name);
        if (i > 0 && !Check(WriteWholeFile(b.inputs.back(), bytes.data(), bytes.size()), "batch: cannot write its files"))
            return false;
    }
    // The files are identical, so one size times their number is the total. It is widened first,
    // because 200 files of some 3 MiB already make about 600 MiB and more files can be asked for.
    b.bytes = static_cast<int64_t>(bytes.size()) * files;
    // A hardware count of 0, meaning unknown, becomes 1 worker, and 16 cores give 8.
    b.workers = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, static_cast<unsigned>(kBatchWorkersMax)));
    // Every output is there and holds the scene (the last one checked
    // through pxr).
    std::vector<std::string> argv{run->pxr, "convert", "-q", "--to", "png", "-j", std::to_string(b.workers), "-o", b.outputs};
    argv.insert(argv.end(), b.inputs.begin(), b.inputs.end());
    if (!Check(RunChild(argv).exitStatus == 0, "batch: pxr convert failed")) return false;
    // Outputs carry the input's name with a new ending: in/0007.pxr becomes out/0007.png. This
    // loop only asks that each exists and is not empty; the pixels are compared for the last one
    // alone.
    for (int i = 0; i < files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/%04d.png", i);
        if (!Check(FileSize(b.outputs + name) > 0, std::string("batch: no ") + name)) return false;
    }
    const std::string back = dir + "/back.pam";
    // stem() drops the directory and the ending, so with 200 files .../in/0199.pxr leads to
    // 0199.png in the output directory.
    if (!Check(RunChild({run->pxr, "convert", "-q", b.outputs + "/" + std::filesystem::path(b.inputs.back()).stem().string() + ".png", back}).exitStatus == 0,
               "batch: the PNG does not read back") ||
        !Check(FileIs(back, PamHeader(scene.shape()) + std::string(scene.pixels.begin(), scene.pixels.end())),
               "batch: the PNG is not the scene"))
        return false;
    return true;
}

// ---- the summary

struct Pair {
    // One row of the table. ours and baseline must be spelled exactly as the names registered in
    // Main, since a name without a median makes Summary skip the row without a message. The goal
    // is the baseline's time divided by ours, so 0.8 lets ours take up to 1.25 times as long.
    const char* label;
    const char* ours;
    const char* baseline;
    const char* baselineLabel;
    double goal;
};
const Pair kPairs[] = {
    {"read, plain 8-bit RGB", "read_plain8/pxr", "read_plain8/baseline", "read() + memcpy", 0.8},
    {"read, plain 12-bit RGB", "read_plain12/pxr", "read_plain12/baseline", "read() + memcpy", 0.5},
    {"read, packet-encoded 8-bit RGB", "read_encoded/pxr", "read_encoded/baseline", "memcpy of decoded size", 0.6},
    {"read, packet-encoded 12-bit RGB", "read_encoded12/pxr", "read_encoded12/baseline", "memcpy of decoded size", 0.4},
    {"save through PluginMain", "save/pxr", "save/baseline", "write()", 0.8},
    {"pxr convert PXR -> PAM", "convert_pxr_pam/pxr", "convert_pxr_pam/baseline", "cat", 0.9},
    {"pxr convert PAM -> PXR", "convert_pam_pxr/pxr", "convert_pam_pxr/baseline", "cat", 0.9},
    {"pxr convert PXR -> PAM, twice the side", "convert_pxr_pam_large/pxr", "convert_pxr_pam_large/baseline", "cat", 0.9},
    {"pxr convert PAM -> PXR, twice the side", "convert_pam_pxr_large/pxr", "convert_pam_pxr_large/baseline", "cat", 0.9},
    {"pxr convert packet-encoded, 64×64 tiles -> PAM", "convert_encoded_pam/pxr", "convert_encoded_pam/baseline", "cat of the PAM", 0.6},
    {"pxr convert packet-encoded, 512×512 tiles -> PAM", "convert_encoded512_pam/pxr", "convert_encoded512_pam/lean", "lean converter", 1 / 1.15},
    {"pxr convert packet-encoded, 512×512 tiles -> PAM", "convert_encoded512_pam/pxr", "convert_encoded512_pam/baseline", "cat of the PAM", 0.6},
    // Deep conversions, per byte as the 8-bit ones above: twice the bytes.
    {"pxr convert 12-bit PXR -> 16-bit PAM", "convert_pxr12_pam16/pxr", "convert_pxr12_pam16/baseline", "cat", 0.9},
    {"pxr convert 16-bit PAM -> 12-bit PXR", "convert_pam16_pxr12/pxr", "convert_pam16_pxr12/baseline", "cat", 0.9},
    {"Python pxr.read, 8-bit RGB", "read_plain8/python", "read_plain8/pxr", "the C++ host's read", 0.8},
    {"Python pxr.read, 8-bit RGB", "python_read8/pxr", "python_read8/numpy", "numpy.fromfile", 1 / 1.1},
    {"Python pxr.read, 12-bit RGB", "python_read12/pxr", "python_read12/numpy", "numpy.fromfile", 1 / 1.1},
    {"Python pxr.read, 12-bit RGB as float32", "python_read_floats/pxr", "python_read_floats/numpy",
     "numpy.fromfile, astype, *=", 1 / 1.1},
    {"Python pxr.write, 8-bit RGB", "python_write8/pxr", "python_write8/numpy", "ndarray.tofile", 1 / 1.2},
    {"Python pxr.write, 12-bit RGB", "python_write12/pxr", "python_write12/numpy", "ndarray.tofile", 1 / 1.2},
    {"Qt read, plain 8-bit RGB (RGB888)", "qt_read8/pxr", "qt_read8/ppm", "Qt's PPM reader", 1 / 1.2},
    {"Qt read, plain 12-bit RGB (RGBX64)", "qt_read12/pxr", "qt_read8/pxr", "the 8-bit Qt read", 1 / 1.3},
    // pxr's whole run (the 12-bit file read, mapped to linear light, written)
    // against the library writing the picture it is given, on every core.
    {"pxr convert 12-bit PXR -> OpenEXR", "exr_write/pxr", "exr_write/library", "read(), OpenEXR's writer", 1 / 1.15},
    {"pxr convert OpenEXR -> 12-bit PXR", "exr_read/pxr", "exr_read/library", "OpenEXR's reader, write()", 1 / 1.15},
};

// Keeps the median of every benchmark as it is reported.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    struct Median {
        double seconds = 0;       // per iteration
        double bytesPerSecond = 0;
    };
    // Keyed by the name given at registration. Summary and PngSummary look their rows up here, and
    // a benchmark that was filtered out or failed simply has no entry.
    std::map<std::string, Median> medians;

    void ReportRuns(const std::vector<Run>& reports) override {
        for (const Run& r : reports) {
            // Single repetitions, means and deviations are passed over. The library computes a
            // median only from two or more repetitions, so running with one leaves the map empty
            // and the tables without rows.
            if (r.error_occurred || r.run_type != Run::RT_Aggregate || r.aggregate_name != "median") continue;
            Median m;
            // The adjusted time is in the benchmark's own unit. For milliseconds the multiplier is
            // 1000, so 250 ms becomes 0.25 s, and benchmarks with different units can be divided
            // by each other.
            m.seconds = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            // SetBytesProcessed creates this counter. Without it the rate stays 0, while the
            // ratios still work because they are taken from the seconds.
            const auto bytes = r.counters.find("bytes_per_second");
            if (bytes != r.counters.end()) m.bytesPerSecond = bytes->second.value;
            // function_name is the bare registered name. The full name also carries endings such
            // as /real_time or /iterations:1, which would not match the names in the tables.
            medians[r.run_name.function_name] = m;
        }
        // Passes everything on, so the usual console output still appears while the medians are
        // being collected.
        ConsoleReporter::ReportRuns(reports);
    }
};

// Here a MB is 1,000,000 bytes, while picture and memory sizes in the summary are given in MiB of
// 1,048,576 bytes.
std::string Rate(double bytesPerSecond) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f MB/s", bytesPerSecond / 1e6);
    return text;
}

// The 12-bit pictures' 16-bit PNG on one core, the default effort against
// the level it is measured by. Goals: the noisy one within 1.3× level 1's
// time and no larger than its file; the smooth one no larger than 1.01×
// level 6's file.
std::string DeepPngSummary(const CollectingReporter& reporter, bool markdown, bool* allMet) {
    const PngRun& png = run->png;
    if (png.noisyDefault == 0) return {};
    std::ostringstream out;
    char line[512];
    out << (markdown ? "\n| 16-bit PNG of a 12-bit picture, -j 1 | default | baseline | time ratio | size ratio | goal | met? |\n"
                       "|---|---|---|---|---|---|---|\n"
                     : "\n16-bit PNG of a 12-bit picture, -j 1   default   baseline   time  size  goal\n");
    struct Row {
        const char* what;
        const char* ours;
        const char* baseline;
        const char* baselineName;
        int64_t oursSize, baselineSize;
        double timeGoal, sizeGoal;  // 0: none
    };
    const Row rows[] = {
        {"photo-like, noise in the low bits", "png16/noisy_default", "png16/noisy_level1", "--level 1", png.noisyDefault,
         png.noisyLevel1, 1.3, 1.0},
        {"smooth render", "png16/smooth_default", "png16/smooth_level6", "--level 6", png.smoothDefault,
         png.smoothLevel6, 0, 1.01},
    };
    for (const Row& r : rows) {
        const auto ours = reporter.medians.find(r.ours);
        const auto base = reporter.medians.find(r.baseline);
        if (ours == reporter.medians.end() || base == reporter.medians.end()) continue;
        const double timeRatio = ours->second.seconds / base->second.seconds;
        const double sizeRatio = static_cast<double>(r.oursSize) / static_cast<double>(r.baselineSize);
        const bool ok = (r.timeGoal == 0 || timeRatio <= r.timeGoal) && sizeRatio <= r.sizeGoal;
        *allMet = *allMet && ok;
        char goal[64];
        if (r.timeGoal > 0)
            std::snprintf(goal, sizeof goal, "time ≤ %.1f×, size ≤ %.2f×", r.timeGoal, r.sizeGoal);
        else
            std::snprintf(goal, sizeof goal, "size ≤ %.2f×", r.sizeGoal);
        const double shownTime = std::ceil(timeRatio * 100.0) / 100.0;
        const double shownSize = std::ceil(sizeRatio * 1000.0) / 1000.0;
        std::snprintf(line, sizeof line,
                      markdown ? "| %s | %.2f s, %.2f MB | %.2f s, %.2f MB (%s) | %.2f× | %.3f× | %s | %s |\n"
                               : "  %-34s %5.2f s %6.2f MB  %5.2f s %6.2f MB (%s)  %5.2fx %6.3fx  %s %s\n",
                      r.what, ours->second.seconds, static_cast<double>(r.oursSize) / 1e6, base->second.seconds,
                      static_cast<double>(r.baselineSize) / 1e6, r.baselineName, shownTime, shownSize, goal,
                      ok ? "yes" : (markdown ? "no" : "NO"));
        out << line;
    }
    if (markdown) out << "\n";
    std::snprintf(line, sizeof line,
                  "%sthe pictures: %d×%d RGB, 12-bit plain Pixar files to 16-bit PNG by pxr on one core: the "
                  "photo-like picture with noise in its three low bits, and the rendered scene with none\n",
                  markdown ? "- " : "", png.deepSide, png.deepSide);
    out << line;
    return out.str();
}

// One PNG file: each way's time and size, against Pillow's default. Goal:
// on one core, no larger than Pillow's file in at most half its time.
std::string PngSummary(const CollectingReporter& reporter, bool markdown, bool* allMet) {
    const PngRun& png = run->png;
    const auto pillow = reporter.medians.find("png/pillow");
    if (png.defaultSize == 0) return {};
    std::ostringstream out;
    char line[512];
    out << (markdown ? "\n| one PNG file, photo-like picture | time | size | time / Pillow's | size / Pillow's | goal | met? |\n"
                       "|---|---|---|---|---|---|---|\n"
                     : "\none PNG file, photo-like picture        time        size  time/Pillow  size/Pillow  goal\n");
    struct Row {
        const char* name;
        std::string label;
        int64_t size;
        int threads;  // for the goals: 0 none
    };
    const int all = png.cores;
    const Row rows[] = {
        {"png/pxr_j1", "pxr, default, -j 1", png.defaultSize, 1},
        {"png/pxr_j2", "pxr, default, -j 2", png.defaultSize, 0},
        {"png/pxr_j4", "pxr, default, -j 4", png.defaultSize, 0},
        {"png/pxr_jN", "pxr, default, -j " + std::to_string(all) + " (all)", png.defaultSize, 0},
        {"png/pxr_level1_jN", "pxr --level 1, -j " + std::to_string(all), png.level1Size, 0},
        {"png/pillow", "Pillow's default save", png.pillowSize, 0},
    };
    for (const Row& r : rows) {
        const auto m = reporter.medians.find(r.name);
        if (m == reporter.medians.end()) continue;
        const bool against = pillow != reporter.medians.end() && png.pillowSize > 0;
        const double timeRatio = against ? m->second.seconds / pillow->second.seconds : 0;
        const double sizeRatio = against ? static_cast<double>(r.size) / static_cast<double>(png.pillowSize) : 0;
        std::string goal = "", met = "";
        if (against && r.threads > 0) {
            // On one core: a size no larger than Pillow's, at most half its time.
            const bool ok = sizeRatio <= 1.0 && timeRatio <= 0.5;
            *allMet = *allMet && ok;
            goal = "time ≤ 0.5×, size ≤ 1×";
            met = ok ? "yes" : (markdown ? "no" : "NO");
        }
        // Ratios shown rounded up, so that one just over its goal never reads as the goal.
        const double shownTime = std::ceil(timeRatio * 100.0) / 100.0;
        const double shownSize = std::ceil(sizeRatio * 1000.0) / 1000.0;
        if (markdown) {
            std::snprintf(line, sizeof line, "| %s | %.2f s | %.2f MB | %.2f× | %.3f× | %s | %s |\n", r.label.c_str(),
                          m->second.seconds, static_cast<double>(r.size) / 1e6, shownTime, shownSize, goal.c_str(),
                          met.c_str());
        } else {
            std::snprintf(line, sizeof line, "  %-36s %6.2f s %8.2f MB %8.2fx %10.3fx   %s %s\n", r.label.c_str(),
                          m->second.seconds, static_cast<double>(r.size) / 1e6, shownTime, shownSize, goal.c_str(),
                          met.c_str());
        }
        out << line;
    }
    if (markdown) out << "\n";
    std::snprintf(line, sizeof line,
                  "%sthe picture: %d×%d RGB, smooth shading and texture under noise of about ±3 levels (no pixel "
                  "repeats its neighbour), from a PPM file both read; every pxr file the same bytes for any -j; "
                  "pxr may use %d cores\n",
                  markdown ? "- " : "", run->fixtures.photo.width, run->fixtures.photo.height, all);
    out << line;
    const Faults& pf = run->encodedFaults;
    std::snprintf(line, sizeof line,
                  "%spage faults of one conversion of the file in 512×512 tiles to PAM: pxr %lld, the lean converter "
                  "%lld, cat of the PAM %lld\n",
                  markdown ? "- " : "", static_cast<long long>(pf.pxr), static_cast<long long>(pf.lean),
                  static_cast<long long>(pf.cat));
    out << line;
    return out.str();
}

std::string Summary(const CollectingReporter& reporter, const Settings& settings, bool markdown, bool* allMet) {
    std::ostringstream out;
    const Fixtures& f = run->fixtures;
    const double pictureMiB = static_cast<double>(f.scene.pixels.size()) / (1024.0 * 1024.0);
    *allMet = true;
    char line[512];
    if (markdown) {
        out << "| benchmark | ours | baseline | ratio | goal | met? |\n|---|---|---|---|---|---|\n";
    } else {
        std::snprintf(line, sizeof line, "%-48s %12s %12s %-24s %7s %6s %5s\n", "benchmark", "ours", "baseline", "(baseline is)", "ratio",
                      "goal", "met?");
        out << line;
    }
    for (const Pair& p : kPairs) {
        const auto ours = reporter.medians.find(p.ours);
        const auto base = reporter.medians.find(p.baseline);
        if (ours == reporter.medians.end() || base == reporter.medians.end()) continue;
        const double ratio = base->second.seconds / ours->second.seconds;
        const bool met = ratio >= p.goal;
        // Shown rounded down, so that a ratio just short of its goal never
        // reads as the goal itself.
        const double shown = std::floor(ratio * 100.0) / 100.0;
        *allMet = *allMet && met;
        if (markdown) {
            std::snprintf(line, sizeof line, "| %s | %s | %s (%s) | %.2f× | ≥ %.3g× | %s |\n", p.label, Rate(ours->second.bytesPerSecond).c_str(),
                          Rate(base->second.bytesPerSecond).c_str(), p.baselineLabel, shown, p.goal, met ? "yes" : "no");
        } else {
            std::snprintf(line, sizeof line, "%-48s %12s %12s %-24s %6.2fx %5.3gx %5s\n", p.label, Rate(ours->second.bytesPerSecond).c_str(),
                          Rate(base->second.bytesPerSecond).c_str(), p.baselineLabel, shown, p.goal, met ? "yes" : "NO");
        }
        out << line;
    }
    for (const char* format : {"png", "pam"}) {
        const auto one = reporter.medians.find(std::string("batch_") + format + "/j1");
        const auto many = reporter.medians.find(std::string("batch_") + format + "/jN");
        if (one == reporter.medians.end() || many == reporter.medians.end()) continue;
        const BatchRun& b = run->batch;
        const double speedUp = one->second.seconds / many->second.seconds;
        const double goal = 0.7 * b.workers;
        const bool met = speedUp >= goal;
        const double shown = std::floor(speedUp * 100.0) / 100.0;
        *allMet = *allMet && met;
        char label[160];
        std::snprintf(label, sizeof label, "pxr convert --to %s, %zu files of %d² RGB, -j %d", format, b.inputs.size(),
                      kBatchSide, b.workers);
        if (markdown) {
            std::snprintf(line, sizeof line, "| %s | %s | %s (-j 1) | %.2f× | ≥ %.1f× | %s |\n", label,
                          Rate(many->second.bytesPerSecond).c_str(), Rate(one->second.bytesPerSecond).c_str(), shown, goal,
                          met ? "yes" : "no");
        } else {
            std::snprintf(line, sizeof line, "%-26s %12s %12s %-24s %6.2fx %5.1fx %5s\n", label, Rate(many->second.bytesPerSecond).c_str(),
                          Rate(one->second.bytesPerSecond).c_str(), "-j 1", shown, goal, met ? "yes" : "NO");
        }
        out << line;
    }
    out << PngSummary(reporter, markdown, allMet);
    out << DeepPngSummary(reporter, markdown, allMet);
    const auto seconds = [&](const char* name) {
        const auto m = reporter.medians.find(name);
        return m == reporter.medians.end() ? 0.0 : m->second.seconds;
    };
    out << StartUpSummary(seconds("startup/pxr"), seconds("startup/pngtopam"), seconds("startup/cat"), markdown, allMet);
    const unsigned cores = std::thread::hardware_concurrency();
    if (markdown) out << "\n";
    std::snprintf(line, sizeof line, "%s%d×%d RGB picture, %.0f MiB (the conversions at twice the side: %d×%d, %.0f MiB); cores: %u\n",
                  markdown ? "- " : "", settings.side, settings.side, pictureMiB, 2 * settings.side, 2 * settings.side, 4 * pictureMiB, cores);
    out << line;
    if (!run->batch.inputs.empty()) {
        std::snprintf(line, sizeof line,
                      "%sthe batch: %zu copies of one %d² RGB Pixar file (%.1f MiB each), written to PNG (at the default) or PAM "
                      "into one directory; one-minute load average of the machine %.1f before the benchmarks and %.1f "
                      "after (it is shared: other work takes cores too)\n",
                      markdown ? "- " : "", run->batch.inputs.size(), kBatchSide,
                      static_cast<double>(run->batch.bytes) / static_cast<double>(run->batch.inputs.size()) / (1024.0 * 1024.0),
                      run->batch.loadBefore, run->batch.loadAfter);
        out << line;
    }
    const auto mib = [](int64_t kib) { return static_cast<double>(kib) / 1024.0; };
    if (markdown) out << "\n| peak resident size of pxr convert, pxr check and thumbnails | peak | goal | met? |\n|---|---|---|---|\n";
    else out << "\npeak resident size of pxr convert, pxr check and thumbnails:\n";
    for (const Peak& p : run->peaks) {
        const bool met = p.peakKiB <= p.allowedKiB;
        *allMet = *allMet && met;
        std::snprintf(line, sizeof line, markdown ? "| %s | %.1f MiB | ≤ %.1f MiB | %s |\n" : "  %-46s %7.1f MiB  goal <= %5.1f MiB  %s\n",
                      p.what.c_str(), mib(p.peakKiB), mib(p.allowedKiB), met ? "yes" : (markdown ? "no" : "NO"));
        out << line;
    }
    if (markdown) out << "\n";
    std::snprintf(line, sizeof line,
                  "%sgoal: %.0f MiB, plus one tile row where tiles are narrower than the picture (the rows of a tile as wide as "
                  "the picture pass straight through); holding the %.0f MiB picture would miss it; cat: %.1f MiB\n",
                  markdown ? "- " : "", mib(kProgramAllowanceKiB), pictureMiB, mib(run->catPeakRssKiB));
    out << line;
    if (run->huge.ran) {
        const double gib = static_cast<double>(run->huge.bytes) / (1 << 30);
        std::snprintf(line, sizeof line,
                      "%s%d×%d RGBA round trip (%.1f GiB each way, both outputs checked row by row): PAM → PXR %.1f s (%.0f MB/s), "
                      "PXR → PAM %.1f s (%.0f MB/s)\n",
                      markdown ? "- " : "", kHugeSide, kHugeSide, gib, run->huge.toPixarSeconds,
                      static_cast<double>(run->huge.bytes) / run->huge.toPixarSeconds / 1e6, run->huge.toPamSeconds,
                      static_cast<double>(run->huge.bytes) / run->huge.toPamSeconds / 1e6);
        out << line;
    }
    const auto atOnce = reporter.medians.find("python_threads/at_once");
    const auto oneByOne = reporter.medians.find("python_threads/one_after_another");
    if (atOnce != reporter.medians.end() && oneByOne != reporter.medians.end()) {
        std::snprintf(line, sizeof line, "%s%d Python threads calling pxr.read at once: %.2f× the speed of one thread reading as often\n",
                      markdown ? "- " : "", run->pythonThreads, oneByOne->second.seconds / atOnce->second.seconds);
        out << line;
    }
    const auto flat = reporter.medians.find("read_encoded_flat/pxr");
    const auto encodedBase = reporter.medians.find("read_encoded/baseline");
    if (flat != reporter.medians.end() && encodedBase != reporter.medians.end()) {
        std::snprintf(line, sizeof line,
                      "%sa flat picture packet-encoded in the same tiles (a few runs a row, next to nothing to decode) reads at %s, "
                      "%.2f× the memcpy baseline: what the tile walk and the host cost besides decoding\n",
                      markdown ? "- " : "", Rate(flat->second.bytesPerSecond).c_str(), encodedBase->second.seconds / flat->second.seconds);
        out << line;
    }
    std::snprintf(line, sizeof line,
                  "%sthe packet-encoded 8-bit read reads the file %lld times (tile offsets and window fills) and moves in it %lld times\n",
                  markdown ? "- " : "", static_cast<long long>(run->encodedCalls.Calls(FaultPoint::Read)),
                  static_cast<long long>(run->encodedCalls.Calls(FaultPoint::SetPosition)));
    out << line;
    std::snprintf(line, sizeof line,
                  "%spacket-encoded file: %.1f MiB in %d×%d tiles, %.0f%% of pixels repeat their left neighbour; packets: "
                  "%lld literal, %lld run, %lld literal shared-last, %lld run shared-last\n",
                  markdown ? "- " : "", static_cast<double>(f.encodedSize) / (1024.0 * 1024.0), f.encodedTileSide, f.encodedTileSide,
                  100.0 * f.repeatedShare, static_cast<long long>(f.packets[1]), static_cast<long long>(f.packets[2]),
                  static_cast<long long>(f.packets[3]), static_cast<long long>(f.packets[4]));
    out << line;
    std::snprintf(line, sizeof line,
                  "%spacket-encoded 12-bit file: %.1f MiB, the same tiles and runs (each sample's low bits repeat its top ones); "
                  "in 64×64 tiles, 8-bit: %.1f MiB\n",
                  markdown ? "- " : "", static_cast<double>(f.encoded12Size) / (1024.0 * 1024.0),
                  static_cast<double>(f.encodedSmallTilesSize) / (1024.0 * 1024.0));
    out << line;
    return out.str();
}

int Main(int argc, char** argv) {
    if (const int served = ServeMeasuredChild(argc, argv); served >= 0) return served;
#ifdef PXR_BENCH_DESKTOP
    if (const int served = ServeQtScaledRead(argc, argv); served >= 0) return served;
#endif
    Settings settings;
    settings.work = ProgramDirectory() + "/../bench-data";
    // Our own flags first; the rest go to the benchmark library, after
    // defaults that keep a whole run to a minute or two.
    std::vector<char*> args{argv[0]};
    std::vector<std::string> defaults{"--benchmark_repetitions=7", "--benchmark_min_time=0.3",
                                      "--benchmark_enable_random_interleaving=true", "--benchmark_report_aggregates_only=true"};
    for (std::string& d : defaults) args.push_back(d.data());
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--side" && i + 1 < argc) {
            settings.side = std::atoi(argv[++i]);
        } else if (a == "--work" && i + 1 < argc) {
            settings.work = argv[++i];
        } else if (a == "--results" && i + 1 < argc) {
            settings.results = argv[++i];
        } else if (a == "--label" && i + 1 < argc) {
            settings.label = argv[++i];
        } else if (a == "--huge") {
            settings.huge = true;
        } else if (a == "--batch-files" && i + 1 < argc) {
            settings.batchFiles = std::atoi(argv[++i]);
        } else {
            args.push_back(argv[i]);
        }
    }
    int benchArgc = static_cast<int>(args.size());
    benchmark::Initialize(&benchArgc, args.data());
    if (benchmark::ReportUnrecognizedArguments(benchArgc, args.data())) return 2;
    if (settings.side < 64 || settings.side > 32767) {
        std::fprintf(stderr, "pxr_bench: --side must be 64 to 32767\n");
        return 2;
    }

    Context state;
    run = &state;
    state.work = settings.work;
    state.pxr = ProgramDirectory() + "/pxr";
    state.cat = FindOnPath("cat");
    state.lean = ProgramDirectory() + "/pxr_lean_convert";
    std::string why;
    // $PXR_PLUGIN, else the build's, beside the benchmarks.
    if (auto failure = client::LoadPlugin({}, {}, &state.plugin)) {
        std::fprintf(stderr, "pxr_bench: %s\n", FailureText(*failure).c_str());
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    if (!BuildFixtures(settings.work, settings.side, &state.fixtures, &why)) {
        std::fprintf(stderr, "pxr_bench: %s\n", why.c_str());
        return 1;
    }
    if (!CheckProduct()) return 1;
#ifdef PXR_BENCH_PYTHON
    state.python = PythonReader::Start(ProgramDirectory() + "/../python", &why);
    if (state.python == nullptr || !state.python->Check(state.fixtures.plain8, state.fixtures.scene, &why)) {
        std::fprintf(stderr, "pxr_bench: %s\n", why.c_str());
        return 1;
    }
    if (!state.python->Prepare(state.fixtures.plain8, state.fixtures.plain12, settings.work, &why)) {
        std::fprintf(stderr, "pxr_bench: %s\n", why.c_str());
        return 1;
    }
    state.pythonThreads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
#endif
    if (settings.huge && !RunHugeRoundTrip(settings.work)) return 1;
    if (settings.batchFiles > 0 && !PrepareBatch(settings.batchFiles)) return 1;
    if (!PreparePng()) return 1;
    state.startupReady = PrepareStartUp(state.pxr, state.cat, state.work, &state.startup, &why);
    if (!state.startupReady) std::fprintf(stderr, "pxr_bench: %s\n", why.c_str());
#ifdef PXR_BENCH_DESKTOP
    std::vector<DesktopPeak> desktopPeaks;
    if (!PrepareDesktop(state.fixtures, settings.work, &desktopPeaks, &why)) {
        std::fprintf(stderr, "pxr_bench: %s\n", why.c_str());
        return 1;
    }
    for (const DesktopPeak& peak : desktopPeaks) state.peaks.push_back({peak.what, peak.peakKiB, kThumbnailAllowanceKiB});
#endif
    std::vector<BoundPeak> bounds;
    if (!MeasureBounds(state.pxr, settings.work, &bounds, &why)) {
        std::fprintf(stderr, "pxr_bench: %s\n", why.c_str());
        return 1;
    }
    for (const BoundPeak& peak : bounds) state.peaks.push_back({peak.what, peak.peakKiB, peak.allowedKiB});
    if (!PrepareExr(state.pxr, settings.work, state.fixtures.plain12, UsableCores(), &state.exr, &why)) {
        std::fprintf(stderr, "pxr_bench: %s\n", why.c_str());
        return 1;
    }
    {
        const std::string side = std::to_string(state.fixtures.scene.width) + "²";
        constexpr int64_t kExrAllowanceKiB = 64 * 1024;
        state.peaks.push_back({"PXR → OpenEXR, " + side + " RGB, 12-bit", state.exr.writePeakKiB, kExrAllowanceKiB});
        state.peaks.push_back({"OpenEXR → PXR, " + side + " RGB, 12-bit", state.exr.readPeakKiB, kExrAllowanceKiB});
    }
    std::fprintf(stderr, "pxr_bench: fixtures made and checked in %.1f s\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

    const Fixtures& f = state.fixtures;
    const int64_t decoded = static_cast<int64_t>(f.scene.pixels.size());
    auto add = [](const char* name, auto&& fn) { benchmark::RegisterBenchmark(name, fn)->UseRealTime()->Unit(benchmark::kMillisecond); };
    add("read_plain8/pxr", [&](benchmark::State& s) { ProductRead(s, f.plain8, f.plain8Size); });
    add("read_plain8/baseline", [&](benchmark::State& s) { BaselineReadFile(s, f.plain8, f.plain8Size); });
    add("read_plain12/pxr", [&](benchmark::State& s) { ProductRead(s, f.plain12, f.plain12Size); });
    add("read_plain12/baseline", [&](benchmark::State& s) { BaselineReadFile(s, f.plain12, f.plain12Size); });
    add("read_encoded/pxr", [&](benchmark::State& s) { ProductRead(s, f.encoded, decoded); });
    add("read_encoded/baseline", [&](benchmark::State& s) { BaselineMemcpy(s, decoded); });
    add("read_encoded12/pxr", [&](benchmark::State& s) { ProductRead(s, f.encoded12, decoded); });
    add("read_encoded12/baseline", [&](benchmark::State& s) { BaselineMemcpy(s, decoded); });
    add("read_encoded_flat/pxr", [&](benchmark::State& s) { ProductRead(s, f.encodedFlat, decoded); });
    add("save/pxr", [](benchmark::State& s) { ProductSave(s); });
    add("save/baseline", [](benchmark::State& s) { BaselineWrite(s); });
    add("convert_pxr_pam/pxr", [&](benchmark::State& s) { ProductConvert(s, f.plain8, "converted.pam", f.plain8Size); });
    add("convert_pxr_pam/baseline", [&](benchmark::State& s) { BaselineCat(s, f.plain8, f.plain8Size); });
    add("convert_pam_pxr/pxr", [&](benchmark::State& s) { ProductConvert(s, f.pam, "converted.pxr", f.pamSize); });
    add("convert_pam_pxr/baseline", [&](benchmark::State& s) { BaselineCat(s, f.pam, f.pamSize); });
    add("convert_pxr_pam_large/pxr", [&](benchmark::State& s) { ProductConvert(s, state.largePxr, "converted.pam", state.largePxrSize); });
    add("convert_pxr_pam_large/baseline", [&](benchmark::State& s) { BaselineCat(s, state.largePxr, state.largePxrSize); });
    add("convert_pam_pxr_large/pxr", [&](benchmark::State& s) { ProductConvert(s, f.largePam, "converted.pxr", f.largePamSize); });
    add("convert_pam_pxr_large/baseline", [&](benchmark::State& s) { BaselineCat(s, f.largePam, f.largePamSize); });
    // The PAM file written is the scene's: both sides by its size.
    add("convert_encoded_pam/pxr", [&](benchmark::State& s) { ProductConvert(s, f.encodedSmallTiles, "converted.pam", f.pamSize); });
    add("convert_encoded_pam/baseline", [&](benchmark::State& s) { BaselineCat(s, f.pam, f.pamSize); });
    add("convert_pxr12_pam16/pxr", [&](benchmark::State& s) { ProductConvert(s, f.plain12, "converted16.pam", f.plain12Size); });
    add("convert_pxr12_pam16/baseline", [&](benchmark::State& s) { BaselineCat(s, f.plain12, f.plain12Size); });
    add("convert_pam16_pxr12/pxr", [&](benchmark::State& s) { ProductConvert(s, state.pam16, "converted12.pxr", state.pam16Size); });
    add("convert_pam16_pxr12/baseline", [&](benchmark::State& s) { BaselineCat(s, state.pam16, state.pam16Size); });
    add("exr_write/pxr", [&](benchmark::State& s) { ProductConvert(s, f.plain12, "converted.exr", state.exr.bytes); });
    add("exr_write/library", [&](benchmark::State& s) { LibraryWriteExr(s, state.exr); });
    add("exr_read/pxr", [&](benchmark::State& s) { ProductConvert(s, state.exr.exr, "converted-exr.pxr", state.exr.bytes); });
    add("exr_read/library", [&](benchmark::State& s) { LibraryReadExr(s, state.exr); });
    add("convert_encoded512_pam/pxr", [&](benchmark::State& s) { ProductConvert(s, f.encoded, "converted.pam", f.pamSize); });
    add("convert_encoded512_pam/lean", [&](benchmark::State& s) { LeanConvert(s, f.encoded, f.pamSize); });
    add("convert_encoded512_pam/baseline", [&](benchmark::State& s) { BaselineCat(s, f.pam, f.pamSize); });
    {
        // A second or more an iteration: three repetitions show the spread.
        const int64_t photoBytes = static_cast<int64_t>(f.photo.pixels.size());
        const auto png = [](const char* name, std::vector<std::string> argv, int64_t bytes) {
            benchmark::RegisterBenchmark(name, [argv, bytes](benchmark::State& s) { PngConvert(s, argv, bytes); })
                ->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3)->Iterations(1);
        };
        const int all = state.png.cores;
        png("png/pxr_j1", PxrPngArgs(1, -1), photoBytes);
        png("png/pxr_j2", PxrPngArgs(2, -1), photoBytes);
        png("png/pxr_j4", PxrPngArgs(4, -1), photoBytes);
        png("png/pxr_jN", PxrPngArgs(all, -1), photoBytes);
        png("png/pxr_level1_jN", PxrPngArgs(all, 1), photoBytes);
        if (!state.png.pillowPython.empty())
            png("png/pillow", {state.png.pillowPython, "-c", kPillowSave, f.photoPpm, state.work + "/photo-pillow.png"},
                photoBytes);
        // The 12-bit pictures to 16-bit PNG on one core: the default effort
        // against level 1 (the noisy one) and level 6 (the smooth one).
        const PngRun& p = state.png;
        const int64_t deepBytes = int64_t{p.deepSide} * p.deepSide * 6;
        const std::string deepOut = state.work + "/deep.png";
        png("png16/noisy_default", PxrPngArgs(1, -1, p.noisy12, deepOut), deepBytes);
        png("png16/noisy_level1", PxrPngArgs(1, 1, p.noisy12, deepOut), deepBytes);
        png("png16/smooth_default", PxrPngArgs(1, -1, p.smooth12, deepOut), deepBytes);
        png("png16/smooth_level6", PxrPngArgs(1, 6, p.smooth12, deepOut), deepBytes);
    }
    if (settings.batchFiles > 0) {
        // Seconds an iteration: three repetitions are enough to see the
        // spread.
        const int workers = state.batch.workers;
        for (const char* format : {"png", "pam"}) {
            for (const bool many : {false, true}) {
                const std::string name = std::string("batch_") + format + (many ? "/jN" : "/j1");
                benchmark::RegisterBenchmark(name.c_str(), [format, many, workers](benchmark::State& s) {
                    BatchConvert(s, format, many ? workers : 1);
                })->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3)->Iterations(1);
            }
        }
    }
    if (state.startupReady) RegisterStartUp(state.startup);
#ifdef PXR_BENCH_PYTHON
    add("read_plain8/python", [&](benchmark::State& s) { ProductPythonRead(s, f.plain8, f.plain8Size); });
    add("python_threads/at_once", [](benchmark::State& s) { PythonThreads(s, true); });
    add("python_threads/one_after_another", [](benchmark::State& s) { PythonThreads(s, false); });
    {
        PythonReader& py = *state.python;
        const int64_t bytes8 = decoded, bytes12 = 2 * decoded;
        const auto python = [&](const char* name, int64_t bytes, std::function<void()> call) {
            add(name, [bytes, call](benchmark::State& s) { PythonCall(s, bytes, call); });
        };
        python("python_read8/pxr", bytes8, [&py, &f] { py.Read(f.plain8); });
        python("python_read8/numpy", bytes8, [&py] { py.FromFile(false); });
        python("python_read12/pxr", bytes12, [&py, &f] { py.Read(f.plain12); });
        python("python_read12/numpy", bytes12, [&py] { py.FromFile(true); });
        python("python_read_floats/pxr", bytes12, [&py] { py.ReadFloats(); });
        python("python_read_floats/numpy", bytes12, [&py] { py.FromFileAsFloats(); });
        python("python_write8/pxr", bytes8, [&py] { py.Write(false); });
        python("python_write8/numpy", bytes8, [&py] { py.ToFile(false); });
        python("python_write12/pxr", bytes12, [&py] { py.Write(true); });
        python("python_write12/numpy", bytes12, [&py] { py.ToFile(true); });
    }
#endif

    CollectingReporter reporter;
    state.batch.loadBefore = LoadAverage();
    benchmark::RunSpecifiedBenchmarks(&reporter);
    state.batch.loadAfter = LoadAverage();
    benchmark::Shutdown();

    bool allMet = true;
    std::printf("\n%s", Summary(reporter, settings, false, &allMet).c_str());
    if (!settings.results.empty()) {
        // One section of RESULTS.md; scripts/bench puts the sections together.
        std::ofstream results(settings.results);
        results << "## " << (settings.label.empty() ? settings.work : settings.label) << "\n\n"
                << Summary(reporter, settings, true, &allMet);
        if (!results) {
            std::fprintf(stderr, "pxr_bench: cannot write %s\n", settings.results.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace
}  // namespace pxr::bench

int main(int argc, char** argv) { return pxr::bench::Main(argc, argv); }
