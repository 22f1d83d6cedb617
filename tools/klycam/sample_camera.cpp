// Found from the program's own folder, so that no folder of the build is compiled in: an
// installed klycam takes the copy in the data folder beside its bin folder, the build's
// klycam (which has none there) the build's own.
#include "sample_camera.h"

#include <filesystem>
#include <system_error>

namespace klycam {

std::string SampleCameraPath() {
#if defined(KLYCAM_BUILD_SAMPLE_CAMERA) && defined(KLYCAM_INSTALLED_SAMPLE_CAMERA)
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path folder = fs::read_symlink("/proc/self/exe", ec).parent_path();
  const fs::path installed = (folder / KLYCAM_INSTALLED_SAMPLE_CAMERA).lexically_normal();
  const fs::path built = (folder / KLYCAM_BUILD_SAMPLE_CAMERA).lexically_normal();
  if (!fs::exists(installed, ec) && fs::exists(built, ec)) return built.string();
  return installed.string();
#else
  return {};
#endif
}

}  // namespace klycam
