#include "Output.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "OutputPlatform.h"
#include "pxr/PathText.h"

namespace pxr::client {

namespace {

// The longest name a directory entry takes (bytes on Linux, UTF-16 units
// on Windows; bytes are never fewer).
constexpr size_t kNameMax = 255;
// What a temporary name adds to the target's name, after a dot: six
// letters of chance in place of the X's (mkostemp's, or on Windows ours).
constexpr char kTemporaryTail[] = ".pxr-tmp-XXXXXX";
constexpr size_t kTemporaryExtra = 1 + (sizeof kTemporaryTail - 1);  // the dot before NAME, and the tail
static_assert(sizeof kTemporaryTail - 1 >= platform::kChanceLetters);

}  // namespace

namespace platform {

std::string DirectoryOf(const std::string& path, std::string* base) {
    std::filesystem::path directory = PathFromText(path);
    *base = TextOfPath(directory.filename());
    return TextOfPath(directory.remove_filename());
}

std::string DirectoryName(const std::string& directory) {
    if (directory.empty()) return ".";
    if (directory.size() == 1) return directory;
    return directory.substr(0, directory.size() - 1);
}

std::string TemporaryPattern(const std::string& directory, const std::string& base) {
    size_t keep = std::min(base.size(), kNameMax - kTemporaryExtra);
    while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    return directory + "." + base.substr(0, keep) + kTemporaryTail;
}

}  // namespace platform

Output::~Output() { Discard(); }

host::Document Output::document() const {
    host::Document document;
    document.openFile = handle_;
    return document;
}

Outcome Output::OpenStandardOutput(const std::string& name, Output* output) {
    output->Discard();
    output->target_ = name;
    output->final_ = name;
    if (auto failure = platform::StandardOutput(name, &output->handle_)) return failure;
    output->kind_ = Kind::direct;
    return output->OpenStream();
}

Outcome Output::OpenStream() {
    const int descriptor = platform::StreamDescriptor(handle_);
    int error = errno;
    if (descriptor < 0 || !File::FromDescriptor(descriptor, &file_, &error)) {
        Discard();
        return ErrnoFailure(target_, "cannot write the file", error);
    }
    return std::nullopt;
}

Outcome Output::Commit() {
    if (kind_ == Kind::none) return Fail(target_, "no file is open to write");
    const bool direct = kind_ == Kind::direct;
    int error = 0;
    if (!file_.Close(&error)) {
        Discard();
        return ErrnoFailure(target_, "cannot write the file", error);
    }
    if (!direct) {
        if (auto failure = PutInPlace()) return failure;
    }
    const std::string why = platform::CloseFile(std::exchange(handle_, -1));
    kind_ = Kind::none;
    // Only a direct output can still fail here; a renamed one is in place.
    if (!why.empty() && direct) return Fail(target_, "cannot write the file: " + why);
    return std::nullopt;
}

}  // namespace pxr::client
