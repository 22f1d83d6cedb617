// An emulated camera with its pipe open, spoken to directly through the device bus the
// way the library's driver layer speaks to it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emulator/camera_emulator.h"

namespace kly::sim::test {

using Outcome = host::DeviceBus::ReadOutcome;

inline std::string PipePath(const std::string& interfacePath = kDefaultInterfacePath) {
  return interfacePath + kPipeSuffix;
}

class ChipTest : public ::testing::Test {
 protected:
  ChipTest() : pipe(camera.Open(PipePath())) {}

  bool W(std::uint16_t reg, std::uint16_t value) {
    std::uint8_t scratch[4] = {};
    return camera.Control(pipe, 0, value, reg, 0, scratch, 0);
  }
  std::optional<std::uint8_t> R(std::uint16_t reg) {
    std::uint8_t data[4] = {};
    if (!camera.Control(pipe, 0, 0, reg, 1, data, 1)) return std::nullopt;
    return data[0];
  }
  bool C(std::uint8_t request, std::uint16_t value, std::uint16_t index) {
    std::uint8_t scratch[4] = {};
    return camera.Control(pipe, request, value, index, 0, scratch, 0);
  }
  std::uint32_t AddressRegisters() const {
    return camera.Register(0x2713) | camera.Register(0x2714) << 8 | camera.Register(0x2715) << 16;
  }
  // Count, address, preparation and start as a transfer needs them; transfer mode is
  // entered first unless told otherwise.
  void StartTransfer(std::uint32_t word, std::uint32_t count, bool enterMode = true) {
    if (enterMode) W(0x2000, 4);
    for (int i = 0; i < 3; ++i)
      W(static_cast<std::uint16_t>(0x2710 + i), (count >> (8 * i)) & 0xFF);
    for (int i = 0; i < 3; ++i) W(static_cast<std::uint16_t>(0x2713 + i), (word >> (8 * i)) & 0xFF);
    W(0x2301, 0x13);
    W(0x27A1, 2);
  }
  // One bulk read of `length` bytes: what arrived, and how the read ended.
  std::vector<std::uint8_t> Bulk(std::uint32_t length, Outcome* outcome = nullptr) {
    std::vector<std::uint8_t> buffer(length);
    std::uint32_t got = 0xDEAD;
    const Outcome o = camera.Read(pipe, buffer.data(), length, &got);
    if (outcome != nullptr) *outcome = o;
    buffer.resize(o == Outcome::kCompleted || o == Outcome::kPending ? got : 0);
    return buffer;
  }
  std::vector<std::uint8_t> MemoryAt(std::size_t byteAddress, std::size_t n) const {
    const auto& m = camera.memory().bytes();
    return {m.begin() + static_cast<std::ptrdiff_t>(byteAddress),
            m.begin() + static_cast<std::ptrdiff_t>(byteAddress + n)};
  }
  void FillPattern(std::size_t from, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      camera.memory().bytes()[from + i] = static_cast<std::uint8_t>(i * 7 + (i >> 8) + 1);
  }

  CameraEmulator camera;
  int pipe;
};

}  // namespace kly::sim::test
