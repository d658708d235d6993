// The plug-in's only state: a plain record in a block the host allocates on
// the plug-in's request and keeps between calls; beside it, the one way a
// failure is recorded and the document's PictureInfo reached.
#pragma once

#include <stdint.h>

#include "../interface/ErrorCodes.h"
#include "../interface/FileAccess.h"
#include "../interface/HostParamBlock.h"
#include "../interface/PixarFormat.h"

struct InstanceState {
    HostParamBlock* params;
    ErrorCode result;
    uint32_t rowBytes;
    uint32_t storedRowBytes;
    uint32_t tileOffset;
    uint8_t* bandBuffer;
    BufferId bandBufferId;
    uint8_t* wideRowBuffer;
    BufferId wideRowBufferId;
    uint32_t bandRowsMax;
    int32_t bandRows;
    // The tile and band rectangles are each four consecutive int16 in the
    // order of HostParamBlock.area, so one can be copied as a unit.
    int16_t tileTop;
    int16_t tileLeft;
    int16_t tileBottom;
    int16_t tileRight;
    int16_t bandTop;
    int16_t bandLeft;
    int16_t bandBottom;
    int16_t bandRight;
    int32_t tileRow;
    int32_t tileColumn;
    int32_t progressTotal;
    int32_t progressDone;
    int32_t planes;
    FileRef file;
    // Packet-encoded rows are decoded from this window onto the file, a host
    // buffer of windowCapacity bytes held from ReadStart to ReadFinish. It
    // holds the file's bytes windowStart .. windowStart + windowLength.
    uint8_t* window;
    BufferId windowId;
    int64_t windowStart;
    int32_t windowLength;
    int32_t windowCapacity;
};

// Records the outcome of a step in result: a failure replaces whatever was
// there, so the last failure stands; noError leaves result as it is. Says
// whether it was a failure. Every failure the plug-in keeps goes through here.
static inline bool RecordFailure(InstanceState* state, ErrorCode code) {
    if (code == noError) return false;
    state->result = code;
    return true;
}

// The document's PictureInfo, one indirection through documentInfo; null
// when the document has none.
PictureInfo* DocumentPicture(const InstanceState* state);

// Creates the zeroed PictureInfo in documentInfo when it is absent; records
// errOutOfMemory when the host has no memory for it.
void EnsurePictureInfo(InstanceState* state);
