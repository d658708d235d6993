// Each input is opened once, and everything read of it comes through that
// descriptor: the codecs, the plug-in through the host and the file
// library, the tile table, the header of a refused file.
#include <sys/stat.h>

#include <cstdlib>
#include <map>

#include "CliFixture.h"

namespace pxr::clitest {
namespace {

// What the shim (WatchPathShim.c) saw of the watched name, in order.
struct Seen {
    size_t opens = 0;
    size_t looksBefore = 0;  // by name, before the first open
    size_t looksAfter = 0;
    std::string log;
};

Seen ReadSeen(const fs::path& log) {
    Seen seen;
    if (!fs::exists(log)) return seen;
    const Bytes bytes = ReadFile(log);
    seen.log.assign(bytes.begin(), bytes.end());
    for (const std::string& line : Lines(seen.log)) {
        if (line == "open") ++seen.opens;
        else if (line == "look") ++(seen.opens == 0 ? seen.looksBefore : seen.looksAfter);
    }
    return seen;
}

// Every file below a directory but one, by its name there.
std::map<std::string, Bytes> Contents(const fs::path& directory, const std::string& leftOut) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        const std::string name = entry.path().lexically_relative(directory).string();
        if (entry.is_regular_file() && name != leftOut) files[name] = ReadFile(entry.path());
    }
    return files;
}

}  // namespace

// Run under a shim that renames another file over the input's name the
// moment pxr opens it, every command says and writes what it does when
// nothing moves: a second open or a look by name would find the other
// file. And the shim counts one open, with no look by name after it.
TEST_F(Cli, EachInputIsOpenedOnceAndReadThroughThatDescriptor) {
    // 12-bit, packet-encoded, tiles narrower than the picture.
    tk::EncodeOptions tiled;
    tiled.tileWidth = 16;
    tiled.tileHeight = 8;
    const Bytes pixar = tk::EncodePicture(tk::MakeTestPicture(40, 20, 3, true, 5), tiled).bytes;
    const Bytes pam = MakePam(Noise(9, 7, 4, 3));
    WriteFile(P("in.pam"), pam);
    ASSERT_EQ(RunPxr({"convert", P("in.pam"), P("in.png")}).status, 0);
    const Bytes png = ReadFile(P("in.png"));
    struct Case {
        std::vector<std::string> args;  // args[input] is the file watched
        size_t input;
        Bytes bytes;
        size_t looksBefore = 0;  // at most: a batch may reckon its progress from its files' sizes first
    };
    const Bytes refused(pixar.begin(), pixar.begin() + 200);  // shorter than a header
    const Bytes cut(pixar.begin(), pixar.begin() + static_cast<ptrdiff_t>(pixar.size() / 2));
    const Case cases[] = {
        {{"convert", "in.pxr", "out.png"}, 1, pixar},
        {{"convert", "--depth", "8", "in.pxr", "out.pam"}, 3, pixar},
        {{"convert", "in.pxr", "out.pxr"}, 1, pixar},
        {{"convert", "in.png", "out.pxr"}, 1, png},
        {{"convert", "in.pam", "out.png"}, 1, pam},
        {{"convert", "in.pxr", "out.pxr"}, 1, cut},
        {{"convert", "--to", "pam", "-o", "out", "in.pxr"}, 5, pixar, 1},
        {{"check", "in.pxr"}, 1, pixar, 1},
        {{"check", "in.pxr"}, 1, cut, 1},
        {{"check", "in.pam"}, 1, pam, 1},
        {{"info", "in.pxr"}, 1, pixar},
        {{"info", "--json", "in.pxr"}, 2, cut},
        {{"info", "in.pxr"}, 1, refused},
        {{"info", "--json", "in.png"}, 2, png},
        {{"info", "in.pam"}, 1, pam},
    };
    const Bytes other = {'n', 'o', 't', ' ', 'i', 't', '\n'};
    int n = 0;
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line + "(" + std::to_string(c.bytes.size()) + " bytes)");
        const fs::path plain = dir_ / std::to_string(n) / "plain", watched = dir_ / std::to_string(n) / "watched";
        ++n;
        fs::create_directories(plain);
        fs::create_directories(watched);
        const std::string& input = c.args.at(c.input);
        WriteFile(plain / input, c.bytes);
        WriteFile(watched / input, c.bytes);
        WriteFile(watched.parent_path() / "other", other);
        RunOptions quiet;
        quiet.workingDirectory = plain.string();
        const RunResult expected = RunPxr(c.args, quiet);
        RunOptions shimmed;
        shimmed.workingDirectory = watched.string();
        const fs::path log = watched.parent_path() / "log";
        shimmed.env = Preloading(PXR_WATCH_PATH_SHIM);
        shimmed.env.insert(shimmed.env.end(), {{"PXR_WATCH_PATH", input},
                                               {"PXR_WATCH_LOG", log.string()},
                                               {"PXR_WATCH_SWAP", (watched.parent_path() / "other").string()}});
        const RunResult r = RunPxr(c.args, shimmed);
        EXPECT_EQ(r.status, expected.status) << r.err;
        EXPECT_EQ(r.out, expected.out);
        EXPECT_EQ(r.err, expected.err);
        EXPECT_EQ(Contents(watched, input), Contents(plain, input));
        const Seen seen = ReadSeen(log);
        EXPECT_EQ(seen.opens, 1u) << seen.log;
        EXPECT_LE(seen.looksBefore, c.looksBefore) << seen.log;
        EXPECT_EQ(seen.looksAfter, 0u) << seen.log;
        // The swap happened: the name leads elsewhere now.
        EXPECT_EQ(ReadFile(watched / input), other);
    }
}

// A FIFO given as a file is refused as soon as it is opened, without
// waiting for a writer that never comes.
TEST_F(Cli, AFifoGivenAsAFileIsRefusedWithoutWaiting) {
    ASSERT_EQ(mkfifo(P("pipe.pxr").c_str(), 0600), 0);
    for (const char* command : {"convert", "check", "info"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args{command, P("pipe.pxr")};
        if (std::string(command) == "convert") args.push_back(P("out.png"));
        const RunResult r = RunPxr(args);
        EXPECT_EQ(r.status, 1) << r.err;
        // check says it on standard output, as its verdict.
        const std::string said = r.out + r.err;
        EXPECT_NE(said.find(P("pipe.pxr") + ": " + (args[0] == "check" ? "FAILED: " : "") +
                            "is not a regular file (a device, pipe or socket)"),
                  std::string::npos)
            << said;
    }
}

}  // namespace pxr::clitest
