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

// The end-of-file rule: a read of count bytes at position passes fileSize.
// The end is position + count, compared exactly: a sum too large for 64
// bits lies past any file size, and a kept record's size is not trusted to
// leave room for a subtraction.
static inline bool ReadPassesEnd(int64_t position, int64_t count, int64_t fileSize) {
    int64_t end = 0;
    return count < 0 || __builtin_add_overflow(position, count, &end) || end > fileSize;
}

// The bounded-read rule: asks the position anew and answers errEndOfFile
// for a read of count bytes that would pass fileSize, noError for one that
// may go on.
static inline ErrorCode ReadBoundsWithin(const InstanceState* state, int64_t fileSize, int64_t count) {
    if (ReadPassesEnd(FastGetPosition(state->file), count, fileSize)) return errEndOfFile;
    return noError;
}

// The same rule against the document's recorded file size.
ErrorCode ReadBounds(const InstanceState* state, int64_t count);

// One bounded read of as much of the file from position as capacity bytes
// hold, never past fileSize, into destination; *length is the count read
// (0 when the file holds nothing there, or on failure). The file is moved
// to position first when it is elsewhere. Returns the library's code of a
// failed move or read, recording nothing: the caller decides what it means.
ErrorCode ReadAhead(InstanceState* state, int64_t fileSize, int64_t position, uint8_t* destination,
                    int32_t capacity, int32_t* length);

// The writers record a failed write and carry on; a zero fill records
// errWriteFailed for each chunk that fails, and writes the rest.
void WriteBytes(InstanceState* state, const void* source, uint32_t count);
void WriteInt16(InstanceState* state, int32_t value);
void WriteInt32(InstanceState* state, uint32_t value);
void WriteZeros(InstanceState* state, int64_t count);
