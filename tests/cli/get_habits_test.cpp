// get as people use it again and again on one folder: skipping what is there, only what
// is new since the last time, adding playable copies beside an earlier download, and
// snap --download.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "klycam_run.h"
#include "support/jpeg_decode.h"
#include "support/riff_reader.h"
#include "test_cameras.h"

namespace kly::cli {
namespace {

namespace fs = std::filesystem;

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(folder))
    names.insert(e.path().filename().string());
  return names;
}

int Lines(const std::string& text, const std::string& start) {
  int n = 0;
  for (std::size_t at = 0; (at = text.find(start, at)) != std::string::npos; at += start.size())
    if (at == 0 || text[at - 1] == '\n') ++n;
  return n;
}

TEST(GetHabits, SkipExistingKeepsWhatIsThereAndSaysSo) {
  TempDir dir;
  const std::vector<CameraFile> files = FilesOf(SampleCamera());
  fs::create_directory(dir / "o");
  WriteFile(dir / "o/Pict0002.jpg", {'m', 'i', 'n', 'e'});
  const Outcome run = Klycam({"get", "--all", "--skip-existing", "-o", dir / "o"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Has(run.out, "skipped " + (dir / "o/Pict0002.jpg") + " (exists)\n")) << run.out;
  EXPECT_EQ(Lines(run.out, "wrote "), static_cast<int>(files.size()) - 1) << run.out;
  EXPECT_EQ(ReadFile(dir / "o/Pict0002.jpg").size(), 4u);
  EXPECT_EQ(Names(dir / "o").size(), files.size());
  const Outcome json = Klycam({"get", "2", "--skip-existing", "--json", "-o", dir / "o"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(Has(json.out, "\"result\":\"skipped\",\"reason\":\"exists\"}")) << json.out;
  EXPECT_EQ(Klycam({"get", "1", "--skip-existing", "--force"}).status, 2);
}

// The README's quick start: everything, then everything again with playable copies.
TEST(GetHabits, PlayableCopiesJoinAnEarlierDownload) {
  TempDir dir;
  const std::vector<CameraFile> files = FilesOf(SampleCamera());
  int clips = 0;
  for (const CameraFile& f : files) clips += f.kind == 2;
  ASSERT_GT(clips, 0);
  ASSERT_EQ(Klycam({"get", "--all", "-o", dir / "photos"}).status, 0);
  const Outcome again = Klycam({"get", "--all", "--playable", "-o", dir / "photos"});
  EXPECT_EQ(again.status, 0) << again.err;
  // Nothing but the note that the files come from the sample camera.
  EXPECT_EQ(again.err.rfind("klycam: using the built-in sample camera: ", 0), 0u) << again.err;
  EXPECT_EQ(again.err.find('\n'), again.err.size() - 1) << again.err;
  EXPECT_EQ(Lines(again.out, "wrote "), clips) << again.out;
  EXPECT_EQ(Lines(again.out, "skipped "), static_cast<int>(files.size())) << again.out;
  for (const CameraFile& f : files) {
    if (f.kind != 2) continue;
    const std::string copy = dir / ("photos/" + f.name.substr(0, 8) + "-playable.avi");
    EXPECT_TRUE(Has(again.out, "skipped " + (dir / ("photos/" + f.name)) + " (already there"))
        << again.out;
    EXPECT_TRUE(test::ReadAviFile(ReadFile(copy)).ok) << copy;
  }
  // A clip alone is the same download, although the library pads its frames with what
  // its buffer held before (other files in the run above).
  const CameraFile& lastClip =
      *std::find_if(files.rbegin(), files.rend(), [](const CameraFile& f) { return f.kind == 2; });
  const Outcome alone = Klycam({"get", std::to_string(lastClip.number), "-o", dir / "photos"});
  EXPECT_EQ(alone.status, 0) << alone.err;
  EXPECT_TRUE(Has(alone.out, "(already there, the same ")) << alone.out;
  // Another file under a camera name is still in the way.
  WriteFile(dir / "photos/Pict0001.jpg", {'m', 'i', 'n', 'e'});
  const Outcome other = Klycam({"get", "1", "-o", dir / "photos"});
  EXPECT_EQ(other.status, 1);
  EXPECT_TRUE(Has(other.err, "Pict0001.jpg exists (use --force to replace it)")) << other.err;
}

// --new knows files by their content: a file removed from the folder stays downloaded,
// and a picture taken later is new although its name was used before.
TEST(GetHabits, NewWritesOnlyWhatWasNotDownloadedBefore) {
  TempDir dir;
  const std::string image = dir / "cam.img";
  ASSERT_EQ(Klycam({"mkimage", image, "--animation", "3", "--animation", "2"}).status, 0);
  const std::string o = dir / "o";
  const Outcome first = Klycam({"--camera", image, "get", "--all", "--new", "-o", o});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(Lines(first.out, "wrote "), 2);
  fs::remove(o + "/Pict0001.avi");

  ASSERT_EQ(Klycam({"--camera", image, "delete", "1", "--yes"}).status, 0);
  ASSERT_EQ(Klycam({"--camera", image, "snap"}).status, 0);
  // The second clip keeps its name Pict0002.avi; the new picture is Pict0003.jpg.
  const Outcome second = Klycam({"--camera", image, "get", "--all", "--new", "-o", o});
  EXPECT_EQ(second.status, 0) << second.err;
  ASSERT_TRUE(fs::exists(o + "/Pict0003.jpg")) << second.out << second.err;
  EXPECT_EQ(second.out, "skipped " + o + "/Pict0002.avi (downloaded before)\nwrote " + o +
                            "/Pict0003.jpg (" + std::to_string(fs::file_size(o + "/Pict0003.jpg")) +
                            " bytes)\n");
  const std::vector<std::uint8_t> jpeg = ReadFile(o + "/Pict0003.jpg");
  EXPECT_TRUE(test::DecodeJpeg(jpeg.data(), jpeg.size()).ok);
  EXPECT_EQ(Names(o),
            (std::set<std::string>{".klycam-downloaded", "Pict0002.avi", "Pict0003.jpg"}));
  const Outcome third = Klycam({"--camera", image, "get", "--all", "--new", "-o", o});
  EXPECT_EQ(Lines(third.out, "wrote "), 0) << third.out;

  // A folder filled without --new: the first --new records what it finds already there.
  const std::string plain = dir / "plain";
  ASSERT_EQ(Klycam({"--camera", image, "get", "--all", "-o", plain}).status, 0);
  const Outcome found = Klycam({"--camera", image, "get", "--all", "--new", "-o", plain});
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(Lines(found.out, "skipped " + plain + "/Pict0002.avi (already there, the same "), 1)
      << found.out;
  fs::remove(plain + "/Pict0002.avi");
  const Outcome removed = Klycam({"--camera", image, "get", "--all", "--new", "-o", plain});
  EXPECT_EQ(Lines(removed.out, "skipped " + plain + "/Pict0002.avi (downloaded before)"), 1)
      << removed.out;
  EXPECT_FALSE(fs::exists(plain + "/Pict0002.avi"));
}

// Runs into one folder at once each add their line to the record; none is lost.
TEST(GetHabits, NewRecordsEveryRunOfManyAtOnce) {
  TempDir dir;
  const std::size_t files = FilesOf(SampleCamera()).size();
  std::vector<std::vector<std::string>> runs;
  for (std::size_t n = 1; n <= files; ++n)
    runs.push_back({"get", std::to_string(n), "--new", "-o", dir / "o"});
  fs::create_directory(dir / "o");
  for (const Outcome& run : KlycamTogether(runs)) EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::uint8_t> record = ReadFile(dir / "o/.klycam-downloaded");
  const std::string text(record.begin(), record.end());
  EXPECT_EQ(Lines(text, "# "), 1) << text;
  EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), files + 1)
      << text;
  for (std::size_t n = 1; n <= files; ++n)
    fs::remove(dir / ("o/" + FilesOf(SampleCamera())[n - 1].name));
  const Outcome again = Klycam({"get", "--all", "--new", "-o", dir / "o"});
  EXPECT_EQ(Lines(again.out, "skipped "), static_cast<int>(files)) << again.out;
  EXPECT_EQ(Names(dir / "o"), std::set<std::string>{".klycam-downloaded"});
}

TEST(GetHabits, SnapDownloadTakesAndFetchesThePicture) {
  TempDir dir;
  const std::string image = dir / "cam.img";
  ASSERT_EQ(Klycam({"mkimage", image, "--from-sample"}).status, 0);
  const std::size_t before = FilesOf(image).size();
  const Outcome run = Klycam({"--camera", image, "snap", "--download", "-o", dir / "shots"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<CameraFile> after = FilesOf(image);
  ASSERT_EQ(after.size(), before + 1);
  const std::string path = dir / ("shots/" + after.back().name);
  EXPECT_EQ(run.out, "picture taken; the camera holds " + std::to_string(after.size()) +
                         " files\nwrote " + path + " (" + std::to_string(fs::file_size(path)) +
                         " bytes)\n");
  const std::vector<std::uint8_t> jpeg = ReadFile(path);
  const test::DecodedJpeg d = test::DecodeJpeg(jpeg.data(), jpeg.size());
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.width, 640);
  EXPECT_EQ(d.height, 480);

  // A download that fails keeps the picture on the camera.
  WriteFile(dir / "shots/Pict" + std::string(4 - std::to_string(before + 2).size(), '0') +
                std::to_string(before + 2) + ".jpg",
            {'x'});
  const Outcome refused = Klycam({"--camera", image, "snap", "--download", "-o", dir / "shots"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(Has(refused.err, "exists (use --force to replace it)")) << refused.err;
  EXPECT_EQ(FilesOf(image).size(), before + 2);
}

}  // namespace
}  // namespace kly::cli
