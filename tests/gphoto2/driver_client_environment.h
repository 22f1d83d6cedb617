// The environment of a stock libgphoto2 program (gphoto2, gphotofs, gvfs, python) driving
// our driver on the virtual USB camera: the camera's own variables, our driver folder
// alone on CAMLIBS, a private home under `scratch`, the virtual clock and the C locale;
// in sanitizer builds the instrumented driver's runtime in front of the program.
#pragma once

#include <filesystem>
#include <string>

#include "support/child_program.h"
#include "usb/virtual_usb_camera.h"

namespace kly::test {

// `countLeaks`: whether the program's leaks are checked (with the driver's suppressions)
// or, for clients whose runtimes leak on their own (python, glib), not counted.
inline Environment DriverClientEnvironment(const sim::usb::VirtualUsbCamera& usb,
                                           const std::filesystem::path& scratch, bool countLeaks) {
  const auto in = [&scratch](const char* name) { return (scratch / name).string(); };
  Environment env = usb.ChildEnvironment();
  env.insert(env.end(), {{"CAMLIBS", KLY_CAMLIB_DIR},
                         {"HOME", in("home")},  // gphoto2 writes ~/.gphoto/settings
                         {"XDG_CONFIG_HOME", in("home/.config")},
                         {"XDG_STATE_HOME", in("home/.local/state")},
                         {"TMPDIR", in("tmp")},
                         {"KLY4QZT_VIRTUAL_CLOCK", "1"},
                         {"LANG", "C"},
                         {"LC_ALL", "C"}});
#ifdef KLY_SANITIZER_PRELOAD
  for (auto& [name, value] : env) {
    // libusb stays loaded to the end, once libgphoto2 has unloaded its USB port and our
    // driver: leaks of its own are then still told by name (and suppressed).
    if (name == "LD_PRELOAD")
      value = std::string(KLY_SANITIZER_PRELOAD) + ":libusb-1.0.so.0:" + value;
  }
  if (countLeaks) {
    env.push_back({"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1"});
    env.push_back({"LSAN_OPTIONS", "suppressions=" KLY_GPHOTO2_LEAK_SUPPRESSIONS});
  } else {
    env.push_back({"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"});
  }
#else
  (void)countLeaks;
#endif
  return env;
}

}  // namespace kly::test
