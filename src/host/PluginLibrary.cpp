// Loading the plug-in at run time, as any host would: by path, then its one
// entry point by name.
#include <filesystem>
#include <system_error>

#include "pxr/PathText.h"
#include "pxr/WideText.h"
#include "pxr/host/Host.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace pxr::host {
namespace {

#if defined(_WIN32)
using pxr::Narrow;

// Reads the calling thread's last error, so it has to run before another system call replaces that
// value.
std::string LastErrorText() {
    const DWORD error = GetLastError();
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in text, hence the
    // cast and the LocalFree below. IGNORE_INSERTS leaves placeholders alone, as there are no
    // arguments to fill them.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n != 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
    if (text != nullptr) LocalFree(text);
    // System messages usually end in a line break, which would split the line before the error
    // number.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    std::string result = Narrow(message);
    if (result.empty()) result = "system error";
    return result + " (error " + std::to_string(error) + ")";
}
#endif

void SetWhy(std::string* why, std::string text) {
    if (why != nullptr) *why = std::move(text);
}

#if !defined(_WIN32)
// Whether the process has no file descriptor left: a library that would not
// load for want of one is reported by the loader in words only.
bool OutOfDescriptors() {
    const int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe >= 0) {
        close(probe);
        return false;
    }
    return errno == EMFILE || errno == ENFILE;
}
#endif

}  // namespace

std::unique_ptr<PluginLibrary> PluginLibrary::Open(const std::string& path, std::string* why, int* systemError) {
    if (systemError != nullptr) *systemError = 0;
    std::error_code error;
    const std::filesystem::path file = PathFromText(path);
    if (path.empty()) {
        SetWhy(why, "no plug-in path given");
        return nullptr;
    }
    if (!std::filesystem::exists(file, error)) {
        SetWhy(why, "no plug-in at " + path);
        return nullptr;
    }
    if (std::filesystem::is_directory(file, error)) {
        SetWhy(why, path + " is a folder, not a plug-in");
        return nullptr;
    }
    std::unique_ptr<PluginLibrary> library(new PluginLibrary());
#if defined(_WIN32)
    // An absolute path with the altered search order lets the plug-in find
    // the file library beside itself rather than beside the program.
    const std::filesystem::path absolute = std::filesystem::absolute(file, error);
    HMODULE module = LoadLibraryExW((error ? file : absolute).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        if (systemError != nullptr && GetLastError() == ERROR_TOO_MANY_OPEN_FILES) *systemError = EMFILE;
        SetWhy(why, "cannot load " + path + ": " + LastErrorText());
        return nullptr;
    }
    library->module_ = module;
    library->entry_ = reinterpret_cast<PluginMainProc>(
        reinterpret_cast<void*>(GetProcAddress(module, PXR_PLUGIN_ENTRY_NAME)));
#else
    // A bare name would send dlopen searching the library path instead.
    const std::string name = path.find('/') == std::string::npos ? "./" + path : path;
    void* module = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* text = dlerror();
        if (systemError != nullptr && OutOfDescriptors()) *systemError = EMFILE;
        SetWhy(why, "cannot load " + path + ": " + (text != nullptr ? text : "unknown reason"));
        return nullptr;
    }
    library->module_ = module;
    library->entry_ = reinterpret_cast<PluginMainProc>(dlsym(module, PXR_PLUGIN_ENTRY_NAME));
#endif
    if (library->entry_ == nullptr) {
        SetWhy(why, path + " is not a plug-in: it has no " PXR_PLUGIN_ENTRY_NAME " entry");
        return nullptr;  // the destructor unloads it
    }
    return library;
}

// Here module_ stays null, so the destructor has nothing to unload.
std::unique_ptr<PluginLibrary> PluginLibrary::FromEntry(PluginMainProc entry) {
    if (entry == nullptr) return nullptr;
    std::unique_ptr<PluginLibrary> library(new PluginLibrary());
    library->entry_ = entry;
    return library;
}

// Entry pointers taken from a loaded library are dead after this, so it must outlive any Host that
// was given one.
PluginLibrary::~PluginLibrary() {
    if (module_ == nullptr) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(module_));
#else
    dlclose(module_);
#endif
}

}  // namespace pxr::host
