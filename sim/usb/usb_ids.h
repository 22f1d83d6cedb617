// A USB vendor/product pair written "VVVV:PPPP" (hexadecimal), as KLY4QZT_USB and the
// --usb options take it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kly::sim::usb {

struct UsbIds {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  bool operator==(const UsbIds&) const = default;
};

// The virtual camera's ids unless told otherwise: vendor 0x0000 is never assigned, so no
// real product has them. Test ids only.
inline constexpr UsbIds kTestIds{0x0000, 0x4B51};

// Exactly four hex digits, a colon, four hex digits.
std::optional<UsbIds> ParseUsbIds(const std::string& text);
std::string FormatUsbIds(UsbIds ids);  // lower case, as lsusb shows them

}  // namespace kly::sim::usb
