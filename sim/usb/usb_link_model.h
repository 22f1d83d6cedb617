// The time a full-speed USB link takes for the traffic it carries, so that how well a
// client keeps the link busy can be measured without waiting for it. 1 ms frames of 19
// packet slots of 64 bytes; bulk transfers are served in the order they were submitted,
// back to back; a control transfer takes 3 slots (setup, data, status). A completion is
// seen by the client at the end of the frame of its last packet (hosts that report per
// frame: UHCI, OHCI, a transaction translator) or 0.1 ms after its last packet (xHCI).
//
// The model has a clock of its own; the device answers at once. The client's clock moves
// to a transfer's completion when it reaps it, and what it submits starts from there.
// Beside it runs the best any client could do with the same transfers: each control
// request after everything before it, the bulk transfers after it all at once.
#pragma once

#include <cstdint>

namespace kly::sim::usb {

enum class LinkTiming {
  kOff,    // no model: completions are seen as soon as the device answers
  kFrame,  // seen at the end of the frame of the last packet
  kXhci,   // seen 0.1 ms after the last packet
};

struct LinkTimes {
  double takenMs = 0;  // the client's clock: its last completion reaped
  double bestMs = 0;   // the same transfers with the link never waiting for the host
};

class UsbLinkModel {
 public:
  // Time in ticks of 1/190 ms: a slot is 10, a frame 190.
  using Ticks = std::int64_t;

  void SetTiming(LinkTiming timing);  // and starts the clocks again
  LinkTiming timing() const { return timing_; }
  void Restart();

  // A transfer submitted now that the device answers at once; when its completion is
  // seen. A bulk transfer of `packets` packets (a short or empty one ends with its
  // short packet, counted).
  Ticks Control();
  Ticks Bulk(std::uint32_t packets);
  // The client has it back: its clock is at least then.
  void Reaped(Ticks completion);
  Ticks clock() const { return clock_; }
  LinkTimes times() const;

  // Packets of a bulk IN transfer that asked for `asked` bytes and got `got`.
  static std::uint32_t BulkPackets(std::uint32_t asked, std::uint32_t got);

 private:
  Ticks Schedule(Ticks ready, std::uint32_t slots, Ticks* nextFreeSlot) const;

  LinkTiming timing_ = LinkTiming::kOff;
  Ticks clock_ = 0;
  Ticks nextFreeSlot_ = 0;
  // The best schedule.
  Ticks bestNextFreeSlot_ = 0;
  Ticks bestAllDone_ = 0;
  Ticks bestLastControl_ = 0;
};

}  // namespace kly::sim::usb
