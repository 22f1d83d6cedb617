/*
 * Answers standard control requests by decoding the setup fields once and then switching on the
 * request code. Each supported case checks direction, recipient and the other fields it depends
 * on, and a mismatch returns false, which means a stall. Answers that carry data go through Reply.
 * The one state that outlives a call is the caller's bulkHalted flag, which the feature requests
 * write and the status request reports.
 */
#include "usb/standard_requests.h"

#include <algorithm>
#include <cstring>

#include "usb/usb_descriptors.h"

namespace kly::sim::usb {
namespace {

// bRequest
constexpr std::uint8_t kGetStatus = 0;
constexpr std::uint8_t kClearFeature = 1;
constexpr std::uint8_t kSetFeature = 3;
constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kGetConfiguration = 8;
constexpr std::uint8_t kSetConfiguration = 9;
constexpr std::uint8_t kGetInterface = 10;
constexpr std::uint8_t kSetInterface = 11;
// bmRequestType: direction and recipient
constexpr std::uint8_t kIn = 0x80;
constexpr std::uint8_t kRecipientMask = 0x1F;
constexpr std::uint8_t kDevice = 0;
constexpr std::uint8_t kInterface = 1;
constexpr std::uint8_t kEndpoint = 2;
constexpr std::uint16_t kEndpointHalt = 0;

// Cuts the answer to the length the host asked for: an 18-byte descriptor requested with length 8
// delivers 8 bytes and sets *actual to 8. Asking for more than exists gives a shorter answer, not
// a stall. The result is true in every case so that callers can return it directly.
bool Reply(const std::uint8_t* bytes, std::size_t n, const UsbTransfer& s, std::uint8_t* data,
           std::uint32_t* actual) {
  const std::size_t len = std::min<std::size_t>(n, s.length);
  if (len != 0) std::memcpy(data, bytes, len);
  *actual = static_cast<std::uint32_t>(len);
  return true;
}

}  // namespace

bool AnswerStandardRequest(const UsbTransfer& s, std::uint8_t* data, std::uint32_t* actual,
                           StandardRequestTarget target) {
  *actual = 0;
  const bool in = (s.requestType & kIn) != 0;
  const std::uint8_t recipient = s.requestType & kRecipientMask;
  // Bit 7 of an endpoint address is its direction, so 0x00 and 0x80 both count as endpoint 0.
  const bool endpoint0 = (s.index & 0x7F) == 0;
  // Here the direction bit has to match too: 0x81 is accepted, 0x01 is not.
  const bool bulkEndpoint = target.bulkIn && s.index == kBulkInEndpoint;

  switch (s.request) {
    case kGetStatus: {
      if (!in || s.value != 0 || s.length != 2) return false;
      // Bus powered, no remote wake-up; an interface has no status bits.
      std::uint8_t status[2] = {0, 0};
      if (recipient == kDevice && s.index == 0) return Reply(status, 2, s, data, actual);
      if (recipient == kInterface && s.index == kInterfaceNumber)
        return Reply(status, 2, s, data, actual);
      if (recipient == kEndpoint && (endpoint0 || bulkEndpoint)) {
        // Endpoint 0 reports 0 even while the bulk endpoint is halted.
        status[0] = bulkEndpoint && target.bulkHalted ? 1 : 0;
        return Reply(status, 2, s, data, actual);
      }
      return false;
    }
    case kClearFeature:
    case kSetFeature:
      // Only the endpoint's halt: the camera has no remote wake-up or test modes.
      if (in || recipient != kEndpoint || s.value != kEndpointHalt || s.length != 0) return false;
      // bulkHalted is a reference, so this reaches the caller's flag although target itself was
      // passed by value.
      if (bulkEndpoint) target.bulkHalted = s.request == kSetFeature;
      // Clearing a halt on endpoint 0 succeeds and changes nothing, while setting one there
      // stalls, as does any other endpoint.
      return bulkEndpoint || (endpoint0 && s.request == kClearFeature);
    case kGetDescriptor: {
      if (!in || recipient != kDevice) return false;
      const std::uint8_t type = static_cast<std::uint8_t>(s.value >> 8);
      const std::uint8_t number = static_cast<std::uint8_t>(s.value & 0xFF);
      const std::vector<std::uint8_t>& d = target.descriptors;
      // The size check also keeps the subtraction for the configuration length below from wrapping
      // around.
      if (number != 0 || d.size() < kDeviceDescriptorLength) return false;
      if (type == kDeviceDescriptorType)
        return Reply(d.data(), kDeviceDescriptorLength, s, data, actual);
      if (type == kConfigurationDescriptorType)
        return Reply(d.data() + kDeviceDescriptorLength, d.size() - kDeviceDescriptorLength, s,
                     data, actual);
      return false;  // no strings, no qualifier: a full-speed device
    }
    case kGetConfiguration: {
      if (!in || recipient != kDevice || s.length != 1) return false;
      const std::uint8_t value = kConfigurationValue;
      return Reply(&value, 1, s, data, actual);
    }
    case kSetConfiguration:
      return !in && recipient == kDevice && s.length == 0 &&
             (s.value == kConfigurationValue || s.value == 0);
    case kGetInterface: {
      if (!in || recipient != kInterface || s.index != kInterfaceNumber || s.length != 1)
        return false;
      const std::uint8_t alternate = 0;
      return Reply(&alternate, 1, s, data, actual);
    }
    case kSetInterface:
      return !in && recipient == kInterface && s.index == kInterfaceNumber && s.value == 0 &&
             s.length == 0;
    default:
      return false;
  }
}

}  // namespace kly::sim::usb
