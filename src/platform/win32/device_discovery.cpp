// Finding the camera's device interface with the device installation functions.
#include <cstring>

#include "device/device_link.h"
#include "platform/system_platform.h"
#include "platform/win32/usb_route.h"
#include "platform/win32/windows_api.h"

namespace kly {
namespace {

// EnumDeviceInterface copies the system's record into these bytes and GetInterfaceDetail copies it
// back out, so a larger record would overrun them.
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) <= sizeof(DeviceInterfaceData::bytes),
              "the interface record fits the seam's opaque record");
#if !defined(_WIN64)
// With 4-byte pointers: 4 for cbSize, 16 for the GUID, 4 for Flags and 4 for Reserved make 28.
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 28, "interface record of 32-bit Windows");
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == kDetailRecordFixedSize,
              "fixed part of the detail record of 32-bit Windows");
#endif
static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) == kDetailRecordPathOffset,
              "device path follows the size field");

GUID ToGuid(const InterfaceClass& cls) {
  GUID g;
  g.Data1 = cls.data1;
  g.Data2 = cls.data2;
  g.Data3 = cls.data3;
  std::memcpy(g.Data4, cls.data4, sizeof g.Data4);
  return g;
}

HDEVINFO ToSet(OsHandle set) { return reinterpret_cast<HDEVINFO>(set); }

// The set handed out by the WinUSB route, when `set` is that.
DeviceBusAdapter* RouteOf(OsHandle set) {
  // Looked up on each call, because the route stays null until a discovery first makes it.
  DeviceBusAdapter* route = win32::UsbRoute();
  return route != nullptr && route->OwnsSet(set) ? route : nullptr;
}

}  // namespace

OsHandle SystemPlatform::GetClassDevices(const InterfaceClass& cls) {
  // This request also makes the route if there is none yet; the other functions here only look it
  // up.
  if (SameClass(cls, kUsbCameraClass)) return win32::UsbRouteForDiscovery().GetClassDevices();
#if defined(_WIN64)
  // The camera's driver has no 64-bit build: its pipe is never there, only WinUSB is.
  return kInvalidHandle;
#endif
  const GUID g = ToGuid(cls);
  HDEVINFO set = SetupDiGetClassDevsA(&g, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  // SetupAPI reports failure here as INVALID_HANDLE_VALUE, not null.
  if (set == INVALID_HANDLE_VALUE) return kInvalidHandle;
  return reinterpret_cast<OsHandle>(set);
}

EnumResult SystemPlatform::EnumDeviceInterface(OsHandle set, const InterfaceClass& cls,
                                              std::uint32_t index, DeviceInterfaceData* data) {
  if (DeviceBusAdapter* route = RouteOf(set)) return route->EnumDeviceInterface(set, index, data);
  const GUID g = ToGuid(cls);
  SP_DEVICE_INTERFACE_DATA d{};
  // SetupAPI tells the record's version by cbSize and rejects the call if it is not set.
  d.cbSize = sizeof d;
  if (SetupDiEnumDeviceInterfaces(ToSet(set), nullptr, &g, index, &d)) {
    std::memcpy(data->bytes, &d, sizeof d);
    return EnumResult::kFound;
  }
  // Tells the end of the list from one entry that failed, so a caller can skip the latter and go
  // on; data is left unwritten in both cases.
  return GetLastError() == ERROR_NO_MORE_ITEMS ? EnumResult::kNoMoreItems
                                               : EnumResult::kOtherError;
}

// On the system's path, a null record with size 0 asks only for the needed size; a real record
// must arrive with its cbSize already set.
bool SystemPlatform::GetInterfaceDetail(OsHandle set, const DeviceInterfaceData& data,
                                       void* record, std::uint32_t size,
                                       std::uint32_t* required) {
  if (DeviceBusAdapter* route = RouteOf(set))
    return route->GetInterfaceDetail(set, data, record, size, required);
  SP_DEVICE_INTERFACE_DATA d;
  std::memcpy(&d, data.bytes, sizeof d);
  DWORD needed = 0;
  const BOOL ok = SetupDiGetDeviceInterfaceDetailA(
      ToSet(set), &d, static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(record), size,
      required != nullptr ? &needed : nullptr, nullptr);
  // Stored on failure too, since the sizing call itself returns false.
  if (required != nullptr) *required = needed;
  return ok != FALSE;
}

void SystemPlatform::DestroyDeviceInfoList(OsHandle set) {
  // The route's set is no SetupAPI list, so it must not reach the call below.
  if (RouteOf(set) != nullptr) return;
  SetupDiDestroyDeviceInfoList(ToSet(set));
}

}  // namespace kly
