// The few USB calls the USB device bus makes, behind a table of our own, so that the
// same bus runs on libusb (Linux) and on WinUSB (Windows), and a test or a fuzzer can put
// a misbehaving device in their place. Results are libusb's codes, named below so that
// the bus needs no libusb header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/usb/usb_request_mapping.h"

namespace kly::usb {

struct UsbDeviceEntry {
  std::uint8_t bus = 0;
  std::uint8_t address = 0;
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::size_t slot = 0;  // the device in the access's current list
  std::string port;      // where it is plugged in: "1-1.2" (bus, then hub ports); may be empty
  std::string path;      // the system's name for it when it has one (a Windows device path)
  // The system already knows it for the camera (bound to WinUSB with the camera's
  // interface class): it is one whether or not its ids are named in the setting.
  bool boundAsCamera = false;
};

struct UsbEndpoint {
  std::uint8_t address = 0;     // bEndpointAddress
  std::uint8_t attributes = 0;  // bmAttributes
  std::uint16_t maxPacketSize = 0;
};

// One alternate setting of an interface of the active configuration.
struct UsbInterfaceSetting {
  std::uint8_t number = 0;     // bInterfaceNumber
  std::uint8_t alternate = 0;  // bAlternateSetting
  std::vector<UsbEndpoint> endpoints;
};

using UsbHandle = std::uintptr_t;
// An asynchronous bulk transfer with its own buffer; 0 = none.
using UsbTransferHandle = std::uintptr_t;

// libusb's result codes, with libusb's values.
inline constexpr int kUsbSuccess = 0;
inline constexpr int kUsbIo = -1;
inline constexpr int kUsbInvalidParam = -2;
inline constexpr int kUsbAccess = -3;
inline constexpr int kUsbNoDevice = -4;
inline constexpr int kUsbNotFound = -5;
inline constexpr int kUsbBusy = -6;
inline constexpr int kUsbTimeout = -7;
inline constexpr int kUsbOverflow = -8;
inline constexpr int kUsbPipe = -9;
inline constexpr int kUsbInterrupted = -10;
inline constexpr int kUsbNoMem = -11;
inline constexpr int kUsbNotSupported = -12;

class UsbAccess {
 public:
  virtual ~UsbAccess() = default;

  // Replaces the device list; entries of the previous list are no longer valid.
  virtual int ListDevices(std::vector<UsbDeviceEntry>* devices) = 0;
  virtual int Open(const UsbDeviceEntry& device, UsbHandle* handle) = 0;
  virtual void Close(UsbHandle handle) = 0;
  virtual int ActiveInterfaces(UsbHandle handle, std::vector<UsbInterfaceSetting>* interfaces) = 0;
  // Detaches a kernel driver bound to the interface first; releasing gives it back.
  virtual int ClaimInterface(UsbHandle handle, std::uint8_t number) = 0;
  virtual int ReleaseInterface(UsbHandle handle, std::uint8_t number) = 0;
  // The bytes of the data stage transferred (at most setup.length), or an error.
  virtual int Control(UsbHandle handle, const UsbSetupPacket& setup, std::uint8_t* data,
                      std::uint32_t timeoutMs) = 0;
  virtual int Bulk(UsbHandle handle, std::uint8_t endpoint, std::uint8_t* data, int length,
                   int* transferred, std::uint32_t timeoutMs) = 0;
  virtual int ClearHalt(UsbHandle handle, std::uint8_t endpoint) = 0;

  // Bulk IN transfers that run while the caller does other things, so that several
  // are on the bus at once. They complete only inside AwaitBulk or EndBulk, on the
  // caller's thread. An access without them says kUsbNotSupported and the bus reads one
  // transfer at a time with Bulk.
  virtual int SubmitBulk(UsbHandle handle, std::uint8_t endpoint, std::uint32_t length,
                         UsbTransferHandle* transfer) {
    (void)handle, (void)endpoint, (void)length, (void)transfer;
    return kUsbNotSupported;
  }
  // Waits until the transfer has completed, or `timeoutMs` has passed (kUsbTimeout; the
  // transfer is still in flight then). On completion *status is its result
  // (LIBUSB_SUCCESS or an error) and *transferred the bytes now in BulkData.
  virtual int AwaitBulk(UsbTransferHandle transfer, std::uint32_t timeoutMs, int* status,
                        int* transferred) {
    (void)transfer, (void)timeoutMs, (void)status, (void)transferred;
    return kUsbNotSupported;
  }
  virtual const std::uint8_t* BulkData(UsbTransferHandle transfer) {
    (void)transfer;
    return nullptr;
  }
  // Asks for the transfer to be cancelled when it is still in flight; it completes later.
  virtual void CancelBulk(UsbTransferHandle transfer) { (void)transfer; }
  // Cancels the transfer when it is still in flight, waits until it has let go of its
  // buffer and frees it.
  virtual void EndBulk(UsbTransferHandle transfer) { (void)transfer; }
};

}  // namespace kly::usb
