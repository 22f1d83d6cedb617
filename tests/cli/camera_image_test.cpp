// The camera image a command changes: a snap that took no picture changes and downloads
// nothing, a change is reported once it is in the file (and an interruption after that
// says so), the file's new name reaches the disk, and an image the user protected, one
// that is no regular file, an empty --camera or the sample under another name are
// refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "klycam_run.h"
#include "test_cameras.h"

namespace kly::cli {
namespace {

namespace fs = std::filesystem;

// Root writes into read-only folders, so root runs klycam as the user nobody there.
constexpr int kNobody = 65534;

class CameraImage : public ::testing::Test {
 protected:
  void SetUp() override {
    image = dir / "cam.img";
    ASSERT_EQ(Klycam({"mkimage", image, "--from-sample"}).status, 0);
    before = ReadFile(image);
  }
  TempDir dir;
  std::string image;
  std::vector<std::uint8_t> before;
};

TEST_F(CameraImage, ASnapThatTookNoPictureFailsAndDownloadsNothing) {
  // Pictures of noise (which the JPEG encoder cannot squeeze) fill most of the memory,
  // then snaps the rest, until the camera has no room for one more.
  std::uint32_t noise = 1;
  WriteFile(dir / "noise.ppm", Ppm(1280, 960, [&noise](int, int) {
              std::array<std::uint8_t, 3> c;
              for (std::uint8_t& v : c) v = static_cast<std::uint8_t>((noise = noise * 1103515245u + 12345u) >> 24);
              return c;
            }));
  const std::string full = dir / "full.img";
  std::vector<std::string> make = {"mkimage", full};
  for (int i = 0; i < 19; ++i) make.insert(make.end(), {"--picture", (dir / "noise.ppm") + ":res=1"});
  const Outcome made = Klycam(make);
  ASSERT_EQ(made.status, 0) << made.err;
  Outcome snap;
  for (int i = 0; i < 60 && (snap = Klycam({"--camera", full, "snap"})).status == 0; ++i) {
  }
  const std::size_t files = FilesOf(full).size();
  const std::vector<std::uint8_t> was = ReadFile(full);
  EXPECT_EQ(snap.status, 1);
  EXPECT_EQ(snap.out, "");
  EXPECT_TRUE(Has(snap.err, "klycam: snap: the camera took no picture (it still holds " +
                               std::to_string(files) + " files, "))
      << snap.err;
  const Outcome download = Klycam({"--camera", full, "snap", "--download", "-o", dir / "o"});
  EXPECT_EQ(download.status, 1);
  EXPECT_TRUE(Has(download.err, "; nothing downloaded")) << download.err;
  EXPECT_TRUE(fs::is_empty(dir / "o"));
  EXPECT_EQ(ReadFile(full), was);
}

int UnprivilegedUser() {
  if (geteuid() != 0) return -1;
  // The build may lie where nobody cannot reach it (a private folder).
  return Klycam({"list"}, "", kNobody).status == 0 ? kNobody : -2;
}

TEST_F(CameraImage, AChangeIsReportedOnlyOnceSaved) {
  const int user = UnprivilegedUser();
  if (user == -2) GTEST_SKIP() << "klycam cannot run as nobody here";
  // The image may be written, its folder may not: the write-back fails.
  fs::create_directory(dir / "ro");
  const std::string ro = dir / "ro/cam.img";
  fs::copy_file(image, ro);
  chmod(dir.path().c_str(), 0755);
  chmod(ro.c_str(), 0666);
  chmod((dir / "ro").c_str(), 0555);
  fs::create_directory(dir / "dl");
  chmod((dir / "dl").c_str(), 0777);
  struct Case {
    std::vector<std::string> args;
    const char* unsaid;  // what stdout must not claim
    const char* said;    // what stderr says instead
  };
  for (const Case& c : std::vector<Case>{
           {{"delete", "1", "--yes"}, "deleted", "(nothing deleted)"},
           {{"delete", "--all", "--yes"}, "deleted", "(nothing deleted)"},
           {{"snap"}, "picture taken", "(the picture is not kept)"},
           {{"snap", "--download", "-o", dir / "dl"}, "picture taken", "not kept"}}) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = {"--camera", ro};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = Klycam(args, "", user);
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(Has(run.out, c.unsaid)) << run.out;
    EXPECT_TRUE(Has(run.err, "klycam: cannot write the camera image " + ro + ": ")) << run.err;
    EXPECT_TRUE(Has(run.err, c.said)) << run.err;
  }
  chmod((dir / "ro").c_str(), 0755);
  EXPECT_EQ(ReadFile(ro), before);
  EXPECT_TRUE(fs::is_empty(dir / "dl"));
}

TEST_F(CameraImage, AnInterruptionAfterTheWriteBackSaysTheChangeWasSaved) {
  // The camera's names are saved (renamed into place) before the image, once or more:
  // each rename in turn is interrupted, and only once the image's new file has taken
  // its name is the change there and said to be saved.
  for (const std::vector<std::string>& command :
       std::vector<std::vector<std::string>>{{"snap"}, {"delete", "1", "--yes"}}) {
    SCOPED_TRACE(command[0]);
    bool saved = false;
    for (int rename = 1; rename <= 8 && !saved; ++rename) {
      SCOPED_TRACE("stopped at rename " + std::to_string(rename));
      WriteFile(image, before);
      const std::size_t files = FilesOf(image).size();
      std::vector<std::string> args = {"--camera", image};
      args.insert(args.end(), command.begin(), command.end());
      TempDir state;  // names of their own: every run writes them as a first run does
      RunSetup setup;
      setup.stopAt = "rename:" + std::to_string(rename);
      setup.environment = {{"XDG_STATE_HOME", state.path()}};
      StoppedKlycam run(args, setup);
      ASSERT_TRUE(run.stopped());
      const Outcome ended = run.Resume(SIGTERM);
      EXPECT_EQ(ended.status, 128 + SIGTERM);
      saved = FilesOf(image).size() != files;
      EXPECT_EQ(Has(ended.err, "klycam: interrupted; the camera's change was saved\n"), saved)
          << ended.err;
      if (saved) EXPECT_EQ(FilesOf(image).size(), command[0] == "snap" ? files + 1 : files - 1);
    }
    EXPECT_TRUE(saved);
  }
}

std::vector<std::string> Lines(const std::string& path) {
  const std::vector<std::uint8_t> bytes = ReadFile(path);
  std::vector<std::string> lines;
  std::string line;
  for (char c : bytes) {
    if (c != '\n') {
      line += c;
      continue;
    }
    lines.push_back(line);
    line.clear();
  }
  return lines;
}

// After each rename, the folder is synced: a crash then keeps the new name.
TEST_F(CameraImage, TheFolderIsSyncedAfterEveryRename) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--camera", image, "snap"},
           {"get", "1", "9", "--playable", "-o", dir / "o"},
           {"thumbs", "1", "-o", dir / "o", "--sheet", dir / "o/sheet.bmp"}}) {
    SCOPED_TRACE(args[args[0] == "--camera" ? 2 : 0]);
    RunSetup setup;
    setup.callLog = dir / "calls.log";
    fs::remove(setup.callLog);
    const Outcome run = Klycam(args, setup);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> calls = Lines(setup.callLog);
    int renames = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].rfind("rename ", 0) != 0) continue;
      ++renames;
      EXPECT_TRUE(i + 1 < calls.size() && calls[i + 1] == "fsync folder") << calls[i];
    }
    EXPECT_GE(renames, 1);
  }
}

TEST_F(CameraImage, AWriteProtectedImageIsNotChanged) {
  chmod(image.c_str(), 0444);
  for (const std::vector<std::string>& command :
       std::vector<std::vector<std::string>>{{"snap"}, {"delete", "1", "--yes"}}) {
    SCOPED_TRACE(command[0]);
    std::vector<std::string> args = {"--camera", image};
    args.insert(args.end(), command.begin(), command.end());
    const Outcome run = Klycam(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "klycam: the camera image " + image +
                           " is write-protected (no write permission); nothing changed\n");
  }
  EXPECT_EQ(Klycam({"--camera", image, "list"}).status, 0);  // reading it is fine
  // Another user's image, writable by its owner only.
  const int user = UnprivilegedUser();
  if (user >= 0) {
    chmod(dir.path().c_str(), 0755);
    chmod(image.c_str(), 0644);
    const Outcome other = Klycam({"--camera", image, "snap"}, "", user);
    EXPECT_EQ(other.status, 1);
    EXPECT_TRUE(Has(other.err, "is write-protected")) << other.err;
  }
  EXPECT_EQ(ReadFile(image), before);
}

TEST_F(CameraImage, WhatIsNoCameraImageIsRefused) {
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Through a link too; the sample camera's own file under other names is the sample.
  fs::create_symlink(dir / "fifo", dir / "fifo-link");
  fs::create_symlink(SampleCamera(), dir / "sample-link");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string notRegular = ": not a regular file\n";
  for (const Case& c : std::vector<Case>{
           {{"--camera", dir / "fifo", "snap"}, 1,
            "klycam: cannot load the camera image " + (dir / "fifo") + notRegular},
           {{"--camera", dir / "fifo-link", "list"}, 1,
            "klycam: cannot load the camera image " + (dir / "fifo-link") + notRegular},
           {{"--camera", "", "list"}, 2, "klycam: --camera needs an image file\n"},
           {{"--camera=", "snap"}, 2, "klycam: --camera needs an image file\n"},
           {{"-c", "", "info"}, 2, "klycam: --camera needs an image file\n"},
           {{"--camera", SampleCamera(), "snap"}, 1, "the built-in sample camera is read-only"},
           {{"--camera", dir / "sample-link", "delete", "1", "--yes"}, 1,
            "the built-in sample camera is read-only"}}) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const Outcome run = Klycam(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(Has(run.err, c.err)) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace kly::cli

namespace kly::cli {
namespace {

// A delete waiting at its question holds no lock: a snap goes ahead at once, and the
// delete then works on the camera as the snap left it, the files asked about unchanged.
TEST(DeletePrompt, HoldsNoLockAndLooksAgainAfterTheAnswer) {
  TempDir dir;
  const std::string image = dir / "cam.img";
  ASSERT_EQ(Klycam({"mkimage", image, "--from-sample"}).status, 0);
  const std::size_t files = FilesOf(image).size();
  RunSetup quick;
  quick.environment = {{"KLYCAM_LOCK_WAIT", "1"}};
  {
    PromptedKlycam asking({"--camera", image, "delete", "1"}, quick);
    ASSERT_TRUE(asking.WaitFor("[y/N] "));
    const Outcome snap = Klycam({"--camera", image, "snap"}, quick);
    EXPECT_EQ(snap.status, 0) << snap.err;
    const Outcome deleted = asking.Answer("y\n");
    EXPECT_EQ(deleted.status, 0) << deleted.err;
    EXPECT_EQ(deleted.out, "deleted file 1\n");
    EXPECT_EQ(FilesOf(image).size(), files);  // one taken, one deleted: both kept
  }
  {
    // The file asked about is gone by the time the answer comes: its name names no
    // other file.
    PromptedKlycam asking({"--camera", image, "delete", "2"}, quick);
    ASSERT_TRUE(asking.WaitFor("Delete file 2 (Pict0002.jpg) from the camera? [y/N] "));
    ASSERT_EQ(Klycam({"--camera", image, "delete", "2", "--yes"}, quick).status, 0);
    const std::vector<std::uint8_t> now = ReadFile(image);
    const Outcome refused = asking.Answer("y\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "Delete file 2 (Pict0002.jpg) from the camera? [y/N] y\n"
              "klycam: file 2: no such file (the camera holds " +
                  std::to_string(files - 1) + " files); nothing deleted\n");
    EXPECT_EQ(ReadFile(image), now);
  }
  {
    // Everything asked about is more than it was: a picture was taken meanwhile.
    PromptedKlycam asking({"--camera", image, "delete", "--all"}, quick);
    ASSERT_TRUE(asking.WaitFor("[y/N] "));
    ASSERT_EQ(Klycam({"--camera", image, "snap"}, quick).status, 0);
    const std::vector<std::uint8_t> now = ReadFile(image);
    const Outcome refused = asking.Answer("y\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(Has(refused.err, "klycam: the camera changed while you were asked (it holds "
                                 "other files now); nothing deleted\n"))
        << refused.err;
    EXPECT_EQ(ReadFile(image), now);
  }
}

}  // namespace
}  // namespace kly::cli
