// A picture's thumbnail, from the reduced 4:2:2 copy that the camera stores beside it.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kly {

// Resolution codes of a picture's record: 0 and 1 store a thumbnail that is scaled to
// 80 x 60, 2 stores one that already is 80 x 60.
inline constexpr std::uint8_t kResolutionScaled0 = 0;
inline constexpr std::uint8_t kResolutionScaled1 = 1;
inline constexpr std::uint8_t kResolutionExact = 2;

// Bytes a stored thumbnail has past its samples in the working block.
inline constexpr std::uint32_t kSampleSlack = 1024;

// With the picture's record loaded as the current one: serves the thumbnail from the
// cache, or reads the stored copy, converts and scales it, writes the 14454-byte bitmap
// into the caller's block and caches it. KLY_OK, or KLY_ERR_FAIL with neither the block
// nor the cache written.
std::int32_t MakePictureThumbnail(std::int32_t fileNumber, MemHandle callerBlock);

}  // namespace kly
