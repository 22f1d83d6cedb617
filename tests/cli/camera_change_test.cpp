// The commands that change the camera: snap and delete write the camera image back
// (a raw 16 MiB dump stays a raw dump), only when they succeed; a delete asks first,
// and a no, or no answer, deletes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "builder/clip_builder.h"
#include "builder/picture_placement.h"
#include "emulator/camera_memory.h"
#include "klycam_run.h"
#include "support/jpeg_decode.h"
#include "support/riff_reader.h"
#include "test_cameras.h"

namespace kly::cli {
namespace {

namespace fs = std::filesystem;

// The files of a raw dump, counted straight from its directory.
std::uint32_t DumpFiles(const std::string& path) {
  std::vector<std::uint8_t> bytes = ReadFile(path);
  // A file of any other size counts as 0 files, so a dump that came back in another format fails
  // the checks for 1, 2 or 3 files below.
  if (bytes.size() != kCameraMemoryBytes) return 0;
  return sim::CameraMemory(std::move(bytes)).FileCount();
}

// Each test gets a folder and a dump of its own, holding two files in this order: file 1 a 320 x
// 240 picture, file 2 a clip. The names, numbers and counts in the tests below rest on that order.
class RawDumpTest : public ::testing::Test {
 protected:
  // A raw memory dump of our own: a picture and a clip written by the builder, the
  // 16 MiB saved as they are, without klycam.
  void SetUp() override {
    sim::CameraMemory memory;
    std::string error;
    const sim::RgbImage picture = sim::AnimationFrame(320, 240, 3, 10);
    ASSERT_TRUE(sim::AddPicture(memory, picture, {320, 240, 2, sim::kResolutionScaled}, &error))
        << error;
    sim::ClipLayout layout;
    // Sizes here are in units, not pixels: 6 units show up as width 96 in the list, 16 pixels to a
    // unit.
    layout.widthUnits = 6;
    layout.heightUnits = 4;
    layout.quantByte = 3;
    layout.durationMs = 700;
    // Seven frames go in, and the AVI downloaded later must hold the same seven.
    ASSERT_NE(sim::AddAnimationClip(memory, layout, 7).firstRecord, 0u);
    dump = dir / "camera.bin";
    WriteFile(dump, memory.bytes());
    ASSERT_EQ(fs::file_size(dump), kCameraMemoryBytes);
  }
  // Collected in a set because a directory iterator gives its entries in no fixed order. It does
  // not go into subfolders, so the downloads inside out do not appear.
  std::set<std::string> FolderNames() const {
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir.path()))
      names.insert(e.path().filename().string());
    return names;
  }
  TempDir dir;
  std::string dump;
};

// The steps share one dump and build on each other: 2 files while only reading, 3 after the snap,
// 2 again after the delete.
TEST_F(RawDumpTest, ReadsTheDumpAndWritesSnapAndDeleteBackAsADump) {
  const Outcome list = Klycam({"--camera", dump, "list", "--json"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_TRUE(Has(list.out, "\"name\":\"Pict0001.jpg\",\"kind\":\"picture\",\"width\":320"))
      << list.out;
  EXPECT_TRUE(Has(list.out, "\"name\":\"Pict0002.avi\",\"kind\":\"clip\",\"width\":96"))
      << list.out;

  const Outcome get = Klycam({"--camera", dump, "get", "--all", "-o", dir / "out"});
  ASSERT_EQ(get.status, 0) << get.err;
  const std::vector<std::uint8_t> jpeg = ReadFile(dir / "out/Pict0001.jpg");
  const test::DecodedJpeg d = test::DecodeJpeg(jpeg.data(), jpeg.size());
  EXPECT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.width, 320);
  const test::AviFile avi = test::ReadAviFile(ReadFile(dir / "out/Pict0002.avi"));
  ASSERT_TRUE(avi.ok) << avi.error;
  EXPECT_EQ(avi.frames.size(), 7u);
  EXPECT_EQ(DumpFiles(dump), 2u);  // reading changes nothing

  const Outcome snap = Klycam({"--camera", dump, "snap"});
  ASSERT_EQ(snap.status, 0) << snap.err;
  EXPECT_TRUE(Has(snap.out, "the camera holds 3 files")) << snap.out;
  EXPECT_EQ(fs::file_size(dump), kCameraMemoryBytes);
  EXPECT_EQ(DumpFiles(dump), 3u);
  EXPECT_EQ(FolderNames(), (std::set<std::string>{"camera.bin", "out"}));  // no new file left

  const Outcome del = Klycam({"--camera", dump, "delete", "1", "--yes"});
  ASSERT_EQ(del.status, 0) << del.err;
  EXPECT_EQ(DumpFiles(dump), 2u);
  // After file 1 goes, the numbers close up while the extension stays with the content: the clip,
  // once Pict0002.avi, is now Pict0001.avi, and the snapped picture moves from 3 to 2.
  const std::vector<CameraFile> files = FilesOf(dump);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "Pict0001.avi");  // the clip moved up
  EXPECT_EQ(files[1].name, "Pict0002.jpg");  // the snapped picture
}

TEST_F(RawDumpTest, AFailedCommandLeavesTheFileAsItWas) {
  const std::vector<std::uint8_t> before = ReadFile(dump);
  // File 1 exists and file 9 does not. The request is refused as a whole, so one wrong number also
  // keeps file 1.
  const Outcome del = Klycam({"--camera", dump, "delete", "1", "9", "--yes"});
  EXPECT_EQ(del.status, 1);
  EXPECT_TRUE(Has(del.err, "file 9: no such file (the camera holds 2 files); nothing deleted"))
      << del.err;
  EXPECT_TRUE(ReadFile(dump) == before);
}

TEST_F(RawDumpTest, DeleteRefusedAtThePromptThroughAPipe) {
  const std::vector<std::uint8_t> before = ReadFile(dump);
  // A plain no, an input that ends without an answer, and a line that merely begins with yes. Each
  // must leave the dump byte for byte the same, which also lets the next round start from the same
  // two files.
  for (const char* answer : {"n\n", "", "yes please\n"}) {
    SCOPED_TRACE(std::string("answer '") + answer + "'");
    const Outcome run = Klycam({"--camera", dump, "delete", "2"}, answer);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err, "Delete file 2 (Pict0002.avi) from the camera? [y/N] ")) << run.err;
    EXPECT_TRUE(Has(run.err, "klycam: nothing deleted")) << run.err;
    EXPECT_TRUE(ReadFile(dump) == before);
  }
  // The same command with y goes through, which shows that the answer alone made the difference
  // above.
  const Outcome yes = Klycam({"--camera", dump, "delete", "2"}, "y\n");
  EXPECT_EQ(yes.status, 0) << yes.err;
  EXPECT_EQ(DumpFiles(dump), 1u);
}

TEST_F(RawDumpTest, DeleteRefusedAtThePromptOnATerminal) {
  const std::vector<std::uint8_t> before = ReadFile(dump);
  const std::string prompt = "Delete all 2 files from the camera? [y/N] ";
  // On a terminal the question and the outcome are both looked for in out, where the pipe test
  // finds them in err.
  const Outcome no = KlycamOnTerminal({"--camera", dump, "delete", "--all"}, prompt, "n\n");
  EXPECT_EQ(no.status, 1);
  EXPECT_TRUE(Has(no.out, prompt)) << no.out;
  EXPECT_TRUE(Has(no.out, "nothing deleted")) << no.out;
  EXPECT_TRUE(ReadFile(dump) == before);

  const Outcome yes = KlycamOnTerminal({"--camera", dump, "delete", "--all"}, prompt, "y\n");
  EXPECT_EQ(yes.status, 0) << yes.out;
  EXPECT_EQ(DumpFiles(dump), 0u);
}

TEST(SampleCamera, IsReadOnlyAndACopyIsNot) {
  const std::vector<std::uint8_t> sample = ReadFile(SampleCamera());
  const std::size_t count = FilesOf(SampleCamera()).size();
  // Neither command names a camera, so klycam falls back to the built-in sample.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"snap"}, std::vector<std::string>{"delete", "1", "--yes"}}) {
    const Outcome run = Klycam(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err, "the built-in sample camera is read-only")) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
  EXPECT_TRUE(ReadFile(SampleCamera()) == sample);

  TempDir dir;
  ASSERT_EQ(Klycam({"mkimage", dir / "copy.img", "--from-sample"}).status, 0);
  const Outcome snap = Klycam({"--camera", dir / "copy.img", "snap"});
  ASSERT_EQ(snap.status, 0) << snap.err;
  // The snapped picture comes last, so its number is count + 1 and files.back() gives the name it
  // downloads under.
  const std::vector<CameraFile> files = FilesOf(dir / "copy.img");
  ASSERT_EQ(files.size(), count + 1);
  // The snapped picture downloads as a real JPEG.
  ASSERT_EQ(
      Klycam({"--camera", dir / "copy.img", "get", std::to_string(count + 1), "-o", dir.path()})
          .status,
      0);
  const std::vector<std::uint8_t> jpeg = ReadFile(dir / files.back().name);
  EXPECT_TRUE(test::DecodeJpeg(jpeg.data(), jpeg.size()).ok);
}

}  // namespace
}  // namespace kly::cli
