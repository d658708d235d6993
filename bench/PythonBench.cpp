/*
 * Runs a Python interpreter inside the benchmark program and makes each timed step a single call
 * of a Python function. Start brings the interpreter up and runs the embedded script in one
 * dictionary; Prepare then fills that dictionary with the file names, arrays and offsets that
 * later calls work from. The timed calls that take no path therefore need a successful Prepare
 * first, while Check and the reads by path need just Start. Start, Check and Prepare turn
 * exceptions into *why; the timed calls let them through to the caller.
 */
#include "PythonBench.h"

#include <pybind11/embed.h>
#include <pybind11/numpy.h>

#include <cstring>

namespace py = pybind11;

namespace pxr::bench {

// Members are built in this order and destroyed in reverse, so interpreter has to stay first:
// scope creates a Python dictionary at once, and the references must be released while Python
// still runs.
struct PythonReader::State {
    py::scoped_interpreter interpreter;
    py::dict scope;
    py::object read;
    py::object readAtOnce;
    py::object readOneAfterAnother;
};

PythonReader::~PythonReader() {
    // Null when State's constructor threw inside Start; there is then no interpreter to release
    // references into.
    if (state_ == nullptr) return;
    // The functions and arrays go before the interpreter does.
    state_->read = state_->readAtOnce = state_->readOneAfterAnother = py::object();
    state_->scope = py::dict();
    state_.reset();
}

// The Python side: each timed call is one function of the scope, so that
// both sides of a pair pay the same for the call from C++.
constexpr char kScope[] = R"(
import os
import threading
import numpy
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

def prepare(plain8, plain12, work):
    global files, arrays, offsets, outputs
    files = {False: plain8, True: plain12}
    arrays = {False: pxr.read(plain8), True: pxr.read(plain12)}
    # Where the picture's samples start in each file: one tile, plain rows.
    offsets = {w: pxr.info(files[w])["tileTable"]["dataOffsetMin"] for w in (False, True)}
    outputs = {w: (os.path.join(work, f"python{12 if w else 8}.pxr"), os.path.join(work, f"numpy{12 if w else 8}.raw"))
               for w in (False, True)}
    for w in (False, True):
        if not numpy.array_equal(from_file(w).reshape(arrays[w].shape), arrays[w]):
            return f"numpy.fromfile of {files[w]} at {offsets[w]} is not what pxr.read gives"
        write(w)
        if not numpy.array_equal(pxr.read(outputs[w][0]), arrays[w]):
            return f"pxr.write of {files[w]}'s picture does not read back as it"
    with open(plain8, "rb") as a, open(outputs[False][0], "rb") as b:
        if a.read() != b.read():
            return "pxr.write of the 8-bit picture is not the written form"
    words = arrays[True]
    mapped = numpy.where(words < 3072, words, numpy.where(words < 4096, words.astype(numpy.int32) - 4096, 0))
    if not numpy.array_equal(read_floats(), (mapped / 2048).astype(numpy.float32)):
        return "pxr.read as floats is not the float mapping of the words"
    return ""

def read_floats():
    return pxr.read(files[True], dtype="float32")

def from_file(words):
    array = arrays[words]
    with open(files[words], "rb") as f:
        return numpy.fromfile(f, dtype="<u2" if words else numpy.uint8, count=array.size, offset=offsets[words])

def from_file_as_floats():
    floats = from_file(True).astype(numpy.float32)
    floats *= numpy.float32(1 / 2048)
    return floats

def write(words):
    pxr.write(outputs[words][0], arrays[words])

def to_file(words):
    arrays[words].tofile(outputs[words][1])
)";

std::unique_ptr<PythonReader> PythonReader::Start(const std::string& packageParent, std::string* why) {
    std::unique_ptr<PythonReader> reader(new PythonReader());
    reader->state_.reset(new State{});
    try {
        // First on the search path, so that this directory's pxr is found ahead of an installed
        // one.
        py::module_::import("sys").attr("path").attr("insert")(0, packageParent);
        State& s = *reader->state_;
        // The dictionary serves as the script's globals, so its functions and the names prepare
        // declares global all live here. The script imports numpy and pxr itself, so a missing
        // package throws here and ends in *why.
        py::exec(kScope, s.scope);
        s.read = py::module_::import("pxr").attr("read");
        s.readAtOnce = s.scope["read_at_once"];
        s.readOneAfterAnother = s.scope["read_one_after_another"];
    } catch (const std::exception& e) {
        *why = std::string("cannot import pxr from ") + packageParent + ": " + e.what();
        return nullptr;
    }
    return reader;
}

bool PythonReader::Check(const std::string& path, const host::Image& expected, std::string* why) {
    try {
        const py::array array = state_->read(path);
        // The byte counts are compared before memcmp, which could otherwise read past the shorter
        // block. The shape is needed too, since 640 × 480 and 480 × 640 pictures have equally many
        // bytes.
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

// The script's prepare returns an empty string when its checks hold and a sentence otherwise, and
// an exception leaves a message too, so an empty *why means success. Its float check expects word
// 2048 as 1.0, 3072 as (3072 - 4096) / 2048 = -0.5, and words from 4096 up as 0.
bool PythonReader::Prepare(const std::string& plain8, const std::string& plain12, const std::string& work,
                           std::string* why) {
    try {
        *why = state_->scope["prepare"](plain8, plain12, work).cast<std::string>();
    } catch (const std::exception& e) {
        *why = std::string("the Python benchmarks cannot start: ") + e.what();
    }
    return why->empty();
}

// The returned reference dies at the end of the statement, so releasing it falls inside the timed
// call.
void PythonReader::Read(const std::string& path) { state_->read(path); }

// A barrier holds the threads until the last has arrived: with count 4, no read begins before the
// fourth thread waits. The call returns after joining them, so creating the threads is part of the
// time.
void PythonReader::ReadAtOnce(const std::string& path, int count) { state_->readAtOnce(path, count); }

void PythonReader::ReadOneAfterAnother(const std::string& path, int count) {
    state_->readOneAfterAnother(path, count);
}

void PythonReader::ReadFloats() { state_->scope["read_floats"](); }
// false reads bytes from the 8-bit file, true little-endian 16-bit words from the 12-bit one, each
// from the offset prepare took from the file's tile table.
void PythonReader::FromFile(bool words) { state_->scope["from_file"](words); }
// Scales in place after the conversion: word 2048 becomes 1.0 and 3072 becomes 1.5, without
// ReadFloats' wrap to negative values.
void PythonReader::FromFileAsFloats() { state_->scope["from_file_as_floats"](); }
void PythonReader::Write(bool words) { state_->scope["write"](words); }
// Goes to another file than Write's, so neither replaces what the other made.
void PythonReader::ToFile(bool words) { state_->scope["to_file"](words); }

}  // namespace pxr::bench
