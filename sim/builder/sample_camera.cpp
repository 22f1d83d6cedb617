/*
 * Fills a camera memory with a fixed set of generated pictures, one per table entry and in table
 * order, then with the sample clips.
 */
#include "builder/sample_camera.h"

#include "builder/scene.h"

namespace kly::sim {

const std::vector<SamplePicture>& SamplePictures() {
  static const std::vector<SamplePicture> pictures = {
      {{640, 480, 0, kResolutionVga}, 1},     {{1280, 960, 1, kResolutionScaled}, 2},
      {{1280, 960, 5, kResolutionLarge}, 3},  {{320, 240, 2, kResolutionScaled}, 4},
      {{640, 480, 6, kResolutionVga}, 5},     {{176, 144, 7, kResolutionScaled}, 6},
      {{1024, 768, 3, kResolutionScaled}, 7}, {{480, 352, 4, kResolutionScaled}, 8},
  };
  return pictures;
}

bool BuildSampleCamera(CameraMemory& memory, std::string* error) {
  for (const SamplePicture& p : SamplePictures()) {
    const RgbImage scene = RenderScene(p.options.width, p.options.height, p.sceneSeed);
    // Stops at the first picture that cannot be stored; the ones already added stay in memory.
    if (!AddPicture(memory, scene, p.options, error)) return false;
  }
  return AddSampleClips(memory, error);
}

}  // namespace kly::sim
