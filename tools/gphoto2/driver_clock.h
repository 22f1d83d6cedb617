// The library's fixed waits (2.5 s to open, 5 s to snap, ...) are for the real camera.
// The virtual USB camera answers at once, so with KLY4QZT_VIRTUAL_CLOCK set the driver
// counts them in the debug log instead of sleeping; never set it for a real camera.
#pragma once

#include <cstdint>

namespace kly::gphoto2 {

inline constexpr char kVirtualClockVariable[] = "KLY4QZT_VIRTUAL_CLOCK";

// Puts the counting clock below the library when the variable is set.
void InstallDriverClock();
void RemoveDriverClock();
// A wait of the driver's own (an event wait), on the same clock as the library's.
void DriverWait(std::uint32_t milliseconds);

}  // namespace kly::gphoto2
