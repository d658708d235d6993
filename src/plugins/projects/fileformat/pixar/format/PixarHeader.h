// Moving the Pixar header between the file and the document's PictureInfo.
#pragma once

#include "../frame/InstanceState.h"

// Validates the open file's header into the document's PictureInfo; a
// refusal or a failed call is recorded in result.
void ReadPixarHeader(InstanceState* state);

// Writes the 1024-byte header of a single-tile file from the PictureInfo
// that the write layout filled; leaves the position at 1024. Every failure
// is recorded and the header written to its end, unless the first seek fails.
void WritePixarHeader(InstanceState* state);
