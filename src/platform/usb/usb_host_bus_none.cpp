// The host functions of a build without libusb: there is no USB bus to attach.
#include "kly4qzt/host.h"

namespace kly::host {

bool AttachUsbBus(const std::string&, std::string* message) noexcept {
  try {
    *message = "this build of the library has no USB support (libusb was not found)";
  } catch (...) {
  }
  return false;
}
void DetachUsbBus() noexcept {}
std::vector<UsbCamera> UsbCamerasPresent() noexcept { return {}; }
void SelectUsbCamera(const std::string&) noexcept {}
bool CurrentUsbCamera(UsbCamera*) noexcept { return false; }
UsbProblem LastUsbProblem(std::string*) noexcept { return UsbProblem::kNone; }
bool UsbCameraWentAway() noexcept { return false; }
bool UsbCameraNotAnswering() noexcept { return false; }

}  // namespace kly::host
