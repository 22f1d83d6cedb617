// klycam detect and klycam udev-rule: the USB cameras present, and the udev rule that
// lets the logged-in user open them.
#if !defined(_WIN32)
#include <cstdio>
#include <string>
#include <vector>

#include "camera_session.h"
#include "command.h"
#include "json_output.h"
#include "kly4qzt/host.h"
#include "kly4qzt/kly4qzt.h"
#include "platform/usb/usb_camera_ids.h"
#include "udev_rule.h"

namespace klycam {

int RunDetect(Invocation& inv) {
  Options options;
  std::string error;
  if (!options.Parse(inv, {{"json", 0, false}}, &error) || !options.NoArguments(inv, &error))
    return UsageError(inv, error);
  const bool json = options.Has("json");
  if (!inv.cameraPath.empty())
    return UsageError(inv, "detect lists USB cameras; --camera names none");
  CameraSession session;
  SayWhileWaiting(inv.quiet);
  if (!session.OpenUsb(inv.usbId, &error)) return Fail(error);
  const std::vector<kly::host::UsbCamera> cameras = kly::host::UsbCamerasPresent();
  std::vector<JsonObject> items;
  int status = kExitOk;
  for (const kly::host::UsbCamera& c : cameras) {
    // The firmware version through the library, from this camera alone.
    kly::host::SelectUsbCamera(c.path);
    char version[5] = {};
    std::string problem;
    if (KLY_GetFWVersion(version) != KLY_OK) {
      problem = UsbFailureDetail();
      if (problem.empty()) problem = "the camera did not report its firmware version";
      status = kExitFailure;
    }
    KLY_Close();
    const std::string ids = kly::usb::FormatUsbId(c.vendor, c.product);
    if (json) {
      JsonObject o;
      o.Add("bus", c.bus);
      o.Add("device", c.address);
      o.Add("id", ids);
      o.Add("path", c.path);
      o.Add("port", c.port);
      if (problem.empty()) {
        o.Add("firmware", std::string(version));
      } else {
        o.Add("error", problem);
      }
      items.push_back(o);
    } else {
      // Two cameras of one model differ in where they are plugged in.
      const std::string port = c.port.empty() ? "" : " (port " + c.port + ")";
      if (problem.empty()) {
        std::printf("Bus %03u Device %03u%s: ID %s firmware %s\n", c.bus, c.address, port.c_str(),
                    ids.c_str(), version);
      } else {
        std::printf("Bus %03u Device %03u%s: ID %s (%s)\n", c.bus, c.address, port.c_str(),
                    ids.c_str(), problem.c_str());
      }
    }
  }
  kly::host::SelectUsbCamera("");
  if (json) std::printf("%s\n", JsonArray(items).c_str());
  // Nothing found is a failure, with why (none configured, none present, no device list).
  if (cameras.empty()) {
    std::string why;
    kly::host::LastUsbProblem(&why);
    return Fail(why.empty() ? "no configured USB camera is present" : why);
  }
  return status;
}

// The rule file's text for these ids ("0a1b:0102"); klycam setup installs the same.
// Per camera: the user at the seat may open it (uaccess), the desktop's volume monitors
// (gvfs, KDE's) show it as a camera for libgphoto2 (ID_GPHOTO2, as libgphoto2's own
// rules mark the cameras it knows), and the plugdev group may open it, for users who
// are not at a seat (ssh, a headless machine), whom uaccess gives nothing.
std::string UdevRuleText(const std::vector<std::string>& ids) {
  std::string text =
      "# Kly4qzt camera: the user at the seat and the plugdev group may open it, and\n"
      "# desktops show it as a camera. Install as /etc/udev/rules.d/70-kly4qzt.rules\n"
      "# (before 73-seat-late.rules), then 'udevadm control --reload' and plug the\n"
      "# camera in again.\n";
  for (const std::string& id : ids) {
    const std::string match =
        "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"" + id.substr(0, 4) +
        "\", ATTR{idProduct}==\"" + id.substr(5) + "\"";
    text +=
        match + ", ENV{ID_GPHOTO2}=\"1\", ENV{GPHOTO2_DRIVER}=\"proprietary\", TAG+=\"uaccess\"\n";
    text += match + ", GROUP=\"plugdev\", MODE=\"0660\"\n";
  }
  return text;
}

int RunUdevRule(Invocation& inv) {
  Options options;
  std::string error;
  if (!options.Parse(inv, {}, &error)) return UsageError(inv, error);
  std::vector<std::string> ids;
  std::vector<std::string> given = options.arguments();
  // `klycam --usb=VVVV:PPPP udev-rule`: the camera the command line names.
  if (!inv.usbId.empty()) {
    if (!given.empty())
      return UsageError(inv, "give the camera ids either with --usb= or as arguments");
    given.push_back(inv.usbId.substr(0, inv.usbId.find_first_of(" \t")));
  }
  for (const std::string& a : given) {
    kly::usb::UsbCameraId id;
    if (a.find_first_of(" \t") != std::string::npos ||
        !kly::usb::ParseUsbCameraEntry(a, &id, &error))
      return UsageError(inv, "not a camera id VVVV:PPPP: '" + a + "'");
    ids.push_back(kly::usb::FormatUsbId(id.vendor, id.product));
  }
  if (ids.empty()) {
    const kly::usb::UsbIdSetting setting =
        kly::usb::LoadUsbIdSetting(kly::usb::UsbIdSources::FromEnvironment());
    for (const std::string& p : setting.problems) Fail(p);
    if (!setting.problems.empty()) return kExitFailure;
    for (const kly::usb::UsbCameraId& c : setting.cameras)
      ids.push_back(kly::usb::FormatUsbId(c.vendor, c.product));
  }
  if (ids.empty())
    return Fail("no camera id: give VVVV:PPPP, or name the camera in the USB id setting");
  std::fputs(UdevRuleText(ids).c_str(), stdout);
  return kExitOk;
}

}  // namespace klycam
#endif
