#include "platform/win32/usb_route.h"

#include <string>

#include "api/trace_channel.h"
#include "platform/usb/usb_device_bus.h"
#include "platform/win32/winusb_access.h"

namespace kly::win32 {
namespace {

// Device paths of the route start with this, so that the same path reached through the
// camera's driver is never taken for the route's.
constexpr char kRoutePathPrefix[] = "WinUSB:";

// The route's pieces, tracing which camera the library takes and why none could be.
class RouteBus final : public host::DeviceBus {
 public:
  RouteBus() : bus_(access_, {}) {}

  void ReadSetting() {
    usb::UsbIdSetting setting = usb::LoadUsbIdSetting(usb::UsbIdSources::FromEnvironment());
    for (const std::string& p : setting.problems) TraceLine("WinUSB: %s", p.c_str());
    bus_.SetCameras(std::move(setting.cameras));
  }
  bool idle() const { return open_ == 0; }

  Enumerated Interface(std::uint32_t index, std::string* path) override {
    const Enumerated r = bus_.Interface(index, path);
    if (index == 0 && r == Enumerated::kNoMoreItems) TraceProblem();
    return r;
  }
  int Open(const std::string& path) override {
    const int c = bus_.Open(path);
    if (c < 0) {
      TraceProblem();
      return c;
    }
    ++open_;
    host::UsbCamera camera;
    if (bus_.Current(&camera))
      TraceLine("WinUSB: camera %s at %s", usb::FormatUsbId(camera.vendor, camera.product).c_str(),
                camera.path.c_str());
    return c;
  }
  void Close(int connection) override {
    bus_.Close(connection);
    if (open_ > 0) --open_;
  }
  bool Control(int connection, std::uint8_t request, std::uint16_t value, std::uint16_t index,
               std::uint8_t direction, std::uint8_t* data, std::uint32_t length) override {
    const bool ok = bus_.Control(connection, request, value, index, direction, data, length);
    if (!ok) TraceProblem();
    return ok;
  }
  ReadOutcome Read(int connection, std::uint8_t* buffer, std::uint32_t length,
                   std::uint32_t* got) override {
    const ReadOutcome r = bus_.Read(connection, buffer, length, got);
    if (r == ReadOutcome::kFailed) TraceProblem();
    return r;
  }
  void PlanReads(int connection, std::uint32_t units, std::uint32_t unitBytes,
                 std::uint32_t tail) override {
    bus_.PlanReads(connection, units, unitBytes, tail);
  }

 private:
  void TraceProblem() {
    // No camera on USB at all says nothing: the camera's driver may simply be unplugged.
    if (!access_.libraryProblem().empty()) {
      TraceLine("WinUSB: %s", access_.libraryProblem().c_str());
    } else if (bus_.problem() != host::UsbProblem::kNone &&
               bus_.problem() != host::UsbProblem::kNoCamera) {
      TraceLine("WinUSB: %s", bus_.problemText().c_str());
    }
  }

  WinUsbAccess access_;
  usb::UsbDeviceBus bus_;
  int open_ = 0;
};

struct Route {
  RouteBus bus;
  DeviceBusAdapter adapter{kRoutePathPrefix, true};
};

Route* made = nullptr;

}  // namespace

DeviceBusAdapter& UsbRouteForDiscovery() {
  if (made == nullptr) {
    // Never freed: a connection may be open when the library is unloaded, and WinUSB
    // must not be called from the unload.
    made = new Route;
    made->adapter.Attach(&made->bus);
  }
  if (made->bus.idle()) made->bus.ReadSetting();
  return made->adapter;
}

DeviceBusAdapter* UsbRoute() { return made != nullptr ? &made->adapter : nullptr; }

}  // namespace kly::win32
