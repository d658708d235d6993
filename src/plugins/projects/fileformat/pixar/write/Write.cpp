// Placeholder handlers until the save path lands.
#include "../frame/InstanceState.h"

void HandleOptionsStart(InstanceState* state) { state->result = errUnsupported; }
void HandleEstimateStart(InstanceState*) {}
void HandleWriteStart(InstanceState* state) { state->result = errUnsupported; }
void HandleWriteContinue(InstanceState*) {}
void HandleWriteFinish(InstanceState*) {}
