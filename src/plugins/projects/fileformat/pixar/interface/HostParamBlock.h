// The host's parameter block as it lies in memory: packed, little-endian,
// 8-byte pointers. Only the fields the plug-in touches are named; every
// other byte belongs to the host. Host and plug-in both include this header.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ErrorCodes.h"

#ifdef __cplusplus
extern "C" {
#endif

// A pointer to a pointer to a host-allocated block; reached by one
// indirection at each use, never kept beyond a call.
typedef void** HostHandle;
// Opaque host buffer id; null means no buffer.
typedef void* BufferId;

typedef uint8_t (*AbortProc)(void);
typedef void (*ProgressProc)(int32_t done, int32_t total);
typedef int16_t (*AdvanceProc)(void);
typedef HostHandle (*NewHandleProc)(int32_t size);
typedef ErrorCode (*AllocateBufferProc)(int32_t size, BufferId* id);
typedef void* (*LockBufferProc)(BufferId id, uint8_t moveHigh);
typedef void (*FreeBufferProc)(BufferId id);

// The host's buffer table: an array of 8-byte callback pointers, of which
// the plug-in uses slots 1, 2 and 4.
typedef struct BufferSuite {
    void* slot0;
    AllocateBufferProc allocateBuffer;  // byte offset 8
    LockBufferProc lockBuffer;          // byte offset 16
    void* slot3;
    FreeBufferProc freeBuffer;          // byte offset 32
    void* slot5;
    void* slot6;
    void* slot7;
} BufferSuite;

typedef struct Rect16 {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
} Rect16;

#pragma pack(push, 1)
typedef struct HostParamBlock {
    uint8_t reserved0[4];
    AbortProc abortProc;          // 4
    ProgressProc progressProc;    // 12
    int32_t memoryRequest;        // 20
    int32_t sizeEstimateMin;      // 24
    int32_t sizeEstimateMax;      // 28
    uint8_t reserved32[32];
    int16_t colorMode;            // 64
    int16_t imageRows;            // 66
    int16_t imageColumns;         // 68
    int16_t bitsPerSample;        // 70
    int16_t planeCount;           // 72
    uint8_t reserved74[778];
    void* pixelBuffer;            // 852
    Rect16 area;                  // 860 top, 862 left, 864 bottom, 866 right
    int16_t firstPlane;           // 868
    int16_t lastPlane;            // 870
    int16_t pixelStride;          // 872
    uint8_t reserved874[2];
    int32_t rowStride;            // 876
    int32_t planeStride;          // 880
    uint8_t reserved884[52];
    HostHandle documentInfo;      // 936
    NewHandleProc newHandleProc;  // 944
    uint8_t reserved952[68];
    BufferSuite* bufferSuite;     // 1020
    uint8_t reserved1028[44];
    AdvanceProc advanceProc;      // 1072
    uint8_t reserved1080[168];
    uint32_t queryCode;           // 1248
    int32_t queryAnswer;          // 1252
} HostParamBlock;
#pragma pack(pop)

#define HOST_PARAM_BLOCK_SIZE 1256

// colorMode: a grayscale image of one or two channels, or an RGB image of
// three or four; no other mode is read or written.
enum { colorModeGray = 1, colorModeRgb = 3 };

// bitsPerSample of a band: one byte a sample, or (the deep build only: a
// 12-bit file read, or a 16-bit save the host asks for by setting it before
// OptionsStart) one 16-bit word a sample in the machine's byte order, the
// file's stored word as it is. pixelStride, planeStride and rowStride count
// bytes either way.
enum { bandBitsBytes = 8, bandBitsWords = 16 };

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
#define PXR_STATIC_ASSERT static_assert
#else
#define PXR_STATIC_ASSERT _Static_assert
#endif

PXR_STATIC_ASSERT(sizeof(void*) == 8, "the block's pointers are 8 bytes wide");
PXR_STATIC_ASSERT(offsetof(HostParamBlock, abortProc) == 4, "abortProc");
PXR_STATIC_ASSERT(offsetof(HostParamBlock, progressProc) == 12, "progressProc");
PXR_STATIC_ASSERT(offsetof(HostParamBlock, memoryRequest) == 20, "memoryRequest");
PXR_STATIC_ASSERT(offsetof(HostParamBlock, sizeEstimateMin) == 24, "sizeEstimateMin");
PXR_STATIC_ASSERT(offsetof(HostParamBlock, sizeEstimateMax) == 28, "sizeEstimateMax");
PXR_STATIC_ASSERT(offsetof(HostParamBlock, colorMode) == 64, "colorMode");
PXR_STATIC_ASSERT(offsetof(HostParamBlock, imageRows) == 66, "imageRows");
PXR_STATIC_ASSERT(offsetof(HostParamBlock, imageColumns) == 68, "imageColumns");
PXR_STATIC_ASSERT(offsetof(HostParamBlock, bitsPerSample) == 70, "bitsPerSample");
PXR_STATIC_ASSERT(offsetof(HostParamBlock, planeCount) == 72, "planeCount");
PXR_STATIC_ASSERT(offsetof(HostParamBlock, pixelBuffer) == 852, "pixelBuffer");
PXR_STATIC_ASSERT(offsetof(HostParamBlock, area) == 860, "area");
PXR_STATIC_ASSERT(offsetof(HostParamBlock, area) + offsetof(Rect16, left) == 862, "area left");
PXR_STATIC_ASSERT(offsetof(HostParamBlock, area) + offsetof(Rect16, bottom) == 864, "area bottom");
PXR_STATIC_ASSERT(offsetof(HostParamBlock, area) + offsetof(Rect16, right) == 866, "area right");
PXR_STATIC_ASSERT(offsetof(HostParamBlock, firstPlane) == 868, "firstPlane");
PXR_STATIC_ASSERT(offsetof(HostParamBlock, lastPlane) == 870, "lastPlane");
PXR_STATIC_ASSERT(offsetof(HostParamBlock, pixelStride) == 872, "pixelStride");
PXR_STATIC_ASSERT(offsetof(HostParamBlock, rowStride) == 876, "rowStride");
PXR_STATIC_ASSERT(offsetof(HostParamBlock, planeStride) == 880, "planeStride");
PXR_STATIC_ASSERT(offsetof(HostParamBlock, documentInfo) == 936, "documentInfo");
PXR_STATIC_ASSERT(offsetof(HostParamBlock, newHandleProc) == 944, "newHandleProc");
PXR_STATIC_ASSERT(offsetof(HostParamBlock, bufferSuite) == 1020, "bufferSuite");
PXR_STATIC_ASSERT(offsetof(HostParamBlock, advanceProc) == 1072, "advanceProc");
PXR_STATIC_ASSERT(offsetof(HostParamBlock, queryCode) == 1248, "queryCode");
PXR_STATIC_ASSERT(offsetof(HostParamBlock, queryAnswer) == 1252, "queryAnswer");
PXR_STATIC_ASSERT(sizeof(HostParamBlock) == HOST_PARAM_BLOCK_SIZE, "the block ends at 1256");
PXR_STATIC_ASSERT(offsetof(BufferSuite, allocateBuffer) == 8, "AllocateBuffer slot");
PXR_STATIC_ASSERT(offsetof(BufferSuite, lockBuffer) == 16, "LockBuffer slot");
PXR_STATIC_ASSERT(offsetof(BufferSuite, freeBuffer) == 32, "FreeBuffer slot");
