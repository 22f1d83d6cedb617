#include "test_variables.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace kly::gphoto2 {
namespace {

constexpr int kLibraryMs = 5000;

// Sets or clears a variable for one case; the old value comes back after.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A real camera keeps the library's waits and time-out whatever is set; in the testbed
// the variables count, and a time-out never grows beyond the library's.
TEST(TestVariables, CountOnlyInTheTestbedAndOnlyShortenTheTimeOut) {
  const struct {
    const char* testbed;  // UMOCKDEV_DIR
    const char* clock;
    const char* timeout;
    bool virtualClock;
    int timeoutMs;
    std::size_t ignored;
  } cases[] = {
      {nullptr, nullptr, nullptr, false, kLibraryMs, 0},
      {nullptr, "1", "300", false, kLibraryMs, 2},
      {"", "1", "300", false, kLibraryMs, 2},
      {"/tmp/testbed", "1", "300", true, 300, 0},
      {"/tmp/testbed", nullptr, nullptr, false, kLibraryMs, 0},
      {"/tmp/testbed", "1", "5000", true, kLibraryMs, 0},
      {"/tmp/testbed", "1", "5001", true, kLibraryMs, 0},
      {"/tmp/testbed", "1", "0", true, kLibraryMs, 0},
      {"/tmp/testbed", "1", "-5", true, kLibraryMs, 0},
      {"/tmp/testbed", "1", "300ms", true, kLibraryMs, 0},
      {"/tmp/testbed", "1", "", true, kLibraryMs, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.testbed ? c.testbed : "(no testbed)") + " clock " +
                 (c.clock ? c.clock : "-") + " timeout " + (c.timeout ? c.timeout : "-"));
    ScopedVariable testbed("UMOCKDEV_DIR", c.testbed);
    ScopedVariable clock(kVirtualClockVariable, c.clock);
    ScopedVariable timeout(kTimeoutVariable, c.timeout);
    EXPECT_EQ(VirtualClockWanted(), c.virtualClock);
    EXPECT_EQ(PortTimeoutMs(kLibraryMs), c.timeoutMs);
    EXPECT_EQ(IgnoredTestVariables().size(), c.ignored);
  }
}

}  // namespace
}  // namespace kly::gphoto2
