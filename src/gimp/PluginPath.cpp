#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "PixarGimp.h"

namespace pxr::gimp {

std::string FindPixarPlugin() {
    const std::string chosen = host::DefaultPluginPath();  // $PXR_PLUGIN, else beside file-pxr
    if (const char* named = std::getenv("PXR_PLUGIN"); named != nullptr && named[0] != '\0') return chosen;
    std::error_code error;
    if (std::filesystem::exists(chosen, error)) return chosen;
#ifdef PXR_INSTALLED_PLUGIN
    if (std::filesystem::exists(PXR_INSTALLED_PLUGIN, error)) return PXR_INSTALLED_PLUGIN;
#endif
    return chosen;  // the failure to load it names where it was looked for first
}

}  // namespace pxr::gimp
