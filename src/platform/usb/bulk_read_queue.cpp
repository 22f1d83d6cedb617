#include "platform/usb/bulk_read_queue.h"

#include <algorithm>
#include <cstring>

namespace kly::usb {
namespace {

// Enough bytes in flight to cover the host's slowest turn-around: a full-speed link moves
// about 1.2 KB a millisecond, and hosts that report completions at the end of a frame
// take the next submission a frame or two later.
constexpr std::uint64_t kBytesInFlight = 16 * 1024;
constexpr std::size_t kLeastUnitsInFlight = 2;

}  // namespace

void BulkReadQueue::Plan(UsbHandle handle, std::uint8_t endpoint, std::uint32_t units,
                         std::uint32_t unitBytes, std::uint32_t tail) {
  Drop();
  handle_ = handle;
  endpoint_ = endpoint;
  unitBytes_ = unitBytes;
  tail_ = tail;
  remaining_ = toRead_ = static_cast<std::uint64_t>(unitBytes == 0 ? 0 : units) + (tail != 0);
}

std::uint32_t BulkReadQueue::NextLength() const {
  // Only the last unit to submit can be the tail.
  return remaining_ == 1 && tail_ != 0 ? tail_ : unitBytes_;
}

bool BulkReadQueue::Expects(UsbHandle handle, std::uint8_t endpoint, std::uint32_t length) const {
  if (toRead_ == 0 || handle != handle_ || endpoint != endpoint_) return false;
  if (!inFlight_.empty()) return inFlight_.front().length == length;
  return NextLength() == length;
}

int BulkReadQueue::TopUp() {
  const std::size_t want = std::max<std::size_t>(
      kLeastUnitsInFlight, static_cast<std::size_t>(kBytesInFlight / std::max(unitBytes_, 1u)));
  while (remaining_ != 0 && inFlight_.size() < want) {
    const std::uint32_t length = NextLength();
    UsbTransferHandle t = 0;
    const int r = access_.SubmitBulk(handle_, endpoint_, length, &t);
    if (r != 0) return r;
    inFlight_.push_back({t, length});
    --remaining_;
    mostInFlight_ = std::max(mostInFlight_, inFlight_.size());
  }
  return 0;
}

int BulkReadQueue::Read(std::uint8_t* buffer, std::uint32_t timeoutMs, int* transferred) {
  *transferred = 0;
  int r = TopUp();
  if (inFlight_.empty()) {
    Drop();
    return r != 0 ? r : kUsbNotSupported;  // nothing was sent
  }
  if (r != 0) StopSubmitting();
  const Unit unit = inFlight_.front();
  int status = 0;
  int got = 0;
  r = access_.AwaitBulk(unit.transfer, timeoutMs, &status, &got);
  if (r != 0) {
    Drop();  // the unit still out is cancelled with the rest
    return r;
  }
  inFlight_.pop_front();
  --toRead_;
  if (status == 0 && got >= 0 && static_cast<std::uint32_t>(got) <= unit.length) {
    std::memcpy(buffer, access_.BulkData(unit.transfer), static_cast<std::size_t>(got));
    *transferred = got;
  }
  access_.EndBulk(unit.transfer);
  if (status != 0 || got < 0 || static_cast<std::uint32_t>(got) != unit.length) {
    Drop();
    if (status == 0 && (got < 0 || static_cast<std::uint32_t>(got) > unit.length))
      return kUsbOverflow;
    return status;
  }
  // The next units go out before this one is handed over.
  if (TopUp() != 0) StopSubmitting();
  return 0;
}

void BulkReadQueue::StopSubmitting() {
  // What could not go out is read later one at a time, where its failure shows.
  remaining_ = 0;
  toRead_ = inFlight_.size();
}

void BulkReadQueue::Drop() {
  // All of them are cancelled before any is waited for, from the last: the ones behind
  // are taken off the endpoint before the one in front.
  for (auto it = inFlight_.rbegin(); it != inFlight_.rend(); ++it) access_.CancelBulk(it->transfer);
  while (!inFlight_.empty()) {
    access_.EndBulk(inFlight_.back().transfer);
    inFlight_.pop_back();
  }
  remaining_ = toRead_ = 0;
}

}  // namespace kly::usb
