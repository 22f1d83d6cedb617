// Camera images for the CLI tests: the built-in sample camera, and one that klycam
// mkimage makes from image files the test writes (pictures, a frame sequence, a
// generated animation) on top of the sample camera.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kly::cli {

// A binary PPM of width x height whose pixel (x, y) is colour(x, y).
template <typename Colour>
std::vector<std::uint8_t> Ppm(int width, int height, Colour colour) {
  const std::string header =
      "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::vector<std::uint8_t> out(header.begin(), header.end());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::array<std::uint8_t, 3> c = colour(x, y);
      out.insert(out.end(), c.begin(), c.end());
    }
  }
  return out;
}

struct MixedCamera {
  std::string image;  // the camera image file
  std::string mkimageOutput;
  int mkimageStatus = -1;
  // Frame k of the sequence clip is filled around this colour (a gentle gradient).
  std::vector<std::array<int, 3>> sequenceColours;
  int sequenceFile = 0;         // its file number
  int firstOwnFile = 0;         // the first file that mkimage added
  std::vector<double> clipFps;  // of the clips it added, in file order
  int sequenceWidth = 160, sequenceHeight = 112;
};

// Made once per test program, in a folder that lives as long as the program.
const MixedCamera& Mixed();

}  // namespace kly::cli
