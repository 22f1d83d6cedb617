// A picture as the camera keeps it: the scan data of a baseline 4:2:2 JPEG coded with
// one of the eight picture quantisation sets and the typical Huffman tables, with all
// markers and byte stuffing taken away, and beside it a one-eighth copy as signed
// packed 4:2:2 samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/rgb_image.h"

namespace kly::sim {

struct CameraPicture {
  int width = 0;   // multiple of 16
  int height = 0;  // multiple of 16
  std::uint8_t quantIndex = 0;
  std::uint8_t resolutionCode = 0;
  std::vector<std::uint8_t> jpeg;       // the file libjpeg-turbo wrote
  std::vector<std::uint8_t> scan;       // its entropy-coded data, unstuffed
  std::vector<std::uint8_t> thumbnail;  // (width / 8) x (height / 8) x 2 bytes
};

// Encodes an image whose size is already a multiple of 16 in both directions.
bool EncodeCameraPicture(const RgbImage& image, std::uint8_t quantIndex,
                         std::uint8_t resolutionCode, CameraPicture* picture, std::string* error);

// The scan data of a JPEG file with one scan and no restart markers, unstuffed.
bool ExtractScanData(const std::vector<std::uint8_t>& jpeg, std::vector<std::uint8_t>* scan,
                     std::string* error);

// The one-eighth copy: 8 x 8 averages, JFIF YCbCr, chroma of each horizontal pair
// averaged; bytes Y0-128, Y1-128, Cb, Cr as two's complement.
std::vector<std::uint8_t> MakeStoredThumbnail(const RgbImage& image);

}  // namespace kly::sim
