/*
 * Holds the table of sample animations and appends them to a camera memory in table order.
 */
#include "builder/sample_clips.h"

#include "builder/sample_camera.h"

namespace kly::sim {

const std::vector<SampleClip>& SampleClips() {
  static const std::vector<SampleClip> clips = {
      {{.widthUnits = 10, .heightUnits = 8, .quantByte = 2, .durationMs = 1000}, 12},
      {{.widthUnits = 20, .heightUnits = 15, .quantByte = 5, .durationMs = 10000}, 150},
      {{.widthUnits = 5, .heightUnits = 4, .quantByte = 0x0F, .durationMs = 800}, 8},
  };
  return clips;
}

bool AddSampleClips(CameraMemory& memory, std::string* error) {
  for (const SampleClip& c : SampleClips()) {
    // Record numbers start at 1, so a first record of 0 means the clip was not stored; clips added
    // before it stay.
    if (AddAnimationClip(memory, c.layout, c.frames).firstRecord == 0) {
      if (error != nullptr) *error = "the camera's memory is full";
      return false;
    }
  }
  return true;
}

}  // namespace kly::sim
