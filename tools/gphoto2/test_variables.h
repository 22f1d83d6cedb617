// Two variables make the tests on the virtual USB camera quick: KLY4QZT_VIRTUAL_CLOCK
// (the library's fixed waits counted, not slept) and KLY4QZT_USB_TIMEOUT_MS (a shorter
// time-out). A real camera needs the waits to settle after a command, so both count only
// inside a umockdev testbed (UMOCKDEV_DIR set), where libusb sees the testbed's devices
// and no real camera.
#pragma once

#include <string>
#include <vector>

namespace kly::gphoto2 {

inline constexpr char kVirtualClockVariable[] = "KLY4QZT_VIRTUAL_CLOCK";
inline constexpr char kTimeoutVariable[] = "KLY4QZT_USB_TIMEOUT_MS";

// Whether the library's waits are to be counted instead of slept.
bool VirtualClockWanted();
// The port's time-out: `libraryMs`, or a shorter one from the variable.
int PortTimeoutMs(int libraryMs);
// The test variables set where they do not count, to be told to the user.
std::vector<std::string> IgnoredTestVariables();

}  // namespace kly::gphoto2
