// The 80 x 60 24-bit bottom-up bitmap file image that thumbnails are delivered and cached as.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kly {

inline constexpr std::int32_t kThumbnailWidth = 80;
inline constexpr std::int32_t kThumbnailHeight = 60;
inline constexpr std::size_t kThumbnailHeaderBytes = 54;
inline constexpr std::size_t kThumbnailPixelBytes = 14400;
inline constexpr std::size_t kThumbnailBitmapBytes = 14454;

// Writes the 54 bytes of file and info header.
void WriteThumbnailBitmapHeader(std::uint8_t* out);

}  // namespace kly
