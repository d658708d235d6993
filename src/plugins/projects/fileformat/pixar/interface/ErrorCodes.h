// The result codes the plug-in raises itself. Any other nonzero code a host
// sees comes unchanged from a host callback or from the file library.
#pragma once

#include <stdint.h>

typedef int16_t ErrorCode;

enum : ErrorCode {
    noError = 0,
    errUnsupported = -30500,
    errBadFile = -30501,
    errOutOfMemory = -108,
    errEndOfFile = -39,
    errUserCancelled = -128,
    errWriteFailed = -20,
};
