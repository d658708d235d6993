// The plug-in's two builds as every client holds them: the plain one, which
// hands pictures over in 8-bit samples (a 12-bit file narrowed, as image
// editors have it), and the deep one beside it (deepPluginFileName), which
// hands a 12-bit file's stored words over and saves 16-bit rows as 12-bit
// files. Each is loaded the first time a read or a save needs it, so that
// a run loads only what its files ask for, and kept for as long as the pair
// lives (never unloaded under a thread that may still be in it). Threads may
// ask at once.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "SampleDepth.h"
#include "pxr/host/Host.h"

namespace pxr::client {

class Plugins {
public:
    // plugin: the plain build's path (UTF-8); empty to find it as every
    // client does (PluginPath.h), with installedFromClient.
    explicit Plugins(std::string plugin = {}, std::string_view installedFromClient = {});
    Plugins(const Plugins&) = delete;
    Plugins& operator=(const Plugins&) = delete;

    // The plain build; a failure names its path, or every place looked in.
    // A load that found no file descriptor free is tried again next time.
    Outcome plain(const host::PluginLibrary** plugin);
    // The deep build beside the plain one; a failure naming its place when
    // it is not there (with error ENOENT) or does not load.
    Outcome deep(const host::PluginLibrary** plugin);
    // Whether the deep build lies beside the plain one (loading neither).
    bool hasDeep();

    // The build for a read or a save of samples of that kind: the deep one
    // for a 12-bit file's stored words, where it lies beside the plain one;
    // for bytes, or when there is none (*noDeep then says so, for the note
    // that the samples are narrowed), the plain one. The plain one must
    // load either way.
    Outcome For(Samples samples, const host::PluginLibrary** plugin, Outcome* noDeep = nullptr);

    // Both loaded now, whatever comes of it: a batch, before its workers
    // take the descriptors (a load that runs out of them is reported by the
    // dynamic loader as a missing file). What fails is told to the files
    // that need the plug-in.
    void Preload();

private:
    struct Loaded {
        bool tried = false;
        Outcome failure;
        std::unique_ptr<host::PluginLibrary> library;
    };
    // The plain build's path, found once; false with *failure when not.
    bool Locate(Outcome* failure);
    Outcome Load(Loaded& loaded, const std::string& path, const char* what, const host::PluginLibrary** plugin);

    std::mutex mutex_;
    std::string path_;
    std::string installedFromClient_;
    bool located_ = false;
    Outcome notFound_;
    Loaded plain_, deep_;
};

// The pair a library that hosts keep loaded for the process uses (a
// gdk-pixbuf loader, a Qt image-format plug-in); the first call's argument
// holds.
Plugins& ProcessPlugins(std::string_view installedFromClient);

}  // namespace pxr::client
