// The save path's shared step: the fixed single-tile layout a written file
// takes, derived from the host's description of the picture.
#pragma once

#include "../frame/InstanceState.h"

// Sets planes and every layout field of the document's PictureInfo (which
// must exist). Records errUnsupported, leaving planes as it was, for a
// picture the file cannot hold: a colour mode other than grayscale or RGB,
// no channels, a negative row count or no columns. The layout is written
// into the PictureInfo in every case.
void SetWriteLayout(InstanceState* state);

// The channel mask of a written file: the `planes` highest of the four bits.
int32_t WrittenChannelMask(int32_t planes);
