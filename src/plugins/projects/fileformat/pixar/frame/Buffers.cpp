#include "Buffers.h"

void ReleaseBuffer(InstanceState* state, BufferId* id, uint8_t** address) {
    if (*id == nullptr) return;
    state->params->bufferSuite->freeBuffer(*id);
    *id = nullptr;
    *address = nullptr;
}
