/*
 * Sets up and times the OpenEXR library's side of a comparison with pxr's own conversions.
 * PrepareExr must succeed first: it converts the 12-bit file to OpenEXR and back with pxr,
 * compares the result, and loads the floats and file bytes into ExrFixtures. The two benchmarks
 * then only read that shared state, each pairing a library call with plain file I/O.
 */
#include "ExrBench.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfThreading.h>

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <memory>

#include "Fixtures.h"
#include "Spawn.h"

namespace pxr::bench {

namespace {

const char* const kChannels[] = {"R", "G", "B"};

// Describes interleaved RGB floats to the library without copying them. Each channel starts at its
// own offset and steps 12 bytes a pixel: in a picture 100 wide, G at x = 2, y = 1 is float (1 *
// 100 + 2) * 3 + 1 = 307. The buffer must outlive the returned object, which holds only pointers.
Imf::FrameBuffer Slices(float* floats, int32_t width, int32_t height) {
    Imf::FrameBuffer buffer;
    for (size_t c = 0; c < 3; ++c)
        buffer.insert(kChannels[c], Imf::Slice::Make(Imf::FLOAT, floats + c, Imath::V2i(0, 0), width, height,
                                                     3 * sizeof(float), 3 * sizeof(float) * static_cast<size_t>(width)));
    return buffer;
}

// A read may return fewer bytes than asked for, so it repeats until size is reached. An early end
// of file gives 0 and counts as failure.
bool ReadFully(int fd, uint8_t* into, size_t size) {
    for (size_t done = 0; done < size;) {
        const ssize_t got = read(fd, into + done, size - done);
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

bool WriteFully(int fd, const uint8_t* from, size_t size) {
    for (size_t done = 0; done < size;) {
        const ssize_t put = write(fd, from + done, size - done);
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

// The data of a Pixar file in the written form: what follows its header.
bool SameData(const std::string& a, const std::string& b) {
    std::vector<uint8_t> x, y;
    // The test for more than 1024 bytes keeps the iterators in range, and also stops two files
    // with nothing after the header from counting as equal.
    return ReadWholeFile(a, &x) && ReadWholeFile(b, &y) && x.size() == y.size() && x.size() > 1024 &&
           std::equal(x.begin() + 1024, x.end(), y.begin() + 1024);
}

}  // namespace

bool PrepareExr(const std::string& pxr, const std::string& work, const std::string& plain12, int threads,
                ExrFixtures* f, std::string* why) {
    f->exr = work + "/scene.exr";
    f->libraryOut = work + "/library.exr";
    f->pixar = plain12;
    f->pixarOut = work + "/library.pxr";
    if (!ReadWholeFile(plain12, &f->pixarBytes)) {
        *why = "cannot read " + plain12;
        return false;
    }
    f->threads = threads;
    const std::string back = work + "/scene-exr.pxr";
    const ChildResult written = RunMeasuredChild({pxr, "convert", "-q", plain12, f->exr});
    // Runs even if the first conversion failed, since both statuses are checked together just
    // below.
    const ChildResult read = RunMeasuredChild({pxr, "convert", "-q", f->exr, back});
    if (written.exitStatus != 0 || read.exitStatus != 0) {
        *why = "pxr convert to and from OpenEXR failed";
        return false;
    }
    if (!SameData(plain12, back)) {
        *why = "the 12-bit file does not come back from pxr's OpenEXR file";
        return false;
    }
    f->writePeakKiB = written.peakRssKiB;
    f->readPeakKiB = read.peakRssKiB;
    // This sets the library's process-wide pool, so it also governs the benchmarks that run later.
    // Zero means no worker threads, with the work done on the calling thread.
    Imf::setGlobalThreadCount(threads > 1 ? threads : 0);
    try {
        Imf::InputFile in(f->exr.c_str());
        const Imath::Box2i window = in.header().dataWindow();
        // The data window's corners are inclusive, hence the + 1: columns 0 to 1023 make a width
        // of 1024.
        f->width = window.max.x - window.min.x + 1;
        f->height = window.max.y - window.min.y + 1;
        f->floats.resize(static_cast<size_t>(f->width) * static_cast<size_t>(f->height) * 3);
        in.setFrameBuffer(Slices(f->floats.data(), f->width, f->height));
        in.readPixels(0, f->height - 1);
    } catch (const std::exception& e) {
        *why = std::string("OpenEXR's library cannot read pxr's file: ") + e.what();
        return false;
    }
    // Both benchmarks report their rate against this count of float bytes, not against the size of
    // either file.
    f->bytes = static_cast<int64_t>(f->floats.size() * sizeof(float));
    return true;
}

void LibraryWriteExr(benchmark::State& state, const ExrFixtures& f) {
    for (auto _ : state) {
        {
            // Left uninitialised so that no time goes into zeroing memory the read fills anyway.
            // The enclosing block frees it before the picture is written.
            const auto bytes = std::make_unique_for_overwrite<uint8_t[]>(f.pixarBytes.size());
            const int fd = open(f.pixar.c_str(), O_RDONLY | O_CLOEXEC);
            const bool read = fd >= 0 && ReadFully(fd, bytes.get(), f.pixarBytes.size());
            if (fd >= 0) close(fd);
            if (!read) {
                state.SkipWithError("cannot read the Pixar file");
                break;
            }
            benchmark::DoNotOptimize(bytes[f.pixarBytes.size() / 2]);
        }
        Imf::Header header(f.width, f.height, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y, Imf::ZIP_COMPRESSION);
        for (const char* channel : kChannels) header.channels().insert(channel, Imf::Channel(Imf::FLOAT));
        // Created and destroyed within each iteration, so opening and finishing the file are part
        // of the measured time.
        Imf::OutputFile out(f.libraryOut.c_str(), header);
        // Slices takes a writable pointer because it also serves reading; the writer only reads
        // through it.
        out.setFrameBuffer(Slices(const_cast<float*>(f.floats.data()), f.width, f.height));
        out.writePixels(f.height);
    }
    state.SetBytesProcessed(state.iterations() * f.bytes);
}

void LibraryReadExr(benchmark::State& state, const ExrFixtures& f) {
    for (auto _ : state) {
        // Fresh memory for the picture, as pxr's reader fills its own.
        const auto floats = std::make_unique_for_overwrite<float[]>(f.floats.size());
        Imf::InputFile in(f.exr.c_str());
        in.setFrameBuffer(Slices(floats.get(), f.width, f.height));
        in.readPixels(0, f.height - 1);
        // Using one sample from the middle keeps the compiler from treating the decoded picture as
        // unused.
        benchmark::DoNotOptimize(floats[f.floats.size() / 2]);
        const int fd = open(f.pixarOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool written = fd >= 0 && WriteFully(fd, f.pixarBytes.data(), f.pixarBytes.size());
        if (fd >= 0) close(fd);
        if (!written) {
            state.SkipWithError("cannot write the Pixar file");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * f.bytes);
}

}  // namespace pxr::bench
