// The bit reader of the fast paths on 32-bit targets: the bits and end-of-data verdicts
// of BitReader (see fast_bit_reader_64.h for why a bit count decides them), kept in 32-bit
// registers. A 32-bit x86 has 7 general registers; a 64-bit window and 64-bit counters
// take twice as many and spill in the block loop.
//
// The window is topped up to at least 24 bits before each symbol, enough for a code of up
// to 10 bits with its additional bits (20 at most). The longer codes go through Consume,
// which tops up again whenever fewer than 16 bits are left.
//
// Instead of counting the bits consumed, the reader counts down the bits still allowed.
// That count can exceed 32 bits for a large dataSize, so only up to kBudgetChunk of it is
// kept in the hot counter; the rest waits in a reserve that is drawn on when the counter
// runs short, which only happens near the end of the data or every 2^30 bits.
#pragma once

#include <cstdint>
#include <cstring>

namespace kly::decoder {

class FastBitReader32 {
 public:
  static constexpr std::int32_t kBudgetChunk = std::int32_t{1} << 30;

  // `budgetChunk` (at least 1) is for tests, which make the reserve come into play on
  // short streams.
  FastBitReader32(const std::uint8_t* data, std::int32_t dataSize,
                  std::int32_t budgetChunk = kBudgetChunk) noexcept
      : next_(data + 4),
        end_(data + Readable(dataSize)),
        fastEnd_(end_ - 4),
        window_((std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) |
                (std::uint32_t{data[2]} << 8) | data[3]),
        count_(32),
        chunk_(budgetChunk) {
    const std::int64_t limit = dataSize > 0 ? 16 * ((std::int64_t{dataSize} + 1) / 2) : -1;
    budget_ = static_cast<std::int32_t>(limit < chunk_ ? limit : chunk_);
    reserve_ = limit - budget_;
  }

  void Prepare() noexcept {
    if (count_ >= kMinBits) return;
    Refill();
  }

  std::uint32_t Peek(int n) const noexcept { return window_ >> (32 - n); }

  // `n` (up to 20) bits in one step that stands for BitReader steps of which the last
  // starts `lastStep` bits in: allowed exactly when all of those would be.
  bool ConsumeSteps(int n, int lastStep, std::uint32_t& bits) noexcept {
    if (budget_ < lastStep) [[unlikely]] {
      if (!DrawReserve(lastStep)) return false;
    }
    bits = window_ >> (32 - n);
    window_ <<= n;
    count_ -= n;
    budget_ -= n;
    return true;
  }

  // Up to 16 bits.
  bool Consume(int n, std::uint32_t& bits) noexcept {
    if (budget_ < 0) [[unlikely]] {
      if (!DrawReserve(0)) return false;
    }
    if (count_ < 16) Refill();
    bits = window_ >> (32 - n);
    window_ <<= n;
    count_ -= n;
    budget_ -= n;
    return true;
  }

 private:
  static constexpr int kMinBits = 24;

  static std::int64_t Readable(std::int32_t dataSize) noexcept {
    return dataSize + std::int64_t{5} > 4 ? dataSize + std::int64_t{5} : 4;
  }

  // Brings the window to 24 bits or more. Four bytes at once while they are inside the
  // readable bytes; then byte by byte, with zeros for the bytes past them (no allowed step
  // reaches those). Any bits after the valid ones are the stream's next bits, so
  // or-ing the same bytes in again changes nothing.
  void Refill() noexcept {
    if (next_ <= fastEnd_) {
      std::uint32_t v;
      std::memcpy(&v, next_, 4);
      window_ |= FromBigEndian(v) >> count_;
      next_ += (31 - count_) >> 3;
      count_ |= 24;
      return;
    }
    while (count_ <= 24) {
      const std::uint32_t byte = next_ != end_ ? *next_++ : 0;
      window_ |= byte << (24 - count_);
      count_ += 8;
    }
  }

  // Moves bits allowed from the reserve to the counter until `need` are there or the
  // reserve is empty; whether they are.
  bool DrawReserve(int need) noexcept {
    while (budget_ < need && reserve_ > 0) {
      const std::int32_t take = reserve_ < chunk_ ? static_cast<std::int32_t>(reserve_) : chunk_;
      budget_ += take;
      reserve_ -= take;
    }
    return budget_ >= need;
  }

  static std::uint32_t FromBigEndian(std::uint32_t v) noexcept {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_bswap32(v);
#else
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
#endif
  }

  const std::uint8_t* next_;
  const std::uint8_t* end_;      // past the max(4, dataSize + 5) bytes the caller provides
  const std::uint8_t* fastEnd_;  // the last place four bytes can be loaded from
  std::uint32_t window_;         // next bits left-aligned
  int count_;                    // valid bits in the window
  std::int32_t budget_;          // bits still allowed before a step, within the counter
  std::int32_t chunk_;
  std::int64_t reserve_;  // the rest of them
};

}  // namespace kly::decoder
