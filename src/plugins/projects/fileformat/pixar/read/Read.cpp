// Placeholder handlers until the read path lands.
#include "../frame/InstanceState.h"

void HandleReadStart(InstanceState* state) { state->result = errUnsupported; }
void HandleReadContinue(InstanceState*) {}
void HandleReadFinish(InstanceState*) {}
