// Division by a divisor fixed for many numerators, as one multiplication and a shift.
// The scaler divides every pixel's weighted sum by its span; a division costs several
// times a multiplication, and a thumbnail has tens of thousands of them.
//
// With M = floor(2^40 / d) + 1, floor(s * M / 2^40) = floor(s / d) whenever
// s * d < 2^40: writing s = q * d + r, s * M / 2^40 exceeds s / d by less than
// s / 2^40 < 1 / d, which never carries it past q + 1 since r / d <= (d - 1) / d.
// A weighted average has s <= 255 * d, so every d below kLargest qualifies.
#pragma once

#include <cstdint>

namespace kly {

class ExactDivisor {
 public:
  static constexpr std::uint32_t kLargest = 65535;
  static constexpr std::uint32_t kMaxDividendPerUnit = 255;  // s <= 255 * d

  // True when d can be divided by exactly for every s <= 255 * d.
  static constexpr bool Fits(std::uint32_t d) { return d >= 1 && d <= kLargest; }

  constexpr ExactDivisor() = default;
  explicit constexpr ExactDivisor(std::uint32_t d)
      : multiplier_((std::uint64_t{1} << kShift) / d + 1) {}

  constexpr std::uint32_t Divide(std::uint32_t s) const {
    return static_cast<std::uint32_t>((std::uint64_t{s} * multiplier_) >> kShift);
  }

 private:
  static constexpr unsigned kShift = 40;
  std::uint64_t multiplier_ = 0;
};

}  // namespace kly
