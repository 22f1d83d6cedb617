#include "klycam_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "emulator/camera_emulator.h"
#include "emulator/camera_image_file.h"
#include "kly4qzt/host.h"
#include "kly4qzt/kly4qzt.h"
#include "support/test_platform.h"

namespace kly::cli {
namespace {

namespace fs = std::filesystem;

std::vector<char*> Argv(const std::vector<std::string>& args, std::vector<std::string>* keep) {
  keep->clear();
  keep->push_back(KLYCAM_PATH);
  keep->insert(keep->end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : *keep) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

int ExitStatus(pid_t pid) {
  int raw = 0;
  if (waitpid(pid, &raw, 0) != pid) return -1;
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

namespace {

// The child's side of a run: stdin, stdout and stderr on files of `io`, then klycam.
// klycam keeps the lasting names of the camera's files under $XDG_STATE_HOME: one
// folder for the whole test program, so that runs on one camera image share their
// names as a user's runs do, and the user's own folder is never touched.
const std::string& StateHome() {
  static const TempDir* home = new TempDir();
  return home->path();
}

pid_t Launch(const std::vector<std::string>& args, const RunSetup& setup, int asUser,
             const TempDir& io) {
  const std::string in = io / "stdin", out = io / "stdout", err = io / "stderr";
  { std::ofstream(in, std::ios::binary) << setup.input; }
  std::vector<std::string> keep;
  std::vector<char*> argv = Argv(args, &keep);
  const std::string& state = StateHome();
  const pid_t pid = fork();
  if (pid == 0) {
    const int i = open(in.c_str(), O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (i < 0 || o < 0 || e < 0) _exit(127);
    dup2(i, 0), dup2(o, 1), dup2(e, 2);
    // The library's thumbnail cache lives in the temporary folder and is shared by the
    // user's processes: each run gets its own, so that tests running side by side (and
    // a user's own programs) never meet in it.
    setenv("TMPDIR", io.path().c_str(), 1);
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    for (const auto& [name, value] : setup.environment) setenv(name.c_str(), value.c_str(), 1);
    if (setup.fileSizeLimit > 0) {
      // A write past the limit then fails with EFBIG instead of killing the process.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{setup.fileSizeLimit, setup.fileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    }
    if (!setup.stopAt.empty() || setup.noRenameFlags) {
      setenv("LD_PRELOAD", KLY_STOP_SHIM, 1);
      setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
      if (!setup.stopAt.empty()) setenv("KLY_STOP_AT", setup.stopAt.c_str(), 1);
      if (setup.noRenameFlags) setenv("KLY_NO_RENAME_FLAGS", "1", 1);
    }
    if (asUser >= 0) {
      // That user's settings, not the caller's: klycam reads the USB id setting under
      // $HOME and refuses one it cannot read.
      setenv("HOME", "/nonexistent", 1);
      unsetenv("XDG_CONFIG_HOME");
      if (getenv("XDG_STATE_HOME") == state) setenv("XDG_STATE_HOME", "/nonexistent", 1);
      if (setgid(static_cast<gid_t>(asUser)) != 0 || setuid(static_cast<uid_t>(asUser)) != 0)
        _exit(126);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

Outcome Finished(pid_t pid, const TempDir& io) {
  Outcome run;
  if (pid < 0) return run;
  run.status = ExitStatus(pid);
  run.out = ReadText(io / "stdout");
  run.err = ReadText(io / "stderr");
  return run;
}

}  // namespace

Outcome Klycam(const std::vector<std::string>& args, const std::string& input, int asUser) {
  TempDir io;
  RunSetup setup;
  setup.input = input;
  return Finished(Launch(args, setup, asUser, io), io);
}

Outcome Klycam(const std::vector<std::string>& args, const RunSetup& setup) {
  TempDir io;
  return Finished(Launch(args, setup, -1, io), io);
}

std::vector<Outcome> KlycamTogether(const std::vector<std::vector<std::string>>& runs,
                                    const RunSetup& setup) {
  std::vector<std::unique_ptr<TempDir>> io;
  std::vector<pid_t> pids;
  for (const std::vector<std::string>& args : runs) {
    io.push_back(std::make_unique<TempDir>());
    pids.push_back(Launch(args, setup, -1, *io.back()));
  }
  std::vector<Outcome> outcomes;
  for (std::size_t i = 0; i < pids.size(); ++i) outcomes.push_back(Finished(pids[i], *io[i]));
  return outcomes;
}

struct StoppedKlycam::Io {
  TempDir dir;
};

StoppedKlycam::StoppedKlycam(const std::vector<std::string>& args, const RunSetup& setup)
    : io_(new Io) {
  pid_ = Launch(args, setup, -1, io_->dir);
  int raw = 0;
  if (pid_ > 0 && waitpid(pid_, &raw, WUNTRACED) == pid_) {
    stopped_ = WIFSTOPPED(raw);
    if (!stopped_) pid_ = -1;  // it ended without reaching the stop point
  }
}

StoppedKlycam::~StoppedKlycam() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  delete io_;
}

Outcome StoppedKlycam::Resume(int signal) {
  Outcome run;
  if (pid_ <= 0) return run;
  kill(pid_, signal);
  kill(pid_, SIGCONT);
  run = Finished(pid_, io_->dir);
  pid_ = -1;
  return run;
}

Outcome KlycamOnTerminal(const std::vector<std::string>& args, const std::string& prompt,
                         const std::string& answer) {
  std::vector<std::string> keep;
  std::vector<char*> argv = Argv(args, &keep);
  int master = -1;
  TempDir temp;
  const std::string& state = StateHome();
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    setenv("TMPDIR", temp.path().c_str(), 1);
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Outcome run;
  if (pid < 0) return run;
  bool typed = prompt.empty();
  // Bounded: a klycam that hangs fails the test instead of stopping the run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    if (!typed && run.out.find(prompt) != std::string::npos) {
      const ssize_t w = write(master, answer.data(), answer.size());
      (void)w;
      typed = true;
    }
    pollfd p{master, POLLIN, 0};
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    if (poll(&p, 1, 200) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // the child closed the terminal (EIO)
    run.out.append(buffer, static_cast<std::size_t>(n));
  }
  close(master);
  run.status = ExitStatus(pid);
  return run;
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "klycam-cli-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<CameraFile> FilesOf(const std::string& imagePath) {
  std::vector<CameraFile> files;
  test::TestPlatform os;
  sim::CameraEmulator camera;
  if (!sim::LoadCameraImage(imagePath, camera)) return files;
  host::AttachDeviceBus(&camera);
  StorageMediaInfo media{};
  if (KLY_Open() == KLY_OK && KLY_GetStorageMediaInfo(&media) == KLY_OK) {
    for (int n = 1; n <= media.fileCount; ++n) {
      FileInfo info{};
      if (KLY_GetFileInfo(n, &info) != KLY_OK) continue;
      files.push_back({n, info.name, info.kind, info.width, info.height, info.deliveredWidth,
                       info.deliveredHeight});
    }
  }
  KLY_Close();
  host::AttachDeviceBus(nullptr);
  return files;
}

std::string SampleCamera() { return KLY_SAMPLE_CAMERA_FILE; }

}  // namespace kly::cli
