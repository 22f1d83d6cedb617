/*
 * Reads the test settings from the environment on each call and honours them only in a testbed; an
 * empty variable counts as unset.
 */
#include "test_variables.h"

#include <cstdlib>

namespace kly::gphoto2 {
namespace {

constexpr char kTestbedVariable[] = "UMOCKDEV_DIR";

bool Set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0';
}

bool InTestbed() { return Set(kTestbedVariable); }

}  // namespace

bool VirtualClockWanted() { return InTestbed() && Set(kVirtualClockVariable); }

int PortTimeoutMs(int libraryMs) {
  const char* v = std::getenv(kTimeoutVariable);
  if (v == nullptr || !InTestbed()) return libraryMs;
  char* end = nullptr;
  // The whole text must be a number: with a library time-out of 5000, "200" gives 200, while
  // "200ms", "0" and "9000" leave 5000.
  const long ms = std::strtol(v, &end, 10);
  // Only ever shorter: the camera is never given less patience than by the library.
  if (end != v && *end == '\0' && ms > 0 && ms <= libraryMs) return static_cast<int>(ms);
  return libraryMs;
}

std::vector<std::string> IgnoredTestVariables() {
  std::vector<std::string> ignored;
  if (InTestbed()) return ignored;
  for (const char* name : {kVirtualClockVariable, kTimeoutVariable}) {
    if (Set(name)) ignored.push_back(name);
  }
  return ignored;
}

}  // namespace kly::gphoto2
