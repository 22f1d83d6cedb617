// The virtual camera's record of the USB traffic it saw: every control transfer's setup
// packet and every bulk transfer's length, with what became of it, in the order the
// URBs were submitted. Tests compare the rendering as strings:
//
//   "ctrl 40 00 0004 2000 0000 -> 0"      bmRequestType bRequest wValue wIndex wLength,
//   "ctrl c0 00 0000 2713 0001 -> 1"      then the bytes of the data stage that moved
//   "ctrl c0 09 0000 2713 0001 -> stall"  refused: the endpoint stalled (-EPIPE)
//   "bulk 81 4096 -> 4096"                asked, got
//   "bulk 81 4096 -> pending"             not completed (yet); "discarded" once cancelled
//   "bulk 81 4096 -> gone 100"            the device went away (-ENODEV) after 100 bytes
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kly::sim::usb {

struct UsbTransfer {
  enum class Kind { kControl, kBulk };
  enum class Status { kPending, kCompleted, kStall, kOverflow, kDiscarded, kGone };

  Kind kind = Kind::kControl;
  // Control: the setup packet.
  std::uint8_t requestType = 0;
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint16_t length = 0;
  // Bulk: the endpoint and the length asked for.
  std::uint8_t endpoint = 0;
  std::uint32_t asked = 0;

  Status status = Status::kPending;
  std::uint32_t actual = 0;  // bytes of the data stage, or of the bulk transfer
};

std::string Render(const UsbTransfer& transfer);
std::vector<std::string> Render(const std::vector<UsbTransfer>& transfers);

}  // namespace kly::sim::usb
