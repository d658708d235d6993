// pxr._pxr: the Python package's way to our host. Pictures travel as numpy
// arrays, read straight into memory numpy then owns and written from the
// array's own rows, their samples mapped on the way where the array's mean
// other than the file's; the plug-in works with the GIL released, so that
// threads read and write at once; failures become pxr.PixarError, worded as
// pxr words them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ErrorCodes.h"
#include "Files.h"
#include "Info.h"
#include "PixarIo.h"
#include "PluginPath.h"
#include "Plugins.h"
#include "SampleDepth.h"
#include "Sniff.h"
#include "Text.h"
#include "pxr/CopyBytes.h"
#include "pxr/DocumentLocator.h"
#include "pxr/host/Host.h"
#include "pxr/host/PagesAhead.h"

#ifndef PXR_VERSION
#error "PXR_VERSION comes from the build"
#endif
#ifndef PXR_PLUGIN_FROM_CLIENT
#error "PXR_PLUGIN_FROM_CLIENT (the installed plug-in's folder, seen from the installed package) comes from the build"
#endif

namespace py = pybind11;

namespace pxr::python {
namespace {

using client::Samples;

// A failure on its way to Python as pxr.PixarError.
struct PixarFailure : std::exception {
    explicit PixarFailure(Failure f) : failure(std::move(f)) {}
    const char* what() const noexcept override { return failure.reason.c_str(); }
    Failure failure;
};

// Bytes of a path or message as Python text: file names need not be UTF-8,
// and come back as the str the caller gave (surrogate escapes included).
py::str FileSystemText(const std::string& bytes) {
    PyObject* text = PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

// Where the plug-in is, as every client finds it (PluginPath.h); a
// failure names every place looked in. $PXR_PLUGIN is taken as it is, so
// that it naming nothing is said here, as loading it would say it.
std::string FindPlugin() {
    std::string path;
    if (auto failure = client::FindPlugin(PXR_PLUGIN_FROM_CLIENT, &path)) throw PixarFailure(std::move(*failure));
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        throw PixarFailure(SystemFailure(path, "cannot load the Pixar plug-in: no plug-in at " + path, ENOENT));
    return path;
}

void Check(Outcome outcome) {
    if (outcome) throw PixarFailure(std::move(*outcome));
}

// The plug-in's builds (Plugins.h), each loaded at the first call that
// needs it, then kept for the process; threads may ask at once, with or
// without the GIL.
client::Plugins& LoadedPlugins() {
    static client::Plugins plugins(FindPlugin());
    return plugins;
}

// The build for a read or a save of samples of that kind: the deep one for
// a 12-bit file's stored words, a failure when it is not beside the plug-in.
const host::PluginLibrary& PluginFor(client::Samples samples) {
    const host::PluginLibrary* plugin = nullptr;
    Outcome noDeep;
    Check(LoadedPlugins().For(samples, &plugin, &noDeep));
    if (noDeep) throw PixarFailure(std::move(*noDeep));
    return *plugin;
}

const host::PluginLibrary& Plugin() { return PluginFor(Samples::bytes); }

// What a read gives: the file's samples as they are (uint8, or uint16
// stored words for a 12-bit file), the plug-in's 8-bit narrowing, float32
// by the float mapping, uint16 stored words of any file, or uint16 samples
// of full scale 65535 by the 16-bit mapping (all SampleDepth.h's).
enum ReadAs : int { readKept = 0, readNarrowed = 1, readFloats = 2, readWords = 3, readSixteen = 4 };

// An array's samples in memory of their own, handed to numpy as they are.
// Large ones lie on large pages; nothing is written before the rows come
// but the system's clearing of the pages a bounded stretch ahead of them
// (PagesAhead.h), so that a file that claims a huge picture and ends early
// costs about what it held.
class ArrayMemory {
public:
    // Null when the memory cannot be had.
    static ArrayMemory Make(size_t bytes) {
        ArrayMemory memory;
        memory.large_ = bytes >= kLargePage;
        memory.data_ = static_cast<uint8_t*>(::operator new(bytes, std::align_val_t{memory.Alignment()}, std::nothrow));
        if (memory.data_ != nullptr && memory.large_) host::AdviseLargePages(memory.data_, bytes);
        return memory;
    }
    ArrayMemory() = default;
    ArrayMemory(ArrayMemory&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), large_(other.large_) {}
    ArrayMemory& operator=(ArrayMemory&& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(large_, other.large_);
        return *this;
    }
    ~ArrayMemory() {
        if (data_ != nullptr) Free(data_, large_);
    }
    uint8_t* data() const { return data_; }

    // The memory as the base of an array, which frees it.
    py::capsule Owner() {
        py::capsule owner(data_, large_ ? +[](void* p) { Free(p, true); } : +[](void* p) { Free(p, false); });
        data_ = nullptr;
        return owner;
    }

private:
    static constexpr size_t kLargePage = size_t{2} << 20;
    size_t Alignment() const { return large_ ? kLargePage : 64; }
    static void Free(void* p, bool large) { ::operator delete(p, std::align_val_t{large ? kLargePage : 64}); }

    uint8_t* data_ = nullptr;
    bool large_ = false;
};

// Where a read's rows go: straight into the array's memory, mapped on the
// way where the array's samples mean other than the file's (SampleDepth.h),
// so that each sample is touched once. A picture of more pixels than
// pxr.MAX_PIXELS allows (none: any) is refused before any memory is taken:
// the header's size is the file's word, and overlapping tiles let a small
// file claim 32767 x 32767.
class ArraySink final : public host::RowSink {
public:
    ArraySink(int as, std::optional<int64_t> maxPixels) : as_(as), maxPixels_(maxPixels) {}

    Outcome Begin(const host::PictureShape& shape) override {
        const int64_t pixels = int64_t{shape.width} * shape.height;
        if (maxPixels_ && pixels > *maxPixels_)
            return Fail({}, "the picture's " + std::to_string(shape.width) + " x " + std::to_string(shape.height) +
                                " = " + std::to_string(pixels) + " pixels are more than pxr.MAX_PIXELS (" +
                                std::to_string(*maxPixels_) + ") allows");
        shape_ = shape;
        from_ = shape.sampleBytes == 2 ? Samples::words : Samples::bytes;
        to_ = as_ == readFloats ? Samples::floats : as_ == readWords ? Samples::words
              : as_ == readSixteen ? Samples::sixteen : from_;
        rowSamples_ = static_cast<size_t>(shape.width) * static_cast<size_t>(shape.channels);
        rowBytes_ = rowSamples_ * static_cast<size_t>(client::SampleBytes(to_));
        const size_t bytes = rowBytes_ * static_cast<size_t>(shape.height);
        memory_ = ArrayMemory::Make(bytes);
        if (memory_.data() == nullptr)
            return Fail({}, host::DescribeCode(errOutOfMemory) + ": the picture needs " + std::to_string(bytes) + " bytes",
                        errOutOfMemory);
        pagesAhead_.Start(memory_.data(), bytes);
        return std::nullopt;
    }

    Outcome Rows(int32_t top, int32_t count, const uint8_t* rows, size_t stride) override {
        uint8_t* out = memory_.data() + static_cast<size_t>(top) * rowBytes_;
        pagesAhead_.Filled(static_cast<size_t>(top + count) * rowBytes_);
        if (rows == out) return std::nullopt;  // gathered in place
        if (from_ == to_ && stride == rowBytes_) {
            CopyBytes(out, rows, rowBytes_ * static_cast<size_t>(count));
            return std::nullopt;
        }
        for (int32_t r = 0; r < count; ++r, out += rowBytes_, rows += stride) {
            if (from_ == to_) CopyBytes(out, rows, rowBytes_);
            else client::MapSamples(from_, to_, rows, out, rowSamples_);
        }
        return std::nullopt;
    }

    // Rows the host gathers (tiles narrower than the picture) are gathered
    // in the array itself where they go into it as they are.
    uint8_t* Room(int32_t top, int32_t count) override {
        (void)count;
        return from_ == to_ ? memory_.data() + static_cast<size_t>(top) * rowBytes_ : nullptr;
    }

    // The array, once the read is complete; with the GIL.
    py::array Array() {
        pagesAhead_.Stop();
        std::vector<py::ssize_t> shape{shape_.height, shape_.width};
        if (shape_.channels > 1) shape.push_back(shape_.channels);
        const py::dtype type = to_ == Samples::floats ? py::dtype::of<float>()
                               : to_ == Samples::bytes ? py::dtype::of<uint8_t>()
                                                       : py::dtype::of<uint16_t>();
        uint8_t* data = memory_.data();
        return py::array(type, shape, {}, data, memory_.Owner());
    }

private:
    int as_;
    std::optional<int64_t> maxPixels_;
    host::PictureShape shape_;
    Samples from_ = Samples::bytes, to_ = Samples::bytes;
    size_t rowSamples_ = 0, rowBytes_ = 0;
    ArrayMemory memory_;
    host::PagesAhead pagesAhead_;  // stopped before memory_ is freed
};

// A read of the file into the sink through the plug-in its samples need:
// the plain one for the 8-bit narrowing and for 8-bit files.
void ReadInto(const host::Document& file, int as, ArraySink& sink) {
    const Samples samples = as == readNarrowed ? Samples::bytes : client::SamplesToRead(file);
    Check(client::ReadPixar(PluginFor(samples), file, sink, {}));
}

// The array's rows as a Pixar file takes them, and their shape: the
// array's samples, in the machine's byte order, C order (numpy copies them
// only where the array is otherwise), and what they mean; or ValueError
// naming the array's shape and dtype and what is wrong with it.
struct ArrayRows {
    py::array array;
    Samples samples = Samples::bytes;  // the array's
    host::PictureShape shape;          // the file's: 1- or 2-byte samples
    // What the file holds: stored words (the deep build's) or bytes.
    Samples stored() const { return shape.sampleBytes == 2 ? Samples::words : Samples::bytes; }
};

std::string ShapeText(const py::array& array) {
    std::string text = "(";
    for (py::ssize_t i = 0; i < array.ndim(); ++i)
        text += (i > 0 ? ", " : "") + std::to_string(array.shape(i));
    return text + (array.ndim() == 1 ? ",)" : ")");
}

ArrayRows RowsOfArray(const py::handle& object, bool sixteen) {
    const py::module_ numpy = py::module_::import("numpy");
    py::array array = numpy.attr("asarray")(object);
    const py::dtype type = array.dtype();
    const std::string name = type.attr("name").cast<std::string>();
    const std::string what = "the array of shape " + ShapeText(array) + " and dtype " + name;
    const char kind = type.kind();
    const auto size = type.itemsize();
    const bool bytes = kind == 'u' && size == 1, bits = kind == 'b', words = kind == 'u' && size == 2;
    const bool floats = kind == 'f';
    if (sixteen && !words)
        throw py::value_error("the array of shape " + ShapeText(array) + " holds " + name +
                              " samples; depth=16 takes uint16 ones (0 to 65535)");
    if (!bytes && !bits && !words && !floats)
        throw py::value_error("the array of shape " + ShapeText(array) + " holds " + name +
                              " samples; a Pixar picture takes uint8 samples (0 to 255), uint16 ones (a 12-bit "
                              "file's stored words), floats (1.0 white) or bools");
    const py::ssize_t dimensions = array.ndim();
    if (dimensions != 2 && dimensions != 3)
        throw py::value_error(what + " has " + std::to_string(dimensions) +
                              (dimensions == 1 ? " dimension" : " dimensions") +
                              "; a picture is (height, width) or (height, width, channels)");
    const py::ssize_t height = array.shape(0), width = array.shape(1);
    const py::ssize_t channels = dimensions == 2 ? 1 : array.shape(2);
    if (channels < 1 || channels > 4)
        throw py::value_error(what + " has " + std::to_string(channels) +
                              " channels; a Pixar picture has 1 to 4 (gray, gray+alpha, RGB, RGBA)");
    if (height < 1 || width < 1)
        throw py::value_error(what + " is " + std::to_string(height) + " x " + std::to_string(width) +
                              " (height x width); a picture has at least one row and one column");
    ArrayRows rows;
    rows.shape.width = static_cast<int32_t>(std::min<py::ssize_t>(width, INT32_MAX));
    rows.shape.height = static_cast<int32_t>(std::min<py::ssize_t>(height, INT32_MAX));
    rows.shape.channels = static_cast<int32_t>(channels);
    rows.shape.sampleBytes = bytes || bits ? 1 : 2;
    if (auto tooLarge = client::CheckPixarFits(rows.shape, {})) throw py::value_error(tooLarge->reason);
    // Every byte order, and every float as float32, in one copy where one is needed.
    const py::dtype native = floats  ? py::dtype::of<float>()
                             : words ? py::dtype::of<uint16_t>()
                                     : py::dtype::of<uint8_t>();
    if (bits) {
        // True is full intensity.
        array = numpy.attr("multiply")(array, 255, py::arg("dtype") = native, py::arg("order") = "C");
    } else {
        array = numpy.attr("ascontiguousarray")(array, py::arg("dtype") = native);
    }
    rows.array = array;
    rows.samples = floats ? Samples::floats : words ? (sixteen ? Samples::sixteen : Samples::words) : Samples::bytes;
    return rows;
}

// An array's rows as a save's source, as the plug-in asks for them: stored
// words and bytes as they are, floats and 16-bit samples mapped to stored
// words a row at a time. The array stays referenced by the caller, so its
// memory stays put without the GIL.
class ArraySource final : public host::RowSource {
public:
    explicit ArraySource(const ArrayRows& rows)
        : in_(static_cast<const uint8_t*>(rows.array.data())),
          samples_(rows.samples),
          shape_(rows.shape),
          rowSamples_(static_cast<size_t>(rows.shape.width) * static_cast<size_t>(rows.shape.channels)),
          inRowBytes_(rowSamples_ * static_cast<size_t>(client::SampleBytes(rows.samples))) {}

    host::PictureShape shape() const override { return shape_; }

    Outcome Rows(int32_t top, int32_t count, uint8_t* rows, size_t stride) override {
        const uint8_t* in = in_ + static_cast<size_t>(top) * inRowBytes_;
        const bool asTheyAre = samples_ == Samples::bytes || samples_ == Samples::words;
        if (asTheyAre && stride == inRowBytes_) {
            CopyBytes(rows, in, inRowBytes_ * static_cast<size_t>(count));
            return std::nullopt;
        }
        for (int32_t r = 0; r < count; ++r, in += inRowBytes_, rows += stride) {
            if (asTheyAre) CopyBytes(rows, in, inRowBytes_);
            else client::MapSamples(samples_, Samples::words, in, rows, rowSamples_);
        }
        return std::nullopt;
    }

private:
    const uint8_t* in_;
    Samples samples_;
    host::PictureShape shape_;
    size_t rowSamples_, inRowBytes_;
};

// A contiguous bytes-like object's bytes, held for the length of a call.
class BytesView {
public:
    explicit BytesView(const py::handle& object) {
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
    }
    ~BytesView() { PyBuffer_Release(&view_); }
    BytesView(const BytesView&) = delete;
    BytesView& operator=(const BytesView&) = delete;
    const uint8_t* data() const { return static_cast<const uint8_t*>(view_.buf); }
    size_t size() const { return static_cast<size_t>(view_.len); }

private:
    Py_buffer view_{};
};

// Runs work on the document without the GIL: a file on disk, opened once
// as pxr opens its inputs and read through that descriptor, or a copy of a
// bytes-like object's bytes.
template <typename Work>
void OnFile(const std::string& path, Work&& work) {
    py::gil_scoped_release unlocked;
    client::File held;
    Check(client::File::OpenInput(path, &held));
    work(host::Document{path, nullptr, held.SystemHandle()});
}

template <typename Work>
void OnBytes(const py::handle& data, Work&& work) {
    const BytesView bytes(data);
    // As pxr says of an empty file, before the plug-in would call it damaged.
    if (bytes.size() == 0) throw PixarFailure(Fail({}, "the file is empty"));
    py::gil_scoped_release unlocked;
    MemoryFile file;
    file.bytes.assign(bytes.data(), bytes.data() + bytes.size());
    work(host::Document{{}, &file});
}

py::dict PythonFields(const client::InfoFields& fields);
client::InfoFields PixarFields(const host::PluginLibrary& plugin, const std::string& name,
                               const host::Document& file);

// The picture of the document as an array; with info, a tuple of it and
// pxr.info's dict of the same file, from the same open.
template <typename OnDocument>
py::object ReadDocument(OnDocument&& onDocument, const std::string& name, std::optional<int64_t> maxPixels, int as,
                        bool info) {
    ArraySink sink(as, maxPixels);
    client::InfoFields fields;
    onDocument([&](const host::Document& file) {
        ReadInto(file, as, sink);
        if (info) fields = PixarFields(Plugin(), name, file);
    });
    py::array array = sink.Array();
    if (!info) return array;
    return py::make_tuple(array, PythonFields(fields));
}

py::object Read(const std::string& path, std::optional<int64_t> maxPixels, int as, bool info) {
    return ReadDocument([&](auto&& work) { OnFile(path, work); }, path, maxPixels, as, info);
}

py::object Decode(const py::handle& data, std::optional<int64_t> maxPixels, int as, bool info) {
    return ReadDocument([&](auto&& work) { OnBytes(data, work); }, {}, maxPixels, as, info);
}

// The plug-in takes the array's rows as it asks for them.
void Write(const std::string& path, const py::handle& array, bool sixteen) {
    const ArrayRows rows = RowsOfArray(array, sixteen);
    ArraySource source(rows);
    py::gil_scoped_release unlocked;
    Check(client::WritePixarFile(PluginFor(rows.stored()), source, path));
}

py::bytes Encode(const py::handle& array, bool sixteen) {
    const ArrayRows rows = RowsOfArray(array, sixteen);
    ArraySource source(rows);
    MemoryFile file;
    {
        py::gil_scoped_release unlocked;
        Check(client::SavePixar(PluginFor(rows.stored()), source, host::Document{{}, &file}, {}));
    }
    return py::bytes(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
}

// pxr info's data fields as Python has them: a dict by the JSON object's
// keys, its values int, str, bool, None, dict or list.
py::object PythonValue(const client::InfoValue& value);

py::dict PythonFields(const client::InfoFields& fields) {
    py::dict dict;
    for (const client::InfoField& f : fields)
        if ((f.forms & client::inData) != 0) dict[py::str(f.key)] = PythonValue(f.value);
    return dict;
}

py::object PythonValue(const client::InfoValue& value) {
    return std::visit(client::InfoVisitor{
                          [](std::monostate) -> py::object { return py::none(); },
                          [](int64_t number) -> py::object { return py::int_(number); },
                          [](double number) -> py::object { return py::float_(number); },
                          [](const std::string& word) -> py::object { return FileSystemText(word); },
                          [](bool flag) -> py::object { return py::bool_(flag); },
                          [](const client::InfoFields& fields) -> py::object { return PythonFields(fields); },
                          [](const std::vector<client::InfoValue>& items) -> py::object {
                              py::list list;
                              for (const client::InfoValue& item : items) list.append(PythonValue(item));
                              return list;
                          },
                      },
                      value.held);
}

// pxr.info's dict of the Pixar file in `file`, named `name` (empty for one
// in memory).
client::InfoFields PixarFields(const host::PluginLibrary& plugin, const std::string& name,
                               const host::Document& file) {
    client::PixarFacts facts;
    Check(client::InspectPixar(plugin, file, &facts));
    // What pxr info calls damaged, this raises as well.
    Check(client::TileTableDamage(name, facts));
    return client::InfoOfPixar(name, facts);
}

py::dict Info(const std::string& path) {
    client::InfoFields fields;
    OnFile(path, [&](const host::Document& file) { fields = PixarFields(Plugin(), path, file); });
    return PythonFields(fields);
}

// The same for a file in memory: "file" is empty.
py::dict InfoOfBytes(const py::handle& data) {
    client::InfoFields fields;
    OnBytes(data, [&](const host::Document& file) { fields = PixarFields(Plugin(), {}, file); });
    return PythonFields(fields);
}

// pxr info's report of the file at path, or of data (bytes-like) under
// that name: its lines, or with json its JSON object's line as pxr info
// --json writes it, "file" being field (pxr's "-" for standard input); and
// its line of what is wrong with the file (None when nothing).
py::tuple InfoText(const std::string& path, const py::handle& data, bool json, const std::string& field) {
    const host::PluginLibrary& plugin = Plugin();
    std::string text;
    Outcome failure;
    // What is told of the file, its text only where it was described.
    const auto tell = [&](const client::InfoFields& fields, bool described = true) {
        text = json ? client::InfoJson(fields, failure ? &*failure : nullptr) + "\n"
               : described ? client::InfoText(path, fields)
                           : std::string();
    };
    const auto describe = [&](const host::Document& file) {
        client::PixarFacts facts;
        if ((failure = client::InspectPixar(plugin, file, &facts))) {
            tell(client::InfoOfRefused(field, client::ReadStoredHeader(file)));
        } else {
            failure = client::TileTableDamage(path, facts);
            tell(client::InfoOfPixar(field, facts));
        }
    };
    if (data.is_none()) {
        py::gil_scoped_release unlocked;
        client::File held;
        failure = client::File::OpenInput(path, &held);
        if (failure) tell(client::InfoOfRefused(field, client::StoredHeader{}), false);
        else describe(host::Document{path, nullptr, held.SystemHandle()});
    } else {
        const BytesView bytes(data);
        py::gil_scoped_release unlocked;
        MemoryFile file;
        file.bytes.assign(bytes.data(), bytes.data() + bytes.size());
        describe(host::Document{path, &file});
    }
    return py::make_tuple(FileSystemText(text),
                          failure ? py::object(FileSystemText(client::Printable(FailureText(*failure))))
                                  : py::object(py::none()));
}

// What the header alone tells (pxr.info's fields without the file's name
// and its tile table): of a file on disk, or of one in memory.
py::dict HeaderFields(const client::PixarFacts& facts) {
    py::dict fields = PythonFields(client::InfoOfPixar({}, facts));
    for (const char* key : {"file", "tileTable"}) PyDict_DelItemString(fields.ptr(), key);
    return fields;
}

py::dict ProbeFile(const std::string& path) {
    client::PixarFacts facts;
    OnFile(path, [&](const host::Document& file) { Check(client::ProbePixar(Plugin(), file, &facts)); });
    return HeaderFields(facts);
}

py::dict Probe(const py::handle& data) {
    client::PixarFacts facts;
    OnBytes(data, [&](const host::Document& file) { Check(client::ProbePixar(Plugin(), file, &facts)); });
    return HeaderFields(facts);
}

// Told from the file's first bytes, as pxr tells its inputs.
bool LooksLikePixar(const py::bytes& prefix) {
    const std::string bytes = prefix;
    return client::SniffFormat(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()).format ==
           client::Format::pixar;
}

// As the PixarError of the kind the errno behind it makes it (pxr._failure).
void RaiseAsPixarError(const PixarFailure& e) {
    const Failure& f = e.failure;
    const py::object make = py::module_::import("pxr").attr("_failure");
    const py::object code = f.code != 0 ? py::object(py::int_(f.code)) : py::object(py::none());
    const py::object path = f.file.empty() ? py::object(py::none()) : py::object(FileSystemText(f.file));
    const py::object error_number = f.error != 0 ? py::object(py::int_(f.error)) : py::object(py::none());
    const py::object error =
        make(FileSystemText(FailureText(f)), code, path, FileSystemText(f.reason), error_number);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
}

}  // namespace
}  // namespace pxr::python

PYBIND11_MODULE(_pxr, m) {
    using namespace pxr::python;
    py::register_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised) std::rethrow_exception(raised);
        } catch (const PixarFailure& e) {
            RaiseAsPixarError(e);
        }
    });
    // numpy's C interface looked up now, while the import holds the GIL:
    // looked up at the first array, by threads reading at once, its one-time
    // set-up ran Python code and so waited for the GIL that another thread,
    // waiting for that set-up, held.
    (void)py::dtype::of<uint8_t>();
    m.doc() = "The native part of the pxr package; use the functions of pxr itself.";
    m.attr("__version__") = PXR_VERSION;
    m.def("read", &Read, py::arg("path"), py::arg("max_pixels"), py::arg("as") = 0, py::arg("info") = false);
    m.def("decode", &Decode, py::arg("data"), py::arg("max_pixels"), py::arg("as") = 0, py::arg("info") = false);
    m.def("write", &Write, py::arg("path"), py::arg("array"), py::arg("sixteen") = false);
    m.def("encode", &Encode, py::arg("array"), py::arg("sixteen") = false);
    m.def("info", &Info, py::arg("path"));
    m.def("info_of_bytes", &InfoOfBytes, py::arg("data"));
    m.def("info_text", &InfoText, py::arg("path"), py::arg("data"), py::arg("json"), py::arg("field"));
    m.def("probe_file", &ProbeFile, py::arg("path"));
    m.def("probe", &Probe, py::arg("data"));
    m.def("looks_like_pixar", &LooksLikePixar, py::arg("prefix"));
    m.def("plugin_path", [] { return FileSystemText(FindPlugin()); });
}
