// klycam: the command line of the Kly4qzt camera library.
#include <unistd.h>
#if !defined(_WIN32)
#include <fcntl.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera_session.h"
#include "command.h"
#include "exclusive_file_lock.h"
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

void PrintCommandHelp(const char* program, const Command& c) {
  std::printf("usage: %s %s%s %s\n\n%s\n", program, c.needsCamera ? "[--camera IMAGE] " : "",
              c.name, c.usage, c.summary);
  if (c.details[0] != '\0') std::printf("\n%s\n", c.details);
}

}  // namespace
}  // namespace klycam

namespace {

bool stdoutClosed = false;

// A descriptor 0, 1 or 2 closed by the caller would be the next file klycam opens (the
// library's lock, a camera image, a download) and take what is meant for the terminal.
// Each gets a stand-in instead; stdout's refuses every write, so that output to it is
// still an error. Run before every static constructor of the program, since the library
// opens its lock in one.
#if !defined(_WIN32)
__attribute__((constructor(101))) void StandInForClosedDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int stand = open(fd == 1 ? "/dev/full" : "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (stand >= 0 && stand != fd) {
      dup2(stand, fd);
      close(stand);
    }
    if (fd == 1) stdoutClosed = true;
  }
}
#endif

// What went to stdout must have arrived: a full disk, a closed pipe or a closed stdout
// is an error, not a success.
int CheckedStdout(int status) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int why = stdoutClosed ? EBADF : errno;
  if (flushed && !std::ferror(stdout)) return status;
  std::fprintf(stderr, "klycam: cannot write to standard output%s%s\n", why != 0 ? ": " : "",
               why != 0 ? std::strerror(why) : "");
  return status == klycam::kExitOk ? klycam::kExitFailure : status;
}

int Run(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) {
  klycam::InstallInterruptCleanup();
  return CheckedStdout(Run(argc, argv));
}

namespace {

int Run(int argc, char** argv) {
  using namespace klycam;
  Invocation inv;
  // Help and usage errors name the program as the user would type it, without its folder.
  const std::string path = argv[0] != nullptr ? argv[0] : "klycam";
  const std::size_t slash = path.find_last_of("/\\");
  inv.program = slash == std::string::npos ? path : path.substr(slash + 1);
  const char* program = inv.program.c_str();
  const Command* command = nullptr;
  bool help = false;
  bool endOfOptions = false;
  bool commandNext = false;  // after klycam's own "--": the next argument is the command
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (command != nullptr) {
      // Help and quiet are understood after the command too, up to a "--", but never
      // as the value of an option ("get 1 -o -h" writes into the folder -h).
      if (!endOfOptions && (a == "--help" || a == "-h")) {
        help = true;
      } else if (!endOfOptions && (a == "--quiet" || a == "-q")) {
        inv.quiet = true;
      } else {
        endOfOptions = endOfOptions || a == "--";
        inv.args.push_back(a);
        if (!endOfOptions && TakesNextAsValue(a) && i + 1 < argc) inv.args.push_back(argv[++i]);
      }
    } else if (commandNext || a.empty() || a[0] != '-') {
      for (const Command& c : Commands()) {
        if (a == c.name) command = &c;
      }
      if (command == nullptr) return UsageError(inv, "unknown command '" + a + "'");
      inv.command = command;
    } else if (a == "--") {
      commandNext = true;
    } else if (a == "--camera" || a == "-c") {
      if (i + 1 >= argc) return UsageError(inv, "--camera needs an image file");
      inv.cameraPath = argv[++i];
      // An empty name is no camera; it must not mean the sample or a USB camera.
      if (inv.cameraPath.empty()) return UsageError(inv, "--camera needs an image file");
    } else if (a.rfind("--camera=", 0) == 0) {
      inv.cameraPath = a.substr(9);
      if (inv.cameraPath.empty()) return UsageError(inv, "--camera needs an image file");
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
    } else {
      return UsageError(inv, "unknown option '" + a + "'");
    }
  }
  if (command == nullptr) {
    PrintUsage(stderr, program);
    return kExitUsage;
  }
  if (help) {
    PrintCommandHelp(program, *command);
    return kExitOk;
  }
  inv.progress = !inv.quiet && isatty(STDOUT_FILENO);
  if (std::string bad; !CheckLockWaitSetting(&bad)) return UsageError(inv, bad);

  if (!command->needsCamera) return command->run(inv);

  CameraSession camera;
  std::string error;
  if (!camera.OpenChosen(inv, command->changesCamera && !command->locksLater, &error))
    return Fail(error);
  inv.readOnlyCamera = camera.readOnly();
  inv.saveCamera = [&camera](std::string* why) { return camera.Save(why); };
  inv.lockCamera = [&camera](std::string* why) { return camera.LockForChange(why); };
  const int status = command->run(inv);
  // A snap whose download then failed still took the picture: it is kept.
  if (inv.cameraChanged && !inv.changeSaved && (status == kExitOk || inv.keepChange)) {
    if (camera.readOnly()) return RefuseReadOnlyCamera(inv);
    if (!camera.Save(&error)) return Fail(error);
  }
  return status;
}

}  // namespace
