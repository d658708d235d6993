/*
 * Measures what it costs to launch a converter many times on a tiny picture. PrepareStartUp makes
 * the input files, proves that both converters reproduce the picture, and records programs and
 * paths in a StartUpRun; RegisterStartUp needs that filled in and turns it into three benchmarks
 * that share one loop. StartUpSummary works apart from them, on the times handed to it, and judges
 * pxr against pngtopam.
 */
#include "StartUp.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

#include "Fixtures.h"
#include "Scene.h"
#include "Spawn.h"

namespace pxr::bench {
namespace {

// The messages and table headings below spell out this size, and the headings the 100 runs too, so
// they have to change along with the constants.
constexpr int32_t kSide = 64;

// The picture's pixels end the file, after a header of its own format.
bool EndsWith(const std::vector<uint8_t>& file, const std::vector<uint8_t>& pixels) {
    // The strict comparison demands a header and keeps the start position inside the file. For
    // 12288 pixel bytes, a file of 12301 is compared from byte 13 on, while one of exactly 12288
    // fails.
    return file.size() > pixels.size() && std::equal(pixels.begin(), pixels.end(), file.end() - static_cast<long>(pixels.size()));
}

// kStartUpRuns runs of argv an iteration, the output to stdoutPath (empty:
// argv writes its own file).
void Runs(benchmark::State& state, const std::vector<std::string>& argv, const std::string& stdoutPath) {
    // One iteration spans all kStartUpRuns launches, so its time has to be divided by that count
    // to give a single run, as StartUpSummary does.
    for (auto _ : state) {
        for (int i = 0; i < kStartUpRuns; ++i) {
            // A child that did not exit normally reports -1 and fails here too. SkipWithError does
            // not leave the loop by itself, hence the return.
            if (RunChild(argv, stdoutPath).exitStatus != 0) {
                state.SkipWithError((argv[0] + " failed").c_str());
                return;
            }
        }
    }
}

}  // namespace

bool PrepareStartUp(const std::string& pxr, const std::string& cat, const std::string& work, StartUpRun* run,
                    std::string* why) {
    run->pxr = pxr;
    run->cat = cat;
    run->work = work;
    // The loop does not stop at a hit, so the last directory holding the program wins:
    // /usr/local/bin goes before /bin, and /bin before /usr/bin.
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"})
        if (access((std::string(dir) + "/pngtopam").c_str(), X_OK) == 0) run->pngtopam = std::string(dir) + "/pngtopam";
    if (run->pngtopam.empty()) {
        *why = "no pngtopam (netpbm, which scripts/deps installs): start-up is measured without it";
        return false;
    }
    const host::Image picture = MakeScene(kSide, kSide);
    const std::string pam = work + "/startup-in.pam";
    const std::string header = PamHeader(picture.shape());
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), picture.pixels.begin(), picture.pixels.end());
    run->pixar = work + "/startup.pxr";
    run->png = work + "/startup.png";
    // The order matters, as each step reads what the one before wrote: the PAM becomes the Pixar
    // file, and that becomes the PNG. The first failure skips the rest.
    if (!WriteWholeFile(pam, bytes.data(), bytes.size()) ||
        RunChild({pxr, "convert", "-q", pam, run->pixar}).exitStatus != 0 ||
        RunChild({pxr, "convert", "-q", run->pixar, run->png}).exitStatus != 0) {
        *why = "start-up: pxr cannot make the 64×64 files";
        return false;
    }
    std::vector<uint8_t> ours, theirs;
    const std::string ppm = work + "/startup-pngtopam.ppm";
    // Both outputs are held against the scene's own pixels, not against each other, because their
    // headers may differ. pngtopam writes to standard output, so its file comes from RunChild's
    // redirection.
    if (RunChild({pxr, "convert", "-q", run->pixar, work + "/startup.pam"}).exitStatus != 0 ||
        RunChild({run->pngtopam, run->png}, ppm).exitStatus != 0 || !ReadWholeFile(work + "/startup.pam", &ours) ||
        !ReadWholeFile(ppm, &theirs) || !EndsWith(ours, picture.pixels) || !EndsWith(theirs, picture.pixels)) {
        *why = "start-up: pxr's PAM and pngtopam's file are not both the picture";
        return false;
    }
    return true;
}

void RegisterStartUp(const StartUpRun& run) {
    const auto add = [](const char* name, std::vector<std::string> argv, std::string out) {
        // argv and out are captured by value because the benchmark runs after this function has
        // returned. Real time is used since the work happens in child processes, which the
        // parent's CPU time leaves out.
        benchmark::RegisterBenchmark(name, [argv, out](benchmark::State& s) { Runs(s, argv, out); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    };
    // pxr is given its output path as an argument, so it needs no redirection; the other two write
    // to standard output.
    add("startup/pxr", {run.pxr, "convert", "-q", run.pixar, run.work + "/startup.pam"}, {});
    add("startup/pngtopam", {run.pngtopam, run.png}, run.work + "/startup-pngtopam.ppm");
    add("startup/cat", {run.cat, run.pixar}, run.work + "/startup-cat.out");
}

std::string StartUpSummary(double pxrSeconds, double pngtopamSeconds, double catSeconds, bool markdown, bool* allMet) {
    // Without both times there is no ratio to judge, so the table is left out and *allMet stays as
    // it was.
    if (pxrSeconds <= 0 || pngtopamSeconds <= 0) return {};
    std::ostringstream out;
    char line[256];
    out << (markdown ? "\n| start-up: 100 runs on a 64×64 RGB picture | per run | / pngtopam's | goal | met? |\n"
                       "|---|---|---|---|---|\n"
                     : "\nstart-up: 100 runs on a 64x64 RGB picture     per run  /pngtopam  goal\n");
    const double ratio = pxrSeconds / pngtopamSeconds;
    // Judged on the unrounded ratio, where exactly kStartUpGoal still passes. An earlier miss
    // stays in *allMet even when this goal is met.
    const bool met = ratio <= kStartUpGoal;
    *allMet = *allMet && met;
    struct Row {
        const char* label;
        double seconds;
        bool goal;
    };
    const Row rows[] = {{"pxr convert PXR -> PAM", pxrSeconds, true},
                        {"pngtopam of it as PNG", pngtopamSeconds, false},
                        {"cat of the Pixar file", catSeconds, false}};
    for (const Row& r : rows) {
        // Drops the cat row when it was not measured; the other two times were checked above.
        if (r.seconds <= 0) continue;
        // Seconds an iteration become milliseconds a run: 0.25 s over 100 runs gives 2.5 ms.
        const double perRun = r.seconds / kStartUpRuns * 1e3;
        // Rounded up, so that one just over its goal never reads as the goal.
        const double shown = std::ceil(r.seconds / pngtopamSeconds * 100.0) / 100.0;
        // Stays empty for rows without a goal, which keeps their columns in the table. A pxr ratio
        // of 1.501 shows as 1.51 beside the goal of 1.5, in agreement with its failed verdict.
        char goal[32] = "";
        if (r.goal) std::snprintf(goal, sizeof goal, "≤ %.1f×", kStartUpGoal);
        const char* verdict = !r.goal ? "" : met ? "yes" : markdown ? "no" : "NO";
        std::snprintf(line, sizeof line, markdown ? "| %s | %.2f ms | %.2f× | %s | %s |\n" : "  %-40s %6.2f ms %8.2fx  %s %s\n",
                      r.label, perRun, shown, goal, verdict);
        out << line;
    }
    return out.str();
}

}  // namespace pxr::bench
