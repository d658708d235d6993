// Which build of the plug-in a test program links (tests built twice by
// pxr_plugin_tests), and what that build hands over: the plug-in hosts load
// narrows 12-bit samples to bytes, the deep build gives their stored words.
#pragma once

#include <cstdint>

#include "PixarEncoder.h"

namespace pxr::testkit {

#if defined(PXR_TEST_DEEP_BUILD)
inline constexpr bool kDeepBuild = true;
#else
inline constexpr bool kDeepBuild = false;
#endif

// Bytes of one sample in a band or row read from a file of such samples.
inline uint32_t ReadSampleBytes(bool wide) { return kDeepBuild && wide ? 2 : 1; }

// The picture as the build under test delivers it: ReferenceDecode's
// bytes, or for a 12-bit picture read by the deep build its words as stored.
inline Bytes ExpectedRead(const Picture& picture) {
    return kDeepBuild && picture.wide ? StoredWords(picture) : ReferenceDecode(picture);
}

}  // namespace pxr::testkit
