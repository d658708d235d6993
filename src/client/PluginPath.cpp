/*
 * Works out which plug-in file a client should load, then opens it. LoadPlugin takes a given path
 * as it is and otherwise asks FindPlugin, which gets the client's own location from ClientFile,
 * turns it into candidates through PluginPlaces and keeps the first that exists. The environment
 * is read again at each search, and nothing is kept between calls. An Outcome of nullopt means
 * success.
 */
#include "PluginPath.h"

#include <cstdlib>
#include <system_error>

#include "pxr/PathText.h"

#if defined(_WIN32)
#include <windows.h>

#include "pxr/WideText.h"
#else
#include <dlfcn.h>
#include <link.h>
#endif

namespace pxr::client {
namespace {

namespace fs = std::filesystem;

// The chosen plug-in, when $PXR_PLUGIN names one.
std::string ChosenPlugin() {
#if defined(_WIN32)
    const wchar_t* chosen = _wgetenv(L"PXR_PLUGIN");
    return chosen != nullptr ? Narrow(chosen) : std::string();
#else
    const char* chosen = std::getenv("PXR_PLUGIN");
    return chosen != nullptr ? std::string(chosen) : std::string();
#endif
}

// Internal linkage: its address always lies in the module that linked this
// library, never in another that happens to define the same name.
void Anchor() {}

}  // namespace

fs::path ClientFile() {
    std::error_code error;
#if defined(_WIN32)
    HMODULE module = nullptr;
    // The address of Anchor picks the module, so a DLL finds itself and not the program that
    // loaded it. The reference count is left alone, so there is no handle to free.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&Anchor), &module))
        return {};
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        // A name that does not fit comes back cut, with n equal to the buffer's size; only a
        // smaller n means a whole name. Otherwise the buffer doubles, 260 to 520 and on.
        const DWORD n = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0) return {};
        if (n < name.size()) {
            name.resize(n);
            break;
        }
        name.resize(name.size() * 2);
    }
    const fs::path file(name);
#else
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&Anchor), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
        map == nullptr)
        return {};
    // The program itself has no name in its link map: the kernel knows it.
    const fs::path file = map->l_name[0] == '\0' ? fs::path("/proc/self/exe") : fs::path(map->l_name);
#endif
    // Resolves symbolic links, /proc/self/exe among them, so that the folder is the one the file
    // really lies in.
    fs::path canonical = fs::weakly_canonical(file, error);
    return error ? fs::path() : canonical;
}

std::vector<fs::path> PluginPlaces(const fs::path& clientFile, std::string_view installedFromClient) {
    // Comes before the test of clientFile, so that a chosen plug-in works even where the client's
    // own file is unknown.
    if (const std::string chosen = ChosenPlugin(); !chosen.empty()) return {PathFromText(chosen)};
    if (clientFile.empty()) return {};
    const fs::path folder = clientFile.parent_path();
    std::vector<fs::path> places;
    // An absolute installedFromClient replaces the folder, as operator/ does.
    if (!installedFromClient.empty())
        places.push_back((folder / PathFromText(installedFromClient) / pluginFileName).lexically_normal());
    const fs::path beside = folder / pluginFileName;
    // From /opt/a/bin/pxr, "../lib/pxr" gives /opt/a/lib/pxr/Pixar.so, then /opt/a/bin/Pixar.so. A
    // folder of "." normalizes to the second path, which is then listed once.
    if (places.empty() || places.front() != beside) places.push_back(beside);
    return places;
}

Outcome FindPlugin(std::string_view installedFromClient, std::string* path) {
    const std::vector<fs::path> places = PluginPlaces(ClientFile(), installedFromClient);
    if (places.empty())
        return Fail({}, "cannot find the Pixar plug-in: the system does not say where this program lies; "
                        "PXR_PLUGIN may name the plug-in");
    if (!ChosenPlugin().empty()) {
        *path = TextOfPath(places.front());
        return std::nullopt;
    }
    std::string tried;
    for (size_t i = 0; i < places.size(); ++i) {
        std::error_code error;
        // With an error code exists does not throw: a place that cannot be examined counts as
        // empty and the search goes on.
        if (fs::exists(places[i], error)) {
            *path = TextOfPath(places[i]);
            return std::nullopt;
        }
        tried += (i == 0 ? "" : i + 1 == places.size() ? " nor at " : ", ") + TextOfPath(places[i]);
    }
    return Fail({}, "cannot find the Pixar plug-in: it is " + std::string(places.size() > 1 ? "neither" : "not") +
                        " at " + tried + "; PXR_PLUGIN may name it");
}

std::string DeepPluginBeside(const std::string& pluginPath) {
    return TextOfPath(PathFromText(pluginPath).parent_path() / deepPluginFileName);
}

Outcome OpenPlugin(const std::string& path, std::string_view what, std::unique_ptr<host::PluginLibrary>* library) {
    std::string why;
    int error = 0;
    *library = host::PluginLibrary::Open(path, &why, &error);
    // On failure *library is left null, and whatever it held before is gone.
    if (*library == nullptr)
        return SystemFailure(path, "cannot load the " + std::string(what) + (why.empty() ? "" : ": " + why), error);
    return std::nullopt;
}

Outcome LoadPlugin(const std::string& path, std::string_view installedFromClient,
                   std::unique_ptr<host::PluginLibrary>* library) {
    std::string where = path;
    if (where.empty())
        if (auto failure = FindPlugin(installedFromClient, &where)) return failure;
    return OpenPlugin(where, "Pixar plug-in", library);
}

}  // namespace pxr::client
