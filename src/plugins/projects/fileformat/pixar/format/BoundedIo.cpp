/*
 * Reads and writes the open file at its current position, testing reads against the file's end
 * first. The small readers share one path: it takes the size from the document's picture record,
 * checks the bound, reads, and records a failure. That size must therefore be stored before they
 * are called, as ReadPixarHeader does. ReadAhead instead takes its size and position from the
 * caller. Writes have no bound.
 */
#include "BoundedIo.h"

#include "../interface/PixarFormat.h"

namespace {

int64_t RecordedFileSize(const InstanceState* state) {
    const PictureInfo* info = DocumentPicture(state);
    // Without a picture record the size is 0, so a read of one byte or more is refused as past the
    // end.
    return info ? info->fileSize : 0;
}

// A refusal or a failed read is recorded; says whether the bytes were read.
bool BoundedRead(InstanceState* state, void* destination, uint32_t count) {
    ErrorCode code = ReadBoundsWithin(state, RecordedFileSize(state), count);
    if (code == noError) {
        int64_t wanted = count;
        code = FastRead(state->file, &wanted, destination);
    }
    return !RecordFailure(state, code);
}

}  // namespace

ErrorCode ReadBounds(const InstanceState* state, int64_t count) {
    return ReadBoundsWithin(state, RecordedFileSize(state), count);
}

ErrorCode ReadAhead(InstanceState* state, int64_t fileSize, int64_t position, uint8_t* destination,
                    int32_t capacity, int32_t* length) {
    *length = 0;
    // Tested first so that the difference cannot overflow, whatever size a
    // kept record claims.
    if (capacity <= 0 || position < 0 || position >= fileSize) return noError;
    const int64_t available = fileSize - position;
    // With fileSize 1000, position 900 and capacity 512, available and count are both 100. The
    // narrowing is exact because it happens only below capacity.
    const int32_t count = available < capacity ? static_cast<int32_t>(available) : capacity;
    if (FastGetPosition(state->file) != position) {
        const ErrorCode moved = FastSetPosition(state->file, 0, position);
        if (moved != noError) return moved;
    }
    int64_t wanted = count;
    const ErrorCode code = FastRead(state->file, &wanted, destination);
    if (code != noError) return code;
    *length = count;
    return noError;
}

uint8_t ReadByte(InstanceState* state) {
    uint8_t byte = 0;
    if (!BoundedRead(state, &byte, 1)) return 0;
    return byte;
}

void ReadBytes(InstanceState* state, void* destination, uint32_t count) { BoundedRead(state, destination, count); }

uint32_t ReadInt16(InstanceState* state) {
    uint8_t bytes[2] = {0, 0};
    if (!BoundedRead(state, bytes, 2)) return 0;
    return PixarGet16(bytes);
}

uint32_t ReadInt32(InstanceState* state) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    if (!BoundedRead(state, bytes, 4)) return 0;
    return PixarGet32(bytes);
}

void WriteBytes(InstanceState* state, const void* source, uint32_t count) {
    RecordFailure(state, FastWrite(state->file, count, source));
}

void WriteInt16(InstanceState* state, int32_t value) {
    const uint32_t v = (uint32_t)value;
    // Only the low 16 bits go out, low byte first: -2 becomes 0xFFFFFFFE and is written as FE FF.
    const uint8_t bytes[2] = {(uint8_t)(v & 0xFF), (uint8_t)((v >> 8) & 0xFF)};
    WriteBytes(state, bytes, 2);
}

void WriteInt32(InstanceState* state, uint32_t value) {
    const uint8_t bytes[4] = {(uint8_t)(value & 0xFF), (uint8_t)((value >> 8) & 0xFF),
                              (uint8_t)((value >> 16) & 0xFF), (uint8_t)((value >> 24) & 0xFF)};
    WriteBytes(state, bytes, 4);
}

void WriteZeros(InstanceState* state, int64_t count) {
    static const uint8_t zeros[32] = {0};
    while (count > 0) {
        const int64_t chunk = count < 32 ? count : 32;
        // Counted off before the write, so the loop ends even when every write fails; 70 bytes go
        // as 32, 32 and 6.
        count -= chunk;
        if (FastWrite(state->file, chunk, zeros) != noError) RecordFailure(state, errWriteFailed);
    }
}
