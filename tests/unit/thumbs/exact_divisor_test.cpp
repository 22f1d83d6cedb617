#include "thumbs/exact_divisor.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kly {
namespace {

// Within a quotient the multiplication's excess grows with the remainder, so the last
// dividend of each quotient is where it would first round up; the first is where it
// would fall short. Both, for every quotient a weighted average can have and every
// divisor that fits.
TEST(ExactDivisor, GivesTheQuotientAtBothEndsOfEveryQuotientForEveryDivisorThatFits) {
  for (std::uint32_t d = 1; ExactDivisor::Fits(d); ++d) {
    const ExactDivisor divisor(d);
    for (std::uint32_t q = 0; q < ExactDivisor::kMaxDividendPerUnit; ++q) {
      ASSERT_EQ(divisor.Divide(q * d), q) << q * d << " / " << d;
      ASSERT_EQ(divisor.Divide(q * d + d - 1), q) << q * d + d - 1 << " / " << d;
    }
    ASSERT_EQ(divisor.Divide(ExactDivisor::kMaxDividendPerUnit * d),
              ExactDivisor::kMaxDividendPerUnit);
  }
}

TEST(ExactDivisor, FitsOnlyDivisorsItWasProvedFor) {
  EXPECT_FALSE(ExactDivisor::Fits(0));
  EXPECT_TRUE(ExactDivisor::Fits(1));
  EXPECT_TRUE(ExactDivisor::Fits(65535));
  EXPECT_FALSE(ExactDivisor::Fits(65536));
  // Far past the bound the shortcut does go wrong, so a longer span must divide.
  const std::uint32_t d = 1u << 21;
  const ExactDivisor far(d);
  bool wrong = false;
  for (std::uint32_t q = 0; q < 255 && !wrong; ++q) wrong = far.Divide(q * d + d - 1) != q;
  EXPECT_TRUE(wrong);
}

}  // namespace
}  // namespace kly
