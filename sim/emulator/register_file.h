// The bridge chip's register file: one byte per 16-bit register number. What the
// registers mean is the chip's business (camera_emulator.cpp); this holds the bytes and
// their power-on values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kly::sim {

// The firmware version the camera reports unless told otherwise: "1.05" in numbers.
inline constexpr std::array<std::uint8_t, 4> kDefaultFirmwareVersion = {1, 0x2E, 0, 5};

class RegisterFile {
 public:
  static constexpr std::size_t kRegisters = 0x10000;

  RegisterFile() { PowerOn(); }

  // Everything 0 (the count latches hold nothing yet, transfer mode idle) except the
  // firmware version bytes.
  void PowerOn();

  std::uint8_t& operator[](std::uint16_t number) { return bytes_[number]; }
  std::uint8_t operator[](std::uint16_t number) const { return bytes_[number]; }
  const std::uint8_t* data() const { return bytes_.data(); }
  bool operator==(const RegisterFile&) const = default;

 private:
  std::array<std::uint8_t, kRegisters> bytes_;
};

}  // namespace kly::sim
