// Packet-encoded tile rows, and the reduction of 12-bit samples to 8 bits.
#pragma once

#include <stdint.h>

#include "../frame/InstanceState.h"

// The packet type is the header word's top four bits; the low twelve hold
// the item count less one.
enum PacketType : uint32_t {
    PacketBlockEnd = 0,          // skip to the next block boundary
    PacketPixels = 1,            // count whole pixels
    PacketRuns = 2,              // count runs: a repeat count, then a pixel
    PacketPixelsSharedLast = 3,  // a shared last sample, then count pixels without it
    PacketRunsSharedLast = 4,    // a shared last sample, then count runs without it
};

// Decodes the packets of one stored row, storedRowBytes bytes, from the file
// position into destination, which must hold at least storedRowBytes bytes.
// The outcome is in state->result; nothing is written past the row's end.
void DecodeEncodedRow(InstanceState* state, uint8_t* destination);

// Reduces count 12-bit samples, each a little-endian 16-bit word in source
// (2 * count bytes), to count bytes in destination.
void NarrowSamples(int32_t count, const uint8_t* source, uint8_t* destination);
