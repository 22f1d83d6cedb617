// Procedural test scenes: smooth gradients, hard edges, fine detail and saturated
// colours, so that the pictures exercise every part of the coder. No files needed.
#pragma once

#include <cstdint>

#include "builder/rgb_image.h"

namespace kly::sim {

// The same seed gives the same scene at any size.
RgbImage RenderScene(int width, int height, std::uint32_t seed);

}  // namespace kly::sim
