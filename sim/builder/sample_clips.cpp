/*
 * Stores a fixed table of generated clips in camera memory in table order, stopping at the first
 * one that fails.
 */
#include "builder/sample_clips.h"

#include "builder/sample_camera.h"

namespace kly::sim {

const std::vector<SampleClip>& SampleClips() {
  // The rest of each layout as ClipLayout has it.
  const auto layout = [](int widthUnits, int heightUnits, std::uint8_t quantByte,
                         std::uint32_t durationMs) {
    ClipLayout l;
    l.widthUnits = widthUnits;
    l.heightUnits = heightUnits;
    l.quantByte = quantByte;
    l.durationMs = durationMs;
    return l;
  };
  // At 68 frames to a record, 150 frames take three records (68 + 68 + 14); 0x0F selects index 7
  // through its low 3 bits.
  static const std::vector<SampleClip> clips = {
      {layout(10, 8, 2, 1000), 12},
      {layout(20, 15, 5, 10000), 150},
      {layout(5, 4, 0x0F, 800), 8},
  };
  return clips;
}

bool AddSampleClips(CameraMemory& memory, std::string* error) {
  for (const SampleClip& c : SampleClips()) {
    // Record numbers start at 1, so 0 means nothing was stored; clips added before it stay in
    // memory.
    if (AddAnimationClip(memory, c.layout, c.frames).firstRecord == 0) {
      if (error != nullptr) *error = "the camera's memory is full";
      return false;
    }
  }
  return true;
}

}  // namespace kly::sim
