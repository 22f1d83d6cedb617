// One program at a time talks to the camera: a run that finds another holding the
// library's lock waits for it, and says once what it waits for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "klycam_run.h"

namespace kly::cli {
namespace {

TEST(LockWait, ARunWaitingForAnotherProgramSaysSoOnceAndThenWorks) {
  const TempDir temp;
  // The library's lock, as another program of this user holds it.
  const std::string folder = temp / ("kly4qzt-" + std::to_string(::geteuid()));
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const int fd = ::open((folder + "/KAPI4QZTMUTEXLOCKOUT").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  // Held until the run says it waits, however long its start-up takes.
  RunSetup setup;
  setup.environment = {{"TMPDIR", temp.path()}};
  PromptedKlycam waiting({"--camera", SampleCamera(), "info"}, setup);
  EXPECT_TRUE(waiting.WaitFor("waiting for another program")) << "the run never said it waits";
  ::flock(fd, LOCK_UN);
  ::close(fd);
  const Outcome run = waiting.Answer("");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "klycam: waiting for another program to finish with the camera (the camera library "
            "serves one program at a time)\n");
  EXPECT_TRUE(Has(run.out, "files       11")) << run.out;
}

}  // namespace
}  // namespace kly::cli
