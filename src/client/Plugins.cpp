/*
 * Finds and loads the plain and the deep build of the plug-in on demand, and remembers how each
 * attempt ended. plain and deep take the mutex, have Locate settle the plain build's path once,
 * then let Load open the library or repeat its stored result. For calls these two without holding
 * the mutex itself, since it is not recursive. The pointers handed out belong to the Plugins
 * object and are valid only while it lives.
 */
#include "Plugins.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "Files.h"
#include "PluginPath.h"
#include "pxr/PathText.h"

namespace pxr::client {

Plugins::Plugins(std::string plugin, std::string_view installedFromClient)
    : path_(std::move(plugin)), installedFromClient_(installedFromClient), located_(!path_.empty()) {}

bool Plugins::Locate(Outcome* failure) {
    if (!located_) {
        // A failed search is remembered too: later calls repeat its failure without looking again.
        notFound_ = FindPlugin(installedFromClient_, &path_);
        located_ = true;
    }
    *failure = notFound_;
    return !notFound_;
}

Outcome Plugins::Load(Loaded& loaded, const std::string& path, const char* what, const host::PluginLibrary** plugin) {
    if (!loaded.tried) {
        loaded.failure = OpenPlugin(path, what, &loaded.library);
        // With no descriptor to open it by, a later call tries again.
        loaded.tried = !loaded.failure || !IsOutOfDescriptors(*loaded.failure);
    }
    *plugin = loaded.library.get();
    return loaded.failure;
}

Outcome Plugins::plain(const host::PluginLibrary** plugin) {
    std::lock_guard lock(mutex_);
    *plugin = nullptr;
    Outcome failure;
    if (!Locate(&failure)) return failure;
    return Load(plain_, path_, "Pixar plug-in", plugin);
}

Outcome Plugins::deep(const host::PluginLibrary** plugin) {
    std::lock_guard lock(mutex_);
    *plugin = nullptr;
    Outcome failure;
    if (!Locate(&failure)) return failure;
    const std::string path = DeepPluginBeside(path_);
    std::error_code error;
    if (!std::filesystem::exists(PathFromText(path), error))
        return SystemFailure(path, "the deep Pixar plug-in, which keeps 12-bit samples, is not beside the plug-in",
                             ENOENT);
    return Load(deep_, path, "deep Pixar plug-in", plugin);
}

bool Plugins::hasDeep() {
    std::lock_guard lock(mutex_);
    Outcome failure;
    if (!Locate(&failure)) return false;
    std::error_code error;
    return std::filesystem::exists(PathFromText(DeepPluginBeside(path_)), error);
}

Outcome Plugins::For(Samples samples, const host::PluginLibrary** plugin, Outcome* noDeep) {
    if (noDeep != nullptr) noDeep->reset();
    // The plain build is the plug-in proper: what is wrong with it is said
    // even where the deep one would serve.
    if (auto failure = plain(plugin)) return failure;
    if (samples != Samples::words) return std::nullopt;
    const host::PluginLibrary* plainOne = *plugin;
    // deep sets *plugin to null before it tries anything, hence the copy in plainOne.
    Outcome failure = deep(plugin);
    if (!failure) return std::nullopt;
    // Only ENOENT falls back to the plain build; any other failure of the deep one is returned.
    if (failure->error != ENOENT) return failure;
    if (noDeep != nullptr) *noDeep = std::move(failure);
    *plugin = plainOne;
    return std::nullopt;
}

void Plugins::Preload() {
    const host::PluginLibrary* plugin = nullptr;
    // An empty Outcome is success, so the deep build is tried only once the plain one has loaded.
    if (!plain(&plugin)) (void)deep(&plugin);
}

Plugins& ProcessPlugins(std::string_view installedFromClient) {
    static Plugins plugins({}, installedFromClient);
    return plugins;
}

}  // namespace pxr::client
