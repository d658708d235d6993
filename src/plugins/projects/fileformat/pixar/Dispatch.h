// The top of the plug-in: PluginMain (interface/PluginEntry.h) and the
// dispatcher beneath it, which routes each selector to its handler in
// read/ or write/, or to the few the dispatch answers itself.
#pragma once

#include <stdint.h>

#include "frame/InstanceState.h"

// Records the block, clears result, runs the selector's handler and stores
// result through the host's result pointer.
void DispatchSelector(int16_t selector, HostParamBlock* params, InstanceState* state, int16_t* result);

// The prepare selectors: no memory asked for, no band.
void HandlePrepare(InstanceState* state);
// Selector 18: the answer to the host's property query.
void HandlePropertyQuery(InstanceState* state);
