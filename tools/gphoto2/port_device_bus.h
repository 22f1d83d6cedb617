// The camera below the library when libgphoto2 has opened its USB port: one device
// interface (the port), register requests as control transfers in the same USB form as
// the libusb bus, and the stream as bulk reads on the port's bulk IN endpoint, which
// libgphoto2 found from the descriptors. The units of a memory transfer that the library
// plans come in few large reads, so that the link does not wait for the host after each.
#pragma once

#include <gphoto2/gphoto2-port.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kly4qzt/host.h"
#include "platform/usb/usb_camera_ids.h"

namespace kly::gphoto2 {

// The port sends vendor requests to the device or the interface and class requests to
// the interface; a class request to the device is not among its calls.
bool PortCanSend(const usb::RequestForm& form);

class PortDeviceBus final : public host::DeviceBus {
 public:
  // `path` names the port (libgphoto2's "usb:BBB,DDD").
  PortDeviceBus(GPPort* port, std::string path, usb::RequestForm form);

  // The port's result of the last request or read that failed (a gphoto2 error code),
  // so that a failed export can be told as a time-out or a lost device.
  int lastError() const { return lastError_; }
  void ClearError() { lastError_ = 0; }

  Enumerated Interface(std::uint32_t index, std::string* path) override;
  int Open(const std::string& path) override;
  void Close(int connection) override;
  bool Control(int connection, std::uint8_t request, std::uint16_t value, std::uint16_t index,
               std::uint8_t direction, std::uint8_t* data, std::uint32_t length) override;
  ReadOutcome Read(int connection, std::uint8_t* buffer, std::uint32_t length,
                   std::uint32_t* got) override;
  void PlanReads(int connection, std::uint32_t units, std::uint32_t unitBytes,
                 std::uint32_t tail) override;

  // The most bytes one read of planned units asks the port for.
  static constexpr std::uint32_t kLargestRead = 64 * 1024;

 private:
  bool IsPipe(int connection) const { return pipe_ > 0 && connection == pipe_; }
  // One read on the port; false (the halt cleared, the error kept) when it failed.
  bool PortRead(std::uint8_t* buffer, std::uint32_t length, int timeoutMs, std::uint32_t* got);
  std::uint32_t NextPlannedLength() const;
  bool FillAhead();
  ReadOutcome ReadPlanned(std::uint8_t* buffer, std::uint32_t length, std::uint32_t* got);
  void EndPlan();

  GPPort* port_;
  std::string path_;
  usb::RequestForm form_;
  int nextConnection_ = 1;
  int pipe_ = 0;  // the open pipe's connection; the library holds one at a time
  int lastError_ = 0;

  // The planned units still to be asked for, and the bytes read ahead for them.
  int planned_ = 0;  // the connection of the plan, 0: none
  std::uint64_t unitsLeft_ = 0;
  std::uint32_t unitBytes_ = 0;
  std::uint32_t tail_ = 0;
  std::vector<std::uint8_t> ahead_;
  std::size_t served_ = 0;
  bool aheadShort_ = false;  // the last read came back short: nothing follows it
};

}  // namespace kly::gphoto2
