#include "camera_session.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include "builder/snap_hook.h"
#include "emulator/camera_emulator.h"
#include "emulator/camera_image_file.h"
#include "exclusive_file_lock.h"
#include "kly4qzt/host.h"
#include "platform/delegating_platform.h"
#include "platform/usb/usb_camera_ids.h"
#include "safe_output_file.h"
#endif
#include "camera_names.h"
#include "command.h"

namespace klycam {

#if defined(_WIN32)

// On Windows the camera is the real one behind its driver; nothing to attach or save.
struct CameraSession::State {};
CameraSession::CameraSession() = default;
CameraSession::~CameraSession() = default;
bool CameraSession::Open(const std::string& imagePath, bool, std::string* error) {
  if (!imagePath.empty()) {
    *error = "--camera is for the emulated camera of the host build";
    return false;
  }
  return true;
}
bool CameraSession::Save(std::string*) { return true; }
bool CameraSession::readOnly() const { return false; }
bool CameraSession::OpenChosen(const Invocation& inv, bool forChange, std::string* error) {
  if (inv.usb) {
    *error = "--usb is for the host build; on Windows the camera's driver is used";
    return false;
  }
  return Open(inv.cameraPath, forChange, error);
}
bool CameraSession::OpenUsb(const std::string&, std::string* error) {
  *error = "--usb is for the host build; on Windows the camera's driver is used";
  return false;
}
std::string DescribeCamera() { return "the camera behind its driver"; }
std::string UsbFailureDetail() { return ""; }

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
  bool usb = false;
  EmulatorClock clock;
  std::string path;  // as given, for messages
  std::string file;  // the file itself, behind any symbolic links
  ExclusiveFileLock lock;
  kly::sim::CameraImageFormat format = kly::sim::CameraImageFormat::kImage;
  bool sample = false;
  bool attached = false;
};

CameraSession::CameraSession() : state_(std::make_unique<State>()) {}

CameraSession* current = nullptr;  // the one session of this run, for DescribeCamera

CameraSession::~CameraSession() {
  if (current == this) current = nullptr;
  if (state_->usb) kly::host::DetachUsbBus();
  if (state_->attached) {
    kly::host::AttachDeviceBus(nullptr);
    kly::SetPlatform(nullptr);
  }
}

bool CameraSession::Open(const std::string& imagePath, bool forChange, std::string* error) {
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
  // A link to an image is followed to the file, which the write-back then replaces;
  // replacing the link itself would leave its target with the old camera.
  s.file = std::filesystem::canonical(s.path, ec).string();
  if (ec) {
    *error = "cannot load the camera image " + s.path + ": " + ec.message();
    return false;
  }
  // The names are held first: every run on this camera takes them before the image.
  StartCameraNames(s.sample ? kly::names::SampleCameraId() : kly::names::ImageCameraId(s.file));
  std::string why;
  if (forChange && !s.sample && !s.lock.Lock(s.file, LockWaitSeconds(), false, &why)) {
    *error = "cannot use the camera image " + s.path + ": " + why;
    return false;
  }
  if (!kly::sim::LoadCameraImage(s.file, s.camera, &why, &s.format)) {
    *error = "cannot load the camera image " + s.path + ": " + why;
    return false;
  }
  s.camera.recordTranscript = false;
  // A snap takes a real picture: a generated 640 x 480 scene.
  s.camera.pictureMaker = kly::sim::MakeSnapHook();
  kly::host::AttachDeviceBus(&s.camera);
  if (std::getenv("KLYCAM_REAL_TIME") == nullptr) kly::SetPlatform(&s.clock);
  s.attached = true;
  current = this;
  return true;
}

bool CameraSession::OpenUsb(const std::string& only, std::string* error) {
  State& s = *state_;
  std::string message;
  if (!kly::host::AttachUsbBus(only, &message)) {
    // One problem a line, each a message of its own.
    for (std::size_t at = 0; (at = message.find('\n', at)) != std::string::npos; at += 9)
      message.replace(at, 1, "\nklycam: ");
    *error = message;
    return false;
  }
  s.usb = true;
  current = this;
  return true;
}

bool CameraSession::OpenChosen(const Invocation& inv, bool forChange, std::string* error) {
  if (inv.usb && !inv.cameraPath.empty()) {
    *error = "--usb and --camera name two different cameras; give one of them";
    return false;
  }
  if (inv.usb) return OpenUsb(inv.usbId, error);
  if (inv.cameraPath.empty()) {
    // A USB camera named in the id setting is the camera the user means.
    const kly::usb::UsbIdSetting setting =
        kly::usb::LoadUsbIdSetting(kly::usb::UsbIdSources::FromEnvironment());
    if (!setting.problems.empty() || !setting.cameras.empty()) {
      if (!OpenUsb("", error)) return false;
      if (!inv.quiet) {
        std::string ids;
        for (const kly::usb::UsbCameraId& c : setting.cameras)
          ids += (ids.empty() ? "" : ", ") + kly::usb::FormatUsbId(c.vendor, c.product);
        std::fprintf(stderr, "klycam: using the USB camera (%s, from the USB id setting)\n",
                     ids.c_str());
      }
      return true;
    }
  }
  return Open(inv.cameraPath, forChange, error);
}

std::string DescribeCamera() {
  if (current == nullptr) return "none";
  if (current->usb()) {
    kly::host::UsbCamera c;
    if (!kly::host::CurrentUsbCamera(&c)) return "USB camera (not open)";
    char text[96];
    std::snprintf(text, sizeof text, "USB %s, bus %03u device %03u (%s)",
                  kly::usb::FormatUsbId(c.vendor, c.product).c_str(), c.bus, c.address,
                  c.path.c_str());
    return text;
  }
  return current->imageDescription();
}

std::string UsbFailureDetail() {
  if (current == nullptr || !current->usb()) return "";
  // Once the camera went away, that is why everything after it failed too.
  if (kly::host::UsbCameraWentAway()) return "the camera went away (unplugged?)";
  std::string message;
  if (kly::host::LastUsbProblem(&message) == kly::host::UsbProblem::kNone) return "";
  return message;
}

bool CameraSession::Save(std::string* error) {
  State& s = *state_;
  if (s.usb) return true;  // a real camera keeps its own memory
  const std::vector<std::uint8_t> encoded = s.format == kly::sim::CameraImageFormat::kImage
                                                ? kly::sim::EncodeCameraImage(s.camera)
                                                : std::vector<std::uint8_t>{};
  const std::vector<std::uint8_t>& bytes =
      s.format == kly::sim::CameraImageFormat::kImage ? encoded : s.camera.memory().bytes();
  const std::filesystem::path file(s.file);
  SafeOutputFile out;
  std::string why;
  if (!out.Create(file.parent_path().string(), file.filename().string(), &why)) {
    *error = "cannot write the camera image " + s.path + ": " + why;
    return false;
  }
  out.MatchModeAndOwner(s.file);
  if (!out.Write(bytes.data(), bytes.size(), &why) || out.Place(true, &why) != Placement::kPlaced) {
    *error = "cannot write the camera image " + s.path + ": " + why;
    return false;
  }
  return true;
}

bool CameraSession::readOnly() const { return state_->sample; }
bool CameraSession::usb() const { return state_->usb; }
std::string CameraSession::imageDescription() const {
  return state_->sample ? "the built-in sample camera" : "camera image " + state_->path;
}

#endif

}  // namespace klycam
