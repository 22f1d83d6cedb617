// Finding the camera: a present device interface of the camera's class, and the data
// pipe under its device path.
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace kly {

// {CB519FA1-E908-11D2-AADD-0060673487B7}, registered by the camera's driver.
inline constexpr InterfaceClass kCameraInterfaceGuid = {
    0xCB519FA1, 0xE908, 0x11D2, {0xAA, 0xDD, 0x00, 0x60, 0x67, 0x34, 0x87, 0xB7}};

// The cameras the system reaches on USB by itself when the camera's driver is not there
// (WinUSB on Windows): a class of the library's own, asked for after the driver's.
inline constexpr InterfaceClass kUsbCameraClass = {
    0x4B4C5955, 0x5342, 0x4341, {0x4D, 0x45, 0x52, 0x41, 0x00, 0x00, 0x00, 0x01}};

inline constexpr std::size_t kPipeNameChars = 32;
inline constexpr std::size_t kDevicePathChars = 256;

class DeviceLink {
 public:
  DeviceLink();
  virtual ~DeviceLink();
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  // Finds the camera, then opens its device path + "\" + pipe. kInvalidHandle when no
  // interface opens, or when the pipe path does not open or does not fit. The camera's
  // driver is asked first; when it gives no pipe, the cameras on USB are.
  OsHandle OpenPipe(const char* pipeName);

  // The first present interface of the class, in enumeration order, that opens; its
  // path is left in `path`. A member that fails is skipped; a long run of them ends the
  // walk (interface_enumeration.h). Returns the interface's own handle.
  OsHandle FindDeviceInterface(const InterfaceClass& cls, char* path);
  OsHandle OpenDeviceInterface(OsHandle set, const DeviceInterfaceData& data, char* path);
  // OpenPipe on the interfaces of one class.
  OsHandle OpenPipeOf(const InterfaceClass& cls, const char* pipeName);

  // The driver's pipes; only the second, "PIPE00", is ever opened.
  const char* pipeName(std::size_t i) const { return pipeNames_[i]; }
  const char* devicePath() const { return devicePath_; }

 private:
  char pipeNames_[4][kPipeNameChars];
  char devicePath_[kDevicePathChars];
};

}  // namespace kly
