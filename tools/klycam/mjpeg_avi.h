// The playable copy of a clip: a Motion-JPEG AVI that ordinary players open. The
// camera's frames are bare entropy-coded 4:2:0 scans; each becomes a baseline JPEG
// image (the clip's quantisation tables, the typical Huffman tables, 0xFF bytes
// stuffed) in a "00dc" chunk of an AVI whose stream is "MJPG", with the clip's frame
// rate and an "idx1" index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace klycam {

// One camera frame as a complete baseline JPEG file image, YCbCr 4:2:0.
std::vector<std::uint8_t> FrameToJpeg(const std::uint8_t* frame, std::size_t length,
                                      std::uint32_t width, std::uint32_t height,
                                      std::uint8_t quantIndex);

struct MjpegClip {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Frame rate as dwRate / dwScale frames per second, and the period per frame.
  std::uint32_t rate = 0;
  std::uint32_t scale = 0;
  std::uint32_t microSecPerFrame = 0;
  std::vector<std::vector<std::uint8_t>> frames;  // JPEG file images
};

// The whole AVI file.
std::vector<std::uint8_t> BuildMjpegAvi(const MjpegClip& clip);

}  // namespace klycam
