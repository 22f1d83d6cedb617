// The library's fixed waits (2.5 s to open, 5 s to snap, ...) are for the real camera.
// The virtual USB camera answers at once, so on it the driver can count them in the
// debug log instead of sleeping (test_variables.h says when).
#pragma once

#include <cstdint>

namespace kly::gphoto2 {

// Puts the counting clock below the library when the tests ask for it.
void InstallDriverClock();
void RemoveDriverClock();
// A wait of the driver's own (an event wait), on the same clock as the library's.
void DriverWait(std::uint32_t milliseconds);

}  // namespace kly::gphoto2
