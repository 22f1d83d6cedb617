// Writes the built-in sample camera: procedural pictures (and whatever clips the clip
// half adds) in a camera image file. Run by the build; the same file every time.
#include <cstdio>
#include <string>

#include "builder/sample_camera.h"
#include "emulator/camera_emulator.h"
#include "emulator/camera_image_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  kly::sim::CameraEmulator camera;
  std::string error;
  if (!kly::sim::BuildSampleCamera(camera.memory(), &error) ||
      !kly::sim::SaveCameraImage(argv[1], camera, kly::sim::CameraImageFormat::kImage, &error)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 1;
  }
  return 0;
}
