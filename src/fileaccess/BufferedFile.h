// An open file with one buffer in front of it, so that the many 2- and
// 4-byte reads and writes of a picture cost a memory copy each, while large
// transfers go straight between the caller's memory and the file. A file
// read front to back is read ahead on threads of its own where the backend
// allows it (ReadAhead.h), its pieces standing in for the buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "Backend.h"
#include "ReadAhead.h"
#include "pxr/CopyBytes.h"

namespace pxr::fileaccess {

class BufferedFile {
public:
    // A file opened for reading: small enough to stay in the processor's
    // cache while a picture's packets are read from it a few bytes at a time.
    static constexpr int64_t kBufferSize = 64 * 1024;
    // A file opened for writing: a save hands over one band (at most 64 KiB)
    // per write, and a journalling file system pays per write call, so bands
    // are gathered into writes of this size.
    static constexpr int64_t kWriteBufferSize = 1024 * 1024;
    // What must be left to read past a fill that continues the one before
    // for reading ahead to start: a thread costs as much as some pieces.
    static constexpr int64_t kReadAheadMin = 4 * ReadAhead::kPieceSize;

    // The host's record of the document, which outlives every file opened
    // through it: the file library asks its fault injector and reports the
    // close error there. Set by FastOpen.
    DocumentLocator* locator = nullptr;

    // Null (with *error set) when the buffer cannot be had or the size of
    // the file cannot be learnt.
    static std::unique_ptr<BufferedFile> Create(std::unique_ptr<Backend> backend, bool writable, int16_t* error);
    ~BufferedFile();
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;

    // All or nothing as far as the position goes: on success *done is count
    // and the position moved past the bytes; on failure *done is 0 and the
    // position stays. A read that would pass the end fails with
    // errEndOfFile without touching the destination.
    int16_t Read(int64_t count, void* destination, int64_t* done);
    // The common case of Read, inline: a read that the buffer holds whole is
    // one small copy. False, with nothing done, when Read must decide.
    bool ReadBuffered(int64_t count, void* destination) {
        const int64_t offset = position_ - bufferStart_;
        if (count <= 0 || offset < 0 || count > bufferLength_ - offset || count > size_ - position_ ||
            destination == nullptr || lostData_ != 0)
            return false;
        const uint8_t* from = data_ + offset;
        auto* to = static_cast<uint8_t*>(destination);
        // Packet headers, counts and pixels are a few bytes: no library
        // call and no jump table (their sizes change from read to read), and
        // a value read back whole right after (a 16-bit header) is stored
        // whole, never byte by byte.
        if (count == 2) {
            std::memcpy(to, from, 2);
        } else if (count < 4) {
            to[0] = from[0];
            to[count / 2] = from[count / 2];
            to[count - 1] = from[count - 1];
        } else if (count <= 8) {
            std::memcpy(to, from, 4);
            std::memcpy(to + count - 4, from + count - 4, 4);
        } else {
            CopyBytes(to, from, static_cast<size_t>(count));
        }
        position_ += count;
        return true;
    }
    // Writes all bytes at the position; a position past the end fills the
    // gap with zeros.
    int16_t Write(int64_t count, const void* source);
    int64_t Position() const { return position_; }
    // Any offset from 0 on, past the end too. A writable file flushes first.
    int16_t SetPosition(int64_t offset);
    // The size including everything written; a writable file flushes first.
    int16_t GetSize(int64_t* size);
    // Flushes and gives the file back; reports the first failure, also one
    // that an earlier call already reported.
    int16_t Close();

private:
    BufferedFile(std::unique_ptr<Backend> backend, std::unique_ptr<uint8_t[]> buffer, bool writable, int64_t size);
    int16_t Flush();
    int16_t Fill(int64_t offset);
    // After a transfer from the file that ended at end and continued the
    // one before it: reads on ahead from there where that pays.
    void MayReadAhead(int64_t end);
    int64_t Capacity() const { return writable_ ? kWriteBufferSize : kBufferSize; }
    bool Cached(int64_t offset) const { return offset >= bufferStart_ && offset < bufferStart_ + bufferLength_; }

    std::unique_ptr<Backend> backend_;
    static constexpr int64_t kAlignment = 4096;
    std::unique_ptr<uint8_t[]> buffer_;  // the capacity and kAlignment more
    uint8_t* own_;                       // its first page boundary: the buffer proper
    uint8_t* data_;                      // own_, or a piece read ahead that stands in for it
    bool writable_;
    bool closed_ = false;
    int64_t position_ = 0;
    int64_t size_;  // the file's size as the caller sees it, unflushed bytes included
    // The buffer holds the file's bytes [bufferStart_, bufferStart_ +
    // bufferLength_), exactly as the caller would read them; those in
    // [dirtyBegin_, dirtyEnd_) are not yet in the file.
    int64_t bufferStart_ = 0;
    int64_t bufferLength_ = 0;
    int64_t dirtyBegin_ = 0;
    int64_t dirtyEnd_ = 0;
    // Once bytes already reported as written could not be, the file no
    // longer holds what the caller wrote: every later call fails with this.
    int16_t lostData_ = 0;
    // Where the last transfer from the file ended (-1: none yet).
    int64_t lastEnd_ = -1;
    // Made at the first long run of reads, when the backend allows it, and
    // destroyed before the backend is.
    std::unique_ptr<ReadAhead> readAhead_;
    bool noReadAhead_ = false;  // the backend does not allow it, or it cannot be had
};

}  // namespace pxr::fileaccess
