// Selector numbers the host passes to PluginMain.
#pragma once

#include <stdint.h>

enum : int16_t {
    selectorNone = 0,
    selectorReadPrepare = 1,
    selectorReadStart = 2,
    selectorReadContinue = 3,
    selectorReadFinish = 4,
    selectorOptionsPrepare = 5,
    selectorOptionsStart = 6,
    selectorOptionsContinue = 7,
    selectorOptionsFinish = 8,
    selectorEstimatePrepare = 9,
    selectorEstimateStart = 10,
    selectorEstimateContinue = 11,
    selectorEstimateFinish = 12,
    selectorWritePrepare = 13,
    selectorWriteStart = 14,
    selectorWriteContinue = 15,
    selectorWriteFinish = 16,
    selectorRefused17 = 17,
    selectorPropertyQuery = 18,
    selectorNoAction19 = 19,
    selectorLast = 19,
};

// "frot" with its first character in the most significant byte.
enum : uint32_t { queryCodeFrot = 0x66726F74u };
enum : int32_t { queryAnswerFrot = 4 };
