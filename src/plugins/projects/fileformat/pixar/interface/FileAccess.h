// The seven functions of the host's file-access library PLUGIN, imported by
// their plain C names. Any library (or host) that provides these names with
// these signatures can stand in for ours.
#pragma once

#include <stdint.h>

#include "ErrorCodes.h"
#include "HostParamBlock.h"

#if defined(_WIN32)
#if defined(PXR_BUILDING_FILEACCESS)
#define PXR_FILEACCESS_API __declspec(dllexport)
#else
#define PXR_FILEACCESS_API __declspec(dllimport)
#endif
#else
#define PXR_FILEACCESS_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Opaque, pointer-sized; 0 means no file.
typedef intptr_t FileRef;

enum : int32_t { fileModeRead = 0, fileModeWrite = 1 };

PXR_FILEACCESS_API FileRef FastOpen(HostParamBlock* params, int32_t mode);
PXR_FILEACCESS_API ErrorCode FastClose(FileRef file);
PXR_FILEACCESS_API ErrorCode FastRead(FileRef file, int64_t* count, void* destination);
PXR_FILEACCESS_API ErrorCode FastWrite(FileRef file, int64_t count, const void* source);
PXR_FILEACCESS_API int64_t FastGetPosition(FileRef file);
PXR_FILEACCESS_API ErrorCode FastSetPosition(FileRef file, int32_t origin, int64_t offset);
PXR_FILEACCESS_API ErrorCode FastGetFileSize(FileRef file, int64_t* size);

#ifdef __cplusplus
}  // extern "C"
#endif
