// Writes the shared table of test files into a directory, for tests that
// run outside C++ (the Python package's):
//
//   pxr-make-test-files DIR
//
// DIR/NAME.pxr for every case; DIR/NAME.pixels with the picture a reader
// must deliver for each readable one (rows top to bottom, channels
// interleaved, 8 bits), and for a 12-bit one DIR/NAME.words with its
// stored words (16 bits each, little-endian); DIR/cases.tsv with one line per case:
// NAME CODE WIDTH HEIGHT CHANNELS, tab-separated (CODE 0 for a readable
// file, the sizes 0 for a malformed one).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "FileCases.h"

namespace {

bool WriteFile(const std::filesystem::path& path, const pxr::testkit::Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) std::fprintf(stderr, "pxr-make-test-files: cannot write %s\n", path.string().c_str());
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string usage = "usage: pxr-make-test-files DIR\n";
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(usage.c_str(), stdout);
        return 0;
    }
    // An option is never taken for a directory name: "--help" once made a directory so named.
    if (argc != 2 || argv[1][0] == '-') {
        std::fputs(usage.c_str(), stderr);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        std::fprintf(stderr, "pxr-make-test-files: cannot create %s: %s\n", argv[1], error.message().c_str());
        return 1;
    }
    std::string table;
    for (const pxr::testkit::FileCase& c : pxr::testkit::FileCases()) {
        const pxr::testkit::MadeFile file = c.make();
        if (!WriteFile(dir / (c.name + ".pxr"), file.bytes)) return 1;
        const pxr::testkit::Picture& p = file.picture;
        if (c.code == 0 && !WriteFile(dir / (c.name + ".pixels"), pxr::testkit::ReferenceDecode(p))) return 1;
        if (c.code == 0 && p.wide && !WriteFile(dir / (c.name + ".words"), pxr::testkit::StoredWords(p))) return 1;
        table += c.name + "\t" + std::to_string(c.code) + "\t" + std::to_string(p.width) + "\t" +
                 std::to_string(p.height) + "\t" + std::to_string(c.code == 0 ? p.planes : 0) + "\n";
    }
    return WriteFile(dir / "cases.tsv", pxr::testkit::Bytes(table.begin(), table.end())) ? 0 : 1;
}
