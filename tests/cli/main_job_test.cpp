// The README's main job run on a folder the user named: it never replaces the user's
// files, and running it again over its own output is harmless.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "klycam_run.h"

namespace kly::cli {
namespace {

namespace fs = std::filesystem;

Outcome MainJob(const std::string& folder) {
  RunSetup setup;
  setup.environment = {{"KLYCAM", KLYCAM_PATH}};
  return RunProgram(KLY_MAIN_JOB, {folder}, setup);
}

TEST(MainJob, KeepsTheUsersFileOfACameraName) {
  TempDir dir;
  fs::create_directory(dir / "myphotos");
  const std::vector<std::uint8_t> mine = {'m', 'i', 'n', 'e', '\n'};
  WriteFile(dir / "myphotos/Pict0001.jpg", mine);
  const Outcome run = MainJob(dir / "myphotos");
  EXPECT_NE(run.status, 0);
  EXPECT_TRUE(Has(run.err, "myphotos/Pict0001.jpg exists (use --force to replace it)")) << run.err;
  EXPECT_EQ(ReadFile(dir / "myphotos/Pict0001.jpg"), mine);
  EXPECT_TRUE(fs::exists(dir / "myphotos/Pict0002.jpg"));  // the others still come
}

TEST(MainJob, RunsAgainOverItsOwnOutput) {
  TempDir dir;
  const Outcome first = MainJob(dir / "out");
  ASSERT_EQ(first.status, 0) << first.err;
  const Outcome again = MainJob(dir / "out");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(Has(again.out, "already there")) << again.out;
}

}  // namespace
}  // namespace kly::cli
