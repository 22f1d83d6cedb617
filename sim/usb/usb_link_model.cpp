/*
 * Books packet slots on two schedules side by side: the client's, where a transfer is ready at
 * clock_, and the ideal one, where it waits only for earlier transfers. Control and Bulk book on
 * both through Schedule but return the client's completion time. Between restarts only Reaped
 * moves clock_.
 */
#include "usb/usb_link_model.h"

#include <algorithm>

namespace kly::sim::usb {
namespace {

constexpr UsbLinkModel::Ticks kSlotTicks = 10;
constexpr UsbLinkModel::Ticks kSlotsPerFrame = 19;
constexpr UsbLinkModel::Ticks kFrameTicks = kSlotTicks * kSlotsPerFrame;  // 1 ms
constexpr UsbLinkModel::Ticks kXhciDelayTicks = kFrameTicks / 10;         // 0.1 ms
constexpr std::uint32_t kControlSlots = 3;
constexpr std::uint32_t kPacketBytes = 64;

double Ms(UsbLinkModel::Ticks t) { return static_cast<double>(t) / kFrameTicks; }

}  // namespace

void UsbLinkModel::SetTiming(LinkTiming timing) {
  timing_ = timing;
  Restart();
}

void UsbLinkModel::Restart() {
  clock_ = nextFreeSlot_ = 0;
  bestNextFreeSlot_ = bestAllDone_ = bestLastControl_ = 0;
}

// Of 4096 asked, 4096 got makes 64 packets, 100 makes 2 and 128 makes 3.
std::uint32_t UsbLinkModel::BulkPackets(std::uint32_t asked, std::uint32_t got) {
  const std::uint32_t full = got / kPacketBytes;
  // A transfer that ends before its length ends with a short (maybe empty) packet.
  return got % kPacketBytes != 0 || got < asked ? full + 1 : full;
}

UsbLinkModel::Ticks UsbLinkModel::Schedule(Ticks ready, std::uint32_t slots,
                                           Ticks* nextFreeSlot) const {
  const Ticks first = std::max(*nextFreeSlot, (ready + kSlotTicks - 1) / kSlotTicks);
  // An empty request (0 of 0 bytes, 0 packets) still takes one slot.
  const Ticks end = first + std::max<Ticks>(slots, 1);  // the slot after the last packet
  *nextFreeSlot = end;
  if (timing_ == LinkTiming::kXhci) return end * kSlotTicks + kXhciDelayTicks;
  // end - 1 is the last packet's slot: end 19 completes at tick 190, end 20 at 380.
  return ((end - 1) / kSlotsPerFrame + 1) * kFrameTicks;
}

UsbLinkModel::Ticks UsbLinkModel::Control() {
  const Ticks best = Schedule(bestAllDone_, kControlSlots, &bestNextFreeSlot_);
  bestAllDone_ = std::max(bestAllDone_, best);
  bestLastControl_ = best;
  return Schedule(clock_, kControlSlots, &nextFreeSlot_);
}

UsbLinkModel::Ticks UsbLinkModel::Bulk(std::uint32_t packets) {
  // Ready after the last control, not after earlier bulk transfers, so these run back to back.
  const Ticks best = Schedule(bestLastControl_, packets, &bestNextFreeSlot_);
  bestAllDone_ = std::max(bestAllDone_, best);
  return Schedule(clock_, packets, &nextFreeSlot_);
}

void UsbLinkModel::Reaped(Ticks completion) { clock_ = std::max(clock_, completion); }

LinkTimes UsbLinkModel::times() const { return {Ms(clock_), Ms(bestAllDone_)}; }

}  // namespace kly::sim::usb
