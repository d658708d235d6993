#include "FileList.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "Interrupt.h"
#include "Input.h"
#include "Text.h"
#include "pxr/PathText.h"

namespace pxr::cli {

namespace fs = std::filesystem;
using client::DescribeErrno;
using client::File;

namespace {

// Plain words for a std::filesystem error.
std::string Words(const std::error_code& error) {
    return error.category() == std::generic_category() || error.category() == std::system_category()
               ? DescribeErrno(error.value())
               : error.message();
}

// directory, then name, with a "/" between them where directory does not
// end in a separator: the user's separators are kept as given (on Windows
// fs::path's "/" would put a backslash).
fs::path Joined(fs::path directory, const fs::path& name) {
    if (directory.has_filename()) directory += "/";
    directory += name;
    return directory;
}

}  // namespace

// The walk of one directory given: the directories on its way down, each
// with its entries in the order of their names, read when it is reached.
struct FileList::Walk {
    struct Entry {
        fs::path name;
        bool directory = false;
        Outcome refused;  // it could not be examined
    };
    struct Level {
        fs::path path;          // as the walk names it: the directory given, then names joined below it
        std::string below;      // its directory below the one given ("a/b/"; "" for the top)
        std::vector<Entry> entries;
        size_t next = 0;
    };
    std::vector<Level> levels;
    std::optional<client::FileIdentity> leaveOut;

    // Reads a directory's entries into a new level; false, with why in
    // *refused, when it cannot be read.
    bool Enter(const fs::path& path, std::string below, const FileListSettings& settings, Outcome* refused) {
#ifdef _WIN32
        // Windows reads no directory whose whole path passes 247 characters
        // (where it lists what it should not, under wine).
        constexpr size_t kDirectoryPathMax = 247;
        std::error_code whole;
        if (const size_t length = fs::absolute(path, whole).native().size(); length > kDirectoryPathMax) {
            *refused = Fail(TextOfPath(path), "cannot read the directory: its path is " + std::to_string(length) +
                                                  " characters long, and Windows reads directories of up to " +
                                                  std::to_string(kDirectoryPathMax));
            return false;
        }
#endif
        Level level{path, std::move(below), {}, 0};
        std::error_code error;
        fs::directory_iterator it(path, error), end;
        for (; !error && it != end; it.increment(error)) {
            Entry entry{it->path().filename(), false, {}};
            std::error_code kind;
            const fs::file_status own = it->symlink_status(kind);
            if (kind) {
                entry.refused = Fail(TextOfPath(Joined(path, entry.name)), "cannot examine it: " + Words(kind));
            } else if (fs::is_directory(own)) {
                entry.directory = true;  // a link to a directory is not walked into
            } else {
                const fs::path named = Joined(path, entry.name);
                if (!settings.takes(named)) continue;
                const fs::file_status status = it->status(kind);
                if (kind) entry.refused = Fail(TextOfPath(named), "cannot examine it: " + Words(kind));
                else if (!fs::is_regular_file(status)) continue;
            }
            level.entries.push_back(std::move(entry));
        }
        if (error) {
            *refused = Fail(TextOfPath(path), "cannot read the directory: " + Words(error));
            // What was read is walked all the same.
            if (level.entries.empty()) return false;
        }
        std::sort(level.entries.begin(), level.entries.end(),
                  [](const Entry& a, const Entry& b) { return a.name < b.name; });
        levels.push_back(std::move(level));
        return true;
    }
};

Outcome FileList::Open(FileListSettings settings, std::unique_ptr<FileList>* list) {
    std::unique_ptr<FileList> made(new FileList());
    made->settings_ = std::move(settings);
    const FileListSettings& s = made->settings_;
    if (s.leaveOut) made->leaveOut_ = client::IdentityOf(*s.leaveOut);
    if (s.filesFrom) {
        const bool standard = IsStandardStream(*s.filesFrom);
        made->listName_ = standard ? kStandardInput : *s.filesFrom;
        if (!standard && client::Examine(*s.filesFrom).isDirectory)
            return SystemFailure(*s.filesFrom, "cannot open the list of files: " + DescribeErrno(EISDIR), EISDIR);
        Outcome failure = standard ? File::OpenStandardInput(made->listName_, &made->list_)
                                   : File::OpenRead(*s.filesFrom, &made->list_);
        if (failure) {
            // The list is no picture: said as such.
            if (failure->error != 0) failure->reason = "cannot open the list of files: " + DescribeErrno(failure->error);
            return failure;
        }
        made->listOpen_ = true;
        made->listSize_ = std::max<int64_t>(0, made->list_.RegularSize());
    }
    *list = std::move(made);
    return std::nullopt;
}

FileList::~FileList() = default;

std::optional<int64_t> FileList::count() const {
    if (settings_.filesFrom || settings_.recursive) return std::nullopt;
    return static_cast<int64_t>(settings_.files.size());
}

void FileList::Rewind() {
    if (!count()) return;
    nextGiven_ = 0;
    ahead_.reset();
}

std::pair<int64_t, int64_t> FileList::progress() const { return {listBytes_.load(), listSize_}; }

bool FileList::Empty() {
    if (!ahead_) {
        ListedFile first;
        if (!Next(&first)) return true;
        ahead_ = std::move(first);
    }
    return false;
}

// The next name given or listed: empty names are left out; a name read
// from the list that holds a NUL byte is refused. False at the end.
bool FileList::NextName(std::string* name, Outcome* refused) {
    if (nextGiven_ < settings_.files.size()) {
        *name = settings_.files[nextGiven_++];
        return true;
    }
    const char end = settings_.nulSeparated ? '\0' : '\n';
    while (listOpen_ || chunkAt_ < chunk_.size()) {
        name->clear();
        bool ended = false;
        // The list is read a chunk at a time; a name may span chunks.
        while (!ended) {
            if (chunkAt_ == chunk_.size()) {
                if (!listOpen_ || !FillChunk()) break;
            }
            const char* from = chunk_.data() + chunkAt_;
            const size_t left = chunk_.size() - chunkAt_;
            const auto* found = static_cast<const char*>(std::memchr(from, end, left));
            const size_t taken = found != nullptr ? static_cast<size_t>(found - from) : left;
            name->append(from, taken);
            chunkAt_ += taken + (found != nullptr ? 1 : 0);
            ended = found != nullptr;
        }
        ++line_;
        if (!ended && listFailed_) {
            listFailed_ = false;
            *refused = Fail(listName_, "the list of files could not be read to its end: " + DescribeErrno(listError_));
            *name = listName_;
            return true;
        }
        if (!ended && name->empty()) break;
        const bool nul = !settings_.nulSeparated && name->find('\0') != std::string::npos;
        // A list written on Windows ends its lines with CR LF.
        if (!settings_.nulSeparated && !name->empty() && name->back() == '\r') name->pop_back();
        if (name->empty()) continue;
        if (nul)
            *refused = Fail(*name, "the name holds a NUL byte, which no file name can (line " + std::to_string(line_) +
                                       " of " + listName_ + ")");
        else if (IsStandardStream(*name))
            *refused = Fail(*name, "standard input is named on the command line, not in a list (line " +
                                       std::to_string(line_) + " of " + listName_ + ")");
        return true;
    }
    return false;
}

// The next chunk of the list; false at its end, or where it cannot be read
// on (a stop cutting the read short is no failure of it).
bool FileList::FillChunk() {
    if (listSize_ > 0) {
        chunk_.resize(kChunkBytes);
        chunk_.resize(list_.Read(chunk_.data(), chunk_.size()));
    } else {
        // A pipe's names are taken as they come, a line at a time, not once
        // a chunk is full.
        const char end = settings_.nulSeparated ? '\0' : '\n';
        chunk_.clear();
        for (int c; chunk_.size() < kChunkBytes && (c = list_.GetByte()) != EOF;) {
            chunk_ += static_cast<char>(c);
            if (static_cast<char>(c) == end) break;
        }
    }
    const size_t got = chunk_.size();
    chunkAt_ = 0;
    listBytes_ += static_cast<int64_t>(got);
    if (got == 0) {
        listOpen_ = false;
        if (list_.failed() && !CancelRequested()) {
            listFailed_ = true;
            listError_ = errno;
        }
        list_ = File();
    }
    return got > 0;
}

bool FileList::FromWalk(ListedFile* file) {
    while (walk_ != nullptr && !walk_->levels.empty()) {
        Walk::Level& level = walk_->levels.back();
        if (level.next == level.entries.size()) {
            walk_->levels.pop_back();
            continue;
        }
        Walk::Entry entry = std::move(level.entries[level.next++]);
        const fs::path path = Joined(level.path, entry.name);
        *file = ListedFile{TextOfPath(path), level.below, std::move(entry.refused)};
        if (file->refused) return true;
        if (!entry.directory) return true;
        // -o DIR, and what is below it, is what the walk writes.
        if (walk_->leaveOut && client::IdentityOf(file->path) == walk_->leaveOut) continue;
        const std::string below = level.below + TextOfPath(entry.name) + "/";
        Outcome refused;
        const bool entered = walk_->Enter(path, below, settings_, &refused);
        if (refused) {
            *file = ListedFile{TextOfPath(path), level.below, std::move(refused)};
            return true;
        }
        (void)entered;
    }
    walk_.reset();
    return false;
}

bool FileList::Next(ListedFile* file) {
    if (ahead_) {
        *file = std::move(*ahead_);
        ahead_.reset();
        return true;
    }
    for (;;) {
        if (FromWalk(file)) return true;
        std::string name;
        Outcome refused;
        if (!NextName(&name, &refused)) return false;
        if (!refused && settings_.recursive && !IsStandardStream(name) && client::Examine(name).isDirectory) {
            walk_ = std::make_unique<Walk>();
            walk_->leaveOut = leaveOut_;
            if (!walk_->Enter(PathFromText(name), {}, settings_, &refused)) {
                walk_.reset();
                *file = ListedFile{name, {}, std::move(refused)};
                return true;
            }
            if (refused) {
                *file = ListedFile{name, {}, std::move(refused)};
                return true;
            }
            continue;
        }
        *file = ListedFile{std::move(name), {}, std::move(refused)};
        return true;
    }
}

}  // namespace pxr::cli
