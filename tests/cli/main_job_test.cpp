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

Outcome MainJob(const std::string& folder, const std::string& systemFolder = "") {
  RunSetup setup;
  setup.environment = {{"KLYCAM", KLYCAM_PATH}};
  if (!systemFolder.empty()) setup.environment.emplace_back("KLY4QZT_SYSCONFDIR", systemFolder);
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

// The README has the user name a camera with 'klycam setup' before the main job; the job
// still downloads the sample camera's files while that camera is not plugged in.
TEST(MainJob, PassesAfterSetupNamedACameraThatIsAbsent) {
  TempDir dir;
  const Outcome setup = Klycam({"setup", "--root", dir / "root", "ffff:4b51"});
  ASSERT_EQ(setup.status, 0) << setup.err;
  const std::string etc = dir / "root/etc";
  ASSERT_TRUE(fs::exists(etc + "/kly4qzt/usb.conf"));
  // With that setting, klycam without --camera looks for the USB camera and fails.
  RunSetup withSetting;
  withSetting.environment = {{"KLY4QZT_SYSCONFDIR", etc}, {"KLY4QZT_USB", ""}};
  ASSERT_NE(Klycam({"info"}, withSetting).status, 0);
  const Outcome run = MainJob(dir / "out", etc);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(dir / "out/Pict0001.jpg"));
  EXPECT_TRUE(fs::exists(dir / "out/contact-sheet.bmp"));
}

}  // namespace
}  // namespace kly::cli
