// The save harness's input: a picture, the host's answers and a selector
// script, laid out as bytes so the fuzzer can mutate each of them. The seed
// generator writes the same layout.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__clang__)
#define PXR_FUZZ_UNTRACED __attribute__((no_sanitize("coverage")))
#else
#define PXR_FUZZ_UNTRACED
#endif

namespace pxr::fuzz {

// Ops of a script, one byte each (taken modulo kOpCount).
enum SaveOp : uint8_t {
    opNone,             // selector 0
    opReadPrepare,
    opReadStart,        // reads back what the document's file holds now
    opReadContinue,
    opReadFinish,
    opOptionsPrepare,
    opOptionsStart,
    opEstimate,         // EstimatePrepare and EstimateStart
    opWritePrepare,
    opWriteStart,       // then the host fills the first band
    opWriteContinue,
    opWriteFinish,
    opRefused,          // 17, 20 and -1
    opQuiet,            // 7, 8, 11, 12, 19 and PropertyQuery
    opNewDocument,
    opWholeSave,        // the eight save selectors in order
    kOpCount
};

enum : uint8_t { routeSavePicture = 0, routeByHand = 1 };
enum : uint8_t { faultNone = 0, faultAtTotal = 1, faultNthOfPoint = 2, faultFromNthOfPoint = 3 };

struct SavePlan {
    uint8_t route = routeByHand;
    int16_t width = 0;
    int16_t height = 0;
    int16_t colorMode = 3;   // by hand; SavePicture takes the mode from channels
    int16_t planeCount = 3;  // by hand
    uint8_t channels = 3;    // of the host's picture, for SavePicture
    uint8_t faultMode = faultNone;
    uint8_t faultPoint = 0;  // a FaultPoint
    uint16_t faultNth = 0;
    uint8_t cancelAtAbort = 0;    // abortProc asks to stop on its Nth call; 0 never
    uint8_t clearAtAdvance = 0;   // the host clears pixelBuffer in its Nth advanceProc
    uint8_t failAtAdvance = 0;    // the Nth advanceProc returns advanceCode
    int16_t advanceCode = 0;
    std::vector<uint8_t> script;  // empty: the eight save selectors in order
    std::vector<uint8_t> pixels;  // the picture's bytes are drawn from these

    static constexpr size_t kFixedBytes = 20;

    std::vector<uint8_t> Encode() const {
        std::vector<uint8_t> out;
        auto put16 = [&](int v) {
            out.push_back(static_cast<uint8_t>(v & 0xFF));
            out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
        };
        out.push_back(route);
        put16(width);
        put16(height);
        put16(colorMode);
        put16(planeCount);
        out.push_back(channels);
        out.push_back(faultMode);
        out.push_back(faultPoint);
        put16(faultNth);
        out.push_back(cancelAtAbort);
        out.push_back(clearAtAdvance);
        out.push_back(failAtAdvance);
        put16(advanceCode);
        out.push_back(static_cast<uint8_t>(script.size()));
        out.insert(out.end(), script.begin(), script.end());
        out.insert(out.end(), pixels.begin(), pixels.end());
        return out;
    }

    // Any bytes make a plan; missing ones read as 0.
    static SavePlan Decode(const uint8_t* data, size_t size) {
        size_t at = 0;
        auto get8 = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
        auto get16 = [&]() -> uint16_t {
            const uint8_t lo = get8();
            const uint8_t hi = get8();
            return static_cast<uint16_t>(lo | (hi << 8));
        };
        SavePlan p;
        p.route = get8() & 1;
        p.width = static_cast<int16_t>(get16());
        p.height = static_cast<int16_t>(get16());
        p.colorMode = static_cast<int16_t>(get16());
        p.planeCount = static_cast<int16_t>(get16());
        p.channels = get8();
        p.faultMode = get8() & 3;
        p.faultPoint = get8();
        p.faultNth = get16();
        p.cancelAtAbort = get8();
        p.clearAtAdvance = get8();
        p.failAtAdvance = get8();
        p.advanceCode = static_cast<int16_t>(get16());
        const size_t scriptLength = get8() % 33;
        for (size_t i = 0; i < scriptLength && at < size; ++i) p.script.push_back(get8());
        if (at < size) p.pixels.assign(data + at, data + size);
        return p;
    }
};

// The pictures a plan saves are drawn from its bytes: a pattern of 4096
// bytes made from them (0x5A when the plan has none), which row r shows
// from its byte 131 * r on, wrapping. So a row is made, and a read-back
// checked, at the speed of a copy.
class PlanPixels {
public:
    static constexpr size_t kPattern = 4096;

    PXR_FUZZ_UNTRACED explicit PlanPixels(const std::vector<uint8_t>& pixels) {
        for (size_t i = 0; i < kPattern; ++i) {
            const uint8_t from = pixels.empty() ? 0x5A : pixels[i % pixels.size()];
            pattern_[i] = static_cast<uint8_t>(from + i * 7 + (i >> 8) * 29);
        }
    }

    // Row r's first `bytes` bytes into out.
    void Row(int64_t r, size_t bytes, uint8_t* out) const {
        Walk(r, bytes, [&](size_t at, const uint8_t* from, size_t n) { std::memcpy(out + at, from, n); return true; });
    }

    // Whether `bytes` bytes at row are row r's.
    bool SameRow(int64_t r, size_t bytes, const uint8_t* row) const {
        return Walk(r, bytes, [&](size_t at, const uint8_t* from, size_t n) { return std::memcmp(row + at, from, n) == 0; });
    }

private:
    template <typename Piece>
    bool Walk(int64_t r, size_t bytes, Piece piece) const {
        size_t start = (static_cast<size_t>(r) * 131) % kPattern;
        for (size_t at = 0; at < bytes;) {
            const size_t n = std::min(bytes - at, kPattern - start);
            if (!piece(at, pattern_ + start, n)) return false;
            at += n;
            start = 0;
        }
        return true;
    }

    uint8_t pattern_[kPattern];
};

}  // namespace pxr::fuzz
