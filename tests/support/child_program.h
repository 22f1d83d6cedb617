// Running a program (gphoto2, gphotofs, klycam, klycam-vcam, a test client) as a child: arguments
// without a shell, an environment of the caller's plus changes, a working folder,
// stdout and stderr apart.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kly::test {

using Environment = std::vector<std::pair<std::string, std::string>>;

struct ChildRun {
  int status = -1;  // exit status; -1 when it did not exit normally (or was killed)
  std::string out;
  std::string err;
  std::string all() const { return out + err; }
};

// Runs `argv` (argv[0] found on PATH) in `folder` with this process's environment
// changed by `changes`; a child still running after `limitSeconds` is killed.
ChildRun RunChild(const std::vector<std::string>& argv, const Environment& changes,
                  const std::string& folder, int limitSeconds = 120);

// Starts one in the background (output to the files named); the caller ends it.
pid_t StartChild(const std::vector<std::string>& argv, const Environment& changes,
                 const std::string& folder, const std::string& outFile);
int WaitChild(pid_t pid, int limitSeconds);

// A fresh folder under TMPDIR, removed with the object.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<std::uint8_t> FileBytes(const std::string& path);
// Names of the regular files in a folder, sorted.
std::vector<std::string> FilesIn(const std::string& folder);

}  // namespace kly::test
