// Files held in a MemoryFile, for tests and fuzzing.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "Backend.h"
#include "ErrorCodes.h"

namespace pxr::fileaccess {
namespace {

// Works directly on the bytes of a MemoryFile it points at but does not own. openCount goes up for
// each backend made and down once when it closes.
class MemoryBackend final : public Backend {
public:
    explicit MemoryBackend(MemoryFile* file) : file_(file) { ++file_->openCount; }
    ~MemoryBackend() override { Close(); }

    int16_t ReadAt(int64_t offset, void* destination, int64_t count, int64_t* done) override {
        *done = 0;
        const auto size = static_cast<int64_t>(file_->bytes.size());
        // At or past the end this is a success with 0 bytes read. With 10 bytes held, a read of 5
        // at offset 8 gives 2.
        if (offset >= size || count <= 0) return 0;
        const int64_t n = std::min(count, size - offset);
        std::memcpy(destination, file_->bytes.data() + offset, static_cast<size_t>(n));
        *done = n;
        return 0;
    }

    int16_t WriteAt(int64_t offset, const void* source, int64_t count) override {
        if (count <= 0) return 0;
        // Two non-negative 64-bit values cannot overflow when added as unsigned.
        const auto end = static_cast<uint64_t>(offset) + static_cast<uint64_t>(count);
        if (end > file_->bytes.max_size()) return errFileDiskFull;
        if (end > file_->bytes.size()) {
            // Memory is this file's disk: running out of it is a full disk.
            try {
                // Writing 4 bytes at offset 20 of a 10-byte file makes it 24 long, with zeros in
                // 10 to 19.
                file_->bytes.resize(static_cast<size_t>(end));
            } catch (const std::bad_alloc&) {
                return errFileDiskFull;
            } catch (const std::length_error&) {
                return errFileDiskFull;
            }
        }
        std::memcpy(file_->bytes.data() + offset, source, static_cast<size_t>(count));
        return 0;
    }

    int16_t Size(int64_t* size) override {
        *size = static_cast<int64_t>(file_->bytes.size());
        return 0;
    }

    int16_t Close() override {
        // The destructor calls this again after an explicit close; the null pointer keeps the
        // count from dropping twice.
        if (file_ != nullptr) --file_->openCount;
        file_ = nullptr;
        return 0;
    }

private:
    MemoryFile* file_;
};

}  // namespace

OpenedBackend OpenMemoryFile(MemoryFile* file, bool write) {
    if (file == nullptr) return {nullptr, errFileNotFound};
    std::unique_ptr<Backend> backend(new (std::nothrow) MemoryBackend(file));
    if (!backend) return {nullptr, errOutOfMemory};
    // Emptied only once the backend exists, so a failed open leaves the contents alone.
    if (write) file->bytes.clear();
    return {std::move(backend), 0};
}

}  // namespace pxr::fileaccess
