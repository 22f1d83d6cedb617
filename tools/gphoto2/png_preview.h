// Previews for frontends: the library's 80 x 60 bitmap thumbnail as a PNG file. PNG
// because every image toolkit under the frontends (GdkPixbuf, Qt, browsers) shows it
// and it is lossless, so a preview holds exactly the thumbnail's pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kly::gphoto2 {

// Top-down RGB rows of a 24-bit bottom-up BGR bitmap file image of exactly
// width x height. False for anything else (the cache may hand back any bytes).
bool BitmapToRgb(const std::uint8_t* bitmap, std::size_t size, std::uint32_t width,
                 std::uint32_t height, std::vector<std::uint8_t>* rgb);

// A PNG file of 8-bit RGB pixels, top row first, deflate's stored blocks.
std::vector<std::uint8_t> EncodePng(std::uint32_t width, std::uint32_t height,
                                    const std::vector<std::uint8_t>& rgb);

// The length of EncodePng's file: stored blocks make it depend on the pixel size alone.
std::size_t PngFileSize(std::uint32_t width, std::uint32_t height);

}  // namespace kly::gphoto2
