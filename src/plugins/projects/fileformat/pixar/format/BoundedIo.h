// Reads bounded by the recorded file size, and little-endian writes, over
// the file library. Failures are recorded in state->result; callers test it.
#pragma once

#include <stdint.h>

#include "../frame/InstanceState.h"

uint8_t ReadByte(InstanceState* state);
ErrorCode ReadBytes(InstanceState* state, void* destination, uint32_t count);
uint32_t ReadInt16(InstanceState* state);
uint32_t ReadInt32(InstanceState* state);

// The bounded-read rule: asks the position anew and refuses, recording
// errEndOfFile, a read of count bytes that would pass fileSize. The end is
// position + count, compared exactly: a sum too large for 64 bits lies past
// any file size, and a kept record's size is not trusted to leave room for a
// subtraction. Returns noError when the read may go on.
static inline ErrorCode CheckReadBoundsWithin(InstanceState* state, int64_t fileSize, int64_t count) {
    const int64_t position = FastGetPosition(state->file);
    int64_t end = 0;
    if (count < 0 || __builtin_add_overflow(position, count, &end) || end > fileSize) {
        state->result = errEndOfFile;
        return errEndOfFile;
    }
    return noError;
}

// The same rule against the document's recorded file size.
ErrorCode CheckReadBounds(InstanceState* state, int64_t count);

// The bounded read itself, for a caller that already holds the document's
// file size and makes many reads within one call with no host callback
// between them (the tile decoder): the position is still asked anew for
// every read.
static inline ErrorCode BoundedReadWithin(InstanceState* state, int64_t fileSize, void* destination, uint32_t count) {
    if (CheckReadBoundsWithin(state, fileSize, count) != noError) return errEndOfFile;
    int64_t wanted = count;
    const ErrorCode code = FastRead(state->file, &wanted, destination);
    if (code != noError) state->result = code;
    return code;
}

ErrorCode WriteBytes(InstanceState* state, const void* source, uint32_t count);
ErrorCode WriteInt16(InstanceState* state, int32_t value);
ErrorCode WriteInt32(InstanceState* state, uint32_t value);
void WriteZeros(InstanceState* state, int64_t count);
