// Reads bounded by the recorded file size, and little-endian writes, over
// the file library. Failures are recorded in state->result; callers test it.
#pragma once

#include <stdint.h>

#include "../frame/InstanceState.h"

uint8_t ReadByte(InstanceState* state);
ErrorCode ReadBytes(InstanceState* state, void* destination, uint32_t count);
uint32_t ReadInt16(InstanceState* state);
uint32_t ReadInt32(InstanceState* state);

// The bounded-read rule on its own, for readers that call FastRead directly:
// asks the position anew and refuses (recording errEndOfFile) a read of
// count bytes that would pass the file's end. Returns noError when it may go on.
ErrorCode CheckReadBounds(InstanceState* state, int64_t count);

ErrorCode WriteBytes(InstanceState* state, const void* source, uint32_t count);
ErrorCode WriteInt16(InstanceState* state, int32_t value);
ErrorCode WriteInt32(InstanceState* state, uint32_t value);
void WriteZeros(InstanceState* state, int64_t count);
