#include "port_device_bus.h"

#include <gphoto2/gphoto2-port-result.h>

#include <climits>
#include <utility>

#include "platform/usb/usb_request_mapping.h"

namespace kly::gphoto2 {
namespace {

constexpr char kPipeSuffix[] = "\\PIPE00";
// The library's data stages are one register byte or a scratch word.
constexpr std::uint32_t kLargestDataStage = 4;

using PortMessage = int (*)(GPPort*, int, int, int, char*, int);

// The port's call that sends this bmRequestType, or null.
PortMessage MessageFor(std::uint8_t requestType) {
  switch (requestType) {
    case usb::kUsbTypeVendor:
      return gp_port_usb_msg_write;
    case usb::kUsbTypeVendor | usb::kUsbDirectionIn:
      return gp_port_usb_msg_read;
    case usb::kUsbTypeVendor | usb::kUsbRecipientInterface:
      return gp_port_usb_msg_interface_write;
    case usb::kUsbTypeVendor | usb::kUsbRecipientInterface | usb::kUsbDirectionIn:
      return gp_port_usb_msg_interface_read;
    case usb::kUsbTypeClass | usb::kUsbRecipientInterface:
      return gp_port_usb_msg_class_write;
    case usb::kUsbTypeClass | usb::kUsbRecipientInterface | usb::kUsbDirectionIn:
      return gp_port_usb_msg_class_read;
    default:
      return nullptr;
  }
}

}  // namespace

bool PortCanSend(const usb::RequestForm& form) {
  return MessageFor(usb::MapRegisterRequest(0, 0, 0, 0, 0, form).requestType) != nullptr &&
         MessageFor(usb::MapRegisterRequest(0, 0, 0, 1, 0, form).requestType) != nullptr;
}

PortDeviceBus::PortDeviceBus(GPPort* port, std::string path, usb::RequestForm form)
    : port_(port), path_(std::move(path)), form_(form) {}

host::DeviceBus::Enumerated PortDeviceBus::Interface(std::uint32_t index, std::string* path) {
  if (index > 0) return Enumerated::kNoMoreItems;
  *path = path_;
  return Enumerated::kFound;
}

int PortDeviceBus::Open(const std::string& path) {
  if (path == path_) return nextConnection_++;  // the interface itself: only proves it is there
  if (path != path_ + kPipeSuffix) return -1;
  pipe_ = nextConnection_++;
  return pipe_;
}

void PortDeviceBus::Close(int connection) {
  if (connection == pipe_) pipe_ = 0;
}

bool PortDeviceBus::Control(int connection, std::uint8_t request, std::uint16_t value,
                            std::uint16_t index, std::uint8_t direction, std::uint8_t* data,
                            std::uint32_t length) {
  if (!IsPipe(connection) || length > kLargestDataStage) return false;
  const usb::UsbSetupPacket setup = usb::MapRegisterRequest(
      request, value, index, direction, static_cast<std::uint16_t>(length), form_);
  const PortMessage send = MessageFor(setup.requestType);
  if (send == nullptr) return false;
  const int r = send(port_, setup.request, setup.value, setup.index, reinterpret_cast<char*>(data),
                     setup.length);
  if (r < 0) {
    lastError_ = r;
    return false;
  }
  // A data stage the camera cut short would leave the caller's word stale: refused.
  if (r != setup.length) {
    lastError_ = GP_ERROR_IO;
    return false;
  }
  return true;
}

host::DeviceBus::ReadOutcome PortDeviceBus::Read(int connection, std::uint8_t* buffer,
                                                 std::uint32_t length, std::uint32_t* got) {
  if (!IsPipe(connection) || length > INT_MAX) return ReadOutcome::kFailed;
  // Synchronous, with the port's time-out (the library's 5000 ms): a read that did not
  // complete in time has been waited for and cancelled already, so it is a failed read.
  const int r = gp_port_read(port_, reinterpret_cast<char*>(buffer), static_cast<int>(length));
  if (r < 0) {
    lastError_ = r;
    // A stalled endpoint stays halted until cleared, and the port does not clear it: the
    // next read, of this run or a frontend that stays (gphotofs), must work. A read that
    // timed out was cancelled and halted nothing.
    if (r != GP_ERROR_TIMEOUT) gp_port_usb_clear_halt(port_, GP_PORT_USB_ENDPOINT_IN);
    return ReadOutcome::kFailed;
  }
  // The port never reports more than it was given room for; a short read is a success.
  *got = static_cast<std::uint32_t>(r > static_cast<int>(length) ? length : r);
  return ReadOutcome::kCompleted;
}

}  // namespace kly::gphoto2
