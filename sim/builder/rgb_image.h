// Ordinary images for the camera image builder: 8-bit RGB, top row first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kly::sim {

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width x height x 3

  std::uint8_t* At(int x, int y) {
    return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
  }
  const std::uint8_t* At(int x, int y) const {
    return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
  }
};

RgbImage MakeRgbImage(int width, int height);

// Reads a JPEG, a PNG (when the build has libpng) or a binary PPM (P6, 8-bit). libjpeg's
// warnings about a damaged JPEG that still decodes go into `warnings` (dropped without).
bool LoadImageFile(const std::string& path, RgbImage* image, std::string* error,
                   std::vector<std::string>* warnings = nullptr);
// A JPEG or PNG already in memory.
bool DecodeImage(const std::vector<std::uint8_t>& bytes, RgbImage* image, std::string* error,
                 std::vector<std::string>* warnings = nullptr);

// Scales the image to cover width x height (area averaging) and crops the middle.
RgbImage FitImage(const RgbImage& image, int width, int height);

}  // namespace kly::sim
