/*
 * Runs an embedded Python interpreter and calls pxr.read through it, so that reads can be timed
 * and checked from C++. Start brings up the interpreter, imports the package and compiles two
 * small helper functions; the other methods just call the stored function objects. Those objects
 * belong to the interpreter, so it has to outlive them.
 */
#include "PythonBench.h"

#include <pybind11/embed.h>
#include <pybind11/numpy.h>

#include <cstring>

namespace py = pybind11;

namespace pxr::bench {

// The interpreter is the first member, so it is constructed before the function objects and
// destroyed after them.
struct PythonReader::State {
    py::scoped_interpreter interpreter;
    py::object read;
    py::object readAtOnce;
    py::object readOneAfterAnother;
};

PythonReader::~PythonReader() {
    if (state_ == nullptr) return;
    // The functions go before the interpreter does.
    state_->read = state_->readAtOnce = state_->readOneAfterAnother = py::object();
    state_.reset();
}

std::unique_ptr<PythonReader> PythonReader::Start(const std::string& packageParent, std::string* why) {
    std::unique_ptr<PythonReader> reader(new PythonReader());
    // This starts the interpreter, which must happen before any other pybind11 call. pybind11
    // allows one at a time, so two readers cannot live together.
    reader->state_.reset(new State{});
    try {
        // At index 0 the given directory is searched before an installed pxr.
        py::module_::import("sys").attr("path").attr("insert")(0, packageParent);
        py::dict scope;
        py::exec(R"(
import threading
import pxr

def read_at_once(path, count):
    start = threading.Barrier(count)
    def work():
        start.wait()
        pxr.read(path)
    threads = [threading.Thread(target=work) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()

def read_one_after_another(path, count):
    for _ in range(count):
        pxr.read(path)
)",
                 scope);
        State& s = *reader->state_;
        s.read = py::module_::import("pxr").attr("read");
        s.readAtOnce = scope["read_at_once"];
        s.readOneAfterAnother = scope["read_one_after_another"];
    } catch (const std::exception& e) {
        *why = std::string("cannot import pxr from ") + packageParent + ": " + e.what();
        return nullptr;
    }
    return reader;
}

bool PythonReader::Check(const std::string& path, const host::Image& expected, std::string* why) {
    try {
        const py::array array = state_->read(path);
        // Byte count and shape are compared first, so memcmp runs only on pictures of equal size.
        const bool same = array.nbytes() == static_cast<py::ssize_t>(expected.pixels.size()) &&
                          array.ndim() == 3 && array.shape(0) == expected.height && array.shape(1) == expected.width &&
                          std::memcmp(array.data(), expected.pixels.data(), expected.pixels.size()) == 0;
        if (!same) *why = "pxr.read gives another picture than the scene";
        return same;
    } catch (const std::exception& e) {
        *why = std::string("pxr.read failed: ") + e.what();
        return false;
    }
}

void PythonReader::Read(const std::string& path) { state_->read(path); }

// The barrier in the script holds every thread until all count have arrived, so that thread
// start-up does not stagger the reads.
void PythonReader::ReadAtOnce(const std::string& path, int count) { state_->readAtOnce(path, count); }

void PythonReader::ReadOneAfterAnother(const std::string& path, int count) {
    state_->readOneAfterAnother(path, count);
}

}  // namespace pxr::bench
