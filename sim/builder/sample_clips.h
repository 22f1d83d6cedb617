// The sample camera's clips: generated animations, behind its pictures.
#pragma once

#include <vector>

#include "builder/clip_builder.h"

namespace kly::sim {

struct SampleClip {
  ClipLayout layout;
  int frames;
};

// In directory order: a short 160 x 128 clip, a 320 x 240 clip long enough for two
// continuation records, and an 80 x 64 clip. Frame k of a clip is AnimationFrame(w, h,
// k, frames) coded with the clip's quantisation index.
const std::vector<SampleClip>& SampleClips();

}  // namespace kly::sim
