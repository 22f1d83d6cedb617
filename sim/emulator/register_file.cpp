/*
 * Resets every register to zero, then writes the firmware version over its own bytes.
 */
#include "emulator/register_file.h"

#include "device/bridge_registers.h"

namespace kly::sim {

void RegisterFile::PowerOn() {
  bytes_.fill(0);
  for (std::size_t i = 0; i < kDefaultFirmwareVersion.size(); ++i)
    bytes_[bridge::kVersion + i] = kDefaultFirmwareVersion[i];
}

}  // namespace kly::sim
