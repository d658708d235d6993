// The plug-in's entry point and the dispatch above read/ and write/.
#include "interface/PluginEntry.h"

#include <string.h>

#include "Dispatch.h"
#include "interface/Selectors.h"
#include "read/Read.h"
#include "write/Write.h"

void HandlePrepare(InstanceState* state) {
    state->params->memoryRequest = 0;
    state->params->pixelBuffer = nullptr;
}

void HandlePropertyQuery(InstanceState* state) {
    HostParamBlock* params = state->params;
    params->queryAnswer = params->queryCode == queryCodeFrot ? queryAnswerFrot : 0;
}

void DispatchSelector(int16_t selector, HostParamBlock* params, InstanceState* state, int16_t* result) {
    state->params = params;
    state->result = noError;
    switch (selector) {
        case selectorReadPrepare:
        case selectorOptionsPrepare:
        case selectorEstimatePrepare:
        case selectorWritePrepare:
            HandlePrepare(state);
            break;
        case selectorReadStart: HandleReadStart(state); break;
        case selectorReadContinue: HandleReadContinue(state); break;
        case selectorReadFinish: HandleReadFinish(state); break;
        case selectorOptionsStart: HandleOptionsStart(state); break;
        case selectorEstimateStart: HandleEstimateStart(state); break;
        case selectorWriteStart: HandleWriteStart(state); break;
        case selectorWriteContinue: HandleWriteContinue(state); break;
        case selectorWriteFinish: HandleWriteFinish(state); break;
        case selectorPropertyQuery: HandlePropertyQuery(state); break;
        case selectorNone:
        case selectorOptionsContinue:
        case selectorOptionsFinish:
        case selectorEstimateContinue:
        case selectorEstimateFinish:
        case selectorNoAction19:
            break;
        case selectorRefused17:
        default:
            // Negative numbers and numbers past the table land here too.
            RecordFailure(state, errUnsupported);
            break;
    }
    *result = state->result;
}

extern "C" PXR_PLUGIN_API void PluginMain(int16_t selector, HostParamBlock* params, intptr_t* data,
                                          int16_t* result) {
    if (*data == 0) {
        HostHandle handle = params->newHandleProc(static_cast<int32_t>(sizeof(InstanceState)));
        // Stored at once, null or not, so that a failed call is retried next time.
        *data = reinterpret_cast<intptr_t>(handle);
        if (handle == nullptr) {
            *result = errOutOfMemory;
            return;
        }
        memset(*handle, 0, sizeof(InstanceState));
    }
    // Fetched afresh on every call: the host may move the block between calls.
    InstanceState* state = static_cast<InstanceState*>(*reinterpret_cast<HostHandle>(*data));
    DispatchSelector(selector, params, state, result);
}

#if defined(_WIN32)
// The one function of the Windows kernel library the plug-in's own code
// calls. The DLL imports more: the mingw start-up code takes critical
// sections, thread-local storage and memory queries from KERNEL32, and the
// C runtime (msvcrt) serves memset and the start-up's needs.
extern "C" __declspec(dllimport) int __stdcall DisableThreadLibraryCalls(void* module);

enum : unsigned long { reasonProcessAttach = 1 };

// The load handler: no thread notifications; success for every reason.
extern "C" int __stdcall DllMain(void* module, unsigned long reason, void*) {
    if (reason == reasonProcessAttach) DisableThreadLibraryCalls(module);
    return 1;
}
#endif
