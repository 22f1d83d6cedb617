/*
 * Turns recorded transfers into text: the kind chooses the fields of the head, Outcome adds the
 * result, and the vector overload gives one line per entry in the same order.
 */
#include "usb/usb_traffic.h"

#include <cstdio>

namespace kly::sim::usb {
namespace {

std::string Outcome(const UsbTransfer& t) {
  switch (t.status) {
    case UsbTransfer::Status::kPending:
      return "pending";
    case UsbTransfer::Status::kCompleted:
      return std::to_string(t.actual);
    case UsbTransfer::Status::kStall:
      return "stall";
    case UsbTransfer::Status::kOverflow:
      return "overflow";
    case UsbTransfer::Status::kDiscarded:
      return "discarded";
    case UsbTransfer::Status::kGone:
      // A zero count is left out, so "gone 0" never appears.
      return t.actual == 0 ? "gone" : "gone " + std::to_string(t.actual);
  }
  return "?";
}

}  // namespace

std::string Render(const UsbTransfer& t) {
  // The control form is the longest, 25 characters plus the terminator, so nothing is cut.
  char head[48];
  if (t.kind == UsbTransfer::Kind::kControl) {
    std::snprintf(head, sizeof head, "ctrl %02x %02x %04x %04x %04x", t.requestType, t.request,
                  t.value, t.index, t.length);
  } else {
    std::snprintf(head, sizeof head, "bulk %02x %u", t.endpoint, t.asked);
  }
  return std::string(head) + " -> " + Outcome(t);
}

std::vector<std::string> Render(const std::vector<UsbTransfer>& transfers) {
  std::vector<std::string> lines;
  lines.reserve(transfers.size());
  for (const UsbTransfer& t : transfers) lines.push_back(Render(t));
  return lines;
}

}  // namespace kly::sim::usb
