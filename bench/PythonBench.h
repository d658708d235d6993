// The Python package against numpy, timed from inside this program: Debian's
// Python is embedded, imports pxr from this tree, and reads and writes the
// same files as the C++ host does, in the same run; numpy's own fromfile
// and tofile of the same bytes are the baselines.
#pragma once

#include <memory>
#include <string>

#include "pxr/host/Host.h"

namespace pxr::bench {

class PythonReader {
public:
    // packageParent: the directory holding the package pxr.
    static std::unique_ptr<PythonReader> Start(const std::string& packageParent, std::string* why);
    ~PythonReader();
    PythonReader(const PythonReader&) = delete;
    PythonReader& operator=(const PythonReader&) = delete;

    // Whether pxr.read gives the expected picture.
    bool Check(const std::string& path, const host::Image& expected, std::string* why);
    // One pxr.read, its array dropped at once.
    void Read(const std::string& path);
    // count reads by count Python threads at once, or one after another.
    void ReadAtOnce(const std::string& path, int count);
    void ReadOneAfterAnother(const std::string& path, int count);

    // The pictures of the 8-bit and the 12-bit file (the scene, stored
    // plain) held as arrays for the writes, and every way below checked
    // against numpy's: pxr.write's files read back as the arrays (the
    // 8-bit one the very bytes of that file), the floats as numpy maps the
    // words. work is where the writes go.
    bool Prepare(const std::string& plain8, const std::string& plain12, const std::string& work, std::string* why);
    // One of each, its result dropped at once: pxr.read as floats; numpy's
    // fromfile of the picture's samples in the file (words: the 12-bit
    // file's, else the 8-bit file's), and of the words as float32 scaled to
    // white 1.0; pxr.write and ndarray.tofile of either array.
    void ReadFloats();
    void FromFile(bool words);
    void FromFileAsFloats();
    void Write(bool words);
    void ToFile(bool words);

    struct State;

private:
    PythonReader() = default;
    std::unique_ptr<State> state_;
};

}  // namespace pxr::bench
