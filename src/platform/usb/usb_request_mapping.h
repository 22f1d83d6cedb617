// The USB form of the library's register requests, one function for every bus that puts
// them on a USB wire (libusb, the libgphoto2 port), so that they all agree.
#pragma once

#include <cstdint>

#include "platform/usb/usb_camera_ids.h"

namespace kly::usb {

// bmRequestType bits.
inline constexpr std::uint8_t kUsbDirectionIn = 0x80;
inline constexpr std::uint8_t kUsbTypeClass = 0x20;
inline constexpr std::uint8_t kUsbTypeVendor = 0x40;
inline constexpr std::uint8_t kUsbRecipientInterface = 0x01;

struct UsbSetupPacket {
  std::uint8_t requestType;  // bmRequestType
  std::uint8_t request;      // bRequest
  std::uint16_t value;       // wValue
  std::uint16_t index;       // wIndex
  std::uint16_t length;      // wLength
  bool operator==(const UsbSetupPacket&) const = default;
};

// request, value and index go to the wire unchanged; direction 1 is from the camera (IN),
// anything else towards it; length is the data stage's.
UsbSetupPacket MapRegisterRequest(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                  std::uint8_t direction, std::uint16_t length, RequestForm form);

}  // namespace kly::usb
