// The emulated camera's record of every open, close, control request and bulk read, in
// the order they arrived, and a compact rendering of it that tests compare as strings:
//
//   "O <path>"          open (" !" appended when refused)    "X <path>"   close
//   "W 2000=04"         register write (register, value)
//   "R 2713->12"        register read (register, the byte returned)
//   "C 05 v0000 i0008"  any other request (request code, value, index)
//   "B 4096/4096"       bulk read (asked/got); "B 4096/never" pends for ever
//
// A refused request or read gets " !" appended ("W 2000=04 !", "B 4096 !").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kly4qzt/host.h"

namespace kly::sim {

struct TranscriptEntry {
  enum class Kind { kOpen, kClose, kControl, kBulkRead };
  Kind kind = Kind::kControl;
  std::string path;     // the path opened, or the path of the connection used
  int connection = -1;  // the connection, -1 for a refused open
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint8_t direction = 0;  // 0 to the camera, 1 from it
  std::uint8_t data = 0;       // the byte a register read returned, else 0
  bool accepted = false;
  std::uint32_t asked = 0;  // bulk read: length asked for
  std::uint32_t got = 0;    // bulk read: bytes delivered
  host::DeviceBus::ReadOutcome outcome = host::DeviceBus::ReadOutcome::kFailed;
};

std::string Render(const TranscriptEntry& entry);

enum class RenderWhat {
  kRequests,  // control requests and bulk reads: what goes over an open pipe
  kAll,       // opens and closes too
};
std::vector<std::string> Render(const std::vector<TranscriptEntry>& entries,
                                RenderWhat what = RenderWhat::kRequests);

}  // namespace kly::sim
