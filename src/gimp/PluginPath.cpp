/*
 * Loads the plug-in through the loader the clients share, giving it the relative folder fixed at
 * build time.
 */
#include "PixarGimp.h"
#include "PluginPath.h"

#ifndef PXR_PLUGIN_FROM_CLIENT
#error "PXR_PLUGIN_FROM_CLIENT (the installed plug-in's folder, seen from file-pxr's) comes from the build"
#endif

namespace pxr::gimp {

Outcome LoadPixarPlugin(const std::string& filename, std::unique_ptr<host::PluginLibrary>* library,
                        std::unique_ptr<host::PluginLibrary>* deep) {
    auto failure = client::LoadPlugin({}, PXR_PLUGIN_FROM_CLIENT, library, deep);
    // Names the picture being opened or saved, which the loader was not told.
    if (failure) failure->file = filename;
    return failure;
}

}  // namespace pxr::gimp
