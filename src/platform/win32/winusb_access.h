// UsbAccess on WinUSB, so that the same USB device bus and bulk read queue that run on
// libusb under Linux reach a camera bound to winusb.sys. The cameras are the devices
// bound with the camera's interface class (the INF we ship sets it) and the USB devices
// whose ids the setting names; each is opened by its device path, and its first
// interface is the one WinUsb_Initialize gives.
#pragma once

#include <string>
#include <vector>

#include "platform/usb/usb_access.h"

namespace kly::win32 {

// {A5DCBF10-6530-11D2-901F-00C04FB951ED}: every USB device has an interface of it.
inline constexpr std::uint32_t kUsbDeviceInterfaceData1 = 0xA5DCBF10;

class WinUsbAccess final : public usb::UsbAccess {
 public:
  WinUsbAccess() = default;
  ~WinUsbAccess() override = default;
  WinUsbAccess(const WinUsbAccess&) = delete;
  WinUsbAccess& operator=(const WinUsbAccess&) = delete;

  int ListDevices(std::vector<usb::UsbDeviceEntry>* devices) override;
  int Open(const usb::UsbDeviceEntry& device, usb::UsbHandle* handle) override;
  void Close(usb::UsbHandle handle) override;
  int ActiveInterfaces(usb::UsbHandle handle,
                       std::vector<usb::UsbInterfaceSetting>* interfaces) override;
  int ClaimInterface(usb::UsbHandle handle, std::uint8_t number) override;
  int ReleaseInterface(usb::UsbHandle handle, std::uint8_t number) override;
  int Control(usb::UsbHandle handle, const usb::UsbSetupPacket& setup, std::uint8_t* data,
              std::uint32_t timeoutMs) override;
  int Bulk(usb::UsbHandle handle, std::uint8_t endpoint, std::uint8_t* data, int length,
           int* transferred, std::uint32_t timeoutMs) override;
  int ClearHalt(usb::UsbHandle handle, std::uint8_t endpoint) override;
  int SubmitBulk(usb::UsbHandle handle, std::uint8_t endpoint, std::uint32_t length,
                 usb::UsbTransferHandle* transfer) override;
  int AwaitBulk(usb::UsbTransferHandle transfer, std::uint32_t timeoutMs, int* status,
                int* transferred) override;
  const std::uint8_t* BulkData(usb::UsbTransferHandle transfer) override;
  void CancelBulk(usb::UsbTransferHandle transfer) override;
  void EndBulk(usb::UsbTransferHandle transfer) override;

  // Why the last Open failed when it was not the device's doing: winusb.dll or one of its
  // functions is missing. Empty otherwise.
  const std::string& libraryProblem() const { return libraryProblem_; }

 private:
  std::vector<std::string> paths_;  // by slot, of the last listing
  std::string libraryProblem_;
};

// "vid_0a1b&pid_0102" anywhere in a device path, in either case.
bool IdsFromDevicePath(const std::string& path, std::uint16_t* vendor, std::uint16_t* product);

}  // namespace kly::win32
