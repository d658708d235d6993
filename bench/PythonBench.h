// The Python package's read, timed from inside this program: Debian's
// Python is embedded, imports pxr from this tree, and reads the same files
// as the C++ host does, in the same run.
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

    struct State;

private:
    PythonReader() = default;
    std::unique_ptr<State> state_;
};

}  // namespace pxr::bench
