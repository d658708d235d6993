/*
 * Starts a program in a forked child with chosen limits, environment and standard streams, gathers
 * what it writes and how it ended, and makes or parses the picture files used around such runs.
 * RunPxr puts the program's path before the arguments and hands over to RunProgram, whose loop in
 * the parent feeds input, drains both outputs and looks for the child's end in turn. For PNG, an
 * outer function owns the file and the libpng structures while an inner one holds the setjmp point
 * and does the work. Trouble in the harness itself is raised as a gtest failure.
 */
#include "CliHarness.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace pxr::clitest {

namespace {

std::string Appended(const char* variable, const std::string& value, const char* separator) {
    const char* before = std::getenv(variable);
    return before != nullptr && *before != '\0' ? before + std::string(separator) + value : value;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> Preloading(const std::string& library) {
    // The dynamic linker accepts a space between preloaded libraries, while AddressSanitizer
    // splits its options at colons, hence the two separators.
    return {{"LD_PRELOAD", Appended("LD_PRELOAD", library, " ")},
            {"ASAN_OPTIONS", Appended("ASAN_OPTIONS", "verify_asan_link_order=0", ":")}};
}

#ifdef PXR_NO_UNNAMED_FILES
std::vector<std::pair<std::string, std::string>> WithoutUnnamedFiles() { return Preloading(PXR_NO_UNNAMED_FILES); }
#endif

RunResult RunPxr(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> argv{PXR_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, options);
}

RunResult RunProgram(const std::vector<std::string>& program, const RunOptions& options) {
    // execvp wants pointers to mutable characters, so the strings are copied. raw points into
    // these copies: argv must neither change nor go away before the exec.
    std::vector<std::string> argv = program;
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    // execvp finds the end of the arguments by this null pointer.
    raw.push_back(nullptr);

    // An inPipe of -1 means that no input is to be fed; feed and the final clean-up both test for
    // it.
    int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
    if (pipe(outPipe) != 0 || (options.input && pipe(inPipe) != 0)) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        // The default result keeps status -1, which no finished program can give, since exit codes
        // and 128 + signal are never negative.
        return {};
    }
    if (options.terminalColumns > 0) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(options.terminalColumns);
        // The pair comes back in the order of a pipe: errPipe[0] is the master, read by the
        // parent, and errPipe[1] the terminal end, written by the child. The code below can
        // therefore treat both kinds alike.
        if (openpty(&errPipe[0], &errPipe[1], nullptr, nullptr, &size) != 0) {
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
            return {};
        }
    } else if (pipe(errPipe) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        // The standard descriptors must be duplicated before the originals are closed, as the
        // duplicates are what keeps the write ends open in the child.
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        close(outPipe[0]);
        close(outPipe[1]);
        close(errPipe[0]);
        close(errPipe[1]);
        int in = -1;
        if (options.input) {
            in = inPipe[0];
            // The child inherits the write end too. If it kept it, its own standard input would
            // never reach end of file after the parent closes its copy.
            close(inPipe[1]);
        } else {
            in = open(options.stdinFile.empty() ? "/dev/null" : options.stdinFile.c_str(), O_RDONLY);
        }
        if (in >= 0) dup2(in, STDIN_FILENO);
        // The last argument lets these values replace inherited ones. A PATH set here also counts
        // for the lookup in execvp below.
        for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
        if (options.fileSizeLimit >= 0) {
            // An ignored signal stays ignored across exec, so a write past the limit then fails
            // with EFBIG. Under the default action the program is killed instead, and the result's
            // status is 128 + SIGXFSZ.
            signal(SIGXFSZ, options.fileSizeSignalIgnored ? SIG_IGN : SIG_DFL);
            struct rlimit limit {};
            // Soft and hard limit are lowered together, so an unprivileged program cannot raise
            // the soft one again. Zero is a real limit; a negative option leaves the resource
            // alone.
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.fileSizeLimit);
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // These limits already bind the rest of the set-up: with a tight descriptor limit the open
        // or pipe for standard output below may fail. Descriptors that are already open stay
        // usable.
        for (const auto& [resource, value] : {std::pair{RLIMIT_AS, options.memoryLimit},
                                              std::pair{RLIMIT_NOFILE, options.descriptorLimit}}) {
            if (value < 0) continue;
            struct rlimit limit {};
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(value);
            setrlimit(resource, &limit);
        }
        if (!options.stdoutFile.empty()) {
            const int out = open(options.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // Exit codes 124 to 127 tell which step of the set-up failed: standard output, working
            // directory, dropping privileges, or the exec. _exit is used so that the child does
            // not flush stdio buffers or run exit handlers copied from the test process.
            if (out < 0) _exit(124);
            dup2(out, STDOUT_FILENO);
            close(out);
        } else if (options.stdoutReaderGone) {
            int gone[2];
            if (pipe(gone) != 0) _exit(124);
            // Once both original ends are closed, standard output is a pipe without a reader. A
            // write to it raises SIGPIPE, or fails with EPIPE where that signal is ignored.
            dup2(gone[1], STDOUT_FILENO);
            close(gone[0]);
            close(gone[1]);
        }
        for (const int descriptor : options.closed) close(descriptor);
        if (options.unprivileged && geteuid() == 0) {
            const gid_t nobody = 65534;
            // The order matters: after setuid the process may no longer change its groups. The
            // output file was opened earlier with the old rights, but the chdir and the exec below
            // need rights the new user has.
            if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(126);
        }
        // Changing directory this late means that relative stdinFile and stdoutFile paths are
        // taken from the test's own directory, while a relative program path with a slash is taken
        // from the new one.
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) _exit(125);
        execvp(raw[0], raw.data());
        _exit(127);
    }
    // While the parent held these write ends, its reads could never report end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    // The input goes in as the program takes it, beside its output coming
    // out, so that neither side waits for the other.
    size_t written = 0;
    if (options.input) {
        close(inPipe[0]);
        // A full pipe now answers EAGAIN instead of blocking the parent, which must go on reading
        // output.
        fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
        // Without this, writing to a program that has stopped reading would kill the test process;
        // now write returns an error that feed handles.
        signal(SIGPIPE, SIG_IGN);
    }
    // Writes what the pipe will take and goes on from written at the next call. When the bytes are
    // used up or the write fails for good, it closes the pipe, which is the program's end of
    // input. Empty input is closed at the first call, and without input the guard returns before
    // options.input is touched.
    const auto feed = [&] {
        if (inPipe[1] < 0) return;
        while (written < options.input->size()) {
            const ssize_t n = write(inPipe[1], options.input->data() + written, options.input->size() - written);
            if (n <= 0) {
                if (n < 0 && errno == EAGAIN) return;
                break;  // the program stopped reading
            }
            written += static_cast<size_t>(n);
        }
        close(inPipe[1]);
        inPipe[1] = -1;
    };
    RunResult result;
    // Read until the child has ended, not until the pipes close: programs it
    // started (wine's services) may hold them open long after.
    fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
    fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
    // poll passes over negative descriptors, so drain can retire a stream by setting its fd to -1.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    // Takes what both streams hold at the moment. EAGAIN ends the inner loop and leaves the stream
    // open for a later call.
    auto drain = [&] {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0) continue;
            char buffer[4096];
            ssize_t n;
            while ((n = read(fds[i].fd, buffer, sizeof buffer)) > 0) sinks[i]->append(buffer, static_cast<size_t>(n));
            // A terminal whose last writer is gone says EIO.
            if (n == 0 || (n < 0 && errno == EIO)) {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    };
    int status = 0;
    rusage usage{};
    for (;;) {
        if (fds[0].fd < 0 && fds[1].fd < 0) {
            // Both streams have ended, so there is nothing left to read and a blocking wait will
            // do. wait4 gives the resource usage of this one child, not a figure over all children
            // so far.
            while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {}
            break;
        }
        feed();
        // The input pipe is not among the polled descriptors, so while input remains a 1 ms
        // timeout brings feed round again. Otherwise 50 ms bounds how late the child's end is
        // noticed when the streams stay silent but open.
        if (poll(fds, 2, inPipe[1] >= 0 ? 1 : 50) < 0 && errno != EINTR) break;
        drain();
        const pid_t done = wait4(child, &status, WNOHANG, &usage);
        if (done == child) break;
        if (done < 0 && errno != EINTR) break;
    }
    // The child may have written between the last drain and its end, and those bytes are still in
    // the pipes.
    drain();
    for (const pollfd& fd : fds)
        if (fd.fd >= 0) close(fd.fd);
    if (inPipe[1] >= 0) close(inPipe[1]);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Linux gives ru_maxrss in kibibytes, so no conversion is needed.
    result.peakKiB = usage.ru_maxrss;
    return result;
}

// Empty lines are kept: "a\n\nb\n" gives "a", "" and "b". Empty text gives no lines, and a missing
// last newline makes no difference.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed ASSERT in a helper marks the test as failed and returns from the helper alone; the
    // calling test runs on.
    ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened reads as empty, without a test failure.
Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives bare names, sorted by the set, with subdirectories listed but not entered. A missing
// directory throws.
std::set<std::string> Listing(const std::filesystem::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

Pixels Noise(int32_t width, int32_t height, int32_t channels, uint32_t seed) {
    Pixels p{width, height, channels, Bytes(static_cast<size_t>(width) * height * channels)};
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < p.samples.size(); ++i) {
        // The generator steps for flat samples too, so the noise at index i depends on seed and i
        // alone. The arithmetic wraps at 32 bits, and the top byte is used because the low bits of
        // such a generator repeat soonest.
        state = state * 1664525u + 1013904223u;
        // Some flat stretches among the noise, as real pictures have.
        p.samples[i] = (i / 97) % 3 == 0 ? static_cast<uint8_t>(i / 97) : static_cast<uint8_t>(state >> 24);
    }
    return p;
}

// channels must be 1 to 4, as it picks the tuple type: 3 takes kTypes[2], "RGB". The samples are
// appended without checking their count against the size.
Bytes MakePam(const Pixels& p) {
    static const char* const kTypes[] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
    const std::string header = "P7\nWIDTH " + std::to_string(p.width) + "\nHEIGHT " + std::to_string(p.height) +
                               "\nDEPTH " + std::to_string(p.channels) + "\nMAXVAL 255\nTUPLTYPE " +
                               kTypes[p.channels - 1] + "\nENDHDR\n";
    Bytes bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), p.samples.begin(), p.samples.end());
    return bytes;
}

Bytes MakeNetpbm(char kind, int32_t width, int32_t height, int32_t depth, int32_t maxval,
                 const std::vector<uint16_t>& samples, const std::string& header) {
    std::string text = header;
    if (text.empty()) {
        if (kind == '7')
            text = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nDEPTH " +
                   std::to_string(depth) + "\nMAXVAL " + std::to_string(maxval) + "\nENDHDR\n";
        else
            text = std::string("P") + kind + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n" +
                   std::to_string(maxval) + "\n";
    }
    Bytes bytes(text.begin(), text.end());
    for (const uint16_t s : samples) {
        // Sample 1023 becomes the bytes 3 and 255, sample 7 the bytes 0 and 7.
        if (maxval > 255) bytes.push_back(static_cast<uint8_t>(s >> 8));
        bytes.push_back(static_cast<uint8_t>(s));
    }
    return bytes;
}

Pixels ParseNetpbm(const Bytes& bytes, std::string* tupleType) {
    Pixels p;
    const std::string text(bytes.begin(), bytes.end());
    size_t rasterAt = 0;
    if (text.rfind("P7\n", 0) == 0) {
        const size_t end = text.find("ENDHDR\n");
        if (end == std::string::npos) {
            ADD_FAILURE() << "no ENDHDR";
            return p;
        }
        // What lies between the magic and ENDHDR is read as pairs of words, so each key must have
        // exactly one word as its value.
        std::istringstream in(text.substr(3, end - 3));
        std::string key, value;
        int maxval = 0;
        while (in >> key >> value) {
            if (key == "WIDTH") p.width = std::stoi(value);
            else if (key == "HEIGHT") p.height = std::stoi(value);
            else if (key == "DEPTH") p.channels = std::stoi(value);
            else if (key == "MAXVAL") maxval = std::stoi(value);
            else if (key == "TUPLTYPE" && tupleType != nullptr) *tupleType = value;
        }
        EXPECT_EQ(maxval, 255);
        // The raster starts right after the seven characters of "ENDHDR\n".
        rasterAt = end + 7;
    } else if (text.rfind("P5\n", 0) == 0 || text.rfind("P6\n", 0) == 0) {
        std::istringstream in(text.substr(3));
        int maxval = 0;
        in >> p.width >> p.height >> maxval;
        EXPECT_EQ(maxval, 255);
        p.channels = text[1] == '5' ? 1 : 3;
        // tellg counts from after the three magic characters, and one whitespace byte follows the
        // maxval. For "P5\n4 3\n255\n" it gives 7, so the raster is at 3 + 7 + 1 = 11.
        rasterAt = 3 + static_cast<size_t>(in.tellg()) + 1;
    } else {
        ADD_FAILURE() << "not a binary netpbm file";
        return p;
    }
    const size_t size = static_cast<size_t>(p.width) * p.height * p.channels;
    // Extra bytes after the raster fail here as well as missing ones. With too few bytes the
    // samples stay empty, so nothing is read past the end.
    EXPECT_EQ(bytes.size(), rasterAt + size) << "raster size";
    if (bytes.size() >= rasterAt + size) p.samples.assign(bytes.begin() + rasterAt, bytes.begin() + rasterAt + size);
    return p;
}

namespace {

// libpng leaves by longjmp on errors: what it may jump over holds no object
// with a destructor; the callers own the structures, buffers and files.
bool EncodeFixture(png_structp png, png_infop info, std::FILE* file, const PngCase& fixture,
                   std::vector<png_color>* palette, std::vector<png_byte>* row) {
    // A libpng error comes back to this point with a nonzero value, so it must be set before the
    // first call that can fail.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, fixture.width, fixture.height, fixture.bitDepth, fixture.colorType,
                 fixture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // An incomplete last triple is dropped. With no colours at all, no PLTE chunk is written.
    for (size_t i = 0; i + 2 < fixture.palette.size(); i += 3)
        palette->push_back({fixture.palette[i], fixture.palette[i + 1], fixture.palette[i + 2]});
    if (!palette->empty()) png_set_PLTE(png, info, palette->data(), static_cast<int>(palette->size()));
    png_color_16 key{};
    key.gray = fixture.keyGray;
    key.red = fixture.keyRed;
    key.green = fixture.keyGreen;
    key.blue = fixture.keyBlue;
    // paletteAlpha takes precedence over a colour key. It may be shorter than the palette: the
    // colours without an entry count as opaque.
    if (!fixture.paletteAlpha.empty())
        png_set_tRNS(png, info, fixture.paletteAlpha.data(), static_cast<int>(fixture.paletteAlpha.size()), nullptr);
    else if (fixture.colorKey)
        png_set_tRNS(png, info, nullptr, 0, &key);
    png_write_info(png, info);
    if (fixture.bitDepth < 8) png_set_packing(png);
    // The count is of stored channels, so a palette picture has one sample per pixel, its index.
    // samples must hold height times this many values.
    const size_t rowSamples = static_cast<size_t>(fixture.width) * png_get_channels(png, info);
    const int passes = png_set_interlace_handling(png);
    // One sample per byte (packed by libpng below 8 bits), or two big-endian
    // bytes for 16 bits.
    const size_t sampleBytes = fixture.bitDepth == 16 ? 2 : 1;
    row->resize(rowSamples * sampleBytes);
    // Adam7 takes seven passes, other files one. libpng wants all rows in each pass and picks the
    // pixels that belong to it.
    for (int pass = 0; pass < passes; ++pass) {
        for (int32_t y = 0; y < fixture.height; ++y) {
            for (size_t i = 0; i < rowSamples; ++i) {
                const uint16_t sample = fixture.samples[static_cast<size_t>(y) * rowSamples + i];
                if (sampleBytes == 2) {
                    (*row)[2 * i] = static_cast<png_byte>(sample >> 8);
                    (*row)[2 * i + 1] = static_cast<png_byte>(sample);
                } else {
                    (*row)[i] = static_cast<png_byte>(sample);
                }
            }
            png_write_row(png, row->data());
        }
    }
    png_write_end(png, nullptr);
    return true;
}

bool DecodeResult(png_structp png, png_infop info, std::FILE* file, PngFacts* facts) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_read_info(png, info);
    facts->colorType = png_get_color_type(png, info);
    facts->bitDepth = png_get_bit_depth(png, info);
    facts->interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    const int passes = png_set_interlace_handling(png);
    // This must follow the interlace set-up and precede png_get_rowbytes, which reports the row
    // size after the update.
    png_read_update_info(png, info);
    facts->pixels.width = static_cast<int32_t>(png_get_image_width(png, info));
    facts->pixels.height = static_cast<int32_t>(png_get_image_height(png, info));
    facts->pixels.channels = png_get_channels(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    // An interlaced read adds each pass's pixels to what the earlier ones left in the rows, so all
    // passes must use this same buffer.
    facts->pixels.samples.assign(rowBytes * facts->pixels.height, 0);
    for (int pass = 0; pass < passes; ++pass)
        for (int32_t y = 0; y < facts->pixels.height; ++y)
            png_read_row(png, facts->pixels.samples.data() + y * rowBytes, nullptr);
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

void WritePng(const std::filesystem::path& path, const PngCase& fixture) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_color> palette;
    std::vector<png_byte> row;
    const bool ok = EncodeFixture(png, info, file, fixture, &palette, &row);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only at fclose, so its result is checked as well as
    // libpng's.
    const bool closed = std::fclose(file) == 0;
    EXPECT_TRUE(ok) << "libpng failed writing " << path;
    EXPECT_TRUE(closed) << path;
}

PngFacts ReadPngFile(const std::filesystem::path& path) {
    PngFacts facts;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return facts;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const bool ok = DecodeResult(png, info, file, &facts);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    if (!ok) {
        ADD_FAILURE() << "libpng could not read " << path;
        // Whatever was decoded before the error is dropped, so a caller never compares half a
        // picture.
        return PngFacts{};
    }
    return facts;
}

}  // namespace pxr::clitest
