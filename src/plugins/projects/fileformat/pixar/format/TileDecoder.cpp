#include "TileDecoder.h"

#include "../frame/FileAccess.h"
#include "BoundedIo.h"
#include "PictureInfo.h"

namespace {

enum : uint32_t { packetCountMask = 4095, packetTypeShift = 12 };

// What one call decodes into: the row's unwritten tail, out .. out + left.
struct RowCursor {
    uint8_t* out;
    int32_t left;
};

// A repeat count: a byte in 8-bit files, a 16-bit word in 12-bit files.
// A failed read counts as 0; the failure stays in result.
int32_t ReadRepeat(InstanceState* state, int32_t sampleWidth) {
    if (sampleWidth == 1) return ReadByte(state);
    return static_cast<int32_t>(ReadInt16(state));
}

// The shared last sample, as its stored bytes; zeros when the read failed.
void ReadShared(InstanceState* state, int32_t sampleWidth, uint8_t shared[2]) {
    shared[0] = 0;
    shared[1] = 0;
    ReadBytes(state, shared, static_cast<uint32_t>(sampleWidth));
}

// Repeats the pixel at out[0 .. bpp - 1] until total bytes are filled; each
// byte copies the one a pixel before it, so the copy overlaps on purpose.
void RepeatPixel(uint8_t* out, int32_t bpp, int32_t total) {
    for (int32_t i = bpp; i < total; ++i) out[i] = out[i - bpp];
}

void DecodePixels(InstanceState* state, RowCursor* row, int32_t count, int32_t bpp) {
    const int32_t bytes = count * bpp;
    if (bytes > row->left) {
        state->result = errBadFile;
        return;
    }
    ReadBytes(state, row->out, static_cast<uint32_t>(bytes));
    row->out += bytes;
    row->left -= bytes;
}

void DecodeRuns(InstanceState* state, RowCursor* row, int32_t count, int32_t bpp, int32_t sampleWidth) {
    for (int32_t run = 0; run < count; ++run) {
        if (state->result != noError) return;
        const int32_t repeat = ReadRepeat(state, sampleWidth);
        const int32_t bytes = (repeat + 1) * bpp;
        if (bytes > row->left) {
            state->result = errBadFile;
            return;
        }
        row->left -= bytes;
        ReadBytes(state, row->out, static_cast<uint32_t>(bpp));
        RepeatPixel(row->out, bpp, bytes);
        row->out += bytes;
    }
}

// Writes one pixel whose samples but the last come from the file.
void DecodeSharedPixel(InstanceState* state, uint8_t* out, int32_t bpp, int32_t sampleWidth,
                       const uint8_t shared[2]) {
    const int32_t head = bpp - sampleWidth;
    if (head > 0) ReadBytes(state, out, static_cast<uint32_t>(head));
    for (int32_t i = 0; i < sampleWidth; ++i) out[head + i] = shared[i];
}

void DecodePixelsSharedLast(InstanceState* state, RowCursor* row, int32_t count, int32_t bpp,
                            int32_t sampleWidth) {
    uint8_t shared[2];
    ReadShared(state, sampleWidth, shared);
    if (count * bpp > row->left) {
        state->result = errBadFile;
        return;
    }
    // The whole packet is written even after a failed read; the failure
    // stands and ends the row after it.
    for (int32_t i = 0; i < count; ++i) {
        DecodeSharedPixel(state, row->out, bpp, sampleWidth, shared);
        row->out += bpp;
        row->left -= bpp;
    }
}

void DecodeRunsSharedLast(InstanceState* state, RowCursor* row, int32_t count, int32_t bpp,
                          int32_t sampleWidth) {
    uint8_t shared[2];
    ReadShared(state, sampleWidth, shared);
    for (int32_t run = 0; run < count; ++run) {
        if (state->result != noError) return;
        const int32_t repeat = ReadRepeat(state, sampleWidth);
        const int32_t bytes = (repeat + 1) * bpp;
        if (bytes > row->left) {
            state->result = errBadFile;
            return;
        }
        row->left -= bytes;
        DecodeSharedPixel(state, row->out, bpp, sampleWidth, shared);
        RepeatPixel(row->out, bpp, bytes);
        row->out += bytes;
    }
}

// Moves to the smallest block boundary not below the position. Positions
// come from tile offsets (32 bits) plus at most a row's data and a block,
// far from the ends of 64-bit arithmetic.
void SkipToBlockEnd(InstanceState* state, int64_t blockSize) {
    const int64_t p = FastGetPosition(state->file) - 1;
    const ErrorCode code = FastSetPosition(state->file, 0, p - p % blockSize + blockSize);
    if (code != noError) state->result = code;
}

}  // namespace

void DecodeEncodedRow(InstanceState* state, uint8_t* destination) {
    const PictureInfo* info = DocumentPicture(state);
    // The block rule divides by blockSize, and a pixel must hold whole
    // samples; a record that offers neither gives no row.
    if (info == nullptr || info->blockSize < 1 || state->planes < 1 || state->planes > 4 ||
        state->storedRowBytes > 0x7FFFFFFFu) {
        state->result = errBadFile;
        return;
    }
    const int64_t blockSize = info->blockSize;
    const int32_t sampleWidth = info->wideSamples ? 2 : 1;
    const int32_t bpp = state->planes * sampleWidth;
    RowCursor row = {destination, static_cast<int32_t>(state->storedRowBytes)};

    for (;;) {
        // A header never starts on a block's last byte; that byte is skipped.
        if (FastGetPosition(state->file) % blockSize == blockSize - 1) ReadByte(state);

        // A failed read gives 0, a block end, so the position still moves on.
        const uint32_t header = ReadInt16(state);
        const uint32_t type = header >> packetTypeShift;
        const int32_t count = static_cast<int32_t>(header & packetCountMask) + 1;

        switch (type) {
            case PacketBlockEnd: SkipToBlockEnd(state, blockSize); break;
            case PacketPixels: DecodePixels(state, &row, count, bpp); break;
            case PacketRuns: DecodeRuns(state, &row, count, bpp, sampleWidth); break;
            case PacketPixelsSharedLast: DecodePixelsSharedLast(state, &row, count, bpp, sampleWidth); break;
            case PacketRunsSharedLast: DecodeRunsSharedLast(state, &row, count, bpp, sampleWidth); break;
            default: state->result = errBadFile; break;
        }

        if (row.left == 0 || state->result != noError) return;
    }
}

void NarrowSamples(int32_t count, const uint8_t* source, uint8_t* destination) {
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t word = static_cast<uint32_t>(source[2 * i]) | (static_cast<uint32_t>(source[2 * i + 1]) << 8);
        // 0..2047 scale linearly, 2048..3071 saturate, and 3072 up read as black.
        uint8_t byte = 0;
        if (word < 2048)
            byte = static_cast<uint8_t>(word >> 3);
        else if (word < 3072)
            byte = 255;
        destination[i] = byte;
    }
}
