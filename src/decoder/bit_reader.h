// MSB-first bit reader over a clip frame. The frame has no byte stuffing and no markers:
// 0xFF is ordinary data. The window is refilled 16 bits at a time so that every lookup
// can peek 16 bits without a bounds test.
#pragma once

#include <cstdint>

namespace kly::decoder {

class BitReader {
 public:
  // Reads the first 4 bytes at once. The caller provides at least max(4, dataSize + 5)
  // readable bytes; the guard below keeps every later read inside them.
  BitReader(const std::uint8_t* data, std::int32_t dataSize) noexcept
      : next_(data + 4),
        window_((std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) |
                (std::uint32_t{data[2]} << 8) | data[3]),
        count_(32),
        remaining_(dataSize) {}

  // The window always holds 16 bits or more; nothing to do before a symbol.
  void Prepare() noexcept {}

  // The next n (1..16) bits, not consumed.
  std::uint32_t Peek(int n) const noexcept { return window_ >> (32 - n); }

  // Takes n (1..16) bits. False once dataSize + 4 bytes have been taken from the stream:
  // a correct frame never gets there, because the window holds at most 32 bits.
  bool Consume(int n, std::uint32_t& bits) noexcept {
    if (remaining_ <= 0) [[unlikely]]
      return false;
    bits = window_ >> (32 - n);
    window_ <<= n;
    count_ -= n;
    if (count_ < 16) {
      const std::uint32_t w = (std::uint32_t{next_[0]} << 8) | next_[1];
      next_ += 2;
      remaining_ -= 2;
      window_ |= w << (16 - count_);
      count_ += 16;
    }
    return true;
  }

 private:
  const std::uint8_t* next_;
  std::uint32_t window_;    // next bits left-aligned: bit 31 is the next bit of the stream
  int count_;               // valid bits in the window, 16..32 between steps
  std::int32_t remaining_;  // dataSize + 4 minus the bytes taken
};

// The value of `size` (1..16) additional bits: a leading 0 bit means negative, value
// bits - (2^size - 1). Without a branch: the sign of a coefficient is unpredictable.
inline std::int32_t ExtendValue(std::uint32_t bits, int size) noexcept {
  const std::uint32_t negative =
      ((bits >> (size - 1)) & 1) - 1;  // all ones when the leading bit is 0
  return static_cast<std::int32_t>(bits - (negative & ((1u << size) - 1)));
}

}  // namespace kly::decoder
