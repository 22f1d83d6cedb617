// What the WinUSB tests share: the camera's device paths when it is bound to WinUSB, and
// the id setting of a case (KLY4QZT_USB, a usb.conf under %APPDATA%) for its length.
#pragma once

#include <string>

namespace wt {

// Bound by our INF: an interface of the camera's class on the USB device.
inline constexpr char kWinUsbClassPath[] =
    "\\\\?\\usb#vid_0a1b&pid_0102#5&3b2c1d0e&0&2#{cb519fa1-e908-11d2-aadd-0060673487b7}";
// Bound by Zadig: the USB device's own interface, found by its ids.
inline constexpr char kWinUsbDevicePath[] =
    "\\\\?\\USB#VID_0A1B&PID_0102#5&3b2c1d0e&0&2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

class UsbSettingFolders {
 public:
  // `ids` for KLY4QZT_USB (null: unset); `usbConf` the text of %APPDATA%\kly4qzt\usb.conf
  // (null: none). %ProgramData% is an empty folder of the test's.
  UsbSettingFolders(const char* ids, const char* usbConf);
  ~UsbSettingFolders();
  UsbSettingFolders(const UsbSettingFolders&) = delete;
  UsbSettingFolders& operator=(const UsbSettingFolders&) = delete;

 private:
  std::string root_;
  std::string appData_, programData_;  // as they were
};

}  // namespace wt
