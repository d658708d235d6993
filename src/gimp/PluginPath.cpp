/*
 * Chooses the plug-in build that suits the kind of samples, and names the picture in a failure.
 */
#include "PixarGimp.h"
#include "Plugins.h"

#ifndef PXR_PLUGIN_FROM_CLIENT
#error "PXR_PLUGIN_FROM_CLIENT (the installed plug-in's folder, seen from file-pxr's) comes from the build"
#endif

namespace pxr::gimp {

Outcome PixarPlugin(const std::string& filename, client::Samples samples, const host::PluginLibrary** plugin,
                    Outcome* noDeep) {
    auto failure = client::ProcessPlugins(PXR_PLUGIN_FROM_CLIENT).For(samples, plugin, noDeep);
    // The lookup is not given the filename, so it is added here.
    if (failure) failure->file = filename;
    return failure;
}

}  // namespace pxr::gimp
