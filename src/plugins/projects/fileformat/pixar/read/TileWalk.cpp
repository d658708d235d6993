// ReadContinue walks the tiles and hands the picture to the host band by
// band; ReadFinish gives back what the read held.
#include <string.h>

#include "../format/BoundedIo.h"
#include "../format/TileDecoder.h"
#include "../frame/Buffers.h"
#include "../frame/Depth.h"
#include "../frame/InstanceState.h"
#include "../interface/FileAccess.h"
#include "../interface/PixarFormat.h"
#include "Read.h"
#include "ReadCheck.h"

namespace {

int32_t Min32(int32_t a, int32_t b) { return a < b ? a : b; }

// Finds the current tile's data through the tile table and moves there.
void LocateTile(InstanceState* state, const PictureInfo* info) {
    // tilesAcross and tileRow are at most 32767 each: the index, and the
    // entry's offset, are far inside 64 bits.
    const int64_t index = static_cast<int64_t>(info->tilesAcross) * state->tileRow + state->tileColumn;
    const int64_t entry = PixarTileEntryOffset(index);
    if (entry + pixarTileEntrySize > info->fileSize) {
        RecordFailure(state, errBadFile);
        return;
    }
    if (RecordFailure(state, FastSetPosition(state->file, 0, entry))) return;
    state->tileOffset = ReadInt32(state);
    if (state->result != noError) return;
    if (static_cast<int64_t>(state->tileOffset) > info->fileSize) {
        RecordFailure(state, errBadFile);
        return;
    }
    RecordFailure(state, FastSetPosition(state->file, 0, state->tileOffset));
}

// Moves to the next tile, left to right, then down a tile row.
void NextTile(InstanceState* state, const PictureInfo* info) {
    if (state->tileRight < info->width) {
        state->tileLeft = state->tileRight;
        state->tileRight = static_cast<int16_t>(Min32(info->width, state->tileRight + info->tileWidth));
        state->tileColumn += 1;
    } else {
        state->tileTop = state->tileBottom;
        state->tileBottom = static_cast<int16_t>(Min32(info->height, state->tileBottom + info->tileHeight));
        state->tileLeft = 0;
        state->tileRight = static_cast<int16_t>(info->tileWidth);
        state->tileRow += 1;
        state->tileColumn = 0;
    }
    state->bandTop = state->tileTop;
    state->bandLeft = state->tileLeft;
    state->bandBottom = state->tileBottom;
    state->bandRight = state->tileRight;
    // Past the last tile row there is no tile to look up: the band is empty.
    if (state->tileRow < info->tilesDown) LocateTile(state, info);
}

// Reads one stored row into a band row of rowBytes bytes. The narrowing
// follows a failed read too; the walk stops at the next row's test.
void ReadRow(InstanceState* state, const PictureInfo* info, uint8_t* row) {
    const int32_t samples = static_cast<int32_t>(state->rowBytes);
    const bool words = ReadsWords(info);
    if (info->encoded && words) {
        DecodeEncodedRow(state, row);
    } else if (info->encoded) {
        // 12-bit samples narrowed as they are decoded.
        DecodeEncodedRowNarrowed(state, row);
    } else if (info->wideSamples && !words) {
        ReadBytes(state, state->wideRowBuffer, state->storedRowBytes);
        NarrowSamples(samples, state->wideRowBuffer, row);
    } else {
        ReadBytes(state, row, state->rowBytes);
    }
}

// The walk writes only into the buffers ReadStart took, with the sizes it
// chose; the record must still be the one those sizes came from.
bool WalkFitsBuffers(const InstanceState* state, const PictureInfo* info) {
    if (CheckReadPicture(info) != noError) return false;
    const uint64_t samples = static_cast<uint64_t>(state->planes) * static_cast<uint64_t>(info->tileWidth);
    const bool words = ReadsWords(info);
    const uint64_t storedRowBytes = info->wideSamples ? 2 * samples : samples;
    if (state->planes < 1 || (words ? storedRowBytes : samples) != state->rowBytes) return false;
    if (state->storedRowBytes != storedRowBytes) return false;
    if (state->bandRowsMax < 1) return false;
    if (info->encoded && state->window == nullptr) return false;
    return !info->wideSamples || words || state->wideRowBuffer != nullptr;
}

}  // namespace

void HandleReadContinue(InstanceState* state) {
    HostParamBlock* params = state->params;
    if (params->pixelBuffer == nullptr) return;
    // No band buffer of ours: nothing can be exchanged, whatever the host
    // left in pixelBuffer.
    if (state->bandBuffer == nullptr) {
        params->pixelBuffer = nullptr;
        return;
    }
    const PictureInfo* info = DocumentPicture(state);
    if (!WalkFitsBuffers(state, info)) {
        RecordFailure(state, errBadFile);
        return;
    }

    // The band's size and address are the ones ReadStart set up; for a host
    // that keeps its side they equal rowStride and pixelBuffer.
    const uint32_t rowBytes = state->rowBytes;
    for (;;) {
        if (state->result != noError) return;
        memset(state->bandBuffer, 0, static_cast<size_t>(rowBytes) * state->bandRowsMax);

        if (state->bandTop == state->bandBottom) NextTile(state, info);

        state->bandRows = Min32(static_cast<int32_t>(state->bandRowsMax), state->bandBottom - state->bandTop);
        params->area.top = state->bandTop;
        params->area.left = state->bandLeft;
        params->area.bottom = static_cast<int16_t>(state->bandTop + state->bandRows);
        params->area.right = state->bandRight;
        state->bandTop = static_cast<int16_t>(state->bandTop + state->bandRows);

        if (state->bandRows < 1) {
            params->pixelBuffer = nullptr;
            return;
        }

        uint8_t* row = state->bandBuffer;
        for (int32_t i = 0; i < state->bandRows; ++i, row += rowBytes) {
            if (state->result != noError) break;
            if (params->abortProc() != 0) {
                RecordFailure(state, errUserCancelled);
                return;
            }
            ReadRow(state, info, row);
            state->progressDone += 1;
            params->progressProc(state->progressDone, state->progressTotal);
        }

        if (state->result == noError) RecordFailure(state, params->advanceProc());
        if (params->pixelBuffer == nullptr) return;
    }
}

void HandleReadFinish(InstanceState* state) {
    HostParamBlock* params = state->params;
    params->pixelBuffer = nullptr;
    ReleaseBandBuffers(state);
    if (state->file != 0) {
        FastClose(state->file);
        state->file = 0;
    }
}
