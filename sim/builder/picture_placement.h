// Putting a picture into camera memory as the camera does: its scan data at the first
// free block, its stored thumbnail right behind the data inside the 160 blocks the
// free-space rule keeps behind every picture, and a directory record for both.
#pragma once

#include <cstdint>
#include <string>

#include "builder/picture_encoder.h"
#include "builder/rgb_image.h"
#include "emulator/camera_memory.h"

namespace kly::sim {

// Resolution codes: 2 for 640 x 480 (the stored thumbnail is the bitmap's 80 x 60), 0
// and 1 for 1280 x 960 and any other size (the thumbnail is scaled).
inline constexpr std::uint8_t kResolutionVga = 2;
inline constexpr std::uint8_t kResolutionScaled = 0;
inline constexpr std::uint8_t kResolutionLarge = 1;

struct PictureOptions {
  int width = 640;              // multiple of 16
  int height = 480;             // multiple of 16
  std::uint8_t quantIndex = 0;  // 0..7
  std::uint8_t resolutionCode = kResolutionVga;
};

// Where a stored picture went.
struct StoredPicture {
  std::uint32_t record = 0;      // directory record number, from 1
  std::uint32_t startBlock = 0;  // scan data
  std::uint32_t thumbBlock = 0;  // stored thumbnail
  std::uint32_t blocks = 0;      // blocks of scan data
};

// Writes an encoded picture and its record. False (memory unchanged) when its
// thumbnail does not fit the reserve, the camera is full or the directory is.
bool StorePicture(CameraMemory& memory, const CameraPicture& picture, StoredPicture* stored,
                  std::string* error);

// Fits the image to the options' size, encodes and stores it. `encoded`, when given,
// receives the camera picture (with the JPEG that was encoded).
bool AddPicture(CameraMemory& memory, const RgbImage& image, const PictureOptions& options,
                std::string* error, CameraPicture* encoded = nullptr,
                StoredPicture* stored = nullptr);

// The same from an image file (JPEG, PNG or PPM).
bool AddPictureFile(CameraMemory& memory, const std::string& path, const PictureOptions& options,
                    std::string* error);

}  // namespace kly::sim
