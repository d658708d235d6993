// pxr._pxr: the Python package's way to our host. Pictures travel as numpy
// arrays of uint8; the plug-in works with the GIL released, so that threads
// read and write at once; failures become pxr.PixarError, worded as pxr
// words them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Files.h"
#include "Info.h"
#include "PixarIo.h"
#include "PixarFormat.h"
#include "PluginPath.h"
#include "Plugins.h"
#include "SampleDepth.h"
#include "Sniff.h"
#include "Text.h"
#include "pxr/DocumentLocator.h"
#include "pxr/host/Host.h"

#ifndef PXR_VERSION
#error "PXR_VERSION comes from the build"
#endif
#ifndef PXR_PLUGIN_FROM_CLIENT
#error "PXR_PLUGIN_FROM_CLIENT (the installed plug-in's folder, seen from the installed package) comes from the build"
#endif

namespace py = pybind11;

namespace pxr::python {
namespace {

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
// needs it, then kept for the process. Called with the GIL held, which
// orders the first calls.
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

const host::PluginLibrary& Plugin() { return PluginFor(client::Samples::bytes); }

// What a read gives: the file's samples as they are (uint8, or uint16
// stored words for a 12-bit file), the plug-in's 8-bit narrowing, or
// float32 by the float mapping (SampleDepth.h; 8-bit samples as v / 255).
enum ReadAs : int { readKept = 0, readNarrowed = 1, readFloat = 2 };

// The picture's storage becomes the array's: nothing is copied, but for
// floats, which are made from it.
py::array ArrayFromImage(host::Image&& image, int as = readKept) {
    std::vector<py::ssize_t> shape{image.height, image.width};
    if (image.channels > 1) shape.push_back(image.channels);
    if (as == readFloat) {
        py::array_t<float> values(shape);
        float* out = values.mutable_data();
        const size_t count = image.pixels.size() / static_cast<size_t>(image.sampleBytes);
        for (size_t i = 0; i < count; ++i) {
            if (image.sampleBytes == 1) {
                out[i] = static_cast<float>(image.pixels[i]) / 255.0f;
            } else {
                uint16_t word;
                std::memcpy(&word, image.pixels.data() + 2 * i, 2);
                out[i] = client::WordToFloat(word);
            }
        }
        return values;
    }
    auto pixels = std::make_unique<std::vector<uint8_t>>(std::move(image.pixels));
    uint8_t* data = pixels->data();
    py::capsule owner(pixels.get(), [](void* p) { delete static_cast<std::vector<uint8_t>*>(p); });
    pixels.release();
    if (image.sampleBytes == 2) return py::array(py::dtype::of<uint16_t>(), shape, reinterpret_cast<uint16_t*>(data), owner);
    return py::array(py::dtype::of<uint8_t>(), shape, data, owner);
}

const host::PluginLibrary& ReadingPlugin(int as) {
    return PluginFor(as == readNarrowed ? client::Samples::bytes : client::Samples::words);
}

// The rows an array holds, back to back in C order (numpy copies them only
// when the array lies otherwise), and their shape; or ValueError naming
// what is wrong with the array. uint8 arrays are written as they are;
// uint16 ones (12-bit values, 0 to 4095) and float32 ones (the float
// mapping back, SampleDepth.h) as the 16-bit words of a 12-bit file.
py::array RowsOfArray(const py::handle& object, host::PictureShape* picture) {
    py::array array = py::module_::import("numpy").attr("asarray")(object);
    const py::dtype type = array.dtype();
    const bool bytes = type.kind() == 'u' && type.itemsize() == 1;
    const bool words = type.kind() == 'u' && type.itemsize() == 2;
    const bool floats = type.kind() == 'f' && type.itemsize() == 4;
    if (!bytes && !words && !floats)
        throw py::value_error("the array holds " + type.attr("name").cast<std::string>() +
                              " samples; a Pixar picture takes uint8 samples (0 to 255), uint16 ones (12-bit, "
                              "0 to 4095) or float32 ones");
    const py::ssize_t dimensions = array.ndim();
    if (dimensions != 2 && dimensions != 3)
        throw py::value_error("the array has " + std::to_string(dimensions) +
                              (dimensions == 1 ? " dimension" : " dimensions") +
                              "; a picture is (height, width) or (height, width, channels)");
    const py::ssize_t height = array.shape(0), width = array.shape(1);
    const py::ssize_t channels = dimensions == 2 ? 1 : array.shape(2);
    if (channels < 1 || channels > 4)
        throw py::value_error("the array has " + std::to_string(channels) +
                              " channels; a Pixar picture has 1 to 4 (gray, gray+alpha, RGB, RGBA)");
    if (height < 1 || width < 1)
        throw py::value_error("the array is " + std::to_string(height) + " x " + std::to_string(width) +
                              " (height x width); a picture has at least one row and one column");
    picture->width = static_cast<int32_t>(std::min<py::ssize_t>(width, INT32_MAX));
    picture->height = static_cast<int32_t>(std::min<py::ssize_t>(height, INT32_MAX));
    picture->channels = static_cast<int32_t>(channels);
    picture->sampleBytes = bytes ? 1 : 2;
    if (auto tooLarge = client::CheckPixarFits(*picture, {})) throw py::value_error(tooLarge->reason);
    if (floats) {
        const py::array_t<float, py::array::c_style | py::array::forcecast> values(array);
        py::array_t<uint16_t> mapped(std::vector<py::ssize_t>(values.shape(), values.shape() + values.ndim()));
        const float* in = values.data();
        uint16_t* out = mapped.mutable_data();
        for (py::ssize_t i = 0; i < values.size(); ++i) out[i] = client::FloatToWord(in[i]);
        return mapped;
    }
    array = py::module_::import("numpy").attr("ascontiguousarray")(array);
    if (words) {
        const auto* samples = static_cast<const uint16_t*>(array.data());
        for (py::ssize_t i = 0; i < array.size(); ++i)
            if (samples[i] > 4095)
                throw py::value_error("the array holds the value " + std::to_string(samples[i]) +
                                      "; 12-bit samples are 0 to 4095");
    }
    return array;
}

// The plug-in a save of such rows goes through: the deep build for 16-bit words.
const host::PluginLibrary& SavingPlugin(const host::PictureShape& shape) {
    return PluginFor(shape.sampleBytes == 2 ? client::Samples::words : client::Samples::bytes);
}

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

// An Image that refuses, before it takes any memory, a picture of more
// pixels than pxr.MAX_PIXELS allows (none: any): the header's size is the
// file's word, and overlapping tiles let a small file claim 32767 x 32767.
class BoundedImageSink final : public host::RowSink {
public:
    BoundedImageSink(host::Image& image, std::optional<int64_t> maxPixels) : sink_(image), maxPixels_(maxPixels) {}
    Outcome Begin(const host::PictureShape& shape) override {
        const int64_t pixels = int64_t{shape.width} * shape.height;
        if (maxPixels_ && pixels > *maxPixels_)
            return Fail({}, "the picture's " + std::to_string(shape.width) + " x " + std::to_string(shape.height) +
                                " = " + std::to_string(pixels) + " pixels are more than pxr.MAX_PIXELS (" +
                                std::to_string(*maxPixels_) + ") allows");
        return sink_.Begin(shape);
    }
    Outcome Rows(int32_t top, int32_t count, const uint8_t* rows, size_t stride) override {
        return sink_.Rows(top, count, rows, stride);
    }

private:
    host::ImageSink sink_;
    std::optional<int64_t> maxPixels_;
};

Outcome ReadBounded(const host::PluginLibrary& plugin, const host::Document& file, host::Image* image,
                    std::optional<int64_t> maxPixels) {
    BoundedImageSink sink(*image, maxPixels);
    Outcome failure = client::ReadPixar(plugin, file, sink, {});
    if (failure) *image = host::Image{};
    return failure;
}

py::array Read(const std::string& path, std::optional<int64_t> maxPixels, int as) {
    const host::PluginLibrary& plugin = ReadingPlugin(as);
    host::Image image;
    OnFile(path, [&](const host::Document& file) { Check(ReadBounded(plugin, file, &image, maxPixels)); });
    return ArrayFromImage(std::move(image), as);
}

py::array Decode(const py::handle& data, std::optional<int64_t> maxPixels, int as) {
    const host::PluginLibrary& plugin = ReadingPlugin(as);
    host::Image image;
    OnBytes(data, [&](const host::Document& file) { Check(ReadBounded(plugin, file, &image, maxPixels)); });
    return ArrayFromImage(std::move(image), as);
}

// The plug-in takes the array's rows in place as it asks for them; the
// array stays referenced, so its memory stays put without the GIL.
void Write(const std::string& path, const py::handle& array) {
    host::PictureShape shape;
    const py::array rows = RowsOfArray(array, &shape);
    host::PixelSource source(static_cast<const uint8_t*>(rows.data()), shape);
    const host::PluginLibrary& plugin = SavingPlugin(shape);
    py::gil_scoped_release unlocked;
    Check(client::WritePixarFile(plugin, source, path));
}

py::bytes Encode(const py::handle& array) {
    host::PictureShape shape;
    const py::array rows = RowsOfArray(array, &shape);
    host::PixelSource source(static_cast<const uint8_t*>(rows.data()), shape);
    const host::PluginLibrary& plugin = SavingPlugin(shape);
    MemoryFile file;
    {
        py::gil_scoped_release unlocked;
        Check(client::SavePixar(plugin, source, host::Document{{}, &file}, {}));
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
    using Kind = client::InfoValue::Kind;
    switch (value.kind) {
        case Kind::none: return py::none();
        case Kind::integer: return py::int_(value.integer);
        case Kind::real: return py::float_(value.real);
        case Kind::word: return FileSystemText(value.word);
        case Kind::flag: return py::bool_(value.flag);
        case Kind::group: return PythonFields(value.fields);
        case Kind::list: {
            py::list items;
            for (const client::InfoValue& item : value.items) items.append(PythonValue(item));
            return items;
        }
    }
    return py::none();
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
    const host::PluginLibrary& plugin = Plugin();
    client::InfoFields fields;
    OnFile(path, [&](const host::Document& file) { fields = PixarFields(plugin, path, file); });
    return PythonFields(fields);
}

// The same for a file in memory: "file" is empty.
py::dict InfoOfBytes(const py::handle& data) {
    const host::PluginLibrary& plugin = Plugin();
    client::InfoFields fields;
    OnBytes(data, [&](const host::Document& file) { fields = PixarFields(plugin, {}, file); });
    return PythonFields(fields);
}

// pxr info's lines for the file at path, or for data (bytes-like) under
// that name, and its line of what is wrong with the file (None when nothing).
py::tuple InfoText(const std::string& path, const py::handle& data) {
    const host::PluginLibrary& plugin = Plugin();
    std::string text;
    Outcome failure;
    const auto describe = [&](const host::Document& file) {
        client::PixarFacts facts;
        if ((failure = client::InspectPixar(plugin, file, &facts))) {
            text = client::InfoText(path, client::InfoOfRefused(path, client::ReadStoredHeader(file)));
        } else {
            failure = client::TileTableDamage(path, facts);
            text = client::InfoText(path, client::InfoOfPixar(path, facts));
        }
    };
    if (data.is_none()) {
        py::gil_scoped_release unlocked;
        client::File held;
        failure = client::File::OpenInput(path, &held);
        if (!failure) describe(host::Document{path, nullptr, held.SystemHandle()});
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

// Width, height and channels from the header alone: of a file on disk, or
// of one in memory.
py::tuple ProbeFile(const std::string& path) {
    const host::PluginLibrary& plugin = Plugin();
    client::PixarFacts facts;
    OnFile(path, [&](const host::Document& file) { Check(client::ProbePixar(plugin, file, &facts)); });
    return py::make_tuple(facts.picture.width, facts.picture.height, facts.channels);
}

py::tuple Probe(const py::handle& data) {
    const host::PluginLibrary& plugin = Plugin();
    client::PixarFacts facts;
    OnBytes(data, [&](const host::Document& file) { Check(client::ProbePixar(plugin, file, &facts)); });
    return py::make_tuple(facts.picture.width, facts.picture.height, facts.channels);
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
    m.doc() = "The native part of the pxr package; use the functions of pxr itself.";
    m.attr("__version__") = PXR_VERSION;
    m.def("read", &Read, py::arg("path"), py::arg("max_pixels"), py::arg("as") = 0);
    m.def("decode", &Decode, py::arg("data"), py::arg("max_pixels"), py::arg("as") = 0);
    m.def("write", &Write, py::arg("path"), py::arg("array"));
    m.def("encode", &Encode, py::arg("array"));
    m.def("info", &Info, py::arg("path"));
    m.def("info_of_bytes", &InfoOfBytes, py::arg("data"));
    m.def("info_text", &InfoText, py::arg("path"), py::arg("data"));
    m.def("probe_file", &ProbeFile, py::arg("path"));
    m.def("probe", &Probe, py::arg("data"));
    m.def("looks_like_pixar", &LooksLikePixar, py::arg("prefix"));
    m.def("plugin_path", [] { return FileSystemText(FindPlugin()); });
}
