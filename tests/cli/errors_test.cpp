// What klycam says and returns when something is wrong: a missing camera file, a file
// number the camera does not have, files in the way, a full or unwritable folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "klycam_run.h"
#include "support/jpeg_decode.h"
#include "test_cameras.h"

namespace kly::cli {
namespace {

namespace fs = std::filesystem;

TEST(CliErrors, MissingOrBrokenCameraFile) {
  TempDir dir;
  const Outcome missing = Klycam({"--camera", dir / "none.img", "list"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(Has(missing.err, "klycam: no camera image file " + (dir / "none.img")))
      << missing.err;
  EXPECT_TRUE(missing.out.empty());

  WriteFile(dir / "junk.img", std::vector<std::uint8_t>(1000, 0x5A));
  const Outcome junk = Klycam({"--camera", dir / "junk.img", "get", "--all", "-o", dir / "out"});
  EXPECT_EQ(junk.status, 1);
  EXPECT_TRUE(Has(junk.err, "cannot load the camera image " + (dir / "junk.img"))) << junk.err;
}

TEST(CliErrors, FileNumbersTheCameraDoesNotHave) {
  TempDir dir;
  const int count = static_cast<int>(FilesOf(SampleCamera()).size());
  const std::string beyond = std::to_string(count + 1);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"get", beyond, "-o", dir / "g"},
       1,
       "file " + beyond + ": no such file (the camera holds " + std::to_string(count) + " files)"},
      {{"thumbs", "1", beyond, "-o", dir / "t"}, 1, "file " + beyond + ": no such file"},
      {{"get", "0"}, 2, "not a file number or range: '0'"},
      {{"get", "5-2"}, 2, "not a file number or range: '5-2'"},
      {{"get", "x"}, 2, "not a file number or range"},
      {{"get"}, 2, "get needs file numbers or --all"},
      {{"thumbs", "--all", "--bogus"}, 2, "thumbs: unknown option '--bogus'"},
      {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    const Outcome run = Klycam(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(Has(run.err, c.message)) << run.err;
  }
  EXPECT_FALSE(fs::exists(dir / "g/Pict0001.jpg"));  // refused before anything is written
}

TEST(CliErrors, GetAllGoesOnPastAFileInTheWayAndListsItAtTheEnd) {
  TempDir dir;
  const std::vector<CameraFile> files = FilesOf(SampleCamera());
  fs::create_directory(dir / "out");
  WriteFile(dir / "out/Pict0002.jpg", {'o', 'l', 'd'});
  const Outcome run = Klycam({"get", "--all", "-o", dir / "out"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err, "klycam: file 2 (Pict0002.jpg): " + (dir / "out/Pict0002.jpg") +
                               " exists (use --force to replace it)"))
      << run.err;
  EXPECT_TRUE(Has(run.err, "klycam: 1 of " + std::to_string(files.size()) + " files failed: 2\n"))
      << run.err;
  EXPECT_EQ(ReadFile(dir / "out/Pict0002.jpg").size(), 3u);  // kept
  for (const CameraFile& f : files) {
    if (f.number != 2) {
      EXPECT_TRUE(fs::exists(dir / ("out/" + f.name))) << f.name;
    }
  }
  const Outcome forced = Klycam({"get", "2", "--force", "-o", dir / "out"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  const std::vector<std::uint8_t> jpeg = ReadFile(dir / "out/Pict0002.jpg");
  EXPECT_TRUE(test::DecodeJpeg(jpeg.data(), jpeg.size()).ok);
}

// A full folder, without a full disk: no file of the run may grow past 8 KiB, so every
// larger write fails as a full disk's would, with the system's reason.
TEST(CliErrors, FullFolderNamesTheFileAndTheReason) {
  ASSERT_EQ(Mixed().mkimageStatus, 0) << Mixed().mkimageOutput;
  TempDir dir;
  const int clip = Mixed().sequenceFile;
  char clipName[16];
  std::snprintf(clipName, sizeof clipName, "Pict%04d.avi", clip);
  const std::vector<CameraFile> files = FilesOf(Mixed().image);
  RunSetup setup;
  setup.fileSizeLimit = 8 * 1024;
  const Outcome run =
      Klycam({"--camera", Mixed().image, "get", "2", std::to_string(clip), "-o", dir / "out"},
             setup);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err, "klycam: file 2 (Pict0002.jpg): file not written: cannot write " +
                               (dir / "out/Pict0002.jpg") + ": File too large\n"))
      << run.err;
  EXPECT_TRUE(Has(run.err, "klycam: file " + std::to_string(clip) + " (" + clipName +
                               "): file not written: cannot write " +
                               (dir / ("out/" + std::string(clipName))) + ": File too large\n"))
      << run.err;
  EXPECT_TRUE(Has(run.err, "2 of 2 files failed: 2, " + std::to_string(clip) + "\n")) << run.err;
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST(CliErrors, FolderUnderARegularFile) {
  TempDir dir;
  // A folder under a regular file cannot be made, by root either.
  WriteFile(dir / "file", {'x'});
  const Outcome under = Klycam({"get", "--all", "-o", dir / "file/out"});
  EXPECT_EQ(under.status, 1);
  EXPECT_TRUE(Has(under.err, "klycam: cannot make the folder " + (dir / "file/out") + ": "))
      << under.err;
  const Outcome sheet = Klycam({"thumbs", "--all", "--sheet", dir / "file/sheet.bmp"});
  EXPECT_EQ(sheet.status, 1);
  EXPECT_TRUE(Has(sheet.err, "klycam: contact sheet: cannot make the folder")) << sheet.err;
}

TEST(CliErrors, ReadOnlyFolder) {
  // Root writes into read-only folders, so root runs klycam as the user nobody.
  constexpr int kNobody = 65534;
  const int user = geteuid() == 0 ? kNobody : -1;
  if (user >= 0) {
    // The build may lie where nobody cannot reach it (a private folder).
    const Outcome probe = Klycam({"list"}, "", user);
    if (probe.status != 0) GTEST_SKIP() << "klycam cannot run as nobody here: " << probe.err;
  }
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  fs::create_directory(dir / "ro");
  chmod((dir / "ro").c_str(), 0555);
  const Outcome ro = Klycam({"get", "1", "-o", dir / "ro"}, "", user);
  chmod((dir / "ro").c_str(), 0755);
  EXPECT_EQ(ro.status, 1);
  EXPECT_TRUE(Has(ro.err, "klycam: file 1 (Pict0001.jpg): file not written: cannot write " +
                              (dir / "ro/Pict0001.jpg") + ": Permission denied\n"))
      << ro.err;
  EXPECT_TRUE(fs::is_empty(dir / "ro"));
}

// The library makes no thumbnail of a clip frame this small; the others and the sheet
// are still written, the failed cell left grey.
TEST(CliErrors, ThumbsGoOnPastAThumbnailThatCannotBeMade) {
  TempDir dir;
  ASSERT_EQ(Klycam({"mkimage", dir / "cam.img", "--animation", "2:size=48x32", "--animation",
                    "2:size=96x64"})
                .status,
            0);
  const Outcome run = Klycam({"--camera", dir / "cam.img", "thumbs", "--all", "-o", dir / "t",
                              "--sheet", dir / "sheet.bmp"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(
      Has(run.err, "klycam: file 1 (Pict0001.avi): thumbnail: the thumbnail could not be made"))
      << run.err;
  EXPECT_TRUE(Has(run.err, "klycam: 1 of 2 thumbnails failed: 1\n")) << run.err;
  EXPECT_FALSE(fs::exists(dir / "t/Pict0001.bmp"));
  EXPECT_EQ(fs::file_size(dir / "t/Pict0002.bmp"), 14454u);
  const std::vector<std::uint8_t> sheet = ReadFile(dir / "sheet.bmp");
  ASSERT_EQ(sheet.size(), 54u + 176 * 3 * 80);
  // Cell 0's picture area, top-left pixel (4, 4) from the top, is the empty grey.
  const std::size_t topLeft = 54 + std::size_t(80 - 1 - 4) * 176 * 3 + 4 * 3;
  EXPECT_EQ(sheet[topLeft], 90);
  EXPECT_EQ(sheet[topLeft + 1], 90);
  EXPECT_EQ(sheet[topLeft + 2], 90);
}

TEST(CliErrors, EveryCommandHasHelp) {
  for (const char* command :
       {"info", "list", "snap", "delete", "get", "thumbs", "mkimage", "trace", "version"}) {
    SCOPED_TRACE(command);
    const Outcome run = Klycam({command, "--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("usage: ", 0), 0u) << run.out;
    EXPECT_TRUE(Has(run.out, std::string(" ") + command + " ")) << run.out;
  }
  const Outcome top = Klycam({"--help"});
  EXPECT_EQ(top.status, 0);
  EXPECT_TRUE(Has(top.out, "mkimage")) << top.out;
  const Outcome none = Klycam({});  // no command: a usage error, on stderr
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err.rfind("usage: ", 0), 0u) << none.err;
}

}  // namespace
}  // namespace kly::cli

namespace kly::cli {
namespace {

// Output that never arrived is an error: a full disk, a closed stdout.
TEST(CliErrors, WriteErrorsOnStandardOutputFail) {
  struct Case {
    std::vector<std::string> args;
    bool closed;  // >&- rather than > /dev/full
    const char* reason;  // empty: the message may give none (the failed write was earlier)
  };
  TempDir dir;
  for (const Case& c : std::vector<Case>{
           {{"list", "--json"}, false, "No space left on device"},
           {{"info"}, false, "No space left on device"},
           {{"list"}, true, "Bad file descriptor"},
           {{"--help"}, true, "Bad file descriptor"},
           {{"get", "1", "-o", dir / "full"}, false, ""},
           {{"get", "1", "-o", dir / "closed"}, true, "Bad file descriptor"}}) {
    SCOPED_TRACE(c.args[0] + (c.closed ? " >&-" : " > /dev/full"));
    RunSetup setup;
    setup.stdoutTo = c.closed ? "" : "/dev/full";
    setup.closeStdout = c.closed;
    const Outcome run = Klycam(c.args, setup);
    EXPECT_EQ(run.status, 1);
    // The last line (a note on the camera used may come first).
    const std::string last = run.err.substr(run.err.rfind('\n', run.err.size() - 2) + 1);
    if (c.reason[0] != '\0')
      EXPECT_EQ(last, std::string("klycam: cannot write to standard output: ") + c.reason + "\n")
          << run.err;
    else
      EXPECT_EQ(last.rfind("klycam: cannot write to standard output", 0), 0u) << run.err;
  }
  // What a closed stdout would have taken is not written into the files opened instead.
  EXPECT_EQ(ReadFile(dir / "closed/Pict0001.jpg"), ReadFile(dir / "full/Pict0001.jpg"));
  EXPECT_EQ(Klycam({"get", "1", "-q", "-o", dir / "quiet"}, [] {
              RunSetup s;
              s.closeStdout = true;
              return s;
            }()).status,
            0);  // nothing to write, nothing lost
}

TEST(CliErrors, ThumbsRefuseASheetNamedAsAThumbnail) {
  TempDir dir;
  for (const std::string& sheet : {dir / "t/Pict0001.bmp", dir / "t/../t/Pict0003.bmp"}) {
    const Outcome run =
        Klycam({"thumbs", "1-3", "-o", dir / "t", "--sheet", sheet, "--force"});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(Has(run.err, "klycam: thumbs: --sheet '" + sheet + "' is the name of file ")) << run.err;
    EXPECT_FALSE(fs::exists(dir / "t/Pict0002.bmp"));  // refused before anything is written
  }
}

}  // namespace
}  // namespace kly::cli
