/*
 * Makes a scene, seeded from the memory's current fill, and stores it as a new picture.
 */
#include "builder/snap_hook.h"

#include <string>

#include "builder/scene.h"

namespace kly::sim {

bool SnapProceduralPicture(CameraMemory& memory, const PictureOptions& options) {
  const std::uint32_t seed = 0x5EED0000u + memory.RecordCount() * 7919u + memory.NextFreeBlock();
  std::string error;
  return AddPicture(memory, RenderScene(options.width, options.height, seed), options, &error);
}

std::function<bool(CameraMemory&)> MakeSnapHook(PictureOptions options) {
  // Captures the options by value, so the hook does not depend on the caller's copy.
  return [options](CameraMemory& memory) { return SnapProceduralPicture(memory, options); };
}

}  // namespace kly::sim
