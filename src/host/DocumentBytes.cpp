// A document's bytes read where they lie, through the file library's
// backends: the same three kinds of document the plug-in opens, read the
// way the file library reads them.
#include <utility>

#include "Backend.h"
#include "ErrorCodes.h"
#include "pxr/host/Host.h"

namespace pxr::host {

DocumentBytes::DocumentBytes() = default;
DocumentBytes::~DocumentBytes() = default;

Outcome DocumentBytes::Open(const Document& document, DocumentBytes* bytes) {
    bytes->backend_.reset();
    // The first of memory, open file and path that is there names the file,
    // as it does for the plug-in.
    fileaccess::OpenedBackend opened =
        document.memory != nullptr                        ? fileaccess::OpenMemoryFile(document.memory, false)
        : document.openFile != DocumentLocator::kNoOpenFile ? fileaccess::OpenHeldFile(document.openFile, false)
        : !document.path.empty()                          ? fileaccess::OpenDiskFile(document.path.c_str(), false)
                                                          : fileaccess::OpenedBackend{nullptr, errFileBadName};
    if (!opened.backend) {
        const int16_t code = opened.error != 0 ? opened.error : static_cast<int16_t>(errFileIo);
        return Fail({}, "the file cannot be opened: " + DescribeCode(code), code);
    }
    bytes->backend_ = std::move(opened.backend);
    return std::nullopt;
}

Outcome DocumentBytes::ReadAt(int64_t offset, void* into, size_t count, size_t* got) {
    *got = 0;
    if (!backend_) return Fail({}, "no file is open to read", errFileBadRef);
    int64_t done = 0;
    const int16_t code = backend_->ReadAt(offset, into, static_cast<int64_t>(count), &done);
    *got = static_cast<size_t>(done);
    if (code != noError) return Fail({}, "cannot read the file: " + DescribeCode(code), code);
    return std::nullopt;
}

Outcome DocumentBytes::Size(int64_t* size) {
    *size = -1;
    if (!backend_) return Fail({}, "no file is open to read", errFileBadRef);
    if (const int16_t code = backend_->Size(size); code != noError)
        return Fail({}, "cannot tell the file's size: " + DescribeCode(code), code);
    return std::nullopt;
}

}  // namespace pxr::host
