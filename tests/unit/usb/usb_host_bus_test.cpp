// The host functions that put the libusb bus below the library: a KLY_ call on another
// thread may be running, so attaching and detaching wait for the library's lock.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "kly4qzt/host.h"
#include "support/test_platform.h"

namespace kly::host {
namespace {

TEST(UsbHostBus, AttachingAndDetachingTakeTheLibrarysLock) {
  test::TestPlatform os;
  // Only the command line's id; no setting of the user's is read.
  ::setenv("KLY4QZT_USB", "", 1);
  ::setenv("XDG_CONFIG_HOME", os.tempPath.c_str(), 1);
  std::string message;
  int before = os.locksTaken;
  if (!AttachUsbBus("1234:5678", &message)) GTEST_SKIP() << "libusb does not start: " << message;
  EXPECT_GT(os.locksTaken, before);
  before = os.locksTaken;
  DetachUsbBus();
  EXPECT_GT(os.locksTaken, before);
  EXPECT_EQ(os.lockDepth, 0);
  ::unsetenv("KLY4QZT_USB");
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace kly::host
