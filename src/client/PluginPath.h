// Where a client finds the Pixar plug-in: one rule for pxr, file-pxr and
// the Python package, so that a tree installed or unpacked anywhere works
// without settings. $PXR_PLUGIN when it is set and not empty, taken as it
// is; else, from the folder of the client's own file, the place its
// installed tree keeps the plug-in in (../lib/pxr from bin/, say); else
// beside the client, as in a build tree.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pxr/host/Host.h"

namespace pxr::client {

// The plug-in's file, and its deep build's beside it (Plugins.h).
#if defined(_WIN32)
inline constexpr char pluginFileName[] = "Pixar.ZKP";
inline constexpr char deepPluginFileName[] = "PixarDeep.ZKP";
#else
inline constexpr char pluginFileName[] = "Pixar.so";
inline constexpr char deepPluginFileName[] = "PixarDeep.so";
#endif

// The file the client's code was loaded from: the running program, or the
// shared module (the Python extension) that linked this library. Empty
// when the system cannot tell.
std::filesystem::path ClientFile();

// The plug-in files to try, in order. installedFromClient is the folder of
// the installed plug-in as seen from the client's folder (relative, or
// absolute; empty for none). $PXR_PLUGIN, when set, is the only place.
std::vector<std::filesystem::path> PluginPlaces(const std::filesystem::path& clientFile,
                                                std::string_view installedFromClient);

// The first place that holds a file (for $PXR_PLUGIN: that path, whatever
// is there, so that loading it says what is wrong), as UTF-8; else a
// failure naming every place looked in.
Outcome FindPlugin(std::string_view installedFromClient, std::string* path);

// Opens the build of the plug-in at path (UTF-8); a failure names the path
// and what (the "Pixar plug-in", its deep build).
Outcome OpenPlugin(const std::string& path, std::string_view what, std::unique_ptr<host::PluginLibrary>* library);

// Loads the plug-in at path (UTF-8), or when path is empty the one
// FindPlugin finds; a failure names the path. Clients hold the plug-in's
// two builds through Plugins (Plugins.h).
Outcome LoadPlugin(const std::string& path, std::string_view installedFromClient,
                   std::unique_ptr<host::PluginLibrary>* library);

// Where the deep build of the plug-in at pluginPath lies: beside it, as
// deepPluginFileName, whichever rule found the plug-in. It hands a 12-bit
// file's stored words over and saves 16-bit rows as 12-bit files; only our
// own clients load it.
std::string DeepPluginBeside(const std::string& pluginPath);

}  // namespace pxr::client
