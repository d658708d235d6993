// Packet-encoded tile rows, and the reduction of 12-bit samples to 8 bits.
#pragma once

#include <stdint.h>

#include "../frame/InstanceState.h"
#include "../interface/PixarFormat.h"

// The encoded read's window onto the file: any packet fits whole, so a
// packet is decoded again from its start at most once after a refill.
enum : int32_t { packetWindowBytes = 65536 };
static_assert(static_cast<int32_t>(packetWindowBytes) >= static_cast<int32_t>(packetBytesMax), "a packet must fit the window whole");

// What a file's packets are made of, and where its bytes end.
struct PacketFormat {
    int32_t sampleWidth;  // 1, or 2 for 12-bit samples in 16-bit words
    int32_t pixelBytes;   // planes * sampleWidth
    int64_t blockSize;    // at least 1
    int64_t fileSize;     // no read may pass it
    bool narrowed;        // 12-bit samples go to the row narrowed to a byte each
};

// The file's bytes start .. start + length, in memory; never past fileSize.
struct PacketBytes {
    const uint8_t* bytes;
    int64_t start;
    int64_t length;
    // noError when the file may go on past them; otherwise the code of the
    // read that failed to bring what follows, which every read past them
    // then records.
    ErrorCode failedRead;
};

// One row's decode as it goes, kept while the bytes are refilled.
struct RowDecode {
    int64_t position;  // file offset of the next packet (or of the byte the block rule skips before it)
    uint8_t* out;      // the row's unwritten tail
    int32_t left;      // of the row's stored bytes (narrowed, the tail is half as long)
    ErrorCode code;    // the failure that stands; noError while there is none
};

enum PacketsEnd : uint8_t {
    packetsEndedRow,   // the row is full, or its decode failed (code says which)
    packetsNeedBytes,  // the packet at position runs past the bytes held while the file goes on
};

// Decodes packets from bytes, which must hold row->position, into the row:
// every write is checked against the row's end before it happens, and a
// read that would pass fileSize records errEndOfFile and takes nothing.
// On packetsNeedBytes (only when failedRead is noError) nothing of the
// packet at row->position has been taken or recorded; decode again from
// bytes that start there.
PacketsEnd DecodePackets(const PacketFormat& format, const PacketBytes& bytes, RowDecode* row);

// Decodes the packets of one stored row, storedRowBytes bytes, from the file
// position into destination, which must hold at least storedRowBytes bytes.
// The bytes come through the window, filled when the packets run past it;
// afterwards the file position is where the row's packets ended. The
// outcome is in state->result; nothing is written past the row's end.
void DecodeEncodedRow(InstanceState* state, uint8_t* destination);

// The same, the row's samples narrowed as NarrowSamples does: for 12-bit
// files destination holds rowBytes bytes, the stored row narrowed, without
// the stored row ever being written out.
void DecodeEncodedRowNarrowed(InstanceState* state, uint8_t* destination);

// Reduces count 12-bit samples, each a little-endian 16-bit word in source
// (2 * count bytes), to count bytes in destination.
void NarrowSamples(int32_t count, const uint8_t* source, uint8_t* destination);
