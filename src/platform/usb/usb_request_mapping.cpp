/*
 * Builds the setup packet of a register request by combining the type bits: a class request to an
 * interface with direction 1 gives 0x20 | 0x01 | 0x80 = 0xA1.
 */
#include "platform/usb/usb_request_mapping.h"

namespace kly::usb {

UsbSetupPacket MapRegisterRequest(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                  std::uint8_t direction, std::uint16_t length, RequestForm form) {
  std::uint8_t type = form.type == RequestType::kClass ? kUsbTypeClass : kUsbTypeVendor;
  if (form.recipient == Recipient::kInterface) type |= kUsbRecipientInterface;
  if (direction == 1) type |= kUsbDirectionIn;
  return UsbSetupPacket{type, request, value, index, length};
}

}  // namespace kly::usb
