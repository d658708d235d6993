#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "PixarGimp.h"
#include "PixarIo.h"

namespace pxr::gimp {
namespace {

bool Named() {
    const char* named = std::getenv("PXR_PLUGIN");
    return named != nullptr && named[0] != '\0';
}

bool Exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

}  // namespace

std::string FindPixarPlugin() {
    const std::string chosen = host::DefaultPluginPath();  // $PXR_PLUGIN, else beside file-pxr
    if (Named() || Exists(chosen)) return chosen;
#ifdef PXR_INSTALLED_PLUGIN
    if (Exists(PXR_INSTALLED_PLUGIN)) return PXR_INSTALLED_PLUGIN;
#endif
    return chosen;
}

client::Outcome LoadPixarPlugin(const std::string& filename, std::unique_ptr<host::PluginLibrary>* library) {
    auto failure = client::LoadPlugin(FindPixarPlugin(), library);
    if (!failure) return failure;
    failure->file = filename;
#ifdef PXR_INSTALLED_PLUGIN
    if (!Named() && !Exists(PXR_INSTALLED_PLUGIN))
        failure->reason += ", nor at " PXR_INSTALLED_PLUGIN " (PXR_PLUGIN may name it)";
#endif
    return failure;
}

}  // namespace pxr::gimp
