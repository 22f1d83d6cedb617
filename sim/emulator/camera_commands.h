// What the camera does with its memory when told to take a picture, delete one file or
// delete them all. The camera keeps its files packed: each new file goes behind the
// last one (the free-space rule), and a delete moves the files behind the deleted one
// down over the gap, data and directory alike, so the rule stays right.
#pragma once

#include <cstdint>

#include "emulator/camera_memory.h"

namespace kly::sim {

// The stand-in picture taken when no picture maker is plugged in: a uniformly grey
// 640 x 480 picture (every block's DC difference 0, every AC run ended at once, coded
// with the standard Huffman tables and quantisation index 0), with a grey stored
// 80 x 60 thumbnail (resolution code 2).
inline constexpr std::uint8_t kPlaceholderWidthUnits = 40;
inline constexpr std::uint8_t kPlaceholderHeightUnits = 30;
inline constexpr std::uint8_t kPlaceholderResolutionCode = 2;
inline constexpr std::uint32_t kPlaceholderScanBytes = 6000;
inline constexpr std::uint32_t kPlaceholderThumbnailBytes = 80 * 60 * 2;

// Appends the stand-in picture behind the last file; false (nothing changed) when the
// memory or the directory is full.
bool TakePlaceholderPicture(CameraMemory& memory);

// Deletes the file whose first record is `first` (from 1): its records leave the
// directory and the files behind it move down. False (nothing changed) when no file
// begins at that record.
bool DeleteCameraFile(CameraMemory& memory, std::uint32_t first);

// Empties the camera: the file memory that was in use and the directory are cleared.
void DeleteAllCameraFiles(CameraMemory& memory);

}  // namespace kly::sim
