// The band exchange's side of the host's buffers, for reading and writing
// alike: how many rows a band holds, the band layout told to the host, and
// the buffers a read or a write holds from its start to its finish, as ids
// and their locked addresses.
#pragma once

#include <stdint.h>

#include "InstanceState.h"

// As many whole rows of rowBytes bytes as fit in 64 KiB, at least one, at
// most rowsMax.
uint32_t BandRowsFor(uint32_t rowBytes, uint32_t rowsMax);

// Tells the host how a band lies in the buffer: samples of sampleBytes
// bytes (1, or 2 for 16-bit words) of `planes` channels interleaved, rows
// rowStride bytes apart.
void DescribeBandLayout(InstanceState* state, int32_t planes, int32_t rowStride, int32_t sampleBytes);

// Takes the band buffer of bandBytes bytes, when wideRowBytes is not 0 the
// wide row buffer of that many, and when windowBytes is not 0 the window
// onto the file of that many (empty: it holds nothing of the file yet):
// all are asked for first, then each id held is locked once. A refusal is
// recorded, and whatever any of them holds is given back at once.
void TakeBandBuffers(InstanceState* state, uint32_t bandBytes, uint32_t wideRowBytes, uint32_t windowBytes);

// Gives a held buffer back and forgets it; nothing when none is held. The
// buffer is still locked: freeing it releases the lock too.
void ReleaseBuffer(InstanceState* state, BufferId* id, uint8_t** address);

// Gives back the band buffer, the wide row buffer and the window, those held.
void ReleaseBandBuffers(InstanceState* state);
