// The host functions that put the libusb bus below the library for any host program.
#include <memory>
#include <new>

#include "api/export_frame.h"
#include "kly4qzt/host.h"
#include "platform/usb/libusb_access.h"
#include "platform/usb/usb_device_bus.h"

namespace kly::host {
namespace {

// The bus is built on a reference to the access object, so the access is declared first: members
// are destroyed in reverse order, and the bus goes before what it refers to.
struct UsbAttachment {
  std::unique_ptr<usb::LibusbAccess> access;
  std::unique_ptr<usb::UsbDeviceBus> bus;
};

// Built on first use. Callers hold the API lock while they use the result, since all threads share
// this one attachment.
UsbAttachment& Attached() {
  static UsbAttachment attachment;
  return attachment;
}

// The cameras to look for: the setting's, or one entry given by the caller, which takes
// the setting's options for its id unless it has options of its own.
bool ChooseCameras(const std::string& only, std::vector<usb::UsbCameraId>* cameras,
                   std::string* message) {
  // The setting is loaded even when the caller names a camera, so a problem in it fails that
  // attach too.
  usb::UsbIdSetting setting = usb::LoadUsbIdSetting(usb::UsbIdSources::FromEnvironment());
  std::string problems;
  for (const std::string& p : setting.problems) problems += (problems.empty() ? "" : "\n") + p;
  if (!problems.empty()) {
    *message = problems;
    return false;
  }
  if (only.empty()) {
    *cameras = std::move(setting.cameras);
    return true;
  }
  usb::UsbCameraId id;
  std::string error;
  if (!usb::ParseUsbCameraEntry(only, &id, &error)) {
    *message = error;
    return false;
  }
  id.origin = "the command line";
  // An entry with no blank, tab or '=' carries no options. If the setting knows its vendor and
  // product, the setting's entry replaces it whole, origin included.
  const bool bare = only.find_first_of(" \t=") == std::string::npos;
  if (const usb::UsbCameraId* known = setting.Find(id.vendor, id.product); known && bare)
    id = *known;
  cameras->assign(1, id);
  return true;
}

}  // namespace

namespace {

// Under the lock: a KLY_ call on another thread must never meet a bus half gone.
void DetachLocked() {
  UsbAttachment& a = Attached();
  if (!a.bus) return;
  // The library lets go of the bus before it is destroyed, and the bus goes before the access it
  // uses.
  AttachDeviceBus(nullptr);
  a.bus.reset();
  a.access.reset();
}

}  // namespace

bool AttachUsbBus(const std::string& only, std::string* message) noexcept {
  try {
    // The old bus goes first, so a failed attach leaves none attached rather than the previous
    // one.
    DetachUsbBus();
    std::vector<usb::UsbCameraId> cameras;
    if (!ChooseCameras(only, &cameras, message)) return false;
    UsbAttachment fresh;
    fresh.access = usb::LibusbAccess::Create(message);
    if (!fresh.access) return false;
    fresh.bus = std::make_unique<usb::UsbDeviceBus>(*fresh.access, std::move(cameras));
    ApiLockGuard lock;
    // The lock was not held while the new bus was built, so another thread may have attached one
    // meanwhile.
    DetachLocked();
    UsbAttachment& a = Attached();
    // Moving the pointers leaves both objects where they are on the heap, so the bus's reference
    // to its access stays valid.
    a = std::move(fresh);
    AttachDeviceBus(a.bus.get());
    return true;
  } catch (const std::bad_alloc&) {
    // Unwinding has already released the lock that the try block held, so it can be taken again
    // here.
    DetachUsbBus();
    *message = "out of memory";
    return false;
  }
}

void DetachUsbBus() noexcept {
  ApiLockGuard lock;
  DetachLocked();
}

std::vector<UsbCamera> UsbCamerasPresent() noexcept {
  try {
    ApiLockGuard lock;
    UsbAttachment& a = Attached();
    return a.bus ? a.bus->Cameras() : std::vector<UsbCamera>{};
  } catch (const std::bad_alloc&) {
    return {};
  }
}

void SelectUsbCamera(const std::string& path) noexcept {
  try {
    ApiLockGuard lock;
    if (UsbAttachment& a = Attached(); a.bus) a.bus->Select(path);
  } catch (const std::bad_alloc&) {
  }
}

bool CurrentUsbCamera(UsbCamera* camera) noexcept {
  try {
    ApiLockGuard lock;
    UsbAttachment& a = Attached();
    return a.bus && a.bus->Current(camera);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

UsbProblem LastUsbProblem(std::string* message) noexcept {
  try {
    ApiLockGuard lock;
    UsbAttachment& a = Attached();
    // With no bus attached, message is left as it was.
    if (!a.bus) return UsbProblem::kNone;
    // Text and code are read under one hold of the lock, so they belong to the same problem.
    if (message != nullptr) *message = a.bus->problemText();
    return a.bus->problem();
  } catch (const std::bad_alloc&) {
    return UsbProblem::kNone;
  }
}

bool UsbCameraWentAway() noexcept {
  ApiLockGuard lock;
  const UsbAttachment& a = Attached();
  return a.bus && a.bus->wentAway();
}

bool UsbCameraNotAnswering() noexcept {
  ApiLockGuard lock;
  const UsbAttachment& a = Attached();
  return a.bus && a.bus->notAnswering();
}

}  // namespace kly::host
