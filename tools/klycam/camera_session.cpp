#include "camera_session.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#if !defined(_WIN32)
#include "builder/snap_hook.h"
#include "emulator/camera_emulator.h"
#include "emulator/camera_image_file.h"
#include "kly4qzt/host.h"
#include "platform/delegating_platform.h"
#endif

namespace klycam {

#if defined(_WIN32)

// On Windows the camera is the real one behind its driver; nothing to attach or save.
struct CameraSession::State {};
CameraSession::CameraSession() = default;
CameraSession::~CameraSession() = default;
bool CameraSession::Open(const std::string& imagePath, std::string* error) {
  if (!imagePath.empty()) {
    *error = "--camera is for the emulated camera of the host build";
    return false;
  }
  return true;
}
bool CameraSession::Save(std::string*) { return true; }
bool CameraSession::readOnly() const { return false; }

#else

namespace {

// The emulated camera answers at once, so the library's settling waits (2.5 s to open,
// 5 s to snap) would only make the tool slow. They are counted, not slept, unless
// KLYCAM_REAL_TIME is set.
class EmulatorClock final : public kly::DelegatingPlatform {
 public:
  EmulatorClock() : DelegatingPlatform(kly::DefaultPlatform()) {}
  void Sleep(std::uint32_t milliseconds) override { skippedMs += milliseconds; }
  std::uint64_t skippedMs = 0;
};

}  // namespace

struct CameraSession::State {
  kly::sim::CameraEmulator camera;
  EmulatorClock clock;
  std::string path;
  kly::sim::CameraImageFormat format = kly::sim::CameraImageFormat::kImage;
  bool sample = false;
  bool attached = false;
};

CameraSession::CameraSession() : state_(std::make_unique<State>()) {}

CameraSession::~CameraSession() {
  if (state_->attached) {
    kly::host::AttachDeviceBus(nullptr);
    kly::SetPlatform(nullptr);
  }
}

bool CameraSession::Open(const std::string& imagePath, std::string* error) {
  State& s = *state_;
  s.path = imagePath;
  if (s.path.empty()) {
#if defined(KLYCAM_SAMPLE_CAMERA)
    s.path = KLYCAM_SAMPLE_CAMERA;
    s.sample = true;
#else
    *error = "this build has no built-in sample camera; give one with --camera IMAGE";
    return false;
#endif
  }
  std::error_code ec;
  if (!std::filesystem::exists(s.path, ec)) {
    *error = "no camera image file " + s.path + " (make one with 'klycam mkimage')";
    return false;
  }
  std::string why;
  if (!kly::sim::LoadCameraImage(s.path, s.camera, &why, &s.format)) {
    *error = "cannot load the camera image " + s.path + ": " + why;
    return false;
  }
  s.camera.recordTranscript = false;
  // A snap takes a real picture: a generated 640 x 480 scene.
  s.camera.pictureMaker = kly::sim::MakeSnapHook();
  kly::host::AttachDeviceBus(&s.camera);
  if (std::getenv("KLYCAM_REAL_TIME") == nullptr) kly::SetPlatform(&s.clock);
  s.attached = true;
  return true;
}

bool CameraSession::Save(std::string* error) {
  State& s = *state_;
  std::string why;
  if (!kly::sim::SaveCameraImage(s.path, s.camera, s.format, &why)) {
    *error = "cannot write the camera image " + s.path + ": " + why;
    return false;
  }
  return true;
}

bool CameraSession::readOnly() const { return state_->sample; }

#endif

}  // namespace klycam
