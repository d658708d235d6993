// The plug-in's one exported function.
#pragma once

#include <stdint.h>

#include "HostParamBlock.h"

#if defined(_WIN32)
#define PXR_PLUGIN_API __declspec(dllexport)
#else
#define PXR_PLUGIN_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*PluginMainProc)(int16_t selector, HostParamBlock* params, intptr_t* data, int16_t* result);

// data: the host's pointer-sized slot holding the HostHandle of the
// plug-in's state, or null before the first successful call.
PXR_PLUGIN_API void PluginMain(int16_t selector, HostParamBlock* params, intptr_t* data, int16_t* result);

#ifdef __cplusplus
}  // extern "C"
#endif

#define PXR_PLUGIN_ENTRY_NAME "PluginMain"
