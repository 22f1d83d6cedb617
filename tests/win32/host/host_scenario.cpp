// The host build's run of the scenario:
//   host_scenario <camera image to write> <output folder>
// Builds the sample camera with two clips, saves it as a camera image (the Windows side loads the same
// file), loads it back into an emulator attached below the library, and runs the
// scenario with the library's sleeps recorded instead of slept.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "builder/clip_builder.h"
#include "builder/sample_camera.h"
#include "emulator/camera_emulator.h"
#include "emulator/camera_image_file.h"
#include "kly4qzt/host.h"
#include "platform/delegating_platform.h"
#include "scenario.h"

namespace {

class RecordedSleeps : public kly::DelegatingPlatform {
 public:
  using DelegatingPlatform::DelegatingPlatform;
  void Sleep(std::uint32_t ms) override { sleeps.push_back(std::to_string(ms)); }
  std::vector<std::string> sleeps;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: host_scenario <camera image> <output folder>\n");
    return 2;
  }
  const std::string image = argv[1];
  std::string folder = argv[2];
  if (folder.empty() || folder.back() != '/') folder += '/';
  mkdir(folder.c_str(), 0700);

  kly::sim::CameraMemory memory;
  std::string error;
  if (!kly::sim::BuildSampleCamera(memory, &error)) {
    std::fprintf(stderr, "sample camera: %s\n", error.c_str());
    return 1;
  }
  // Two clips of the generated animation besides: a small one, and one long enough for
  // continuation records, with different quantisation sets.
  kly::sim::ClipLayout small;
  small.widthUnits = 20;
  small.heightUnits = 15;
  small.quantByte = 1;
  kly::sim::ClipLayout large;
  large.widthUnits = 40;
  large.heightUnits = 30;
  large.quantByte = 4;
  large.durationMs = 8000;
  if (kly::sim::AddAnimationClip(memory, small, 12).firstRecord == 0 ||
      kly::sim::AddAnimationClip(memory, large, 80).firstRecord == 0) {
    std::fprintf(stderr, "the clips do not fit the sample camera\n");
    return 1;
  }
  const kly::sim::CameraEmulator built(std::move(memory));
  if (!kly::sim::SaveCameraImage(image, built, kly::sim::CameraImageFormat::kImage, &error)) {
    std::fprintf(stderr, "saving %s: %s\n", image.c_str(), error.c_str());
    return 1;
  }
  // Loaded back exactly as the Windows side loads it.
  kly::sim::CameraEmulator camera;
  if (!kly::sim::LoadCameraImage(image, camera, &error)) {
    std::fprintf(stderr, "loading %s: %s\n", image.c_str(), error.c_str());
    return 1;
  }

  RecordedSleeps platform(kly::DefaultPlatform());
  kly::SetPlatform(&platform);
  kly::host::AttachDeviceBus(&camera);
  const wt::ScenarioApi api = {
      KLY_Close,       KLY_DeleteAllFiles,      KLY_DeleteFile,          KLY_GetAVIFile,
      KLY_GetConnectModel, KLY_GetFWVersion,    KLY_GetFileInfo,         KLY_GetImage,
      KLY_GetStorageMediaInfo, KLY_GetStorageMediaType, KLY_GetThumbnail, KLY_Open,
      KLY_Snap,        KLY_HostAlloc,           KLY_HostLock,            KLY_HostUnlock,
      KLY_HostFree};
  const bool ok = wt::RunScenario(api, folder);
  kly::host::AttachDeviceBus(nullptr);
  kly::SetPlatform(nullptr);
  const bool extras =
      wt::WriteLinesFile(folder + "transcript.txt",
                         camera.Rendered(kly::sim::RenderWhat::kAll)) &&
      wt::WriteLinesFile(folder + "sleeps.txt", platform.sleeps);
  if (!ok || !extras) {
    std::fprintf(stderr, "could not write into %s\n", folder.c_str());
    return 1;
  }
  std::printf("host scenario: %zu files in %s\n", wt::ScenarioFiles().size() + 2, folder.c_str());
  return 0;
}
