// The build's one compile-time choice. The plug-in hosts load narrows
// 12-bit samples to bytes and saves 8-bit bands. The deep build
// (PIXAR_DEEP_SAMPLES, for our own clients) hands a 12-bit file's stored
// 16-bit words over as they are and saves 16-bit bands as 12-bit plain
// files; 8-bit files and 8-bit bands go as in the other build.
#pragma once

#include <stdint.h>

#include "../interface/HostParamBlock.h"
#include "../interface/PixarFormat.h"

#if defined(PIXAR_DEEP_SAMPLES)
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the deep build's bands hold the file's little-endian words as the machine's own"
#endif
inline constexpr bool deepSamples = true;
#else
inline constexpr bool deepSamples = false;
#endif

// Whether a read of this picture hands its stored words to the host.
inline bool ReadsWords(const PictureInfo* info) { return deepSamples && info->wideSamples != 0; }

// Whether a save takes 16-bit bands: the host offers them in bitsPerSample.
inline bool SavesWords(const HostParamBlock* params) {
    return deepSamples && params->bitsPerSample == bandBitsWords;
}
