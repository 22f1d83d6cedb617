// klycam-vcam: runs a program against the virtual USB camera. The camera (the built-in
// sample camera, or a camera image) appears to libusb in the child as a USB device with
// the given ids; the child's exit status is ours. docs/virtual-usb-camera.md has it all.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "builder/snap_hook.h"
#include "emulator/camera_image_file.h"
#include "safe_output_file.h"
#include "usb/virtual_usb_camera.h"

// POSIX leaves this declaration to the program; Run starts the child's environment from it.
extern char** environ;

namespace {

using kly::sim::usb::VirtualUsbCamera;

// As env(1) and timeout(1) do: our own failures stay apart from the child's statuses.
constexpr int kToolFailed = 125;
constexpr int kCannotRun = 126;
constexpr int kNotFound = 127;
// A child ended by signal N gives 128 + N, as shells report it: SIGTERM, 15, becomes 143.
constexpr int kSignalBase = 128;

constexpr char kUsage[] =
    "usage: klycam-vcam [--camera IMAGE] [--usb VVVV:PPPP] [--request-type HH]\n"
    "                   [--stall K] [--never K] [--short K:BYTES] [--unplug-after BYTES]\n"
    "                   [--busy] [--no-bulk-in] [--register-answer BYTES]\n"
    "                   [--traffic FILE] [--transcript FILE] -- COMMAND [ARGS...]\n";

// What Parse read. A 0 in stall, never or shortRead means the fault was not asked for, since Parse
// refuses 0 for them; unplugAfter and registerAnswer are optional because 0 is a value one can
// give.
struct Options {
  std::string camera;
  kly::sim::usb::VirtualUsbCameraOptions usb;
  std::uint32_t stall = 0;
  std::uint32_t never = 0;
  std::uint32_t shortRead = 0;
  std::uint32_t shortBytes = 0;
  std::optional<std::uint64_t> unplugAfter;
  bool busy = false;
  std::optional<std::uint16_t> registerAnswer;
  std::string traffic;
  std::string transcript;
  std::vector<std::string> command;
};

int Usage(const std::string& message) {
  std::fprintf(stderr, "klycam-vcam: %s\n%s", message.c_str(), kUsage);
  return kToolFailed;
}

// Takes the text only when all of it is a number up to max, and writes *out only then. strtoull
// tells of overflow through errno alone, so errno is cleared first; "12x" fails because end stops
// at the x.
bool Number(const std::string& text, std::uint64_t max, std::uint64_t* out, int base = 10) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || text[0] == '-' || v > max) return false;
  *out = v;
  return true;
}

// Returns -1 when parsed, else the exit status.
int Parse(int argc, char** argv, Options* o) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    // What follows belongs to the command, even words that look like our options.
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--help" || a == "-h") {
      std::printf("%s", kUsage);
      return 0;
    }
    if (a == "--busy") {
      o->busy = true;
      continue;
    }
    if (a == "--no-bulk-in") {
      o->usb.bulkIn = false;
      continue;
    }
    // Every option from here on takes a value, and the next word is taken as it stands, even when
    // it begins with dashes.
    if (i + 1 >= argc) return Usage("missing value after " + a);
    const std::string v = argv[++i];
    std::uint64_t n = 0;
    if (a == "--camera") {
      o->camera = v;
    } else if (a == "--usb") {
      const auto ids = kly::sim::usb::ParseUsbIds(v);
      if (!ids) return Usage("--usb wants VVVV:PPPP in hexadecimal, not '" + v + "'");
      o->usb.ids = *ids;
    } else if (a == "--request-type") {
      // The limit leaves out bit 7, the direction bit of a USB request type. The base is 16, so 40
      // is stored as 64.
      if (!Number(v, 0x7F, &n, 16)) return Usage("--request-type wants hex 00..7f, not " + v);
      o->usb.requestForm = static_cast<std::uint8_t>(n);
    } else if (a == "--stall" || a == "--never") {
      if (!Number(v, UINT32_MAX, &n) || n == 0) return Usage(a + " wants a count from 1");
      (a == "--stall" ? o->stall : o->never) = static_cast<std::uint32_t>(n);
    } else if (a == "--short") {
      const std::size_t colon = v.find(':');
      std::uint64_t bytes = 0;
      // For 3:10, n becomes 3 and bytes 10. BYTES may be 0, K may not. The colon is tested first,
      // so substr never works from npos.
      if (colon == std::string::npos || !Number(v.substr(0, colon), UINT32_MAX, &n) || n == 0 ||
          !Number(v.substr(colon + 1), UINT32_MAX, &bytes))
        return Usage("--short wants K:BYTES, read K (from 1) delivering BYTES");
      o->shortRead = static_cast<std::uint32_t>(n);
      o->shortBytes = static_cast<std::uint32_t>(bytes);
    } else if (a == "--unplug-after") {
      if (!Number(v, UINT64_MAX, &n)) return Usage("--unplug-after wants a byte count");
      o->unplugAfter = n;
    } else if (a == "--register-answer") {
      if (!Number(v, 0xFFFF, &n)) return Usage("--register-answer wants a byte count");
      o->registerAnswer = static_cast<std::uint16_t>(n);
    } else if (a == "--traffic") {
      o->traffic = v;
    } else if (a == "--transcript") {
      o->transcript = v;
    } else {
      return Usage("unknown option " + a);
    }
  }
  // Both would arm a read fault in main; --stall arms a control fault and goes with either.
  if (o->never != 0 && o->shortRead != 0) return Usage("--never and --short: one read fault only");
  for (; i < argc; ++i) o->command.emplace_back(argv[i]);
  if (o->command.empty()) return Usage("no command to run");
  // No exit status is negative, so main can tell this from the 0 of --help.
  return -1;
}

bool LoadCamera(const Options& o, kly::sim::CameraEmulator* camera) {
  std::string path = o.camera;
  // An empty path means no --camera was given; the sample's path is then fixed when the tool is
  // built.
  if (path.empty()) {
#if defined(KLYCAM_SAMPLE_CAMERA)
    path = KLYCAM_SAMPLE_CAMERA;
#else
    std::fprintf(stderr, "klycam-vcam: this build has no sample camera; give --camera IMAGE\n");
    return false;
#endif
  }
  std::string why;
  if (!kly::sim::LoadCameraImage(path, *camera, &why)) {
    std::fprintf(stderr, "klycam-vcam: cannot load the camera image %s: %s\n", path.c_str(),
                 why.c_str());
    return false;
  }
  camera->pictureMaker = kly::sim::MakeSnapHook();  // a snap takes a real picture
  return true;
}

// Global because a signal handler gets no other context. It is -1 whenever there is no child to
// signal.
pid_t child = -1;

// The test matters: kill with -1 would signal every process this user may signal.
void Forward(int signal) {
  if (child > 0) kill(child, signal);
}

// Starts the command with our environment plus extra, waits for it, and returns the exit status
// that main passes on.
int Run(const std::vector<std::string>& command,
        const std::vector<std::pair<std::string, std::string>>& extra) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    // Split at the first equals sign, so A=b=c gives the name A and the value b=c; an entry
    // without one is dropped.
    if (eq != nullptr) env[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
  }
  // Put in after the inherited variables, so these values win, and the map keeps a name from
  // appearing twice.
  for (const auto& [name, value] : extra) env[name] = value;
  std::vector<std::string> envText;
  for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
  std::vector<char*> envp, args;
  // These pointers lead into the strings of envText, which must not change or grow until the spawn
  // is done; the same holds for args and argText.
  for (std::string& s : envText) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText = command;
  for (std::string& s : argText) args.push_back(s.data());
  args.push_back(nullptr);

  // The terminal's interrupt reaches the child by itself; we stay to clean up after it.
  // Other requests to stop are passed on.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction forward {};
  forward.sa_handler = Forward;
  sigaction(SIGINT, &ignore, nullptr);
  sigaction(SIGQUIT, &ignore, nullptr);
  sigaction(SIGTERM, &forward, nullptr);
  sigaction(SIGHUP, &forward, nullptr);

  // An ignored signal stays ignored across exec. Without these defaults the child would inherit
  // our SIG_IGN and the terminal's interrupt would not stop it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGHUP);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns its error number and does not promise to set errno, so the message is
  // made from the result.
  if (spawned != 0) {
    std::fprintf(stderr, "klycam-vcam: cannot run %s: %s\n", args[0], std::strerror(spawned));
    return spawned == ENOENT ? kNotFound : kCannotRun;
  }
  child = pid;
  int status = 0;
  // The handlers are set without SA_RESTART, so a forwarded signal can break off the wait with
  // EINTR; the child is then still to be waited for.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Once waited for, the pid may be given to another process, so Forward must no longer use it.
  child = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return kSignalBase + WTERMSIG(status);
  return kToolFailed;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// A log goes only to a name that is free: an existing file, or a link planted there, is
// left alone.
bool WriteLog(const std::string& path, const std::string& text) {
  const std::filesystem::path p(path);
  // A bare name such as run.log has no parent path and goes to the current folder.
  const std::string folder = p.has_parent_path() ? p.parent_path().string() : ".";
  std::string placed, why;
  const klycam::Placement r = klycam::WriteOutputFileSafely(
      folder, p.filename().string(), text.data(), text.size(), false, &placed, &why);
  if (r == klycam::Placement::kPlaced) return true;
  std::fprintf(stderr, "klycam-vcam: cannot write %s: %s\n", path.c_str(),
               r == klycam::Placement::kExists ? std::strerror(EEXIST) : why.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (const int status = Parse(argc, argv, &o); status >= 0) return status;

  kly::sim::CameraEmulator camera;
  if (!LoadCamera(o, &camera)) return kToolFailed;
  // Recording and faults are set on the camera before it is moved into the virtual device below;
  // afterwards it is reached through vcam.
  camera.recordTranscript = !o.transcript.empty();
  if (o.stall != 0) camera.faults().FailControl(o.stall);
  if (o.never != 0) camera.faults().FailRead(o.never, kly::sim::ReadFault::kNever);
  if (o.shortRead != 0)
    camera.faults().FailRead(o.shortRead, kly::sim::ReadFault::kShort, o.shortBytes);

  std::string error;
  auto vcam = VirtualUsbCamera::Create(std::move(camera), o.usb, &error);
  if (vcam == nullptr) {
    std::fprintf(stderr, "klycam-vcam: %s\n", error.c_str());
    return kToolFailed;
  }
  // These settings come before Run, so they hold from the child's first transfer.
  vcam->SetRecordTraffic(!o.traffic.empty());
  if (o.unplugAfter) vcam->UnplugAfterBytes(*o.unplugAfter);
  vcam->SetClaimedElsewhere(o.busy);
  vcam->SetRegisterReadBytes(o.registerAnswer);

  int status = Run(o.command, vcam->ChildEnvironment());

  // The logs are written even when the child failed: that is when they are wanted.
  if (!o.traffic.empty() && !WriteLog(o.traffic, Lines(vcam->RenderedTraffic())) && status == 0)
    status = kToolFailed;
  if (!o.transcript.empty()) {
    const auto lines = vcam->WithCamera(
        [](kly::sim::CameraEmulator& c) { return c.Rendered(kly::sim::RenderWhat::kAll); });
    // A log that cannot be written turns only a 0 into 125; a child's own failure, say 3, is kept.
    if (!WriteLog(o.transcript, Lines(lines)) && status == 0) status = kToolFailed;
  }
  return status;
}
