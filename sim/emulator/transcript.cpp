/*
 * Turns transcript entries into short lines of text: one Render picks the form for a single entry,
 * the other calls it for each entry the caller wants.
 */
#include "emulator/transcript.h"

#include <cstdio>

#include "device/bridge_registers.h"

namespace kly::sim {

std::string Render(const TranscriptEntry& e) {
  char text[64];
  using Kind = TranscriptEntry::Kind;
  const char* refused = e.accepted ? "" : " !";
  // Opens, closes and bulk reads return from inside the switch; only control requests go on to the
  // code below it.
  switch (e.kind) {
    case Kind::kOpen:
      return "O " + e.path + refused;
    case Kind::kClose:
      return "X " + e.path + refused;
    case Kind::kBulkRead:
      // Refusal is tested before the outcome, so a refused read shows only the length asked for.
      if (!e.accepted) {
        std::snprintf(text, sizeof text, "B %u !", static_cast<unsigned>(e.asked));
      } else if (e.outcome == host::DeviceBus::ReadOutcome::kNever) {
        std::snprintf(text, sizeof text, "B %u/never", static_cast<unsigned>(e.asked));
      } else {
        std::snprintf(text, sizeof text, "B %u/%u", static_cast<unsigned>(e.asked),
                      static_cast<unsigned>(e.got));
      }
      return text;
    case Kind::kControl:
      break;
  }
  // The same request code with a direction other than 1 falls through to the write form.
  if (e.request == bridge::kRequestRegister && e.direction == 1) {
    if (e.accepted)
      std::snprintf(text, sizeof text, "R %04X->%02X", unsigned{e.index}, unsigned{e.data});
    else
      std::snprintf(text, sizeof text, "R %04X !", unsigned{e.index});
    return text;
  }
  if (e.request == bridge::kRequestRegister) {
    // The value gets four digits only when it exceeds one byte: 0x04 gives "=04", 0x0104 gives
    // "=0104".
    std::snprintf(text, sizeof text, e.value > 0xFF ? "W %04X=%04X%s" : "W %04X=%02X%s",
                  unsigned{e.index}, unsigned{e.value}, refused);
    return text;
  }
  std::snprintf(text, sizeof text, "C %02X v%04X i%04X%s", unsigned{e.request}, unsigned{e.value},
                unsigned{e.index}, refused);
  return text;
}

std::vector<std::string> Render(const std::vector<TranscriptEntry>& entries, RenderWhat what) {
  std::vector<std::string> lines;
  lines.reserve(entries.size());
  for (const TranscriptEntry& e : entries) {
    const bool request =
        e.kind == TranscriptEntry::Kind::kControl || e.kind == TranscriptEntry::Kind::kBulkRead;
    if (request || what == RenderWhat::kAll) lines.push_back(Render(e));
  }
  return lines;
}

}  // namespace kly::sim
