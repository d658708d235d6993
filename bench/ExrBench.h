// OpenEXR both ways against OpenEXR's own library in this process, on as
// many threads as pxr takes: pxr convert of a 12-bit Pixar file to OpenEXR
// and back, whole runs, against the library's threaded writer given the
// whole picture's floats and its threaded reader filling them, on the same
// file, each after or before the plain file I/O of the other side (one
// read() of the Pixar file, one write() of it), which pxr's run does too.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pxr::bench {

struct ExrFixtures {
    std::string exr;            // pxr's OpenEXR file of the 12-bit one: RGB floats, ZIP
    std::string libraryOut;     // where the library's writer writes
    std::string pixar;          // the 12-bit Pixar file
    std::string pixarOut;       // where the baseline writes its bytes
    std::vector<uint8_t> pixarBytes;
    std::vector<float> floats;  // the file's samples, for the library's writer
    int32_t width = 0, height = 0;
    int threads = 1;            // the library's, as pxr takes them (the cores)
    int64_t bytes = 0;          // of the floats: what either side moves
    int64_t writePeakKiB = 0, readPeakKiB = 0;  // pxr's peak resident size each way
};

// pxr's OpenEXR file of plain12 (pxr beside the benchmarks), checked to
// come back to the same 12-bit file, with pxr's peak resident size both
// ways; false, saying why, when anything differs.
bool PrepareExr(const std::string& pxr, const std::string& work, const std::string& plain12, int threads,
                ExrFixtures* fixtures, std::string* why);

// The library's own: the Pixar file read with one read(), then the whole
// picture written (ZIP, FLOAT RGB) in one call; the picture read into one
// freshly allocated buffer, then the Pixar file's bytes written with one
// write(); the library on its pool of threads.
void LibraryWriteExr(benchmark::State& state, const ExrFixtures& f);
void LibraryReadExr(benchmark::State& state, const ExrFixtures& f);

}  // namespace pxr::bench
