// pxr's side of the OpenEXR codec: the module loaded the first time a file
// needs it (threads may ask at once; the first load holds for the run).
#include <dlfcn.h>

#include <mutex>
#include <system_error>

#include "ExrModule.h"
#include "PluginPath.h"
#include "pxr/PathText.h"

namespace pxr::cli {

namespace {

namespace fs = std::filesystem;

struct LoadedCodec {
    const ExrCodecTable* table = nullptr;
    std::string why;  // when there is none
};

// Where the plug-in is installed, seen from pxr's folder; else beside pxr,
// as in the build tree.
const LoadedCodec& Codec() {
    static const LoadedCodec codec = [] {
        LoadedCodec loaded;
        const fs::path client = client::ClientFile();
        if (client.empty()) {
            loaded.why = "the system does not say where pxr lies";
            return loaded;
        }
        const fs::path folder = client.parent_path();
        std::vector<fs::path> places{(folder / PXR_PLUGIN_FROM_CLIENT / kExrCodecFile).lexically_normal()};
        if (places.front() != folder / kExrCodecFile) places.push_back(folder / kExrCodecFile);
        std::string tried;
        for (const fs::path& place : places) {
            std::error_code error;
            if (!fs::exists(place, error)) {
                tried += (tried.empty() ? "" : " nor at ") + TextOfPath(place);
                continue;
            }
            void* module = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (module == nullptr) {
                const char* why = dlerror();
                // The loader's words name the file.
                loaded.why = why != nullptr ? std::string(why) : "cannot load " + TextOfPath(place);
                return loaded;
            }
            using Entry = const ExrCodecTable* (*)();
            const auto entry = reinterpret_cast<Entry>(dlsym(module, kExrCodecEntry));
            const ExrCodecTable* table = entry != nullptr ? entry() : nullptr;
            if (table == nullptr || std::string_view(table->build) != kExrCodecBuild) {
                loaded.why = TextOfPath(place) + " is not the OpenEXR codec of this pxr";
                return loaded;
            }
            loaded.table = table;
            return loaded;
        }
        loaded.why = std::string(kExrCodecFile) + " is neither at " + tried;
        return loaded;
    }();
    return codec;
}

Failure NoCodec(const std::string& name) {
    return Fail(name, "pxr has no OpenEXR here: " + Codec().why);
}

}  // namespace


Outcome OpenExrDecoder(File& file, const std::string& name, const DecodeSettings& settings,
                       std::unique_ptr<Decoder>* decoder) {
    if (Codec().table == nullptr) return NoCodec(name);
    return Codec().table->openDecoder(file, name, settings, decoder);
}

// Without the codec, an encoder that says why at its start.
class NoEncoder final : public Encoder {
public:
    explicit NoEncoder(std::string name) : name_(std::move(name)) {}
    Outcome Begin(const host::PictureShape&) override { return Keep(NoCodec(name_)); }
    Outcome Rows(int32_t, int32_t, const uint8_t*, size_t) override { return failure(); }
    Outcome Finish() override { return failure(); }

private:
    std::string name_;
};

std::unique_ptr<Encoder> MakeExrEncoder(File& file, const std::string& name, const EncodeSettings& settings) {
    if (Codec().table == nullptr) return std::make_unique<NoEncoder>(name);
    return Codec().table->makeEncoder(file, name, settings);
}

Outcome ReadExrFacts(File& file, const std::string& name, PictureFacts* facts) {
    if (Codec().table == nullptr) return NoCodec(name);
    return Codec().table->readFacts(file, name, facts);
}

}  // namespace pxr::cli
