// The platform's device calls on a host::DeviceBus: its interfaces stand where a driver's
// device interfaces would be, its connections where the opened pipe would be. The host
// backend puts the attached bus (the emulator, libusb) here; the Windows backend puts
// the camera on WinUSB here when the camera's own driver is not there.
#pragma once

#include <string>

#include "kly4qzt/host.h"
#include "platform/platform.h"

namespace kly {

class DeviceBusAdapter {
 public:
  // Every device path handed out starts with `pathPrefix`, and with `oddHandles` every
  // handle is odd, so that a backend with devices of its own tells the bus's from them
  // (system handles are multiples of four).
  explicit DeviceBusAdapter(std::string pathPrefix = "", bool oddHandles = false)
      : prefix_(std::move(pathPrefix)), oddHandles_(oddHandles) {}

  void Attach(host::DeviceBus* bus) { bus_ = bus; }
  host::DeviceBus* bus() const { return bus_; }

  // The one device information set the adapter hands out.
  static constexpr OsHandle kDeviceSet = 0x5E7;
  bool OwnsSet(OsHandle set) const { return set == kDeviceSet; }
  bool OwnsHandle(OsHandle handle) const {
    return handle != kInvalidHandle && (!oddHandles_ || (handle & 1) != 0);
  }
  bool OwnsPath(const char* path) const;

  OsHandle GetClassDevices() const { return kDeviceSet; }
  EnumResult EnumDeviceInterface(OsHandle set, std::uint32_t index, DeviceInterfaceData* data);
  bool GetInterfaceDetail(OsHandle set, const DeviceInterfaceData& data, void* record,
                          std::uint32_t size, std::uint32_t* required);
  OsHandle OpenDevice(const char* path);
  void CloseDevice(OsHandle handle);
  bool DeviceControl(OsHandle handle, void* request, std::uint32_t size);
  ReadStart BeginBulkRead(OsHandle handle, std::uint8_t* buffer, std::uint32_t length,
                          std::uint32_t* got, PendingRead* pending);
  WaitResult WaitBulkRead(PendingRead* pending, std::uint32_t timeoutMs, std::uint32_t* got);
  void PlanBulkReads(OsHandle handle, std::uint32_t units, std::uint32_t unitBytes,
                     std::uint32_t tail);

 private:
  int Connection(OsHandle handle) const;

  host::DeviceBus* bus_ = nullptr;
  std::string prefix_;
  bool oddHandles_;
};

}  // namespace kly
