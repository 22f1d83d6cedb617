/*
 * Runs other programs for the tests and collects their exit status and output. Spawn forks and
 * sends the child's output to files; WaitChild polls for its end and kills it past the limit.
 * RunChild joins the two around a ScratchFolder, while StartChild returns at once and leaves the
 * waiting to its caller.
 */
#include "support/child_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

extern char** environ;

namespace kly::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> ChildEnvironment(const Environment& changes) {
  // A map keeps one entry per name, so a change replaces the inherited value instead of standing
  // beside it.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    // Only the first '=' splits, so "A=b=c" gives the name A and the value "b=c".
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : changes) env[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

// The pointers lead into the strings passed in, which must outlive them unchanged. The closing
// null is the end mark that exec needs.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

pid_t Spawn(const std::vector<std::string>& argv, const Environment& changes,
            const std::string& folder, const std::string& out, const std::string& err) {
  // Arguments and environment are built before the fork, so the child has no strings or vectors to
  // build.
  std::vector<std::string> args = argv;
  std::vector<std::string> env = ChildEnvironment(changes);
  std::vector<char*> argp = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    // The files are opened before chdir, so a relative output path counts from the parent's
    // folder.
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit skips the exit handlers and stdio buffers copied from the parent. A failed set-up
    // gives 127, the same as a failed exec.
    if (in < 0 || o < 0 || e < 0 || chdir(folder.c_str()) != 0) _exit(127);
    dup2(in, 0), dup2(o, 1), dup2(e, 2);
    setpgid(0, 0);  // so that a kill reaches whatever it started
    execvpe(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  return pid;
}

std::string Text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int WaitChild(pid_t pid, int limitSeconds) {
  // A failed fork arrives here as -1, which waitpid would take to mean any child.
  if (pid <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  int raw = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &raw, WNOHANG);
    if (r == pid) break;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      // The negative pid addresses the whole process group that the child made with setpgid; the
      // blocking wait then reaps the child.
      kill(-pid, SIGKILL);
      waitpid(pid, &raw, 0);
      return -1;
    }
    // A real program runs on real time: poll for its end.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // An exit with 3 returns 3; death by a signal returns -1.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

ChildRun RunChild(const std::vector<std::string>& argv, const Environment& changes,
                  const std::string& folder, int limitSeconds) {
  ScratchFolder io;
  ChildRun run;
  const pid_t pid = Spawn(argv, changes, folder, io / "out", io / "err");
  run.status = WaitChild(pid, limitSeconds);
  // The output is read after the child has ended and before io removes its folder. A child killed
  // at the limit still yields what it had written.
  run.out = Text(io / "out");
  run.err = Text(io / "err");
  return run;
}

pid_t StartChild(const std::vector<std::string>& argv, const Environment& changes,
                 const std::string& folder, const std::string& outFile) {
  return Spawn(argv, changes, folder, outFile, outFile + ".err");
}

ScratchFolder::ScratchFolder() {
  std::string pattern = (fs::temp_directory_path() / "kly-child-XXXXXX").string();
  // mkdtemp fills in the X's in place. If it fails, path_ stays empty and the destructor removes
  // nothing.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With ec, a folder that cannot be opened gives an empty list instead of an exception.
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kly::test
