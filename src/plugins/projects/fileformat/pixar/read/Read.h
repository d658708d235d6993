// The read selectors' handlers, which the dispatch calls.
#pragma once

#include "../frame/InstanceState.h"

// Opens the document, knows its picture (from the header, or the record the
// host kept), describes it to the host and takes the band buffers.
void HandleReadStart(InstanceState* state);
// Walks the tiles and hands the picture to the host band by band.
void HandleReadContinue(InstanceState* state);
// Gives back what the read held.
void HandleReadFinish(InstanceState* state);
