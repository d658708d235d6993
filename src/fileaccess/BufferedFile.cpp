/*
 * Puts one window of file bytes between the caller's position and a Backend. Read serves what the
 * window holds, refills it through Fill or goes around it for large requests, while Write gathers
 * bytes in it until Flush hands the dirty range to the backend. A failed write is kept in
 * lostData_, which Read, Write, SetPosition and GetSize then return at once and Close reports
 * last. In a file opened for reading, transfers that follow one another can start the read-ahead,
 * whose pieces take the window's place.
 */
#include "BufferedFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "ErrorCodes.h"

namespace pxr::fileaccess {

std::unique_ptr<BufferedFile> BufferedFile::Create(std::unique_ptr<Backend> backend, bool writable, int16_t* error) {
    // new[] promises no page alignment, so the spare kAlignment bytes leave room to start at the
    // next page boundary.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[(writable ? kWriteBufferSize : kBufferSize) + kAlignment]);
    if (!buffer) {
        *error = errOutOfMemory;
        return nullptr;
    }
    int64_t size = 0;
    if (int16_t code = backend->Size(&size); code != 0) {
        *error = code;
        return nullptr;
    }
    std::unique_ptr<BufferedFile> file(new (std::nothrow) BufferedFile(std::move(backend), std::move(buffer), writable, size));
    if (!file) *error = errOutOfMemory;
    return file;
}

// An address 16 bytes past a page boundary moves up by 4096 - 16 = 4080; one already on a boundary
// gives 4096, which the outer remainder turns into 0.
BufferedFile::BufferedFile(std::unique_ptr<Backend> backend, std::unique_ptr<uint8_t[]> buffer, bool writable, int64_t size)
    : backend_(std::move(backend)),
      buffer_(std::move(buffer)),
      own_(buffer_.get() + (kAlignment - reinterpret_cast<uintptr_t>(buffer_.get()) % kAlignment) % kAlignment),
      data_(own_),
      writable_(writable),
      size_(size) {}

BufferedFile::~BufferedFile() {
    if (!closed_) Close();
}

int16_t BufferedFile::Flush() {
    if (dirtyEnd_ == dirtyBegin_) return 0;
    const int16_t code = backend_->WriteAt(bufferStart_ + dirtyBegin_, data_ + dirtyBegin_, dirtyEnd_ - dirtyBegin_);
    // Emptied on failure as well, so the same bytes are not written a second time.
    dirtyBegin_ = dirtyEnd_ = 0;
    if (code != 0) {
        // What the file holds there is now unknown.
        bufferLength_ = 0;
        lostData_ = code;
    }
    return code;
}

int16_t BufferedFile::Fill(int64_t offset) {
    if (int16_t code = Flush(); code != 0) return code;
    if (readAhead_ != nullptr && readAhead_->running()) {
        const uint8_t* piece = nullptr;
        int64_t start = 0, length = 0;
        if (readAhead_->Take(offset, &piece, &start, &length)) {
            // The cast is never written through: MayReadAhead turns writable files away, so a
            // piece is only read.
            data_ = const_cast<uint8_t*>(piece);
            bufferStart_ = start;
            bufferLength_ = length;
            lastEnd_ = start + length;
            return 0;
        }
    }
    // From the page the offset lies in: the system copies a page-aligned
    // piece of the file into a page-aligned buffer several times faster.
    const bool continues = offset == lastEnd_;
    data_ = own_;
    // Offset 10000 starts the fill at 8192, so the 1808 bytes before it are loaded too.
    bufferStart_ = offset - offset % kAlignment;
    // Empty until the read succeeds, so a failure leaves no bytes that Cached would accept.
    bufferLength_ = 0;
    int64_t got = 0;
    if (int16_t code = backend_->ReadAt(bufferStart_, data_, Capacity(), &got); code != 0) return code;
    bufferLength_ = got;
    lastEnd_ = bufferStart_ + got;
    if (continues && got == Capacity()) MayReadAhead(lastEnd_);
    return 0;
}

void BufferedFile::MayReadAhead(int64_t end) {
    if (writable_ || noReadAhead_ || size_ - end < kReadAheadMin) return;
    if (readAhead_ == nullptr) {
        if (const int readers = backend_->ReadersBeside(); readers > 0)
            readAhead_ = ReadAhead::Create(*backend_, readers);
        if (readAhead_ == nullptr) {
            noReadAhead_ = true;
            return;
        }
    }
    // From a page boundary, as a fill reads.
    readAhead_->Run(end - end % kAlignment, size_);
}

int16_t BufferedFile::Read(int64_t count, void* destination, int64_t* done) {
    *done = 0;
    if (lostData_ != 0) return lostData_;
    if (count < 0 || (count > 0 && destination == nullptr)) return errFileParam;
    // Compared by subtraction, since position_ + count could overflow; the first test keeps the
    // difference from going negative. Even an empty read fails when the position is past the end.
    if (position_ > size_ || count > size_ - position_) return errEndOfFile;

    auto* out = static_cast<uint8_t*>(destination);
    int64_t at = position_;
    int64_t left = count;
    // With 10000 bytes cached, a read of 100000 through a 64 KiB buffer copies those first, then
    // fetches the other 90000 directly, or through Fill, piece by piece, while the read-ahead
    // runs.
    while (left > 0) {
        if (Cached(at)) {
            const int64_t n = std::min(left, bufferStart_ + bufferLength_ - at);
            CopyBytes(out, data_ + (at - bufferStart_), static_cast<size_t>(n));
            out += n;
            at += n;
            left -= n;
        } else if (left >= Capacity() && (readAhead_ == nullptr || !readAhead_->running())) {
            // Straight into the caller's memory; the file must hold every
            // byte written so far first.
            if (int16_t code = Flush(); code != 0) return code;
            const bool continues = at == lastEnd_;
            int64_t got = 0;
            if (int16_t code = backend_->ReadAt(at, out, left, &got); code != 0) return code;
            if (got != left) return errEndOfFile;  // the file shrank under us
            at += left;
            left = 0;
            lastEnd_ = at;
            if (continues) MayReadAhead(at);
        } else {
            if (int16_t code = Fill(at); code != 0) return code;
            // Without this check, a fill that stops short of the wanted byte would repeat forever.
            if (!Cached(at)) return errEndOfFile;  // the file shrank under us
        }
    }
    // Moved only here, so the failures above leave the position where it was.
    position_ = at;
    *done = count;
    return 0;
}

int16_t BufferedFile::Write(int64_t count, const void* source) {
    if (lostData_ != 0) return lostData_;
    if (!writable_) return errFileNotWritable;
    if (count < 0 || (count > 0 && source == nullptr)) return errFileParam;
    if (count > std::numeric_limits<int64_t>::max() - position_) return errFileParam;
    if (count == 0) return 0;
    const int64_t end = position_ + count;

    if (count >= Capacity()) {
        // Older dirty bytes go first; flushed later, they could overwrite the new ones.
        if (int16_t code = Flush(); code != 0) return code;
        if (int16_t code = backend_->WriteAt(position_, source, count); code != 0) {
            bufferLength_ = 0;
            lostData_ = code;
            return code;
        }
        if (position_ < bufferStart_ + bufferLength_ && end > bufferStart_) bufferLength_ = 0;  // stale now
    } else {
        // Joins the buffer when it continues or overwrites what the buffer
        // holds and still fits; the buffer must never hold a gap.
        const bool joins = bufferLength_ > 0 && position_ >= bufferStart_ &&
                           position_ <= bufferStart_ + bufferLength_ && end - bufferStart_ <= Capacity();
        if (!joins) {
            if (int16_t code = Flush(); code != 0) return code;
            bufferStart_ = position_;
            bufferLength_ = 0;
        }
        const int64_t offset = position_ - bufferStart_;
        CopyBytes(data_ + offset, source, static_cast<size_t>(count));
        // The two ranges merge into one that may span clean bytes: dirty [0, 10) and a write to
        // [50, 60) give [0, 60). Bytes 10 to 49 are then rewritten with what the file already
        // holds there.
        if (dirtyEnd_ == dirtyBegin_) {
            dirtyBegin_ = offset;
            dirtyEnd_ = offset + count;
        } else {
            dirtyBegin_ = std::min(dirtyBegin_, offset);
            dirtyEnd_ = std::max(dirtyEnd_, offset + count);
        }
        bufferLength_ = std::max(bufferLength_, offset + count);
    }
    position_ = end;
    size_ = std::max(size_, end);
    return 0;
}

int16_t BufferedFile::SetPosition(int64_t offset) {
    if (lostData_ != 0) return lostData_;
    if (offset < 0) return errFilePosition;
    // A write failure shows at the next seek rather than only at the close.
    if (writable_) {
        if (int16_t code = Flush(); code != 0) return code;
    }
    position_ = offset;
    return 0;
}

int16_t BufferedFile::GetSize(int64_t* size) {
    if (lostData_ != 0) return lostData_;
    if (size == nullptr) return errFileParam;
    if (writable_) {
        if (int16_t code = Flush(); code != 0) return code;
    }
    int64_t onDisk = 0;
    if (int16_t code = backend_->Size(&onDisk); code != 0) return code;
    size_ = onDisk;
    *size = onDisk;
    return 0;
}

int16_t BufferedFile::Close() {
    if (closed_) return errFileBadRef;
    closed_ = true;
    // The read-ahead uses the backend, so it ends before the backend closes.
    readAhead_.reset();
    const int16_t flushed = lostData_ != 0 ? lostData_ : Flush();
    // Runs even when the flush failed, so the file is given back either way.
    const int16_t closed = backend_->Close();
    return flushed != 0 ? flushed : closed;
}

}  // namespace pxr::fileaccess
