// Reads bounded by the recorded file size, and little-endian writes, over
// the file library. Failures are recorded in state->result; callers test it.
#pragma once

#include <stdint.h>

#include "../frame/InstanceState.h"

// The value readers give 0 after a failure; ReadBytes then leaves the
// destination as it was when the read was refused.
uint8_t ReadByte(InstanceState* state);
void ReadBytes(InstanceState* state, void* destination, uint32_t count);
uint32_t ReadInt16(InstanceState* state);
uint32_t ReadInt32(InstanceState* state);

// The bounded-read rule: asks the position anew and answers errEndOfFile
// for a read of count bytes that would pass fileSize, noError for one that
// may go on. The end is position + count, compared exactly: a sum too large
// for 64 bits lies past any file size, and a kept record's size is not
// trusted to leave room for a subtraction.
static inline ErrorCode ReadBoundsWithin(const InstanceState* state, int64_t fileSize, int64_t count) {
    const int64_t position = FastGetPosition(state->file);
    int64_t end = 0;
    if (count < 0 || __builtin_add_overflow(position, count, &end) || end > fileSize) return errEndOfFile;
    return noError;
}

// The same rule against the document's recorded file size.
ErrorCode ReadBounds(const InstanceState* state, int64_t count);

// The bounded read itself, for a caller that already holds the document's
// file size and makes many reads within one call with no host callback
// between them (the tile decoder): the position is still asked anew for
// every read. A refusal or a failed read is recorded; says whether the
// bytes were read.
static inline bool BoundedReadWithin(InstanceState* state, int64_t fileSize, void* destination, uint32_t count) {
    ErrorCode code = ReadBoundsWithin(state, fileSize, count);
    if (code == noError) {
        int64_t wanted = count;
        code = FastRead(state->file, &wanted, destination);
    }
    return !RecordFailure(state, code);
}

// The writers record a failed write and carry on; a zero fill records
// errWriteFailed for each chunk that fails, and writes the rest.
void WriteBytes(InstanceState* state, const void* source, uint32_t count);
void WriteInt16(InstanceState* state, int32_t value);
void WriteInt32(InstanceState* state, uint32_t value);
void WriteZeros(InstanceState* state, int64_t count);
