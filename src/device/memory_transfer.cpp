/*
 * Copies a range of camera memory to the caller through bridge registers and the bulk pipe. One
 * template serves both unit sizes: it enters transfer mode, writes count and address a byte at a
 * time, starts the transfer, announces the reads and collects them through a stack buffer. After a
 * full read it puts the address registers back and returns to idle mode.
 */
#include "device/memory_transfer.h"

#include <cstring>

#include "device/bridge_registers.h"
#include "device/bulk_read.h"
#include "device/device_connection.h"
#include "device/register_request.h"
#include "kly4qzt/kly4qzt.h"

namespace kly {
namespace {

using namespace bridge;
constexpr std::uint32_t kPacketBytes = 64;

bool Write(std::uint32_t reg, std::uint32_t value) {
  return RegisterWrite(ConnectionHandle(), 0, value, reg);
}

// kUnit must equal 1 << kUnitShift, since one gives the remainder and the other the quotient. It
// must also be a multiple of 64, so that a rounded tail still fits in `bounce`.
template <std::uint32_t kUnit, std::uint32_t kUnitShift>
std::int32_t ReadCameraMemory(std::uint32_t address, std::uint32_t count, std::uint8_t* dest) {
  const OsHandle h = ConnectionHandle();
  // The chip is told only the low 24 bits of the count, but the reads follow the whole
  // count: a count the chip cannot send fails rather than passing with nothing read.
  const std::uint32_t whole = count >> kUnitShift;
  // With 4096-byte units, a count of 5000 gives one whole unit and a tail of 904, rounded up to
  // 960, so 5056 bytes land in `dest`.
  std::uint32_t tail = count % kUnit;
  // The chip sends whole 64-byte packets, so the last read asks for all of its packet.
  if (tail % kPacketBytes != 0) tail = (tail / kPacketBytes + 1) * kPacketBytes;

  std::uint32_t mode = 0;
  if (!RegisterRead(h, kTransferMode, &mode)) return KLY_ERR_FAIL;
  if (mode == kModeStale) {
    // A stale mode passes through idle before transfer is set again.
    if (!Write(kTransferMode, kModeIdle) || !Write(kTransferMode, kModeTransfer))
      return KLY_ERR_FAIL;
  } else if (mode == kModeIdle) {
    if (!Write(kTransferMode, kModeTransfer)) return KLY_ERR_FAIL;
  }

  // Low byte first: 0x012345 goes out as 0x45, 0x23, 0x01.
  for (std::uint32_t i = 0; i < 3; ++i) {
    if (!Write(kByteCount + i, (count >> (8 * i)) & 0xFF)) return KLY_ERR_FAIL;
  }
  std::uint32_t saved[3] = {};
  for (std::uint32_t i = 0; i < 3; ++i) {
    if (!RegisterRead(h, kAddress + i, &saved[i])) return KLY_ERR_FAIL;
  }
  for (std::uint32_t i = 0; i < 3; ++i) {
    if (!Write(kAddress + i, (address >> (8 * i)) & 0xFF)) return KLY_ERR_FAIL;
  }
  if (!Write(kTransferPrepare, kPrepareValue)) return KLY_ERR_FAIL;
  if (!Write(kTransferStart, kStartValue)) return KLY_ERR_FAIL;
  PlanBulkReads(h, whole, kUnit, tail);

  std::uint8_t bounce[kUnit];
  // A short read counts as a failure, and its bytes never reach `dest`.
  auto collect = [&](std::uint32_t bytes, std::uint8_t* to) {
    std::uint32_t got = 0;
    if (!BulkRead(h, bounce, bytes, &got, 0) || got != bytes) return false;
    std::memcpy(to, bounce, bytes);
    return true;
  };
  for (std::uint32_t i = 0; i < whole; ++i) {
    if (!collect(kUnit, dest + static_cast<std::size_t>(i) * kUnit)) {
      SetIdleMode();
      return KLY_ERR_FAIL;
    }
  }
  if (tail != 0 && !collect(tail, dest + static_cast<std::size_t>(whole) * kUnit)) {
    SetIdleMode();
    return KLY_ERR_FAIL;
  }

  for (std::uint32_t i = 0; i < 3; ++i) {
    if (!Write(kAddress + i, saved[i])) return KLY_ERR_FAIL;
  }
  return Write(kTransferMode, kModeIdle) ? KLY_OK : KLY_ERR_FAIL;
}

}  // namespace

std::int32_t ReadCameraMemory4K(std::uint32_t address, std::uint32_t count, std::uint8_t* dest) {
  return ReadCameraMemory<4096, 12>(address, count, dest);
}

std::int32_t ReadCameraMemory256(std::uint32_t address, std::uint32_t count, std::uint8_t* dest) {
  return ReadCameraMemory<256, 8>(address, count, dest);
}

std::int32_t SetIdleMode() {
  return Write(kTransferMode, kModeIdle) ? KLY_OK : KLY_ERR_FAIL;
}

}  // namespace kly
