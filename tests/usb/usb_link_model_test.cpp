// The timed link that the USB benchmark measures against: what one unit at a time costs
// on each kind of host, and that a client keeping the link busy gets the link's best.
#include "usb/usb_link_model.h"

#include <gtest/gtest.h>

namespace kly::sim::usb {
namespace {

constexpr std::uint32_t kUnitPackets = 4;  // a 256-byte unit
constexpr int kUnits = 19;                 // 76 packets: four frames of the link

// Every unit submitted when the one before it is reaped; the link's times then.
LinkTimes OneAtATime(LinkTiming timing) {
  UsbLinkModel link;
  link.SetTiming(timing);
  for (int i = 0; i < kUnits; ++i) link.Reaped(link.Bulk(kUnitPackets));
  return link.times();
}

TEST(UsbLinkModelTest, OneUnitAtATimeWaitsForEachCompletion) {
  // Per frame: each unit's completion is seen at the end of its frame, and the next one
  // starts in the frame after. On xHCI each waits 0.1 ms and the rest of its slot.
  const LinkTimes frame = OneAtATime(LinkTiming::kFrame);
  EXPECT_DOUBLE_EQ(frame.takenMs, 19.0);
  EXPECT_DOUBLE_EQ(frame.bestMs, 4.0);
  const LinkTimes xhci = OneAtATime(LinkTiming::kXhci);
  EXPECT_DOUBLE_EQ(xhci.takenMs, (18 * 60 + 59) / 190.0);  // 6 slots a unit, the last 0.1 ms late
  EXPECT_DOUBLE_EQ(xhci.bestMs, (76 * 10 + 19) / 190.0);
}

TEST(UsbLinkModelTest, UnitsSubmittedTogetherGoBackToBack) {
  for (LinkTiming timing : {LinkTiming::kFrame, LinkTiming::kXhci}) {
    UsbLinkModel link;
    link.SetTiming(timing);
    link.Reaped(link.Control());
    UsbLinkModel::Ticks last = 0;
    for (int i = 0; i < kUnits; ++i) last = link.Bulk(kUnitPackets);
    link.Reaped(last);
    link.Reaped(link.Control());
    EXPECT_DOUBLE_EQ(link.times().takenMs, link.times().bestMs);
  }
  // The fifth unit's last packet falls in the second frame.
  UsbLinkModel link;
  link.SetTiming(LinkTiming::kFrame);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(link.Bulk(kUnitPackets), 190);
  EXPECT_EQ(link.Bulk(kUnitPackets), 2 * 190);
}

TEST(UsbLinkModelTest, AControlTransferTakesThreeSlotsAndItsCompletion) {
  UsbLinkModel link;
  link.SetTiming(LinkTiming::kXhci);
  EXPECT_EQ(link.Control(), 3 * 10 + 19);
  link.SetTiming(LinkTiming::kFrame);
  const UsbLinkModel::Ticks first = link.Control();
  EXPECT_EQ(first, 190);
  link.Reaped(first);
  EXPECT_EQ(link.Control(), 2 * 190);  // submitted at 1 ms: the next frame
}

TEST(UsbLinkModelTest, AShortTransferEndsWithItsShortPacket) {
  struct Case {
    std::uint32_t asked, got, packets;
  };
  for (const Case& c : {Case{256, 256, 4}, Case{256, 100, 2}, Case{256, 128, 3}, Case{256, 0, 1},
                        Case{4096, 4096, 64}, Case{128, 128, 2}}) {
    EXPECT_EQ(UsbLinkModel::BulkPackets(c.asked, c.got), c.packets) << c.asked << " " << c.got;
  }
}

}  // namespace
}  // namespace kly::sim::usb
