// Packet-encoded tile rows, and the reduction of 12-bit samples to 8 bits.
#pragma once

#include <stdint.h>

#include "../frame/InstanceState.h"

// Decodes the packets of one stored row, storedRowBytes bytes, from the file
// position into destination, which must hold at least storedRowBytes bytes.
// The outcome is in state->result; nothing is written past the row's end.
void DecodeEncodedRow(InstanceState* state, uint8_t* destination);

// Reduces count 12-bit samples, each a little-endian 16-bit word in source
// (2 * count bytes), to count bytes in destination.
void NarrowSamples(int32_t count, const uint8_t* source, uint8_t* destination);
