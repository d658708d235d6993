// The picture every benchmark works on: a small rendered scene, so that the
// packet encoder meets what it would meet in a render (flat sky and shadow
// areas that become runs, shaded and textured surfaces that become literals).
#pragma once

#include <cstdint>
#include <vector>

#include "pxr/host/Host.h"

namespace pxr::bench {

// An 8-bit RGB picture of the scene.
host::Image MakeScene(int32_t width, int32_t height);

// The same picture with 12-bit samples whose top eight bits are the 8-bit
// ones, so narrowing gives back MakeScene's bytes. With fineDetail the low
// bits carry the finer detail a renderer would keep (noise to a run
// encoder); without, they repeat the top bits, so the picture keeps the
// 8-bit one's runs.
std::vector<uint16_t> WidenScene(const host::Image& image, bool fineDetail = true);

// A photograph's kind of picture, for PNG: smooth shading and texture at
// several scales under a sensor's noise, so that no pixel repeats its
// neighbour and deflate meets what it meets in a photograph.
host::Image MakePhoto(int32_t width, int32_t height);

// Share of pixels equal to their left neighbour: how much of the picture a
// run encoder can take as runs.
double RepeatedPixelShare(const host::Image& image);

}  // namespace pxr::bench
