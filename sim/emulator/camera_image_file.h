// A camera image file: the emulated camera's state on disk. Two forms load:
// - a raw dump, exactly 16 MiB of camera memory, which gives a camera with power-on
//   registers and memory configuration 4;
// - our own image (docs/camera-image-format.md): magic, memory configuration, the
//   registers that differ from power-on, and the memory that differs from an empty
//   camera as data and fill chunks, so that sample cameras stay small.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "emulator/camera_emulator.h"

namespace kly::sim {

enum class CameraImageFormat { kRawDump, kImage };

inline constexpr char kCameraImageMagic[9] = "KLYCAMIM";
inline constexpr std::uint16_t kCameraImageVersion = 1;

// Loads a file into the camera (PowerOn: stream ended, latches empty); on failure the
// camera is left as it was and `error` says why.
bool LoadCameraImage(const std::string& path, CameraEmulator& camera, std::string* error = nullptr,
                     CameraImageFormat* loaded = nullptr);

// Writes the camera to a new file beside `path` (a unique name, created exclusively) and
// renames it over `path`, so that a failed save leaves the old file whole.
bool SaveCameraImage(const std::string& path, const CameraEmulator& camera,
                     CameraImageFormat format = CameraImageFormat::kImage,
                     std::string* error = nullptr);

// The same in memory.
std::vector<std::uint8_t> EncodeCameraImage(const CameraEmulator& camera);
bool DecodeCameraImage(const std::vector<std::uint8_t>& file, CameraEmulator& camera,
                       std::string* error = nullptr, CameraImageFormat* loaded = nullptr);
bool DecodeCameraImage(std::span<const std::uint8_t> file, CameraEmulator& camera,
                       std::string* error = nullptr, CameraImageFormat* loaded = nullptr);

}  // namespace kly::sim
