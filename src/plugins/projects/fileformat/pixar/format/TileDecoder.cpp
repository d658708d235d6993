#include "TileDecoder.h"

#include "../interface/FileAccess.h"
#include "../interface/PixarFormat.h"
#include "BoundedIo.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The decoder's steps are inlined into one function per pixel format, so
// that the reader's and the row's state live in registers: none of it may
// have its address taken by a call, or every byte written into the row
// could be a write to it.
#define PXR_DECODER_STEP [[gnu::always_inline]] inline

// Bytes past a packet that a decoder may load (never use) while the packet
// is held whole, so that a pixel of up to 8 bytes or a short stretch of
// them moves in a few whole words.
enum : int64_t { heldSlack = 64 };

// What one packet decodes into: the row's unwritten tail from out, left of
// its stored bytes (narrowed 12-bit samples take half as many in the row).
struct RowCursor {
    uint8_t* out;
    int32_t left;
};

// The byte a 16-bit word narrows to: 0..2047 scale linearly, 2048..3071
// saturate, and 3072 up read as black. Without a jump: the words come as
// the picture has them.
PXR_DECODER_STEP uint32_t NarrowWord(uint32_t word) {
    const uint32_t shifted = (word & 0xFFFF) >> 3;
    const uint32_t saturated = shifted > 255 ? 255 : shifted;
    return shifted < 384 ? saturated : 0;
}

#if defined(__SSE2__)
// Sixteen words at source to sixteen bytes, as NarrowWord gives them: w >> 3
// is 0..255 for w up to 2047, 256..383 for 2048..3071 (which the unsigned
// saturation of the pack makes 255) and 384 up for 3072 up (masked to 0).
// The shifted words stay below 8192, so signed compares are exact.
PXR_DECODER_STEP void NarrowSixteen(const uint8_t* source, uint8_t* destination) {
    const __m128i lastSaturated = _mm_set1_epi16(383);
    const __m128i low = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source)), 3);
    const __m128i high = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16)), 3);
    const __m128i keptLow = _mm_andnot_si128(_mm_cmpgt_epi16(low, lastSaturated), low);
    const __m128i keptHigh = _mm_andnot_si128(_mm_cmpgt_epi16(high, lastSaturated), high);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination), _mm_packus_epi16(keptLow, keptHigh));
}
#endif

// Narrows count words. With kHeld and room in the row for whole pieces of
// thirty-two (what lands past count is written again by the packets that
// follow), thirty-two at a time; otherwise sixteen, then one by one.
template <bool kHeld>
PXR_DECODER_STEP void NarrowWords(int32_t count, const uint8_t* source, uint8_t* destination, int32_t room) {
    int32_t i = 0;
#if defined(__SSE2__)
    if (kHeld && count + 31 <= room) {
        do {
            NarrowSixteen(source + 2 * i, destination + i);
            NarrowSixteen(source + 2 * i + 32, destination + i + 16);
            i += 32;
        } while (i < count);
        return;
    }
    for (; i + 16 <= count; i += 16) NarrowSixteen(source + 2 * i, destination + i);
#endif
    for (; i < count; ++i)
        destination[i] = static_cast<uint8_t>(NarrowWord(static_cast<uint32_t>(source[2 * i]) | (static_cast<uint32_t>(source[2 * i + 1]) << 8)));
}

// Reads from the bytes held, in the packets' units. A read that would pass
// the file's end records errEndOfFile and takes nothing, as a failed read
// of the file does. One that only runs past the bytes held records the
// failure that kept the bytes from being read, if there was one; otherwise
// it sets ranOut, and the packet is given up, to be decoded again once the
// bytes hold it.
struct Reader {
    const uint8_t* bytes;
    int64_t length;    // bytes held
    int64_t start;     // the file offset of bytes[0]
    int64_t fileSize;
    ErrorCode failedRead;
    int64_t at;        // the next byte, from start; past length after a block end
    ErrorCode code;
    bool ranOut;
};

// What a read of count bytes at position that the bytes held do not hold
// records: errEndOfFile, the failed read's code, or noError when the bytes
// are only not held yet.
[[gnu::noinline]] ErrorCode ShortRead(int64_t position, int64_t count, int64_t fileSize, ErrorCode failedRead) {
    return ReadPassesEnd(position, count, fileSize) ? static_cast<ErrorCode>(errEndOfFile) : failedRead;
}

// The next count bytes, or null when they cannot be read (see Reader). The
// bytes held never pass the file's end, so bytes held can be read; when
// the whole packet is known to be held (kHeld), nothing is asked.
template <bool kHeld>
PXR_DECODER_STEP const uint8_t* Take(Reader& r, int64_t count) {
    if (!kHeld && count > r.length - r.at) {
        const ErrorCode code = ShortRead(r.start + r.at, count, r.fileSize, r.failedRead);
        if (code != noError)
            r.code = code;
        else
            r.ranOut = true;
        return nullptr;
    }
    const uint8_t* at = r.bytes + r.at;
    r.at += count;
    return at;
}

// Eight bytes as a little-endian word, and back, whatever the processor.
PXR_DECODER_STEP uint64_t LoadWord(const uint8_t* at) {
    uint64_t word;
    __builtin_memcpy(&word, at, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

PXR_DECODER_STEP void StoreWord(uint8_t* at, uint64_t word) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    __builtin_memcpy(at, &word, 8);
}

// Sixteen bytes, two little-endian words, as one store where there is one.
PXR_DECODER_STEP void Store16(uint8_t* at, uint64_t low, uint64_t high) {
#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_set_epi64x(static_cast<int64_t>(high), static_cast<int64_t>(low)));
#else
    StoreWord(at, low);
    StoreWord(at + 8, high);
#endif
}

// The first count (0 to 8) bytes at `at` as a little-endian word. With the
// packet held there are always eight bytes to load; otherwise only count.
template <bool kHeld>
PXR_DECODER_STEP uint64_t LoadBytes(const uint8_t* at, int32_t count) {
    if (kHeld) return count >= 8 ? LoadWord(at) : LoadWord(at) & ((uint64_t{1} << (8 * count)) - 1);
    uint64_t word = 0;
    for (int32_t i = 0; i < count; ++i) word |= static_cast<uint64_t>(at[i]) << (8 * i);
    return word;
}

// Copies count bytes that do not overlap. With room on both sides (more
// bytes held past them, more row left) 64 bytes at a time, what lands past
// count within the row to be written again by the packets that follow;
// otherwise 16 at a time, the last 16 ending at count.
template <bool kHeld>
PXR_DECODER_STEP void CopyPixelBytes(uint8_t* out, const uint8_t* from, int32_t count, int32_t room) {
    if (kHeld && count + 63 <= room) {
        int32_t at = 0;
        do {
            __builtin_memcpy(out + at, from + at, 16);
            __builtin_memcpy(out + at + 16, from + at + 16, 16);
            __builtin_memcpy(out + at + 32, from + at + 32, 16);
            __builtin_memcpy(out + at + 48, from + at + 48, 16);
            at += 64;
        } while (at < count);
        return;
    }
    if (count >= 16) {
        for (int32_t at = 0; at + 16 < count; at += 16) __builtin_memcpy(out + at, from + at, 16);
        __builtin_memcpy(out + count - 16, from + count - 16, 16);
        return;
    }
    __builtin_memcpy(out, from, static_cast<size_t>(count));
}

// A pixel format known when compiled: planes channels of kSampleWidth
// bytes, written to the row as they are stored or, with kNarrow, 12-bit
// samples narrowed to one byte each (Out is the format written).
template <int32_t kPlanes, int32_t kSampleWidth, bool kNarrow = false>
struct Format {
    static constexpr int32_t sampleWidth = kSampleWidth;
    static constexpr int32_t bpp = kPlanes * kSampleWidth;
    static constexpr int32_t head = bpp - kSampleWidth;  // a shared-last pixel's bytes in the file
    using Out = Format<kPlanes, kNarrow ? 1 : kSampleWidth>;
    static constexpr bool narrow = kNarrow;
    static constexpr int32_t shrink = kNarrow ? 2 : 1;  // stored bytes for each byte written
    // A pixel's stored bytes as the row takes them.
    static uint64_t ToOut(uint64_t pixel) {
        if constexpr (!kNarrow) {
            return pixel;
        } else {
#if defined(__SSE2__) && defined(__x86_64__)
            // The four words narrowed at once, as NarrowSixteen does.
            const __m128i words = _mm_srli_epi16(_mm_cvtsi64_si128(static_cast<int64_t>(pixel)), 3);
            const __m128i kept = _mm_andnot_si128(_mm_cmpgt_epi16(words, _mm_set1_epi16(383)), words);
            return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(kept, kept)));
#else
            uint64_t out = 0;
            for (int32_t c = 0; c < kPlanes; ++c) out |= uint64_t{NarrowWord((pixel >> (16 * c)) & 0xFFFF)} << (8 * c);
            return out;
#endif
        }
    }
    // The step at which a run's first sixteen bytes repeat: the largest
    // multiple of bpp up to 16.
    static constexpr int32_t step = 16 / bpp * bpp;
    // The pixel's bytes from its byte `from` on, then its first ones: the
    // pixel as a run shows it at an offset `from` past a pixel's start.
    static constexpr uint64_t Rotate(uint64_t pixel, int32_t from) {
        if (from == 0) return pixel;
        const uint64_t mask = bpp == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * bpp)) - 1;
        return ((pixel >> (8 * from)) | (pixel << (8 * (bpp - from)))) & mask;
    }
    // A run's first sixteen bytes, as two words.
    static void Pattern(uint64_t pixel, uint64_t* low, uint64_t* high) {
        if constexpr (bpp == 1) {
            *low = *high = pixel * 0x0101010101010101u;
        } else if constexpr (bpp == 2) {
            *low = *high = pixel * 0x0001000100010001u;
        } else if constexpr (bpp == 3 || bpp == 6) {
            // The pixel at every multiple of bpp in the low word (as much of
            // it as fits); the high word, bytes 8 to 15, is the low one from
            // its byte 2 on, then again from its byte 2 (both periods divide 6).
            *low = pixel * (bpp == 3 ? 0x0001000001000001u : 0x0001000000000001u);
            *high = (*low >> 16) | (*low << 32);
        } else if constexpr (bpp == 4) {
            *low = *high = pixel * 0x0000000100000001u;
        } else {
            *low = *high = pixel;
        }
    }
};

// Writes a run: the pixel (its bpp bytes in a word) total bytes long, a
// whole number of pixels, into a row with room bytes left from out, giving
// the bytes that out[i] = out[i - bpp] for every i from bpp on would. Those
// bytes repeat with a period of bpp, so the pixel spread over sixteen bytes
// is the same sixteen bytes at every multiple of bpp: the run is laid with
// 16-byte stores at such offsets as far as the row has room for them (what
// lands past the run is written again by the packets that follow), and only
// a last few bytes near the row's end one at a time.
template <typename F>
PXR_DECODER_STEP void WriteRun(uint8_t* out, uint64_t pixel, int32_t total, int32_t room) {
    uint64_t low;
    uint64_t high;
    F::Pattern(pixel, &low, &high);
    // Most runs are a few pixels: one piece.
    if (total <= F::step && room >= 16) {
        Store16(out, low, high);
        return;
    }
    int32_t at = 0;     // where the next piece goes, a multiple of bpp
    int32_t valid = 0;  // bytes of the run written so far
    // Long runs (a sky, a flat card) 48 bytes at a time: 48 is a multiple of
    // every pixel width, so the three pieces stay the same.
    if (total >= 96) {
        uint64_t low1;
        uint64_t high1;
        uint64_t low2;
        uint64_t high2;
        F::Pattern(F::Rotate(pixel, 16 % F::bpp), &low1, &high1);
        F::Pattern(F::Rotate(pixel, 32 % F::bpp), &low2, &high2);
        const int32_t end = total < room ? total : room;
        for (; at + 48 <= end; at += 48) {
            Store16(out + at, low, high);
            Store16(out + at + 16, low1, high1);
            Store16(out + at + 32, low2, high2);
        }
        valid = at;
    }
    for (; at < total && at + 16 <= room; at += F::step) {
        Store16(out + at, low, high);
        valid = at + 16;
    }
    if (at >= total) return;
    // Near the row's end, the last few bytes one at a time.
    if (valid == 0) {
        for (int32_t b = 0; b < F::bpp; ++b) out[b] = static_cast<uint8_t>(pixel >> (8 * b));
        valid = F::bpp;
    }
    for (int32_t i = valid; i < total; ++i) out[i] = out[i - F::bpp];
}

// Writes one pixel (bpp bytes in a word) with room bytes left in the row.
template <typename F>
PXR_DECODER_STEP void WritePixel(uint8_t* out, uint64_t pixel, int32_t room) {
    if (room >= 8) {
        StoreWord(out, pixel);
        return;
    }
    for (int32_t i = 0; i < F::bpp; ++i) out[i] = static_cast<uint8_t>(pixel >> (8 * i));
}

// Each packet's decoder returns false when the packet ran past the bytes
// held (never when kHeld); whatever it wrote into the row is written again
// when the packet is. After a failed read the row's content does not
// matter: the row has failed.

template <typename F, bool kHeld>
PXR_DECODER_STEP bool DecodePixels(Reader& r, RowCursor& row, int32_t count) {
    const int32_t bytes = count * F::bpp;
    if (bytes > row.left) {
        r.code = errBadFile;
        return true;
    }
    if (const uint8_t* from = Take<kHeld>(r, bytes)) {
        if constexpr (F::narrow)
            NarrowWords<kHeld>(bytes / 2, from, row.out, row.left / 2);
        else
            CopyPixelBytes<kHeld>(row.out, from, bytes, row.left);
    } else if (r.ranOut) {
        return false;
    }
    row.out += bytes / F::shrink;
    row.left -= bytes;
    return true;
}

// The shared last sample's stored bytes, placed where a pixel's last sample
// goes; 0 when it cannot be read.
template <typename F, bool kHeld>
PXR_DECODER_STEP bool TakeShared(Reader& r, uint64_t* shared) {
    *shared = 0;
    if (const uint8_t* at = Take<kHeld>(r, F::sampleWidth)) {
        *shared = LoadBytes<false>(at, F::sampleWidth) << (8 * F::head);
        return true;
    }
    return !r.ranOut;
}

// A pixel whose bytes (all of them, or with shared all but the last
// sample's) come next; false when they ran past the bytes held.
template <typename F, bool kHeld, bool kShared>
PXR_DECODER_STEP bool TakePixel(Reader& r, uint64_t shared, uint64_t* pixel) {
    constexpr int32_t stored = kShared ? F::head : F::bpp;
    *pixel = shared;
    if (stored == 0) return true;
    if (const uint8_t* at = Take<kHeld>(r, stored)) {
        *pixel |= LoadBytes<kHeld>(at, stored);
        return true;
    }
    return !r.ranOut;
}

template <typename F, bool kHeld>
PXR_DECODER_STEP bool DecodePixelsSharedLast(Reader& r, RowCursor& row, int32_t count) {
    uint64_t shared;
    if (!TakeShared<F, kHeld>(r, &shared)) return false;
    if (count * F::bpp > row.left) {
        r.code = errBadFile;
        return true;
    }
    // The whole packet is written even after a failed read; the failure
    // stands and ends the row after it.
    for (int32_t i = 0; i < count; ++i) {
        uint64_t pixel;
        if (!TakePixel<F, kHeld, true>(r, shared, &pixel)) return false;
        WritePixel<typename F::Out>(row.out, F::ToOut(pixel), row.left / F::shrink);
        row.out += F::Out::bpp;
        row.left -= F::bpp;
    }
    return true;
}

// Runs of one pixel each: a repeat count, then the pixel, all of it from the
// file, or with kShared all but its last sample, which is shared.
template <typename F, bool kHeld, bool kShared>
PXR_DECODER_STEP bool DecodeRunList(Reader& r, RowCursor& row, int32_t count, uint64_t shared) {
    // A packet held whole fails only where it stops at once; one that is
    // not may fail at any read.
    if (kHeld && r.code != noError) return true;
    for (int32_t run = 0; run < count; ++run) {
        if (!kHeld && r.code != noError) return true;
        // A repeat count that cannot be read counts as 0.
        uint32_t repeat = 0;
        if (const uint8_t* at = Take<kHeld>(r, F::sampleWidth))
            repeat = static_cast<uint32_t>(LoadBytes<false>(at, F::sampleWidth));
        else if (r.ranOut)
            return false;
        const int32_t bytes = static_cast<int32_t>(repeat + 1) * F::bpp;
        if (bytes > row.left) {
            r.code = errBadFile;
            return true;
        }
        uint64_t pixel;
        if (!TakePixel<F, kHeld, kShared>(r, shared, &pixel)) return false;
        WriteRun<typename F::Out>(row.out, F::ToOut(pixel), bytes / F::shrink, row.left / F::shrink);
        row.out += bytes / F::shrink;
        row.left -= bytes;
    }
    return true;
}

template <typename F, bool kHeld>
PXR_DECODER_STEP bool DecodeRunsSharedLast(Reader& r, RowCursor& row, int32_t count) {
    uint64_t shared;
    if (!TakeShared<F, kHeld>(r, &shared)) return false;
    return DecodeRunList<F, kHeld, true>(r, row, count, shared);
}

// Whether the body bytes of a packet, and the slack after them, are held.
PXR_DECODER_STEP bool Held(const Reader& r, int64_t body) { return body + heldSlack <= r.length - r.at; }

template <typename F>
PXR_DECODER_STEP bool DecodePacket(Reader& r, RowCursor& row, int64_t blockSize, bool maskable) {
    // A header never starts on a block's last byte; that byte is skipped.
    // For the usual power-of-two block sizes a mask gives the remainder.
    const int64_t position = r.start + r.at;
    const int64_t offset = maskable && position >= 0 ? position & (blockSize - 1) : position % blockSize;
    if (offset == blockSize - 1 && Take<false>(r, 1) == nullptr && r.ranOut) return false;

    // A header that cannot be read counts as 0, a block end, so the
    // position still moves on.
    uint32_t header = 0;
    if (const uint8_t* at = Take<false>(r, 2))
        header = static_cast<uint32_t>(LoadBytes<false>(at, 2));
    else if (r.ranOut)
        return false;
    const uint32_t type = header >> packetTypeShift;
    const int32_t count = static_cast<int32_t>(header & packetCountMask) + 1;

    // Most packets lie wholly inside the bytes held, with room to spare:
    // those are decoded without asking before every read.
    // Tested in the order of how common they are; literal and run packets
    // alternate in most pictures, which the processor learns.
    constexpr int32_t sampleWidth = F::sampleWidth;
    if (type == PacketPixels)
        return Held(r, int64_t{count} * F::bpp) ? DecodePixels<F, true>(r, row, count)
                                                : DecodePixels<F, false>(r, row, count);
    if (type == PacketRuns)
        return Held(r, int64_t{count} * (sampleWidth + F::bpp)) ? DecodeRunList<F, true, false>(r, row, count, 0)
                                                                 : DecodeRunList<F, false, false>(r, row, count, 0);
    if (type == PacketRunsSharedLast)
        return Held(r, sampleWidth + int64_t{count} * (sampleWidth + F::head))
                   ? DecodeRunsSharedLast<F, true>(r, row, count)
                   : DecodeRunsSharedLast<F, false>(r, row, count);
    if (type == PacketPixelsSharedLast)
        return Held(r, sampleWidth + int64_t{count} * F::head) ? DecodePixelsSharedLast<F, true>(r, row, count)
                                                               : DecodePixelsSharedLast<F, false>(r, row, count);
    if (type == PacketBlockEnd) {
        // To the smallest block boundary not below the position; it may lie
        // past the bytes held, or past the file.
        const int64_t p = r.start + r.at - 1;
        r.at = p - p % blockSize + blockSize - r.start;
        return true;
    }
    r.code = errBadFile;
    return true;
}

template <typename F>
PacketsEnd DecodePacketsAs(const PacketFormat& format, const PacketBytes& bytes, RowDecode* row) {
    Reader r = {bytes.bytes, bytes.length, bytes.start, format.fileSize, bytes.failedRead,
                row->position - bytes.start, row->code, false};
    RowCursor cursor = {row->out, row->left};
    const int64_t blockSize = format.blockSize;
    const bool maskable = (blockSize & (blockSize - 1)) == 0;
    for (;;) {
        const int64_t packetAt = r.at;
        const RowCursor before = cursor;
        const ErrorCode codeBefore = r.code;
        if (!DecodePacket<F>(r, cursor, blockSize, maskable)) {
            // Nothing of this packet counts: it is decoded again from its
            // start, from bytes that hold it.
            row->position = bytes.start + packetAt;
            row->out = before.out;
            row->left = before.left;
            row->code = codeBefore;
            return packetsNeedBytes;
        }
        if (cursor.left == 0 || r.code != noError) break;
    }
    row->position = bytes.start + r.at;
    row->out = cursor.out;
    row->left = cursor.left;
    row->code = r.code;
    return packetsEndedRow;
}

// The window is filled from position: as much of the file as it holds.
ErrorCode FillWindow(InstanceState* state, int64_t fileSize, int64_t position) {
    state->windowStart = position;
    return ReadAhead(state, fileSize, position, state->window, state->windowCapacity, &state->windowLength);
}

// A fill the library refused as passing the end of the file: the file is
// shorter than the size on record (a kept record of a file that has since
// shrunk). The window is filled with what the file holds from position, so
// that rows inside it still decode as their reads one by one would; false
// when the file's size cannot be had or nothing is left of it there.
bool FillShrunkWindow(InstanceState* state, int64_t recordedSize, int64_t position) {
    int64_t size = 0;
    if (FastGetFileSize(state->file, &size) != noError || size <= position || size >= recordedSize) return false;
    return FillWindow(state, size, position) == noError;
}

}  // namespace

PacketsEnd DecodePackets(const PacketFormat& format, const PacketBytes& bytes, RowDecode* row) {
    // One decoder for each pixel layout a file can have, and for 12-bit ones
    // narrowed.
    const bool narrow = format.narrowed && format.sampleWidth == 2;
    switch (format.pixelBytes * 4 + (format.sampleWidth - 1) * 2 + (narrow ? 1 : 0)) {
        case 1 * 4: return DecodePacketsAs<Format<1, 1>>(format, bytes, row);
        case 2 * 4: return DecodePacketsAs<Format<2, 1>>(format, bytes, row);
        case 3 * 4: return DecodePacketsAs<Format<3, 1>>(format, bytes, row);
        case 4 * 4: return DecodePacketsAs<Format<4, 1>>(format, bytes, row);
        case 2 * 4 + 2: return DecodePacketsAs<Format<1, 2>>(format, bytes, row);
        case 4 * 4 + 2: return DecodePacketsAs<Format<2, 2>>(format, bytes, row);
        case 6 * 4 + 2: return DecodePacketsAs<Format<3, 2>>(format, bytes, row);
        case 8 * 4 + 2: return DecodePacketsAs<Format<4, 2>>(format, bytes, row);
        case 2 * 4 + 3: return DecodePacketsAs<Format<1, 2, true>>(format, bytes, row);
        case 4 * 4 + 3: return DecodePacketsAs<Format<2, 2, true>>(format, bytes, row);
        case 6 * 4 + 3: return DecodePacketsAs<Format<3, 2, true>>(format, bytes, row);
        case 8 * 4 + 3: return DecodePacketsAs<Format<4, 2, true>>(format, bytes, row);
        default:
            // No such pixel: nothing can be decoded.
            row->code = errBadFile;
            return packetsEndedRow;
    }
}

namespace {

// One stored row's packets into destination, as stored or narrowed.
void DecodeRow(InstanceState* state, uint8_t* destination, bool narrowed) {
    const PictureInfo* info = DocumentPicture(state);
    // The block rule divides by blockSize, and a pixel must hold whole
    // samples; a record that offers neither gives no row. Nor does a state
    // without a window.
    if (info == nullptr || info->blockSize < 1 || state->planes < 1 || state->planes > 4 ||
        state->storedRowBytes > 0x7FFFFFFFu || state->window == nullptr) {
        RecordFailure(state, errBadFile);
        return;
    }
    const int32_t sampleWidth = info->wideSamples ? 2 : 1;
    const PacketFormat format = {sampleWidth, state->planes * sampleWidth, info->blockSize, info->fileSize, narrowed};
    RowDecode row = {FastGetPosition(state->file), destination, static_cast<int32_t>(state->storedRowBytes),
                     state->result};

    for (;;) {
        const int64_t at = row.position - state->windowStart;
        if (at >= 0 && at <= state->windowLength) {
            const PacketBytes held = {state->window, state->windowStart, state->windowLength, noError};
            if (DecodePackets(format, held, &row) == packetsEndedRow) break;
            // A full window from the packet's start holds any packet whole
            // (a window of packetWindowBytes does); one that does not cannot
            // go on.
            if (row.position == state->windowStart && state->windowLength >= state->windowCapacity) {
                row.code = errBadFile;
                break;
            }
        }
        const ErrorCode code = FillWindow(state, info->fileSize, row.position);
        if (code == errEndOfFile && FillShrunkWindow(state, info->fileSize, row.position)) {
            // What the file still holds is in the window; a read past it
            // fails as the library's read did.
            const PacketBytes held = {state->window, state->windowStart, state->windowLength, code};
            DecodePackets(format, held, &row);
            break;
        }
        if (code != noError) {
            // Every read from here fails as the fill did, and the packet
            // goes on as after any failed read: a header that cannot be
            // read still moves to the block's end.
            const PacketBytes none = {state->window, row.position, 0, code};
            DecodePackets(format, none, &row);
            break;
        }
    }

    // The row's outcome: its decode began from result, so a failure before
    // it still stands when the row records none.
    RecordFailure(state, row.code);
    // The next row starts where this one's packets ended. The file is
    // elsewhere all but always (its bytes came through the window), so it
    // is moved without asking.
    RecordFailure(state, FastSetPosition(state->file, 0, row.position));
}

}  // namespace

void DecodeEncodedRow(InstanceState* state, uint8_t* destination) { DecodeRow(state, destination, false); }

void DecodeEncodedRowNarrowed(InstanceState* state, uint8_t* destination) { DecodeRow(state, destination, true); }

void NarrowSamples(int32_t count, const uint8_t* source, uint8_t* destination) {
    NarrowWords<false>(count, source, destination, 0);
}
