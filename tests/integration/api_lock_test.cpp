// The ApiLock across processes: a caller waits for another process's call, and a lock
// whose holder died is taken over.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>
#include <vector>

#include "device/device_connection.h"
#include "kly4qzt/kly4qzt.h"
#include "platform/delegating_platform.h"
#include "platform/platform.h"
#include "support/camera_fixture.h"

namespace kly {
namespace {

// Whether a byte arrives on `fd` within `ms` milliseconds.
// What a child sends arrives at once, unless the machine is busy: a bound only for one
// that never comes.
constexpr int kArrivesWithinMs = 30000;

bool Arrives(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

TEST(ApiLockTest, CallInAnotherProcessWaitsUntilTheHolderReleases) {
  int ready[2];
  int done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  Os().AcquireApiLock();
  const pid_t child = fork();
  if (child == 0) {
    char c = 'r';
    (void)!write(ready[1], &c, 1);
    const int r = KLY_GetConnectModel();  // takes and releases the lock
    c = r == KLY_ERR_NOT_SUPPORTED ? 'd' : 'x';
    (void)!write(done[1], &c, 1);
    _exit(0);
  }
  ASSERT_TRUE(Arrives(ready[0], kArrivesWithinMs));
  EXPECT_FALSE(Arrives(done[0], 300)) << "the child's call ran while the lock was held";
  Os().ReleaseApiLock();
  ASSERT_TRUE(Arrives(done[0], kArrivesWithinMs)) << "the child's call never ran";
  char c = 0;
  ASSERT_EQ(read(done[0], &c, 1), 1);
  EXPECT_EQ(c, 'd');
  int status = 0;
  waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

TEST(ApiLockTest, LockOfAKilledHolderIsTakenOver) {
  int held[2];
  ASSERT_EQ(pipe(held), 0);
  const pid_t child = fork();
  if (child == 0) {
    Os().AcquireApiLock();
    char c = 'h';
    (void)!write(held[1], &c, 1);
    pause();  // killed while holding the lock
    _exit(0);
  }
  ASSERT_TRUE(Arrives(held[0], kArrivesWithinMs));
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // With the holder gone the next call proceeds (a hang here fails the test's timeout).
  EXPECT_EQ(KLY_GetConnectModel(), KLY_ERR_NOT_SUPPORTED);
  close(held[0]);
  close(held[1]);
}

// Something below an export throws (memory exhausted in the standard library, say): the
// way out is still that of every failure, the connection closed while the lock is held.
class ThrowingSleep : public DelegatingPlatform {
 public:
  // Through the test platform (not a copy of its own backend), so that its lock counts.
  explicit ThrowingSleep(test::TestPlatform& os)
      : DelegatingPlatform(static_cast<Platform&>(os)), os_(os) {}
  void Sleep(std::uint32_t) override { throw std::bad_alloc(); }
  void CloseDevice(OsHandle handle) override {
    closedUnderLock.push_back(os_.lockDepth > 0);
    inner().CloseDevice(handle);
  }
  std::vector<bool> closedUnderLock;

 private:
  test::TestPlatform& os_;
};

using ExportBoundaryTest = test::CameraTest;

TEST_F(ExportBoundaryTest, ThrowBelowAnExportClosesTheConnectionUnderTheLock) {
  ThrowingSleep throwing(os);
  SetPlatform(&throwing);
  const std::int32_t result = KLY_Snap();  // opens the camera, then throws in its first wait
  SetPlatform(&os);
  EXPECT_EQ(result, KLY_ERR_FAIL);
  EXPECT_FALSE(ConnectionOpen());
  EXPECT_EQ(os.lockDepth, 0);
  // The interface probed during discovery, then the pipe on the way out.
  EXPECT_EQ(throwing.closedUnderLock, (std::vector<bool>{true, true}));
}

}  // namespace
}  // namespace kly
