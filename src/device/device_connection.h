// The library's one connection to the camera: the open pipe, the DeviceLink that found
// it, and whether the last open succeeded.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kly {

class DeviceLink;

// KLY_OK when open (or already open), KLY_ERR_FAIL when the camera was not found.
std::int32_t OpenConnection();
// Always KLY_OK; does nothing when not open.
std::int32_t CloseConnection();

bool ConnectionOpen();
OsHandle ConnectionHandle();
// The DeviceLink of the last open attempt, or null.
const DeviceLink* ConnectionLink();

// Register requests and commands on the connection's handle.
bool SendRequest(std::uint32_t request, std::uint32_t value, std::uint32_t index);
bool ReadRegister(std::uint32_t reg, std::uint32_t* result);

}  // namespace kly
