// The units of one memory transfer kept in flight on the bulk IN endpoint, so that the
// link never waits for the host between them. Each unit is its own transfer with its
// own buffer; a read takes exactly the next unit's bytes. A unit that fails, comes back
// short or is not back within the time-out ends the queue: every transfer still out is
// cancelled and reaped before the read returns, so nothing of a later unit is ever
// taken for an earlier one, and the endpoint is quiet for what follows.
#pragma once

#include <cstdint>
#include <deque>

#include "platform/usb/usb_access.h"

namespace kly::usb {

class BulkReadQueue {
 public:
  explicit BulkReadQueue(UsbAccess& access) : access_(access) {}
  ~BulkReadQueue() { Drop(); }
  BulkReadQueue(const BulkReadQueue&) = delete;
  BulkReadQueue& operator=(const BulkReadQueue&) = delete;

  // The reads to come on the endpoint; a plan before it is dropped first.
  void Plan(UsbHandle handle, std::uint8_t endpoint, std::uint32_t units, std::uint32_t unitBytes,
            std::uint32_t tail);
  // True when a read of `length` on this endpoint is the plan's next unit.
  bool Expects(UsbHandle handle, std::uint8_t endpoint, std::uint32_t length) const;
  // The next unit into `buffer` (its length as planned). LIBUSB_SUCCESS with *transferred,
  // which may be short; kUsbTimeout when it is not back within `timeoutMs`; another
  // error as libusb gives it; kUsbNotSupported when the access has no asynchronous
  // transfers (nothing was read then). Anything but a whole unit ends the queue.
  int Read(std::uint8_t* buffer, std::uint32_t timeoutMs, int* transferred);
  // Cancels and reaps every transfer still out and forgets the plan.
  void Drop();

  bool active() const { return remaining_ != 0 || !inFlight_.empty(); }
  // The most units that were out at once since the queue was made (for tests).
  std::size_t mostInFlight() const { return mostInFlight_; }

 private:
  std::uint32_t NextLength() const;
  int TopUp();
  void StopSubmitting();

  UsbAccess& access_;
  UsbHandle handle_ = 0;
  std::uint8_t endpoint_ = 0;
  std::uint32_t unitBytes_ = 0;
  std::uint32_t tail_ = 0;
  std::uint64_t remaining_ = 0;  // units not submitted yet, the tail among them
  std::uint64_t toRead_ = 0;     // units not read yet
  struct Unit {
    UsbTransferHandle transfer;
    std::uint32_t length;
  };
  std::deque<Unit> inFlight_;
  std::size_t mostInFlight_ = 0;
};

}  // namespace kly::usb
