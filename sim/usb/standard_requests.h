// The standard requests every USB device answers on endpoint 0 (USB 2.0 chapter 9), as
// the camera answers them: its status and its endpoint's halt, its configuration and
// interface, its device and configuration descriptors. It has no string descriptors and
// no remote wake-up, and stalls what it does not support, as a device does.
#pragma once

#include <cstdint>
#include <vector>

#include "usb/usb_traffic.h"

namespace kly::sim::usb {

inline bool IsStandardRequest(std::uint8_t requestType) { return (requestType & 0x60) == 0; }

struct StandardRequestTarget {
  const std::vector<std::uint8_t>& descriptors;  // the device's, then the configuration
  bool bulkIn;                                   // endpoint 0x81 exists
  bool& bulkHalted;
};

// `setup` as recorded (usb_traffic.h); `data` holds its wLength bytes. True when the
// device answers, with the bytes of the data stage in *actual; false: it stalls.
bool AnswerStandardRequest(const UsbTransfer& setup, std::uint8_t* data, std::uint32_t* actual,
                           StandardRequestTarget target);

}  // namespace kly::sim::usb
