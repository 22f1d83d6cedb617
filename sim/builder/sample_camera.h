// The built-in sample camera: a camera image made at build time from procedural scenes,
// the default camera of klycam and a ready-made fixture for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/picture_placement.h"
#include "emulator/camera_memory.h"

namespace kly::sim {

struct SamplePicture {
  PictureOptions options;
  std::uint32_t sceneSeed;
};

// The sample camera's pictures in directory order: sizes 640 x 480 (code 2), 1280 x 960
// (codes 0 and 1) and other multiples of 16 (code 0), one for each quantisation index.
const std::vector<SamplePicture>& SamplePictures();

// Adds the sample pictures to memory, behind whatever it holds, then the sample clips.
bool BuildSampleCamera(CameraMemory& memory, std::string* error);

// The sample clips (sample_clips.cpp), behind the pictures.
bool AddSampleClips(CameraMemory& memory, std::string* error);

}  // namespace kly::sim
