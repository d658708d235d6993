// Moving the Pixar header between the file and the document's PictureInfo.
#pragma once

#include "../frame/InstanceState.h"

// Validates the open file's header into the document's PictureInfo.
ErrorCode ReadPixarHeader(InstanceState* state);

// Writes the 1024-byte header of a single-tile file from the PictureInfo
// that the write layout filled; leaves the position at 1024.
ErrorCode WritePixarHeader(InstanceState* state);
