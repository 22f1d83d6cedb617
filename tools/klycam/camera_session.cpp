#include "camera_session.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "builder/snap_hook.h"
#include "emulator/camera_emulator.h"
#include "emulator/camera_image_file.h"
#include "exclusive_file_lock.h"
#include "interrupt_cleanup.h"
#include "kly4qzt/host.h"
#include "platform/usb/usb_camera_ids.h"
#include "safe_output_file.h"
#include "sample_camera.h"
#endif
#include "camera_names.h"
#include "command.h"
#include "kly4qzt/kly4qzt.h"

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
bool CameraSession::LockForChange(std::string*) { return true; }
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
std::int32_t OpenCamera() { return KLY_Open(); }
void SayWhileWaiting(bool) {}
std::string DescribeCamera() { return "the camera behind its driver"; }
std::string UsbFailureDetail() { return ""; }
bool UsbCameraLost() { return false; }

#else

namespace {

// What tells one camera image file from its copies and later versions: klycam replaces
// it on every write, so a new inode and time each time.
std::string ImageStamp(const std::string& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return "";
  char text[96];
  std::snprintf(
      text, sizeof text, "%llu:%llu:%lld.%09ld:%lld", static_cast<unsigned long long>(st.st_dev),
      static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_mtim.tv_sec),
      static_cast<long>(st.st_mtim.tv_nsec), static_cast<long long>(st.st_size));
  return text;
}

// The emulated camera answers at once, so the library's settling waits (2.5 s to open,
// 5 s to snap) would only make the tool slow. They are counted, not slept, unless
// KLYCAM_REAL_TIME is set.
struct EmulatorClock {
  static void Skip(std::uint32_t milliseconds, void* clock) {
    static_cast<EmulatorClock*>(clock)->skippedMs += milliseconds;
  }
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
  bool locked = false;
};

namespace {

// Another klycam (or any program of the library) holds the library's lock for the length
// of its call, a minute for a download on USB: a run that waits for it says so, once.
void SayWaiting() {
  static bool said = false;
  if (said) return;
  said = true;
  std::fputs(
      "klycam: waiting for another program to finish with the camera (the camera library "
      "serves one program at a time)\n",
      stderr);
}

}  // namespace

void SayWhileWaiting(bool quiet) { kly::host::SetApiLockWaitNotice(quiet ? nullptr : &SayWaiting); }

CameraSession::CameraSession() : state_(std::make_unique<State>()) {}

CameraSession* current = nullptr;  // the one session of this run, for DescribeCamera

CameraSession::~CameraSession() {
  if (current == this) current = nullptr;
  if (state_->usb) kly::host::DetachUsbBus();
  if (state_->attached) {
    kly::host::AttachDeviceBus(nullptr);
    KLY_HostSetWait(nullptr, nullptr);
  }
}

bool CameraSession::Open(const std::string& imagePath, bool forChange, std::string* error) {
  State& s = *state_;
  s.path = imagePath;
  if (s.path.empty()) {
    s.path = SampleCameraPath();
    s.sample = true;
    if (s.path.empty()) {
      *error = "this build has no built-in sample camera; give one with --camera IMAGE";
      return false;
    }
  }
  std::error_code ec;
  if (!std::filesystem::exists(s.path, ec)) {
    *error = s.sample ? "the built-in sample camera is missing (no " + s.path +
                            "); give a camera with --camera IMAGE"
                      : "no camera image file " + s.path + " (make one with 'klycam mkimage')";
    return false;
  }
  // A link to an image is followed to the file, which the write-back then replaces;
  // replacing the link itself would leave its target with the old camera.
  s.file = std::filesystem::canonical(s.path, ec).string();
  if (ec) {
    *error = "cannot load the camera image " + s.path + ": " + ec.message();
    return false;
  }
  // Only a regular file: a FIFO or a device would hang the load or never take the
  // write-back.
  struct stat st {};
  if (stat(s.file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = "cannot load the camera image " + s.path + ": " +
             (S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file");
    return false;
  }
  // The sample camera under another name (its installed path, a link) is still the
  // sample, read-only, for root too.
  struct stat sample {};
  const std::string samplePath = SampleCameraPath();
  if (!samplePath.empty() && stat(samplePath.c_str(), &sample) == 0 && sample.st_dev == st.st_dev &&
      sample.st_ino == st.st_ino)
    s.sample = true;
  if (forChange && !s.sample && !Writable(error)) return false;
  // The names are held first: every run on this camera takes them before the image.
  StartCameraNames(s.sample ? kly::names::SampleCameraId() : kly::names::ImageCameraId(s.file));
  std::string why;
  if (forChange && !s.sample && !s.lock.Lock(s.file, LockWaitSeconds(), false, &why)) {
    *error = "cannot use the camera image " + s.path + ": " + why;
    return false;
  }
  s.locked = forChange && !s.sample;
  if (!s.sample) CameraNames().SetMedium(ImageStamp(s.file));
  if (!kly::sim::LoadCameraImage(s.file, s.camera, &why, &s.format)) {
    *error = "cannot load the camera image " + s.path + ": " + why;
    return false;
  }
  s.camera.recordTranscript = false;
  // A snap takes a real picture: a generated 640 x 480 scene.
  s.camera.pictureMaker = kly::sim::MakeSnapHook();
  kly::host::AttachDeviceBus(&s.camera);
  if (std::getenv("KLYCAM_REAL_TIME") == nullptr) KLY_HostSetWait(&EmulatorClock::Skip, &s.clock);
  s.attached = true;
  current = this;
  return true;
}

bool CameraSession::Writable(std::string* error) const {
  const State& s = *state_;
  // An image the user may not write, or one protected from everyone (which root could
  // write anyway), is not changed: the protection is the user's word.
  struct stat st {};
  if (faccessat(AT_FDCWD, s.file.c_str(), W_OK, AT_EACCESS) == 0 &&
      stat(s.file.c_str(), &st) == 0 && (st.st_mode & 0222) != 0)
    return true;
  *error = "the camera image " + s.path + " is write-protected (no write permission); nothing changed";
  return false;
}

bool CameraSession::LockForChange(std::string* error) {
  State& s = *state_;
  if (s.usb || s.sample || s.locked) return true;
  if (!Writable(error)) return false;
  std::string why;
  if (!s.lock.Lock(s.file, LockWaitSeconds(), false, &why)) {
    *error = "cannot use the camera image " + s.path + ": " + why;
    return false;
  }
  s.locked = true;
  // Another run may have changed it meanwhile: the change starts from the file as it is.
  CameraNames().SetMedium(ImageStamp(s.file));
  if (!kly::sim::LoadCameraImage(s.file, s.camera, &why, &s.format)) {
    *error = "cannot load the camera image " + s.path + ": " + why;
    return false;
  }
  return true;
}

namespace {

bool Digits(const std::string& s, std::size_t most) {
  return !s.empty() && s.size() <= most && s.find_first_not_of("0123456789") == std::string::npos;
}

// --usb=BUS:DEV or --usb=/dev/bus/usb/BBB/DDD: that device's node; --usb=1-1.2: that port
// path. False for anything else (camera ids, with or without options).
bool ChosenDevice(const std::string& text, std::string* choice) {
  std::string bus, device;
  const std::size_t colon = text.find(':');
  const std::string node = "/dev/bus/usb/";
  if (colon != std::string::npos && Digits(text.substr(0, colon), 3) &&
      Digits(text.substr(colon + 1), 3)) {
    bus = text.substr(0, colon);
    device = text.substr(colon + 1);
  } else if (text.rfind(node, 0) == 0) {
    const std::size_t slash = text.find('/', node.size());
    if (slash == std::string::npos) return false;
    bus = text.substr(node.size(), slash - node.size());
    device = text.substr(slash + 1);
    if (!Digits(bus, 3) || !Digits(device, 3)) return false;
  } else {
    // A port path: the bus, '-', then hub ports separated by '.'.
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos || !Digits(text.substr(0, dash), 3)) return false;
    for (std::size_t at = dash + 1;;) {
      const std::size_t dot = text.find('.', at);
      if (!Digits(text.substr(at, dot == std::string::npos ? dot : dot - at), 3)) return false;
      if (dot == std::string::npos) break;
      at = dot + 1;
    }
    *choice = text;
    return true;
  }
  char path[32];
  std::snprintf(path, sizeof path, "/dev/bus/usb/%03d/%03d", std::atoi(bus.c_str()),
                std::atoi(device.c_str()));
  *choice = path;
  return true;
}

}  // namespace

bool CameraSession::OpenUsb(const std::string& given, std::string* error) {
  State& s = *state_;
  std::string message;
  // A device or port chosen among the setting's cameras (two of one model, say) stays the
  // camera for the whole run.
  std::string device;
  const bool chosen = ChosenDevice(given, &device);
  const std::string only = chosen ? "" : given;
  if (!kly::host::AttachUsbBus(only, &message)) {
    // One problem a line, each a message of its own.
    for (std::size_t at = 0; (at = message.find('\n', at)) != std::string::npos; at += 9)
      message.replace(at, 1, "\nklycam: ");
    *error = message;
    return false;
  }
  if (chosen) kly::host::SelectUsbCamera(device);
  s.usb = true;
  current = this;
  return true;
}

namespace {

// Which camera is used when the command line did not say: told once the camera has
// answered, not before (a camera that is not there gets its own message instead, and a
// usage error none).
std::string pendingUsbNote;
std::string pendingSampleNote;

// Where klycam looked for a USB camera, for the note that it uses the sample camera.
std::string PlacesLookedAt(const kly::usb::UsbIdSources& sources) {
  std::string places = kly::usb::kUsbIdVariable;
  for (std::size_t i = 0; i < sources.files.size(); ++i)
    places += (i + 1 == sources.files.size() ? " or " : ", ") + sources.files[i];
  return places;
}

}  // namespace

bool CameraSession::OpenChosen(const Invocation& inv, bool forChange, std::string* error) {
  if (inv.usb && !inv.cameraPath.empty()) {
    *error = "--usb and --camera name two different cameras; give one of them";
    return false;
  }
  SayWhileWaiting(inv.quiet);
  if (inv.usb) return OpenUsb(inv.usbId, error);
  if (inv.cameraPath.empty()) {
    // A USB camera named in the id setting is the camera the user means.
    const kly::usb::UsbIdSources sources = kly::usb::UsbIdSources::FromEnvironment();
    const kly::usb::UsbIdSetting setting = kly::usb::LoadUsbIdSetting(sources);
    if (!setting.problems.empty() || !setting.cameras.empty()) {
      if (!OpenUsb("", error)) return false;
      if (!inv.quiet) pendingUsbNote = "from the USB id setting";
      return true;
    }
    // Without a setting (sudo drops HOME and KLY4QZT_USB) the files would come from the
    // sample camera, which nobody asked for by name: say so.
    if (!inv.quiet)
      pendingSampleNote = "klycam: using the built-in sample camera: no USB camera is named in " +
                          PlacesLookedAt(sources) + "\n";
  }
  return Open(inv.cameraPath, forChange, error);
}

std::int32_t OpenCamera() {
  const std::int32_t r = KLY_Open();
  if (r == KLY_OK && !pendingUsbNote.empty()) {
    kly::host::UsbCamera c;
    if (kly::host::CurrentUsbCamera(&c))
      std::fprintf(stderr, "klycam: using the USB camera %s at %s (%s)\n",
                   kly::usb::FormatUsbId(c.vendor, c.product).c_str(), c.path.c_str(),
                   pendingUsbNote.c_str());
    pendingUsbNote.clear();
  }
  if (r == KLY_OK && !pendingSampleNote.empty()) {
    std::fputs(pendingSampleNote.c_str(), stderr);
    pendingSampleNote.clear();
  }
  return r;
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

bool UsbCameraLost() {
  return current != nullptr && current->usb() &&
         (kly::host::UsbCameraWentAway() || kly::host::UsbCameraNotAnswering());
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
  if (!out.Write(bytes.data(), bytes.size(), &why)) {
    *error = "cannot write the camera image " + s.path + ": " + why;
    return false;
  }
  // Noted with the rename, before an interruption can end the run without a word about
  // the change it kept.
  if (out.Place(true, &why, NoteCameraChangeSaved) != Placement::kPlaced) {
    *error = "cannot write the camera image " + s.path + ": " + why;
    return false;
  }
  CameraNames().MediumWritten(ImageStamp(s.file));
  return true;
}

bool CameraSession::readOnly() const { return state_->sample; }
bool CameraSession::usb() const { return state_->usb; }
std::string CameraSession::imageDescription() const {
  return state_->sample ? "the built-in sample camera" : "camera image " + state_->path;
}

#endif

}  // namespace klycam
