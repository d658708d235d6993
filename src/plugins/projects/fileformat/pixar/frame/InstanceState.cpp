/*
 * Reaches the document's PictureInfo through the host's handle and creates it on demand.
 */
#include "InstanceState.h"

#include <string.h>

PictureInfo* DocumentPicture(const InstanceState* state) {
    HostHandle handle = state->params->documentInfo;
    if (handle == nullptr) return nullptr;
    return static_cast<PictureInfo*>(*handle);
}

void EnsurePictureInfo(InstanceState* state) {
    HostParamBlock* params = state->params;
    if (params->documentInfo != nullptr) return;
    HostHandle handle = params->newHandleProc(static_cast<int32_t>(sizeof(PictureInfo)));
    // Stored at once, null or not.
    params->documentInfo = handle;
    if (handle == nullptr) {
        RecordFailure(state, errOutOfMemory);
        return;
    }
    // Only a new record is zeroed; an existing one returned early above, keeping the values of the
    // earlier call.
    memset(*handle, 0, sizeof(PictureInfo));
}
