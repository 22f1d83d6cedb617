// An installed klycam must not reach back into the tree it was built in, which may be
// gone or newer; the build's klycam runs before anything is installed.
#include "sample_camera.h"

#include <filesystem>
#include <system_error>

namespace klycam {

std::string SampleCameraPath() {
#if defined(KLYCAM_SAMPLE_CAMERA) && defined(KLYCAM_BUILD_DIR) && defined(KLYCAM_INSTALLED_SAMPLE_CAMERA)
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return KLYCAM_SAMPLE_CAMERA;
  const fs::path folder = program.parent_path();
  if (fs::equivalent(folder, KLYCAM_BUILD_DIR, ec)) return KLYCAM_SAMPLE_CAMERA;
  return (folder / KLYCAM_INSTALLED_SAMPLE_CAMERA).lexically_normal().string();
#elif defined(KLYCAM_SAMPLE_CAMERA)
  return KLYCAM_SAMPLE_CAMERA;
#else
  return {};
#endif
}

}  // namespace klycam
