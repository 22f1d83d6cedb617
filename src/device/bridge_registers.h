// The register map and command numbers of the camera's bridge chip, as far as the
// library uses them.
#pragma once

#include <cstdint>

namespace kly::bridge {

// Registers (request code 0 writes them).
inline constexpr std::uint32_t kTransferMode = 0x2000;     // 0 idle, 4 transfer, 3 stale
inline constexpr std::uint32_t kTransferPrepare = 0x2301;  // 0x13 before a transfer
inline constexpr std::uint32_t kDirectoryPrepare = 0x2306; // 1 before the directory is read
inline constexpr std::uint32_t kMemoryConfiguration = 0x2705;
inline constexpr std::uint32_t kByteCount = 0x2710;  // 0x2710..0x2712, low byte first
inline constexpr std::uint32_t kAddress = 0x2713;    // 0x2713..0x2715, 16-bit words
inline constexpr std::uint32_t kTransferStart = 0x27A1;
inline constexpr std::uint32_t kVersion = 0x0E09;    // 0x0E09..0x0E0C
inline constexpr std::uint32_t kFileCount = 0x0E15;
inline constexpr std::uint32_t kRecordCountLow = 0x0E19;
inline constexpr std::uint32_t kRecordCountHigh = 0x0E20;  // not 0x0E1A

inline constexpr std::uint32_t kModeIdle = 0;
inline constexpr std::uint32_t kModeStale = 3;
inline constexpr std::uint32_t kModeTransfer = 4;
inline constexpr std::uint32_t kPrepareValue = 0x13;
inline constexpr std::uint32_t kStartValue = 2;
inline constexpr std::uint32_t kDirectoryPrepareValue = 1;
inline constexpr std::uint32_t kLargeMemory = 4;  // directory below word 0x800000

// Commands: request code and index (value 0 unless stated).
inline constexpr std::uint32_t kRequestRegister = 0;
inline constexpr std::uint32_t kRequestLatch = 5;    // index says what becomes readable
inline constexpr std::uint32_t kLatchFileCount = 0;
inline constexpr std::uint32_t kLatchRecordCount = 8;
inline constexpr std::uint32_t kLatchVersion = 4;
inline constexpr std::uint32_t kRequestCamera = 6;
inline constexpr std::uint32_t kCameraSnap = 3;
inline constexpr std::uint32_t kCameraDelete = 7;   // value 0xD800 + 1 - first record
inline constexpr std::uint32_t kDeleteValueBase = 0xD800;
inline constexpr std::uint32_t kRequestDeleteAll = 2;
inline constexpr std::uint32_t kDeleteAllIndex = 5;

}  // namespace kly::bridge
