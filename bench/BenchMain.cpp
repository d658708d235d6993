// Measures each road through the product against the machine's limit for the
// same bytes, measured in the same run, and prints the ratios:
//
//   read of a plain 8-bit / 12-bit file   vs  one read() of the file plus one memcpy
//   read of a packet-encoded file         vs  memcpy of the decoded size
//   save through the plug-in              vs  one write() of the same bytes
//   pxr convert PXR -> PAM                vs  cat of the file to the output path
//   pxr.read into numpy (Python)          vs  the C++ host's read of the same file
//
// Every picture the product makes is compared with the expected one before
// anything is timed, so a fast but wrong path cannot show up as a result.
//
//   pxr_bench [--side N] [--work DIR] [--results FILE] [--label TEXT] [benchmark flags]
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
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FileAccess.h"
#include "Fixtures.h"
#ifdef PXR_BENCH_PYTHON
#include "PythonBench.h"
#endif
#include "Scene.h"
#include "Spawn.h"
#include "pxr/DocumentLocator.h"
#include "pxr/FaultInjector.h"
#include "pxr/host/Host.h"

namespace pxr::bench {
namespace {

struct Settings {
    int32_t side = 4096;
    std::string work;
    std::string results;
    std::string label;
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
    int64_t convertPeakRssKiB = 0;
    int64_t catPeakRssKiB = 0;
#ifdef PXR_BENCH_PYTHON
    std::unique_ptr<PythonReader> python;
#endif
    int pythonThreads = 0;  // Python threads reading at once
};
Context* run = nullptr;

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
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
    host::AdviseLargePages(bytes.get(), size);
    return bytes;
}

constexpr size_t kPage = 4096;

bool ReadAll(int fd, uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = read(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

host::Status ReadThroughHost(const std::string& path, host::Image* image, FaultInjector* counter = nullptr) {
    host::HostOptions options;
    options.faults = counter;  // counts the file library's calls, fails none
    host::Host h(run->plugin->entry(), options);
    return host::ReadPicture(h, host::Document{path, nullptr}, image);
}

// ---- the product's roads

void ProductRead(benchmark::State& state, const std::string& path, int64_t bytes) {
    for (auto _ : state) {
        host::Image image;
        const host::Status status = ReadThroughHost(path, &image);
        if (!status.ok()) {
            state.SkipWithError(status.message.c_str());
            break;
        }
        benchmark::DoNotOptimize(image.pixels.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void ProductSave(benchmark::State& state) {
    const std::string out = run->work + "/saved.pxr";
    for (auto _ : state) {
        host::Host h(run->plugin->entry());
        const host::Status status = host::SavePicture(h, run->fixtures.scene, host::Document{out, nullptr});
        if (!status.ok()) {
            state.SkipWithError(status.message.c_str());
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(run->savedFile.size()));
}

void ProductConvert(benchmark::State& state) {
    const std::string out = run->work + "/converted.pam";
    for (auto _ : state) {
        const ChildResult child = RunChild({run->pxr, "convert", run->fixtures.plain8, out, "--quiet"});
        if (child.exitStatus != 0) {
            state.SkipWithError("pxr convert failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * run->fixtures.plain8Size);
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
#endif

// ---- the baselines

void BaselineReadFile(benchmark::State& state, const std::string& path, int64_t bytes) {
    const size_t size = static_cast<size_t>(bytes);
    // Page-aligned, as cat's buffer is: the system copies a file's pages into
    // memory with the same alignment several times faster.
    std::vector<uint8_t> storage(size + kPage);
    uint8_t* buffer = storage.data() + (kPage - reinterpret_cast<uintptr_t>(storage.data()) % kPage) % kPage;
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const bool ok = fd >= 0 && ReadAll(fd, buffer, size);
        if (fd >= 0) close(fd);
        if (!ok) {
            state.SkipWithError("read failed");
            break;
        }
        auto picture = FreshBytes(size);
        std::memcpy(picture.get(), buffer, size);
        benchmark::DoNotOptimize(picture.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BaselineMemcpy(benchmark::State& state, int64_t bytes) {
    const size_t size = static_cast<size_t>(bytes);
    const std::vector<uint8_t>& source = run->fixtures.scene.pixels;
    for (auto _ : state) {
        auto picture = FreshBytes(size);
        std::memcpy(picture.get(), source.data(), size);
        benchmark::DoNotOptimize(picture.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

// Not a baseline but what bounds the packet-encoded read: as many bounded
// reads as it makes (a position query, then a read of a few bytes, through
// the file library), on the same file, with no decoding and no picture.
void LibraryCallsOnly(benchmark::State& state) {
    HostRecord record{};
    record.locator.path = run->fixtures.encoded.c_str();
    const int64_t reads = run->encodedCalls.Calls(FaultPoint::Read);
    uint8_t bytes[4];
    for (auto _ : state) {
        const FileRef file = FastOpen(&record.block, fileModeRead);
        int64_t size = 0;
        if (file == 0 || FastGetFileSize(file, &size) != noError) {
            state.SkipWithError("cannot open the packet-encoded file");
            break;
        }
        uint32_t sum = 0;
        for (int64_t i = 0; i < reads; ++i) {
            int64_t count = 1 + i % 3;
            if (FastGetPosition(file) + count > size) FastSetPosition(file, 0, 1024);
            FastRead(file, &count, bytes);
            sum += bytes[0];
        }
        benchmark::DoNotOptimize(sum);
        FastClose(file);
    }
}

void BaselineWrite(benchmark::State& state) {
    const std::string out = run->work + "/written.bin";
    const std::vector<uint8_t>& bytes = run->savedFile;
    for (auto _ : state) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool ok = fd >= 0 && WriteAll(fd, bytes.data(), bytes.size());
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

void BaselineCat(benchmark::State& state) {
    const std::string out = run->work + "/cat.out";
    for (auto _ : state) {
        const ChildResult child = RunChild({run->cat, run->fixtures.plain8}, out);
        if (child.exitStatus != 0) {
            state.SkipWithError("cat failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * run->fixtures.plain8Size);
}

// ---- checks made before timing

bool SamePicture(const host::Image& a, const host::Image& b) {
    return a.width == b.width && a.height == b.height && a.channels == b.channels && a.pixels == b.pixels;
}

bool Check(bool ok, const std::string& what) {
    if (!ok) std::fprintf(stderr, "pxr_bench: %s\n", what.c_str());
    return ok;
}

bool CheckRead(const std::string& path, const char* name, FaultInjector* counter = nullptr) {
    host::Image image;
    const host::Status status = ReadThroughHost(path, &image, counter);
    if (!Check(status.ok(), std::string(name) + ": read failed: " + status.message)) return false;
    return Check(SamePicture(image, run->fixtures.scene), std::string(name) + ": the picture read differs from the scene");
}

bool CheckProduct() {
    const Fixtures& f = run->fixtures;
    if (!CheckRead(f.plain8, "plain 8-bit") || !CheckRead(f.plain12, "plain 12-bit") || !CheckRead(f.encoded, "packet-encoded", &run->encodedCalls))
        return false;

    const std::string saved = run->work + "/saved.pxr";
    {
        host::Host h(run->plugin->entry());
        const host::Status status = host::SavePicture(h, f.scene, host::Document{saved, nullptr});
        if (!Check(status.ok(), "save failed: " + status.message)) return false;
    }
    if (!Check(ReadWholeFile(saved, &run->savedFile), "cannot read the saved file back")) return false;
    if (!CheckRead(saved, "saved file")) return false;
    const size_t dataBytes = f.scene.pixels.size();
    const size_t expectedSize = (1024 + dataBytes + 1023) / 1024 * 1024;
    if (!Check(run->savedFile.size() == expectedSize && std::equal(f.scene.pixels.begin(), f.scene.pixels.end(), run->savedFile.begin() + 1024),
               "the saved file does not hold the picture's bytes after its header"))
        return false;

    // The conversion, once, with its peak resident size; cat's for scale.
    const std::string pam = run->work + "/converted.pam";
    const ChildResult child = RunMeasuredChild({run->pxr, "convert", f.plain8, pam, "--quiet"});
    if (!Check(child.exitStatus == 0, "pxr convert failed")) return false;
    run->convertPeakRssKiB = child.peakRssKiB;
    const ChildResult cat = RunMeasuredChild({run->cat, f.plain8}, run->work + "/cat.out");
    if (!Check(cat.exitStatus == 0, "cat failed")) return false;
    run->catPeakRssKiB = cat.peakRssKiB;
    std::vector<uint8_t> pamBytes;
    if (!Check(ReadWholeFile(pam, &pamBytes), "cannot read the PAM file")) return false;
    char header[160];
    const int n = std::snprintf(header, sizeof header, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n",
                                f.scene.width, f.scene.height);
    const size_t headerBytes = static_cast<size_t>(n);
    return Check(pamBytes.size() == headerBytes + dataBytes && std::memcmp(pamBytes.data(), header, headerBytes) == 0 &&
                     std::equal(f.scene.pixels.begin(), f.scene.pixels.end(), pamBytes.begin() + static_cast<std::ptrdiff_t>(headerBytes)),
                 "pxr convert's PAM file is not the picture");
}

// ---- the summary

struct Pair {
    const char* label;
    const char* ours;
    const char* baseline;
    const char* baselineLabel;
    double goal;
};
const Pair kPairs[] = {
    {"read, plain 8-bit RGB", "read_plain8/pxr", "read_plain8/baseline", "read() + memcpy", 0.8},
    {"read, plain 12-bit RGB", "read_plain12/pxr", "read_plain12/baseline", "read() + memcpy", 0.5},
    {"read, packet-encoded", "read_encoded/pxr", "read_encoded/baseline", "memcpy of decoded size", 0.3},
    {"save through PluginMain", "save/pxr", "save/baseline", "write()", 0.8},
    {"pxr convert PXR -> PAM", "convert/pxr", "convert/baseline", "cat", 0.6},
    {"Python pxr.read, 8-bit RGB", "read_plain8/python", "read_plain8/pxr", "the C++ host's read", 0.8},
};

// Keeps the median of every benchmark as it is reported.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    struct Median {
        double seconds = 0;       // per iteration
        double bytesPerSecond = 0;
    };
    std::map<std::string, Median> medians;

    void ReportRuns(const std::vector<Run>& reports) override {
        for (const Run& r : reports) {
            if (r.error_occurred || r.run_type != Run::RT_Aggregate || r.aggregate_name != "median") continue;
            Median m;
            m.seconds = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            const auto bytes = r.counters.find("bytes_per_second");
            if (bytes != r.counters.end()) m.bytesPerSecond = bytes->second.value;
            medians[r.run_name.function_name] = m;
        }
        ConsoleReporter::ReportRuns(reports);
    }
};

std::string Rate(double bytesPerSecond) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f MB/s", bytesPerSecond / 1e6);
    return text;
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
        std::snprintf(line, sizeof line, "%-26s %12s %12s %-24s %7s %6s %5s\n", "benchmark", "ours", "baseline", "(baseline is)", "ratio",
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
            std::snprintf(line, sizeof line, "| %s | %s | %s (%s) | %.2f× | ≥ %.1f× | %s |\n", p.label, Rate(ours->second.bytesPerSecond).c_str(),
                          Rate(base->second.bytesPerSecond).c_str(), p.baselineLabel, shown, p.goal, met ? "yes" : "no");
        } else {
            std::snprintf(line, sizeof line, "%-26s %12s %12s %-24s %6.2fx %5.1fx %5s\n", p.label, Rate(ours->second.bytesPerSecond).c_str(),
                          Rate(base->second.bytesPerSecond).c_str(), p.baselineLabel, shown, p.goal, met ? "yes" : "NO");
        }
        out << line;
    }
    const unsigned cores = std::thread::hardware_concurrency();
    if (markdown) out << "\n";
    std::snprintf(line, sizeof line, "%s%d×%d RGB picture, %.0f MiB; cores: %u\n", markdown ? "- " : "", settings.side, settings.side, pictureMiB,
                  cores);
    out << line;
    if (run->convertPeakRssKiB > 0) {
        std::snprintf(line, sizeof line, "%speak resident size of pxr convert: %.1f MiB (%.2f× the picture; cat: %.1f MiB)\n",
                      markdown ? "- " : "", static_cast<double>(run->convertPeakRssKiB) / 1024.0,
                      static_cast<double>(run->convertPeakRssKiB) / 1024.0 / pictureMiB, static_cast<double>(run->catPeakRssKiB) / 1024.0);
        out << line;
    }
    const auto atOnce = reporter.medians.find("python_threads/at_once");
    const auto oneByOne = reporter.medians.find("python_threads/one_after_another");
    if (atOnce != reporter.medians.end() && oneByOne != reporter.medians.end()) {
        std::snprintf(line, sizeof line, "%s%d Python threads calling pxr.read at once: %.2f× the speed of one thread reading as often\n",
                      markdown ? "- " : "", run->pythonThreads, oneByOne->second.seconds / atOnce->second.seconds);
        out << line;
    }
    const auto calls = reporter.medians.find("read_encoded/library_calls_only");
    const auto encodedBase = reporter.medians.find("read_encoded/baseline");
    if (calls != reporter.medians.end() && encodedBase != reporter.medians.end()) {
        std::snprintf(line, sizeof line,
                      "%sthe packet-encoded read makes %.2f million bounded reads (a position query and a read each); "
                      "those library calls alone, without decoding, take %.1f ms, %.1f× the baseline's %.1f ms\n",
                      markdown ? "- " : "", static_cast<double>(run->encodedCalls.Calls(FaultPoint::Read)) / 1e6,
                      calls->second.seconds * 1e3, calls->second.seconds / encodedBase->second.seconds,
                      encodedBase->second.seconds * 1e3);
        out << line;
    }
    std::snprintf(line, sizeof line,
                  "%spacket-encoded file: %.1f MiB in %d×%d tiles, %.0f%% of pixels repeat their left neighbour; packets: "
                  "%lld literal, %lld run, %lld literal shared-last, %lld run shared-last\n",
                  markdown ? "- " : "", static_cast<double>(f.encodedSize) / (1024.0 * 1024.0), f.encodedTileSide, f.encodedTileSide,
                  100.0 * f.repeatedShare, static_cast<long long>(f.packets[1]), static_cast<long long>(f.packets[2]),
                  static_cast<long long>(f.packets[3]), static_cast<long long>(f.packets[4]));
    out << line;
    return out.str();
}

int Main(int argc, char** argv) {
    if (const int served = ServeMeasuredChild(argc, argv); served >= 0) return served;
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
    std::string why;
    state.plugin = host::PluginLibrary::Open(host::DefaultPluginPath(), &why);
    if (!state.plugin) {
        std::fprintf(stderr, "pxr_bench: cannot load the plug-in: %s\n", why.c_str());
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
    state.pythonThreads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
#endif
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
    add("read_encoded/library_calls_only", [](benchmark::State& s) { LibraryCallsOnly(s); });
    add("save/pxr", [](benchmark::State& s) { ProductSave(s); });
    add("save/baseline", [](benchmark::State& s) { BaselineWrite(s); });
    add("convert/pxr", [](benchmark::State& s) { ProductConvert(s); });
    add("convert/baseline", [](benchmark::State& s) { BaselineCat(s); });
#ifdef PXR_BENCH_PYTHON
    add("read_plain8/python", [&](benchmark::State& s) { ProductPythonRead(s, f.plain8, f.plain8Size); });
    add("python_threads/at_once", [](benchmark::State& s) { PythonThreads(s, true); });
    add("python_threads/one_after_another", [](benchmark::State& s) { PythonThreads(s, false); });
#endif

    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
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
