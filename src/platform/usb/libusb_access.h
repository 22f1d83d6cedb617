// UsbAccess on libusb-1.0: one context of its own, the device list of the last listing.
#pragma once

#include <memory>
#include <string>

#include "platform/usb/usb_access.h"

// Declared here so that files including this header do not need libusb.h.
struct libusb_context;
struct libusb_device;

namespace kly::usb {

class LibusbAccess final : public UsbAccess {
 public:
  // Null with *error when libusb cannot start.
  static std::unique_ptr<LibusbAccess> Create(std::string* error);
  ~LibusbAccess() override;
  // A copy would free the same list and context a second time.
  LibusbAccess(const LibusbAccess&) = delete;
  LibusbAccess& operator=(const LibusbAccess&) = delete;

  int ListDevices(std::vector<UsbDeviceEntry>* devices) override;
  int Open(const UsbDeviceEntry& device, UsbHandle* handle) override;
  void Close(UsbHandle handle) override;
  int ActiveInterfaces(UsbHandle handle, std::vector<UsbInterfaceSetting>* interfaces) override;
  int ClaimInterface(UsbHandle handle, std::uint8_t number) override;
  int ReleaseInterface(UsbHandle handle, std::uint8_t number) override;
  int Control(UsbHandle handle, const UsbSetupPacket& setup, std::uint8_t* data,
              std::uint32_t timeoutMs) override;
  int Bulk(UsbHandle handle, std::uint8_t endpoint, std::uint8_t* data, int length,
           int* transferred, std::uint32_t timeoutMs) override;
  int ClearHalt(UsbHandle handle, std::uint8_t endpoint) override;
  // BulkReadQueue shows the order of use: submit, await, copy the bytes from BulkData, then
  // EndBulk. A transfer given up early goes through CancelBulk and still needs EndBulk.
  int SubmitBulk(UsbHandle handle, std::uint8_t endpoint, std::uint32_t length,
                 UsbTransferHandle* transfer) override;
  // The return value tells how the wait went and *status how the transfer went. BulkReadQueue
  // treats a nonzero return as a transfer that is still out and cancels it.
  int AwaitBulk(UsbTransferHandle transfer, std::uint32_t timeoutMs, int* status,
                int* transferred) override;
  const std::uint8_t* BulkData(UsbTransferHandle transfer) override;
  void CancelBulk(UsbTransferHandle transfer) override;
  void EndBulk(UsbTransferHandle transfer) override;

 private:
  // Takes over the context, which the destructor shuts down.
  explicit LibusbAccess(libusb_context* context) : context_(context) {}
  void FreeList();
  // Runs libusb's event handling until *done is set or `timeoutMs` has passed.
  int HandleEventsUntil(int* done, std::uint32_t timeoutMs);

  libusb_context* context_;
  // The array of the last successful listing, indexed by the slot of a UsbDeviceEntry. While it is
  // null, count_ is 0.
  libusb_device** list_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace kly::usb
