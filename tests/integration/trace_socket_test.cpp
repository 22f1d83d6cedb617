// The host's trace sink: lines go to a datagram socket named for the viewer in the
// user's private runtime folder, and only to a real socket of this user's.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kly4qzt/host.h"
#include "kly4qzt/kly4qzt.h"
#include "platform/posix/posix_platform.h"

namespace fs = std::filesystem;

namespace kly {
namespace {

class TraceSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kly4qzt-trace-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    temp = pattern;
    const char* old = std::getenv("TMPDIR");
    oldTmp = old ? old : "";
    setenv("TMPDIR", temp.c_str(), 1);
    folder = posix::RuntimeDirectory();
    host::AttachDeviceBus(nullptr);  // no camera: the call fails after its first line
  }
  void TearDown() override {
    if (fd >= 0) close(fd);
    if (oldTmp.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", oldTmp.c_str(), 1);
    fs::remove_all(temp);
  }
  void Listen() {
    ASSERT_TRUE(posix::EnsurePrivateDirectory(folder));
    fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = folder + "/VIDezodar";
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  // The next datagram, or "" when none comes.
  std::string Receive() {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) != 1) return "";
    char buf[512];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
  }

  std::string temp, oldTmp, folder;
  int fd = -1;
};

TEST_F(TraceSocketTest, LinesArriveWithTheirTerminatingZero) {
  Listen();
  FileInfo info{};
  EXPECT_EQ(KLY_GetFileInfo(3, &info), KLY_ERR_FAIL);
  const std::string line = Receive();
  EXPECT_EQ(line, std::string("into - KLY_GetFileInfo 3") + '\0');
  EXPECT_EQ(Receive(), "");  // no return line after a failure
  struct stat st{};
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TraceSocketTest, NoViewerAndNoSocketIsNoTrace) {
  FileInfo info{};
  EXPECT_EQ(KLY_GetFileInfo(3, &info), KLY_ERR_FAIL);  // nothing to send to; no error
  ASSERT_TRUE(posix::EnsurePrivateDirectory(folder));
  std::ofstream(folder + "/VIDezodar") << "not a socket";
  EXPECT_EQ(DefaultPlatform().FindTraceViewer("VIDezodar"), 0u);
}

TEST_F(TraceSocketTest, SocketLeftByAViewerThatDiedIsNoViewer) {
  Listen();
  close(fd);  // the viewer is gone; its socket file stays
  fd = -1;
  EXPECT_EQ(DefaultPlatform().FindTraceViewer("VIDezodar"), 0u);
}

TEST_F(TraceSocketTest, FolderOpenToOthersIsNotUsed) {
  Listen();
  chmod(folder.c_str(), 0777);
  EXPECT_EQ(DefaultPlatform().FindTraceViewer("VIDezodar"), 0u);
  chmod(folder.c_str(), 0700);
  EXPECT_NE(DefaultPlatform().FindTraceViewer("VIDezodar"), 0u);
}

}  // namespace
}  // namespace kly
