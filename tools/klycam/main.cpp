// klycam: the command line of the Kly4qzt camera library.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera_session.h"
#include "command.h"
#include "interrupt_cleanup.h"

namespace klycam {
namespace {

// To stdout when asked for (--help), to stderr when the command is missing.
void PrintUsage(std::FILE* out, const char* program) {
  std::fprintf(
      out, "usage: %s [--camera IMAGE | --usb[=VVVV:PPPP]] [--quiet] COMMAND [ARGS]\n\ncommands:\n",
      program);
  for (const Command& c : Commands()) std::fprintf(out, "  %-9s %s\n", c.name, c.summary);
  std::fprintf(
      out,
      "\n--camera IMAGE  a camera image file (a raw 16 MiB memory dump or a klycam image);\n"
      "                without it a USB camera named in the USB id setting, else the\n"
      "                built-in sample camera (read-only).\n"
      "--usb[=VVVV:PPPP]  the camera on USB: the one with these ids, or those of the USB id\n"
      "                setting (KLY4QZT_USB, ~/.config/kly4qzt/usb.conf, /etc/kly4qzt/usb.conf);\n"
      "                --usb=BUS:DEV, /dev/bus/usb/BBB/DDD or a port path (1-1.2): that one\n"
      "                of the setting's cameras ('klycam detect' lists them).\n"
      "--quiet, -q     print errors only; progress is shown only when stdout is a\n"
      "                terminal.\n"
      "--version, -V   print klycam's version\n"
      "'%s COMMAND --help' describes a command.\n",
      program);
}

// The --camera part of the usage line appears only for commands that need a camera. An empty
// details string drops the last paragraph; the pointer itself is dereferenced, so it must not be
// null.
void PrintCommandHelp(const char* program, const Command& c) {
  std::printf("usage: %s %s%s %s\n\n%s\n", program, c.needsCamera ? "[--camera IMAGE] " : "",
              c.name, c.usage, c.summary);
  if (c.details[0] != '\0') std::printf("\n%s\n", c.details);
}

}  // namespace
}  // namespace klycam

// Words before the command name are options of klycam itself, and words after it are collected in
// inv.args for the command to parse. The camera is opened only after the whole line is read, and a
// changed image is saved only after the command has returned.
int main(int argc, char** argv) {
  using namespace klycam;
  InstallInterruptCleanup();
  Invocation inv;
  // Help and usage errors name the program as the user would type it, without its folder.
  const std::string path = argv[0] != nullptr ? argv[0] : "klycam";
  // Without a separator the whole path is the name; "bin/klycam" has its slash at 3, so the name
  // starts at 4.
  const std::size_t slash = path.find_last_of("/\\");
  inv.program = slash == std::string::npos ? path : path.substr(slash + 1);
  // This points into inv.program, which must therefore stay unchanged for as long as program is
  // used.
  const char* program = inv.program.c_str();
  const Command* command = nullptr;
  bool help = false;
  bool endOfOptions = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (command != nullptr) {
      // Help and quiet are understood after the command too, up to a "--".
      if (!endOfOptions && (a == "--help" || a == "-h")) {
        help = true;
      } else if (!endOfOptions && (a == "--quiet" || a == "-q")) {
        inv.quiet = true;
      } else {
        // The "--" is passed on as well, so the command's own parser can see where options end.
        // "list -- -q" leaves quiet unset and hands over "--" and "-q".
        endOfOptions = endOfOptions || a == "--";
        inv.args.push_back(a);
      }
    } else if (a == "--camera" || a == "-c") {
      if (i + 1 >= argc) return UsageError(inv, "--camera needs an image file");
      inv.cameraPath = argv[++i];
    } else if (a.rfind("--camera=", 0) == 0) {
      inv.cameraPath = a.substr(9);
    } else if (a == "--usb") {
      inv.usb = true;
    } else if (a.rfind("--usb=", 0) == 0) {
      inv.usb = true;
      inv.usbId = a.substr(6);
      if (inv.usbId.empty()) return UsageError(inv, "--usb= needs a camera id VVVV:PPPP");
    } else if (a == "--quiet" || a == "-q") {
      inv.quiet = true;
    } else if (a == "--help" || a == "-h") {
      PrintUsage(stdout, program);
      return kExitOk;
    } else if (a == "--version" || a == "-V") {
      PrintVersion();
      return kExitOk;
    } else if (!a.empty() && a[0] == '-') {
      return UsageError(inv, "unknown option '" + a + "'");
    } else {
      for (const Command& c : Commands()) {
        // The pointer is used long after this loop, so Commands() has to refer to storage that
        // outlives it.
        if (a == c.name) command = &c;
      }
      if (command == nullptr) return UsageError(inv, "unknown command '" + a + "'");
      inv.command = command;
    }
  }
  if (command == nullptr) {
    PrintUsage(stderr, program);
    return kExitUsage;
  }
  // Help wins over running the command: it is answered before a camera is opened and before the
  // command looks at its arguments.
  if (help) {
    PrintCommandHelp(program, *command);
    return kExitOk;
  }
  inv.progress = !inv.quiet && isatty(STDOUT_FILENO);

  // Commands that need no camera return here, so they work without an image or a device and never
  // reach the save step below.
  if (!command->needsCamera) return command->run(inv);

  CameraSession camera;
  std::string error;
  if (!camera.OpenChosen(inv, command->changesCamera, &error)) return Fail(error);
  // Set before the command runs, so that the command can see it cannot keep changes.
  inv.readOnlyCamera = camera.readOnly();
  const int status = command->run(inv);
  // A snap whose download then failed still took the picture: it is kept.
  if (inv.cameraChanged && (status == kExitOk || inv.keepChange)) {
    if (camera.readOnly()) return RefuseReadOnlyCamera(inv);
    // A failed save replaces the command's own status, because a change that was not stored must
    // not end in success.
    if (!camera.Save(&error)) return Fail(error);
  }
  return status;
}
