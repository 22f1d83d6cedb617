// Which USB devices are the camera. No vendor or product ids are built in: they come from
// the user's setting, the variable KLY4QZT_USB and the files usb.conf, so that a camera
// whose ids we do not know can still be used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kly::usb {

inline constexpr char kUsbIdVariable[] = "KLY4QZT_USB";
inline constexpr char kUsbIdFileName[] = "kly4qzt/usb.conf";  // under a configuration folder
inline constexpr char kSystemUsbIdFile[] = "/etc/kly4qzt/usb.conf";
// On Windows under %APPDATA%, then %ProgramData%.
inline constexpr char kWindowsUsbIdFileName[] = "kly4qzt\\usb.conf";
// An absolute folder read in place of /etc for the system's usb.conf, so that a test, a
// chroot's tools or a second setting can leave the machine's own alone.
inline constexpr char kSystemFolderVariable[] = "KLY4QZT_SYSCONFDIR";

// How the camera's driver phrases a register request: the type and recipient bits of
// bmRequestType. Vendor requests to the device unless the setting says otherwise.
enum class RequestType : std::uint8_t { kVendor, kClass };
enum class Recipient : std::uint8_t { kDevice, kInterface };

struct RequestForm {
  RequestType type = RequestType::kVendor;
  Recipient recipient = Recipient::kDevice;
  bool operator==(const RequestForm&) const = default;
};

struct UsbCameraId {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  RequestForm form;
  std::uint8_t interfaceNumber = 0;  // the interface that is claimed and read from
  std::string origin;                // where the entry came from, for messages
};

// One entry: "VVVV:PPPP [type=vendor|class] [recipient=device|interface] [interface=N]",
// fields separated by blanks. False with *error saying what is wrong.
bool ParseUsbCameraEntry(std::string_view text, UsbCameraId* id, std::string* error);

struct UsbIdSetting {
  std::vector<UsbCameraId> cameras;   // in order of precedence: the first entry of an id counts
  std::vector<std::string> problems;  // each names the variable, or the file and line

  // The entry for a device's ids, or null when the device is not a configured camera.
  const UsbCameraId* Find(std::uint16_t vendor, std::uint16_t product) const;
};

// Where the setting is read from, in order of precedence.
struct UsbIdSources {
  std::optional<std::string> variable;  // KLY4QZT_USB's value, when set
  std::vector<std::string> files;       // the user's usb.conf, then the system's

  // This process's environment: $XDG_CONFIG_HOME (or ~/.config), then /etc (or
  // $KLY4QZT_SYSCONFDIR); on Windows %APPDATA%, then %ProgramData%.
  static UsbIdSources FromEnvironment();
};

// Entries separated by commas; empty items between commas are no entries.
void ParseUsbIdVariable(std::string_view value, UsbIdSetting* setting);
// One entry per line; '#' starts a comment. A missing file adds nothing.
void ParseUsbIdFile(const std::string& path, UsbIdSetting* setting);
UsbIdSetting LoadUsbIdSetting(const UsbIdSources& sources);

// "0a1b:0102": the form used in the setting and in messages.
std::string FormatUsbId(std::uint16_t vendor, std::uint16_t product);

}  // namespace kly::usb
