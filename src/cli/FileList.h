// The files a command works on, one at a time as they are taken: those
// given, the names of --files-from read as they are taken (never the whole
// list at once), and with -r the picture files of the directories among
// them, each directory read as the walk reaches it. So a list of millions
// of names, or a tree of millions of files, costs what one name and the
// directories on the walk's way hold.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Files.h"
#include "pxr/host/Failure.h"

namespace pxr::cli {

struct ListedFile {
    std::string path;          // as given, listed, or the walked directory's path joined with the name
    std::string subdirectory;  // below the directory walked ("a/b/"), else ""
    // Why this can be no file to work on, said for it: a name holding a NUL
    // byte, a directory that cannot be read, an entry that cannot be
    // examined, a list that could not be read on.
    Outcome refused;
};

struct FileListSettings {
    std::vector<std::string> files;        // given on the command line
    std::optional<std::string> filesFrom;  // a list of more names, "-" for standard input
    bool nulSeparated = false;             // its names end with NUL, not newline
    bool recursive = false;                // directories among the names are walked
    // What a walk takes (by its extension): a file's path.
    std::function<bool(const std::filesystem::path&)> takes;
    // A directory no walk enters, nor anything below it (-o DIR), when it
    // is there.
    std::optional<std::string> leaveOut;
};

class FileList {
public:
    // Opens the list, when there is one: one that cannot be opened is the
    // failure, naming it.
    static Outcome Open(FileListSettings settings, std::unique_ptr<FileList>* list);
    ~FileList();

    // The next file, in the order given (a walk's in the order of its
    // names), or false at the end.
    bool Next(ListedFile* file);
    // Whether there is none at all (looks at the first, which Next then gives).
    bool Empty();
    // How many there are, where that is known before: no list, no walk.
    std::optional<int64_t> count() const;
    // Back to the first, where the count is known.
    void Rewind();
    // How far the list has been read, done of total bytes (0 when its size
    // is unknown, or there is none).
    std::pair<int64_t, int64_t> progress() const;

private:
    FileList() = default;
    struct Walk;
    bool NextName(std::string* name, Outcome* refused);
    bool FillChunk();
    bool FromWalk(ListedFile* file);

    FileListSettings settings_;
    size_t nextGiven_ = 0;
    client::File list_;
    std::string listName_;
    bool listOpen_ = false;
    bool listFailed_ = false;
    int listError_ = 0;
    static constexpr size_t kChunkBytes = size_t{64} << 10;
    std::string chunk_;  // of the list, read from chunkAt_ on
    size_t chunkAt_ = 0;
    std::atomic<int64_t> listBytes_{0};  // read so far: the bar asks from any worker
    int64_t listSize_ = 0;
    int64_t line_ = 0;
    std::optional<client::FileIdentity> leaveOut_;
    std::unique_ptr<Walk> walk_;
    std::optional<ListedFile> ahead_;
};

}  // namespace pxr::cli
