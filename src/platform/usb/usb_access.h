// The few libusb calls the USB device bus makes, behind a table of our own, so that a
// test or a fuzzer can put a misbehaving device in libusb's place. Results are libusb's
// codes (LIBUSB_SUCCESS, LIBUSB_ERROR_*).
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
};

}  // namespace kly::usb
