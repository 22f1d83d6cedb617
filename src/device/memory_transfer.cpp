#include "device/memory_transfer.h"

#include <cstring>

#include "device/bulk_read.h"
#include "device/device_connection.h"
#include "device/register_request.h"
#include "kly4qzt/kly4qzt.h"

namespace kly {
namespace {

// Bridge registers of a memory transfer.
constexpr std::uint32_t kRegTransferMode = 0x2000;
constexpr std::uint32_t kRegTransferPrepare = 0x2301;
constexpr std::uint32_t kRegByteCount = 0x2710;  // 0x2710..0x2712, low byte first
constexpr std::uint32_t kRegAddress = 0x2713;    // 0x2713..0x2715, in 16-bit words
constexpr std::uint32_t kRegTransferStart = 0x27A1;

constexpr std::uint32_t kModeIdle = 0;
constexpr std::uint32_t kModeStale = 3;
constexpr std::uint32_t kModeTransfer = 4;
constexpr std::uint32_t kPrepareValue = 0x13;
constexpr std::uint32_t kStartValue = 2;
constexpr std::uint32_t kPacketBytes = 64;

bool Write(std::uint32_t reg, std::uint32_t value) {
  return RegisterWrite(ConnectionHandle(), 0, value, reg);
}

template <std::uint32_t kUnit, std::uint32_t kUnitShift>
std::int32_t ReadCameraMemory(std::uint32_t address, std::uint32_t count, std::uint8_t* dest) {
  const OsHandle h = ConnectionHandle();
  const std::uint32_t whole = count >> kUnitShift;
  std::uint32_t tail = count % kUnit;
  // The chip sends whole 64-byte packets, so the last read asks for all of its packet.
  if (tail % kPacketBytes != 0) tail = (tail / kPacketBytes + 1) * kPacketBytes;

  std::uint32_t mode = 0;
  if (!RegisterRead(h, kRegTransferMode, &mode)) return KLY_ERR_FAIL;
  if (mode == kModeStale) {
    if (!Write(kRegTransferMode, kModeIdle) || !Write(kRegTransferMode, kModeTransfer))
      return KLY_ERR_FAIL;
  } else if (mode == kModeIdle) {
    if (!Write(kRegTransferMode, kModeTransfer)) return KLY_ERR_FAIL;
  }

  for (std::uint32_t i = 0; i < 3; ++i) {
    if (!Write(kRegByteCount + i, (count >> (8 * i)) & 0xFF)) return KLY_ERR_FAIL;
  }
  std::uint32_t saved[3] = {};
  for (std::uint32_t i = 0; i < 3; ++i) {
    if (!RegisterRead(h, kRegAddress + i, &saved[i])) return KLY_ERR_FAIL;
  }
  for (std::uint32_t i = 0; i < 3; ++i) {
    if (!Write(kRegAddress + i, (address >> (8 * i)) & 0xFF)) return KLY_ERR_FAIL;
  }
  if (!Write(kRegTransferPrepare, kPrepareValue)) return KLY_ERR_FAIL;
  if (!Write(kRegTransferStart, kStartValue)) return KLY_ERR_FAIL;

  std::uint8_t bounce[kUnit];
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
    if (!Write(kRegAddress + i, saved[i])) return KLY_ERR_FAIL;
  }
  return Write(kRegTransferMode, kModeIdle) ? KLY_OK : KLY_ERR_FAIL;
}

}  // namespace

std::int32_t ReadCameraMemory4K(std::uint32_t address, std::uint32_t count, std::uint8_t* dest) {
  return ReadCameraMemory<4096, 12>(address, count & 0xFFFFFF, dest);
}

std::int32_t ReadCameraMemory256(std::uint32_t address, std::uint32_t count, std::uint8_t* dest) {
  return ReadCameraMemory<256, 8>(address, count & 0xFFFFFF, dest);
}

std::int32_t SetIdleMode() {
  return Write(kRegTransferMode, kModeIdle) ? KLY_OK : KLY_ERR_FAIL;
}

}  // namespace kly
