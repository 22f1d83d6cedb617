// What the emulated camera sees when it takes a picture: a procedurally generated
// scene, a new one for every picture.
#pragma once

#include <functional>

#include "builder/picture_placement.h"
#include "emulator/camera_memory.h"

namespace kly::sim {

// Takes a picture of the given kind into memory (the seed follows the directory, so
// every picture differs). False when the camera is full.
bool SnapProceduralPicture(CameraMemory& memory, const PictureOptions& options = {});

// The same as the emulator's snap hook.
std::function<bool(CameraMemory&)> MakeSnapHook(PictureOptions options = {});

}  // namespace kly::sim
