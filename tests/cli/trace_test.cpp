// klycam trace as the viewer: started before another klycam runs, it prints the lines
// the library sends, one per line, and leaves when it has the lines it was asked for.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "klycam_run.h"

namespace kly::cli {
namespace {

// Runs klycam with TMPDIR set to `temp`, stdout into `out`; returns the pid.
pid_t Start(const std::vector<std::string>& args, const std::string& temp, const std::string& out) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("TMPDIR", temp.c_str(), 1);
    setenv("XDG_STATE_HOME", (temp + "/state").c_str(), 1);  // not the user's names
    if (!freopen(out.c_str(), "w", stdout)) _exit(127);
    std::vector<std::string> keep{KLYCAM_PATH};
    keep.insert(keep.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : keep) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

TEST(CliTrace, ViewerPrintsTheLinesOfAnotherRun) {
  TempDir temp;
  const std::string socket = temp / ("kly4qzt-" + std::to_string(geteuid()) + "/VIDezodar");
  const pid_t viewer = Start({"trace", "--count", "2"}, temp.path(), temp / "viewer.txt");
  struct stat st{};
  // The viewer binding; the bound only ends a wait for one that never listens.
  const auto listenBy = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (lstat(socket.c_str(), &st) != 0 && std::chrono::steady_clock::now() < listenBy)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(lstat(socket.c_str(), &st), 0) << "the viewer never listened";
  EXPECT_EQ(st.st_mode & 077, 0u);

  const pid_t lister = Start({"--camera", SampleCamera(), "list"}, temp.path(), temp / "list.txt");
  int raw = 0;
  ASSERT_EQ(waitpid(lister, &raw, 0), lister);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
  // --count 2: it leaves by itself once both lines came; bounded, so a lost line fails.
  pid_t done = 0;
  const auto linesBy = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((done = waitpid(viewer, &raw, WNOHANG)) == 0 && std::chrono::steady_clock::now() < linesBy)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (done == 0) {
    kill(viewer, SIGTERM);
    waitpid(viewer, &raw, 0);
  }
  EXPECT_EQ(done, viewer) << "the viewer did not get its two lines";

  std::ifstream in(temp / "viewer.txt");
  const std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(seen, "into - KLY_GetFileInfo 1\nreturn - KLY_GetFileInfo 1\n");
  EXPECT_NE(lstat(socket.c_str(), &st), 0) << "the viewer leaves no socket behind";
}

}  // namespace
}  // namespace kly::cli
