// Host buffers as the plug-in holds them: an id and its locked address.
#pragma once

#include "InstanceState.h"

// Gives a held buffer back and forgets it; nothing when none is held. The
// buffer is still locked: freeing it releases the lock too.
void ReleaseBuffer(InstanceState* state, BufferId* id, uint8_t** address);
