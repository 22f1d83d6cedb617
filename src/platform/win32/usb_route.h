// The camera on WinUSB, for when the camera's own driver is not there (64-bit Windows,
// where it cannot load): the USB device bus over WinUsbAccess, put below the backend's
// device calls by a DeviceBusAdapter whose paths and handles are told from the system's.
// Made at its first need and kept for the life of the process.
#pragma once

#include "platform/device_bus_adapter.h"

namespace kly::win32 {

// The route's adapter, with the setting read anew for every discovery that starts while
// no connection of it is open.
DeviceBusAdapter& UsbRouteForDiscovery();
// The adapter when the route was ever made, else null.
DeviceBusAdapter* UsbRoute();

}  // namespace kly::win32
