// What the read path demands of a document's PictureInfo before it trusts it.
#pragma once

#include <stdint.h>

#include "../interface/ErrorCodes.h"
#include "../interface/PixarFormat.h"

// noError when the record describes a picture this reader can walk: sides
// 1 to 32767, tiles of 1 up to the picture's sides, at least one channel, a
// known storage, a block size when the rows are packet-encoded, and derived
// fields that agree with the rest. errBadFile otherwise, and for null.
ErrorCode CheckReadPicture(const PictureInfo* info);

// Channels named by the low four bits of a channel mask, 0 to 4.
int32_t CountPlanes(int32_t channelMask);
