// klycam and the user's files: nothing planted at a temporary name is written through or
// lost, overlapping runs on one camera image keep every change they report, the
// write-back keeps the image's mode and links, an interrupted run leaves no temporary,
// and a clip the library refuses is not blamed on the disk.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "builder/clip_builder.h"
#include "emulator/camera_memory.h"
#include "klycam_run.h"
#include "support/jpeg_decode.h"
#include "support/riff_reader.h"
#include "test_cameras.h"

namespace kly::cli {
namespace {

namespace fs = std::filesystem;

// klycam's temporaries are NAME.XXXXXX.part.
std::vector<std::string> Temporaries(const std::string& folder) {
  std::vector<std::string> found;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) found.push_back(name);
  }
  return found;
}

std::size_t FileCount(const std::string& image) { return FilesOf(image).size(); }

bool DecodesAsJpeg(const std::string& path) {
  const std::vector<std::uint8_t> bytes = ReadFile(path);
  return !bytes.empty() && test::DecodeJpeg(bytes.data(), bytes.size()).ok;
}

class DataSafety : public ::testing::Test {
 protected:
  // A camera image of our own: a copy of the sample camera.
  void SetUp() override {
    image = dir / "cam.img";
    const Outcome made = Klycam({"mkimage", image, "--from-sample"});
    ASSERT_EQ(made.status, 0) << made.err;
    files = FileCount(image);
    ASSERT_GT(files, 2u);
  }
  TempDir dir;
  std::string image;
  std::size_t files = 0;
};

TEST_F(DataSafety, NothingPlantedAtATemporaryNameIsWrittenThroughOrLost) {
  const std::vector<std::uint8_t> victim = {'v', 'i', 'c', 't', 'i', 'm'};
  const std::vector<std::uint8_t> users = {'m', 'i', 'n', 'e'};
  WriteFile(dir / "victim", victim);
  fs::create_directory(dir / "o");
  // The names klycam wrote through before: a link to another file, and a user's file.
  fs::create_symlink(dir / "victim", dir / "o/Pict0001.jpg.part");
  WriteFile(dir / "o/Pict0002.jpg.part", users);
  fs::create_symlink(dir / "victim", dir / "cam.img.new");
  fs::create_symlink(dir / "victim", dir / "o/Pict0001.bmp.part");
  fs::create_symlink(dir / "victim", dir / "o/sheet.bmp.part");
  fs::create_symlink(dir / "victim", dir / "o/made.img.new");

  // Every command that writes a file: downloads, thumbnails, a sheet, mkimage, write-back.
  const std::vector<std::vector<std::string>> runs = {
      {"get", "1", "2", "-o", dir / "o"},
      {"thumbs", "1", "-o", dir / "o", "--sheet", dir / "o/sheet.bmp"},
      {"mkimage", dir / "o/made.img", "--animation", "2"},
      {"--camera", image, "snap"},
  };
  for (const std::vector<std::string>& args : runs) {
    const Outcome run = Klycam(args);
    EXPECT_EQ(run.status, 0) << args[0] << ": " << run.err;
  }
  EXPECT_EQ(fs::file_size(dir / "o/Pict0001.bmp"), 14454u);
  EXPECT_EQ(FileCount(dir / "o/made.img"), 1u);

  EXPECT_EQ(ReadFile(dir / "victim"), victim);
  EXPECT_EQ(ReadFile(dir / "o/Pict0002.jpg.part"), users);
  EXPECT_TRUE(fs::is_symlink(dir / "o/Pict0001.jpg.part"));
  EXPECT_TRUE(fs::is_symlink(dir / "cam.img.new"));
  EXPECT_FALSE(fs::is_symlink(dir / "o/Pict0001.jpg"));
  EXPECT_TRUE(DecodesAsJpeg(dir / "o/Pict0001.jpg"));
  EXPECT_TRUE(DecodesAsJpeg(dir / "o/Pict0002.jpg"));
  EXPECT_EQ(FileCount(image), files + 1);
  EXPECT_EQ(Temporaries(dir / "o").size(), 4u);  // only the planted ones
}

TEST_F(DataSafety, ALinkAtTheFinalNameIsNeverWrittenThrough) {
  const std::vector<std::uint8_t> victim = {'v'};
  WriteFile(dir / "victim", victim);
  fs::create_directory(dir / "o");
  fs::create_symlink(dir / "victim", dir / "o/Pict0001.jpg");
  const Outcome kept = Klycam({"get", "1", "-o", dir / "o"});
  EXPECT_EQ(kept.status, 1);
  EXPECT_TRUE(Has(kept.err, "exists (use --force to replace it)")) << kept.err;
  // --force replaces the link with the file; its target stays as it was.
  const Outcome forced = Klycam({"get", "1", "--force", "-o", dir / "o"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_FALSE(fs::is_symlink(dir / "o/Pict0001.jpg"));
  EXPECT_TRUE(DecodesAsJpeg(dir / "o/Pict0001.jpg"));
  EXPECT_EQ(ReadFile(dir / "victim"), victim);
}

// Where the file system cannot rename without replacing, a new hard link does the same:
// the name taken by another file is refused, a free one gets the download.
TEST_F(DataSafety, WithoutNoReplaceRenamesAHardLinkPutsFilesInPlace) {
  fs::create_directory(dir / "o");
  WriteFile(dir / "o/Pict0002.jpg", {'m', 'i', 'n', 'e'});
  RunSetup setup;
  setup.noRenameFlags = true;
  const Outcome run = Klycam({"get", "1", "2", "-o", dir / "o"}, setup);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err, "klycam: file 2 (Pict0002.jpg): " + (dir / "o/Pict0002.jpg") +
                               " exists (use --force to replace it)\n"))
      << run.err;
  EXPECT_TRUE(DecodesAsJpeg(dir / "o/Pict0001.jpg"));
  EXPECT_EQ(ReadFile(dir / "o/Pict0002.jpg").size(), 4u);
  EXPECT_EQ(fs::hard_link_count(dir / "o/Pict0001.jpg"), 1u);
  EXPECT_TRUE(Temporaries(dir / "o").empty());
}

// Every run that reports success is in the final image: twenty snaps at once take
// turns, each seeing the one before; then snaps alongside a delete of every file.
TEST_F(DataSafety, OverlappingRunsOnOneImageKeepEveryChangeTheyReport) {
  const std::vector<std::vector<std::string>> snaps(20, {"--camera", image, "snap"});
  // Room for twenty turns on a slow machine (a sanitizer build, two cores).
  RunSetup patient;
  patient.environment = {{"KLYCAM_LOCK_WAIT", "300"}};
  std::multiset<int> counts;
  for (const Outcome& run : KlycamTogether(snaps, patient)) {
    EXPECT_EQ(run.status, 0) << run.err;
    int n = 0;
    EXPECT_EQ(std::sscanf(run.out.c_str(), "picture taken; the camera holds %d files", &n), 1)
        << run.out;
    counts.insert(n);
  }
  std::multiset<int> expected;
  for (int k = 1; k <= 20; ++k) expected.insert(static_cast<int>(files) + k);
  EXPECT_EQ(counts, expected);  // each saw all the runs before it
  const std::size_t before = FileCount(image);
  ASSERT_EQ(before, files + 20);

  std::vector<std::vector<std::string>> mixed(10, {"--camera", image, "snap"});
  mixed.insert(mixed.begin() + 5, {"--camera", image, "delete", "--all", "--yes"});
  std::vector<int> after;  // counts of snaps that ran after the delete
  const std::vector<Outcome> runs = KlycamTogether(mixed, patient);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].status, 0) << runs[i].err;
    int n = 0;
    if (i != 5 &&
        std::sscanf(runs[i].out.c_str(), "picture taken; the camera holds %d files", &n) == 1 &&
        n <= 10)
      after.push_back(n);
  }
  std::sort(after.begin(), after.end());
  for (std::size_t k = 0; k < after.size(); ++k) EXPECT_EQ(after[k], static_cast<int>(k) + 1);
  EXPECT_EQ(FileCount(image), after.size());
  EXPECT_TRUE(Temporaries(dir.path()).empty());
}

TEST_F(DataSafety, AnImageInUseIsReportedAfterTheWait) {
  const std::vector<std::uint8_t> before = ReadFile(image);
  const int held = open(image.c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  RunSetup setup;
  setup.environment = {{"KLYCAM_LOCK_WAIT", "0"}};
  const Outcome run = Klycam({"--camera", image, "snap"}, setup);
  close(held);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "klycam: cannot use the camera image " + image +
                         ": in use by another klycam run; gave up after 0 s (KLYCAM_LOCK_WAIT "
                         "sets the wait)\n")
      << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;
  EXPECT_EQ(ReadFile(image), before);
}

TEST_F(DataSafety, TheLockWaitIsReadStrictly) {
  const int held = open(image.c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  RunSetup setup;
  setup.environment = {{"KLYCAM_LOCK_WAIT", "0.05"}};
  const Outcome waited = Klycam({"--camera", image, "snap"}, setup);
  close(held);
  EXPECT_EQ(waited.status, 1);
  EXPECT_TRUE(Has(waited.err, "gave up after 0.05 s")) << waited.err;
  for (const char* wrong : {"inf", "1e30", "abc", "-1", " 5", "5s", "0x10", "1.", "2000000"}) {
    SCOPED_TRACE(wrong);
    setup.environment = {{"KLYCAM_LOCK_WAIT", wrong}};
    const Outcome run = Klycam({"--camera", image, "snap"}, setup);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("klycam: KLYCAM_LOCK_WAIT is seconds to wait for a camera image in "
                            "use, from 0 to 1000000 (e.g. 30 or 0.5), not '" +
                                std::string(wrong) + "'\n",
                            0),
              0u)
        << run.err;
  }
  EXPECT_EQ(FileCount(image), files);
}

TEST_F(DataSafety, WriteBackKeepsTheModeAndWritesThroughALink) {
  chmod(image.c_str(), 0600);
  // Root may give the new file the old one's owner; anyone else owns both anyway.
  const uid_t owner = geteuid() == 0 ? 65534 : geteuid();
  const gid_t group = geteuid() == 0 ? 65534 : getegid();
  ASSERT_EQ(chown(image.c_str(), owner, group), 0);
  fs::create_symlink("cam.img", dir / "link.img");
  fs::create_hard_link(image, dir / "hard.img");
  ASSERT_EQ(Klycam({"--camera", dir / "link.img", "snap"}).status, 0);
  struct stat s {};
  ASSERT_EQ(stat(image.c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 07777, 0600u);
  EXPECT_EQ(s.st_uid, owner);
  EXPECT_EQ(s.st_gid, group);
  EXPECT_TRUE(fs::is_symlink(dir / "link.img"));
  EXPECT_EQ(FileCount(image), files + 1);
  // The image is replaced, not rewritten: another hard link keeps the camera before.
  EXPECT_EQ(FileCount(dir / "hard.img"), files);
}

// Stopped in the middle of its work (by the preloaded shim), then signalled: the
// temporaries go, the files finished before stay whole, the status tells the signal.
TEST(Interrupted, GetAndWriteBackLeaveNoTemporary) {
  TempDir dir;
  const std::string image = dir / "cam.img";
  WriteFile(dir / "p.ppm", Ppm(64, 48, [](int x, int y) {
              return std::array<std::uint8_t, 3>{std::uint8_t(x * 4), std::uint8_t(y * 5), 90};
            }));
  const Outcome made = Klycam({"mkimage", image, "--picture", dir / "p.ppm", "--animation", "60"});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::vector<std::uint8_t> before = ReadFile(image);
  struct Case {
    std::vector<std::string> args;
    std::string stopAt;  // write 1 is the picture; the clip's writes follow
    int signal;
    bool pictureWhole;  // the picture was in place before the stop
  };
  const std::vector<Case> cases = {
      {{"--camera", image, "get", "--all", "-o", dir / "g1"}, "write:30", SIGINT, true},
      {{"--camera", image, "get", "--all", "-o", dir / "g2"}, "fsync:2", SIGTERM, true},
      {{"--camera", image, "get", "--all", "-o", dir / "g3"}, "write:1", SIGTERM, false},
      // A snap first writes the user's mark and the camera's names (a write and a sync
      // each), then the image.
      {{"--camera", image, "snap"}, "write:3", SIGINT, false},
      {{"--camera", image, "snap"}, "fsync:3", SIGTERM, false},
      // A closed terminal or a dropped ssh, and a quit from the keyboard, alike.
      {{"--camera", image, "get", "--all", "-o", dir / "g4"}, "write:30", SIGHUP, true},
      {{"--camera", image, "get", "--all", "-o", dir / "g5"}, "fsync:2", SIGQUIT, true},
      {{"--camera", image, "snap"}, "write:3", SIGHUP, false},
      {{"--camera", image, "snap"}, "fsync:3", SIGQUIT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2] + " stopped at " + c.stopAt + ", signal " + std::to_string(c.signal));
    const bool get = c.args[2] == "get";
    const std::string folder = get ? c.args.back() : dir.path();
    RunSetup setup;
    setup.stopAt = c.stopAt;
    // Names of their own, so that every snap writes them first.
    if (!get) setup.environment = {
          {"XDG_STATE_HOME", dir / ("state-" + c.stopAt + "-" + std::to_string(c.signal))}};
    StoppedKlycam run(c.args, setup);
    ASSERT_TRUE(run.stopped());
    ASSERT_EQ(Temporaries(folder).size(), 1u);  // in the middle of a file
    const Outcome ended = run.Resume(c.signal);
    EXPECT_EQ(ended.status, 128 + c.signal) << ended.err;
    EXPECT_TRUE(Temporaries(folder).empty());
    if (get) {
      EXPECT_EQ(fs::exists(folder + "/Pict0001.jpg"), c.pictureWhole);
      if (c.pictureWhole) {
        EXPECT_TRUE(DecodesAsJpeg(folder + "/Pict0001.jpg"));
      }
      EXPECT_FALSE(fs::exists(folder + "/Pict0002.avi"));
    }
    EXPECT_EQ(ReadFile(image), before);
  }
}

// A clip whose records the library refuses (more data than one transfer holds), in a
// folder where no file may pass 1 MiB: nothing near the clip's claimed size is
// written, and the message names the refusal, not the disk.
TEST(RefusedClip, IsNotBlamedOnTheDisk) {
  TempDir dir;
  sim::CameraMemory memory;
  sim::ClipLayout layout;
  layout.widthUnits = 4;
  layout.heightUnits = 3;
  layout.durationMs = 300;
  const sim::BuiltClip clip = sim::AddAnimationClip(memory, layout, 3);
  ASSERT_NE(clip.firstRecord, 0u);
  std::uint8_t* record = memory.Record(clip.firstRecord);
  record[5] = record[6] = 0xFF;                 // block count: a 16 MiB file
  record[11] = record[12] = record[13] = 0xFF;  // data length: 16 MiB
  WriteFile(dir / "crafted.bin", memory.bytes());
  RunSetup setup;
  setup.fileSizeLimit = 1 << 20;
  const Outcome run = Klycam({"--camera", dir / "crafted.bin", "get", "1", "-o", dir / "o"}, setup);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err,
                  "klycam: file 1 (Pict0001.avi): the library refused the clip's "
                  "records or the transfer from the camera failed"))
      << run.err;
  EXPECT_FALSE(Has(run.err, "File too large")) << run.err;
  EXPECT_TRUE(fs::is_empty(dir / "o"));
}

}  // namespace
}  // namespace kly::cli
