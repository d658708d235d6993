// The save selectors' handlers, which the dispatch calls, and the save
// path's shared step: the fixed single-tile layout a written file takes,
// derived from the host's description of the picture.
#pragma once

#include "../frame/InstanceState.h"

// Derives the write layout into the document's PictureInfo, making the
// record when there is none.
void HandleOptionsStart(InstanceState* state);
// Reports the size of the file to be written.
void HandleEstimateStart(InstanceState* state);
// Opens the file, writes the header, takes the band buffer and describes
// the first band for the host to fill.
void HandleWriteStart(InstanceState* state);
// Writes each band and asks the host for the next.
void HandleWriteContinue(InstanceState* state);
// Fills the file to a multiple of 1024 bytes and gives back what the write held.
void HandleWriteFinish(InstanceState* state);

// Sets planes and every layout field of the document's PictureInfo (which
// must exist). Records errUnsupported, leaving planes as it was, for a
// picture the file cannot hold: a colour mode other than grayscale or RGB,
// no channels, a negative row count or no columns. The layout is written
// into the PictureInfo in every case.
void SetWriteLayout(InstanceState* state);

// The channel mask of a written file: the `planes` highest of the four bits.
int32_t WrittenChannelMask(int32_t planes);
