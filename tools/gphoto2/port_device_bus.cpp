#include "port_device_bus.h"

#include <gphoto2/gphoto2-port-result.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "platform/usb/usb_request_mapping.h"

namespace kly::gphoto2 {
namespace {

constexpr char kPipeSuffix[] = "\\PIPE00";
// The library's data stages are one register byte or a scratch word.
constexpr std::uint32_t kLargestDataStage = 4;

// A full-speed link carries at most 19 bulk packets of 64 bytes a millisecond.
constexpr std::uint32_t kLinkBytesPerMs = 19 * 64;

// The port times out a whole read, not each unit in it. A read of many units gets the
// time-out of one plus twice their time on the link at its best, so that each unit still
// has the library's time-out unless the link runs at less than half its speed.
int TimeoutForAhead(int unitTimeoutMs, std::uint32_t bytes) {
  const std::uint32_t linkMs = (bytes + kLinkBytesPerMs - 1) / kLinkBytesPerMs;
  return unitTimeoutMs + static_cast<int>(2 * linkMs);
}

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
  if (connection == planned_) EndPlan();
  if (connection == pipe_) pipe_ = 0;
}

bool PortDeviceBus::Control(int connection, std::uint8_t request, std::uint16_t value,
                            std::uint16_t index, std::uint8_t direction, std::uint8_t* data,
                            std::uint32_t length) {
  EndPlan();  // a request ends the memory transfer, and what was read ahead with it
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

bool PortDeviceBus::PortRead(std::uint8_t* buffer, std::uint32_t length, int timeoutMs,
                             std::uint32_t* got) {
  int before = 0;
  const bool timed = timeoutMs > 0 && gp_port_get_timeout(port_, &before) >= GP_OK &&
                     gp_port_set_timeout(port_, timeoutMs) >= GP_OK;
  const int r = gp_port_read(port_, reinterpret_cast<char*>(buffer), static_cast<int>(length));
  if (timed) gp_port_set_timeout(port_, before);  // control transfers keep theirs
  if (r < 0) {
    lastError_ = r;
    // A stalled endpoint stays halted until cleared, and the port does not clear it: the
    // next read, of this run or a frontend that stays (gphotofs), must work. A read that
    // timed out was cancelled and halted nothing.
    if (r != GP_ERROR_TIMEOUT) gp_port_usb_clear_halt(port_, GP_PORT_USB_ENDPOINT_IN);
    return false;
  }
  // The port never reports more than it was given room for; a short read is a success.
  *got = static_cast<std::uint32_t>(r > static_cast<int>(length) ? length : r);
  return true;
}

host::DeviceBus::ReadOutcome PortDeviceBus::Read(int connection, std::uint8_t* buffer,
                                                 std::uint32_t length, std::uint32_t* got) {
  if (!IsPipe(connection) || length > INT_MAX) {
    EndPlan();
    return ReadOutcome::kFailed;
  }
  if (planned_ == connection && length == NextPlannedLength())
    return ReadPlanned(buffer, length, got);
  // Not the planned unit: the plan is over.
  EndPlan();
  // Synchronous, with the port's time-out (the library's 5000 ms): a read that did not
  // complete in time has been waited for and cancelled already, so it is a failed read.
  return PortRead(buffer, length, 0, got) ? ReadOutcome::kCompleted : ReadOutcome::kFailed;
}

void PortDeviceBus::PlanReads(int connection, std::uint32_t units, std::uint32_t unitBytes,
                              std::uint32_t tail) {
  EndPlan();
  const std::uint64_t whole = unitBytes == 0 ? 0 : units;
  // One read gains nothing from reading ahead.
  if (!IsPipe(connection) || whole + (tail != 0) < 2) return;
  planned_ = connection;
  unitsLeft_ = whole;
  unitBytes_ = unitBytes;
  tail_ = tail;
}

std::uint32_t PortDeviceBus::NextPlannedLength() const {
  if (unitsLeft_ != 0) return unitBytes_;
  return tail_;  // 0 when the plan is done
}

bool PortDeviceBus::FillAhead() {
  // Whole units up to the largest read (at least one), the tail with the last of them.
  const std::uint64_t fit = std::max<std::uint64_t>(1, kLargestRead / std::max(unitBytes_, 1u));
  const std::uint64_t units = std::min(unitsLeft_, fit);
  std::uint64_t bytes = units * unitBytes_;
  if (units == unitsLeft_ && (bytes == 0 || bytes + tail_ <= kLargestRead)) bytes += tail_;
  if (bytes > INT_MAX) return false;
  int unitTimeout = 0;
  if (gp_port_get_timeout(port_, &unitTimeout) < GP_OK) unitTimeout = 0;
  ahead_.resize(static_cast<std::size_t>(bytes));
  served_ = 0;
  std::uint32_t got = 0;
  const auto length = static_cast<std::uint32_t>(bytes);
  if (!PortRead(ahead_.data(), length, unitTimeout > 0 ? TimeoutForAhead(unitTimeout, length) : 0,
                &got)) {
    ahead_.clear();
    return false;
  }
  ahead_.resize(got);
  aheadShort_ = got < length;
  return true;
}

host::DeviceBus::ReadOutcome PortDeviceBus::ReadPlanned(std::uint8_t* buffer, std::uint32_t length,
                                                        std::uint32_t* got) {
  // A read that came back short ended the camera's transfer there: the unit it did not
  // complete gets what is left of it (maybe nothing) and ends the run, never bytes of a
  // later read.
  if (served_ == ahead_.size() && !aheadShort_ && !FillAhead()) {
    EndPlan();
    return ReadOutcome::kFailed;
  }
  const std::size_t take = std::min<std::size_t>(length, ahead_.size() - served_);
  std::memcpy(buffer, ahead_.data() + served_, take);
  served_ += take;
  *got = static_cast<std::uint32_t>(take);
  if (unitsLeft_ != 0)
    --unitsLeft_;
  else
    tail_ = 0;
  // A short unit ends the run, as does the last.
  if (take < length || NextPlannedLength() == 0) EndPlan();
  return ReadOutcome::kCompleted;
}

void PortDeviceBus::EndPlan() {
  planned_ = 0;
  unitsLeft_ = 0;
  unitBytes_ = tail_ = 0;
  ahead_.clear();
  served_ = 0;
  aheadShort_ = false;
}

}  // namespace kly::gphoto2
