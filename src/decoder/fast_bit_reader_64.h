// The bit reader of the fast paths on 64-bit targets: a 64-bit window filled eight bytes
// at a time, giving exactly the bits and the end-of-data verdicts of BitReader.
//
// BitReader refills 16 bits whenever fewer than 16 remain, so the bytes it has taken
// depend only on the bits consumed: 4 while at most 16 are consumed, then 2 more for
// each further 16. Its guard (stop once dataSize + 4 bytes are taken) therefore allows a
// consuming step exactly while the bits consumed so far are at most 16 * ceil(dataSize / 2).
// Bytes past max(4, dataSize + 5) are never read: zeros stand in for them, and no
// allowed step reaches them.
#pragma once

#include <cstdint>
#include <cstring>

namespace kly::decoder {

class FastBitReader64 {
 public:
  FastBitReader64(const std::uint8_t* data, std::int32_t dataSize) noexcept
      : data_(data),
        readable_(dataSize + std::int64_t{5} > 4 ? dataSize + std::int64_t{5} : 4),
        limit_(dataSize > 0 ? 16 * ((std::int64_t{dataSize} + 1) / 2) : -1) {
    window_ = (std::uint64_t{data[0]} << 56) | (std::uint64_t{data[1]} << 48) |
              (std::uint64_t{data[2]} << 40) | (std::uint64_t{data[3]} << 32);
    pos_ = 4;
    count_ = 32;
  }

  // Called before each symbol: afterwards at least 32 bits are in the window, enough for
  // any code with its additional bits.
  void Prepare() noexcept {
    if (count_ >= 32) return;
    if (pos_ + 8 <= readable_) {
      std::uint64_t v;
      std::memcpy(&v, data_ + pos_, 8);
      v = FromBigEndian(v);
      window_ |= v >> count_;
      pos_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ <= 56) {
      const std::uint64_t byte = pos_ < readable_ ? data_[pos_] : 0;
      ++pos_;
      window_ |= byte << (56 - count_);
      count_ += 8;
    }
  }

  std::uint32_t Peek(int n) const noexcept {
    return static_cast<std::uint32_t>(window_ >> (64 - n));
  }

  // `n` (up to 27) bits in one step that stands for BitReader steps of which the last
  // starts `lastStep` bits in: allowed exactly when all of those would be.
  bool ConsumeSteps(int n, int lastStep, std::uint32_t& bits) noexcept {
    if (consumed_ + lastStep > limit_) [[unlikely]]
      return false;
    bits = static_cast<std::uint32_t>(window_ >> (64 - n));
    window_ <<= n;
    count_ -= n;
    consumed_ += n;
    return true;
  }

  bool Consume(int n, std::uint32_t& bits) noexcept {
    if (consumed_ > limit_) [[unlikely]]
      return false;
    bits = static_cast<std::uint32_t>(window_ >> (64 - n));
    window_ <<= n;
    count_ -= n;
    consumed_ += n;
    return true;
  }

 private:
  static std::uint64_t FromBigEndian(std::uint64_t v) noexcept {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_bswap64(v);
#else
    std::uint64_t r = 0;
    for (int i = 0; i < 8; ++i) r = (r << 8) | ((v >> (8 * i)) & 0xFF);
    return r;
#endif
  }

  const std::uint8_t* data_;
  std::int64_t readable_;  // max(4, dataSize + 5): the bytes the caller provides
  std::int64_t limit_;     // the most bits consumed at which a step is still allowed
  std::uint64_t window_;
  std::int64_t pos_;
  int count_;
  std::int64_t consumed_ = 0;
};

}  // namespace kly::decoder
