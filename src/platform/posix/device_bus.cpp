// Device discovery and I/O against the attached device bus. The host has no camera
// driver; the bus (the emulator, libusb) stands where the driver's device interfaces
// would be.
#include "device/device_link.h"
#include "kly4qzt/host.h"
#include "platform/device_bus_adapter.h"
#include "platform/posix/posix_platform.h"

namespace kly {
namespace {

DeviceBusAdapter& Attached() {
  static DeviceBusAdapter adapter;
  return adapter;
}

}  // namespace

namespace host {
void AttachDeviceBus(DeviceBus* bus) noexcept { Attached().Attach(bus); }
}  // namespace host

OsHandle SystemPlatform::GetClassDevices(const InterfaceClass& cls) {
  // The attached bus is the camera's driver here, whatever it reaches the camera by; the
  // system offers no USB route of its own beside it.
  if (SameClass(cls, kUsbCameraClass)) return kInvalidHandle;
  return Attached().GetClassDevices();
}

EnumResult SystemPlatform::EnumDeviceInterface(OsHandle set, const InterfaceClass&,
                                               std::uint32_t index, DeviceInterfaceData* data) {
  return Attached().EnumDeviceInterface(set, index, data);
}

bool SystemPlatform::GetInterfaceDetail(OsHandle set, const DeviceInterfaceData& data, void* record,
                                        std::uint32_t size, std::uint32_t* required) {
  return Attached().GetInterfaceDetail(set, data, record, size, required);
}

void SystemPlatform::DestroyDeviceInfoList(OsHandle) {}

OsHandle SystemPlatform::OpenDevice(const char* path) { return Attached().OpenDevice(path); }

void SystemPlatform::CloseDevice(OsHandle handle) { Attached().CloseDevice(handle); }

bool SystemPlatform::DeviceControl(OsHandle handle, void* request, std::uint32_t size) {
  return Attached().DeviceControl(handle, request, size);
}

ReadStart SystemPlatform::BeginBulkRead(OsHandle handle, std::uint8_t* buffer, std::uint32_t length,
                                        std::uint32_t* got, PendingRead* pending) {
  return Attached().BeginBulkRead(handle, buffer, length, got, pending);
}

WaitResult SystemPlatform::WaitBulkRead(PendingRead* pending, std::uint32_t timeoutMs,
                                        std::uint32_t* got) {
  return Attached().WaitBulkRead(pending, timeoutMs, got);
}

void SystemPlatform::PlanBulkReads(OsHandle handle, std::uint32_t units, std::uint32_t unitBytes,
                                   std::uint32_t tail) {
  Attached().PlanBulkReads(handle, units, unitBytes, tail);
}

// BeginBulkRead creates no event and keeps its state in the caller's `pending`, so cancelling and
// ending have nothing to release.
void SystemPlatform::CancelBulkRead(OsHandle, PendingRead*) {}
void SystemPlatform::EndBulkRead(PendingRead*) {}

}  // namespace kly
