#include "BoundedIo.h"

#include "../interface/PixarFormat.h"

ErrorCode CheckReadBounds(InstanceState* state, int64_t count) {
    const PictureInfo* info = DocumentPicture(state);
    return CheckReadBoundsWithin(state, info ? info->fileSize : 0, count);
}

static ErrorCode BoundedRead(InstanceState* state, void* destination, uint32_t count) {
    const PictureInfo* info = DocumentPicture(state);
    return BoundedReadWithin(state, info ? info->fileSize : 0, destination, count);
}

uint8_t ReadByte(InstanceState* state) {
    uint8_t byte = 0;
    if (BoundedRead(state, &byte, 1) != noError) return 0;
    return byte;
}

ErrorCode ReadBytes(InstanceState* state, void* destination, uint32_t count) {
    return BoundedRead(state, destination, count);
}

uint32_t ReadInt16(InstanceState* state) {
    uint8_t bytes[2] = {0, 0};
    if (BoundedRead(state, bytes, 2) != noError) return 0;
    return (uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8);
}

uint32_t ReadInt32(InstanceState* state) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    if (BoundedRead(state, bytes, 4) != noError) return 0;
    return (uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8) | ((uint32_t)bytes[2] << 16) |
           ((uint32_t)bytes[3] << 24);
}

ErrorCode WriteBytes(InstanceState* state, const void* source, uint32_t count) {
    const ErrorCode code = FastWrite(state->file, count, source);
    if (code != noError) state->result = code;
    return code;
}

ErrorCode WriteInt16(InstanceState* state, int32_t value) {
    const uint32_t v = (uint32_t)value;
    const uint8_t bytes[2] = {(uint8_t)(v & 0xFF), (uint8_t)((v >> 8) & 0xFF)};
    return WriteBytes(state, bytes, 2);
}

ErrorCode WriteInt32(InstanceState* state, uint32_t value) {
    const uint8_t bytes[4] = {(uint8_t)(value & 0xFF), (uint8_t)((value >> 8) & 0xFF),
                              (uint8_t)((value >> 16) & 0xFF), (uint8_t)((value >> 24) & 0xFF)};
    return WriteBytes(state, bytes, 4);
}

void WriteZeros(InstanceState* state, int64_t count) {
    static const uint8_t zeros[32] = {0};
    while (count > 0) {
        const int64_t chunk = count < 32 ? count : 32;
        count -= chunk;
        if (FastWrite(state->file, chunk, zeros) != noError) state->result = errWriteFailed;
    }
}
