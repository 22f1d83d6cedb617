// klycam mkimage: each picture and clip goes into the camera with the quantisation
// index, resolution code and size it was given, from files, folders, patterns and
// lists; bad options and images that do not fit write nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "byte_order.h"
#include "emulator/camera_emulator.h"
#include "emulator/camera_image_file.h"
#include "klycam_run.h"
#include "test_cameras.h"

namespace kly::cli {
namespace {

namespace fs = std::filesystem;

// The first directory record of each file, as the camera image holds it.
std::vector<std::vector<std::uint8_t>> FirstRecords(const std::string& image) {
  std::vector<std::vector<std::uint8_t>> records;
  sim::CameraEmulator camera;
  // An image that cannot be loaded gives an empty list, so a caller has to assert the size before
  // it indexes the result.
  if (!sim::LoadCameraImage(image, camera)) return records;
  const sim::CameraMemory& m = camera.memory();
  // Records count from 1, so the last one is RecordCount() itself.
  for (std::uint32_t k = 1; k <= m.RecordCount(); ++k) {
    const std::uint8_t* r = m.Record(k);
    // A first byte of 0x00 or 0x08 marks the record that opens a file; others are passed over,
    // which keeps the result at one entry per file, in directory order. The 256 bytes are copied
    // because `camera`, which holds the memory, ends with this function.
    if (r[0] == 0x00 || r[0] == 0x08) records.emplace_back(r, r + 256);
  }
  return records;
}

// Gives each test its own folder with one still and four numbered frames, so an image written by
// one test is not there for the next.
class MkimageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto gradient = [](int x, int y) {
      return std::array<std::uint8_t, 3>{std::uint8_t(x * 3), std::uint8_t(y), 90};
    };
    // Neither side is a multiple of 16: 500 x 380 has to come out as 31 * 16 = 496 by 23 * 16 =
    // 368 when no size is asked for.
    WriteFile(dir / "odd.ppm", Ppm(500, 380, gradient));
    fs::create_directory(dir / "frames");
    // Named 0.ppm to 3.ppm, so that the folder, the %d pattern and a comma list can all pick from
    // the same frames; red steps by 50 to tell them apart.
    for (int k = 0; k < 4; ++k)
      WriteFile(dir / ("frames/" + std::to_string(k) + ".ppm"), Ppm(64, 48, [k](int, int) {
                  return std::array<std::uint8_t, 3>{std::uint8_t(50 * k), 0, 0};
                }));
  }
  TempDir dir;
};

TEST_F(MkimageTest, OptionsReachTheDirectoryRecords) {
  const Outcome run = Klycam({"mkimage", dir / "cam.img", "--picture", dir / "odd.ppm", "--picture",
                              dir / "odd.ppm:res=2:q=4", "--picture", dir / "odd.ppm:q=5:res=1",
                              "--picture", dir / "odd.ppm:size=320x240:q=7", "--clip",
                              dir / "frames/%d.ppm:q=3:fps=5", "--clip", dir / "frames", "--clip",
                              dir / "frames/2.ppm," + (dir / "frames/0.ppm") + ":size=32x32",
                              "--animation", "3:fps=0.5:res=3"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Has(run.out, "picture 1: " + (dir / "odd.ppm") + " as 496 x 368, q=0, res=0"))
      << run.out;
  EXPECT_TRUE(Has(run.out, "wrote " + (dir / "cam.img") + " (camera image): 8 files")) << run.out;

  // `width` and `height` are what the directory record holds, `delivered` is what the library
  // reports; they differ for res=1, stored 1280 wide and delivered 2048 wide.
  struct Want {
    int kind, width, height, q, res, delivered;  // delivered width
    std::uint32_t frames, durationMs;
  };
  // In the order of the options above. A clip's duration is frames * 1000 / fps: 4 frames at 5 fps
  // last 800 ms, 3 at 0.5 fps last 6000 ms. Clips given no fps are expected at 100 ms a frame.
  const std::vector<Want> want = {
      {1, 496, 368, 0, 0, 496, 0, 0},   {1, 640, 480, 4, 2, 640, 0, 0},
      {1, 1280, 960, 5, 1, 2048, 0, 0}, {1, 320, 240, 7, 0, 320, 0, 0},
      {2, 64, 48, 3, 0, 64, 4, 800},    {2, 64, 48, 0, 0, 64, 4, 400},
      {2, 32, 32, 0, 0, 32, 2, 200},    {2, 320, 240, 0, 3, 320, 3, 6000},
  };
  const std::vector<std::vector<std::uint8_t>> records = FirstRecords(dir / "cam.img");
  const std::vector<CameraFile> files = FilesOf(dir / "cam.img");
  // Fatal, because the loop below indexes both lists by the rows of `want`.
  ASSERT_EQ(records.size(), want.size());
  ASSERT_EQ(files.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("file " + std::to_string(i + 1));
    const std::vector<std::uint8_t>& r = records[i];
    EXPECT_EQ(files[i].kind, want[i].kind);
    // The record keeps each side in units of 16 pixels, in one byte: 1280 is stored as 80.
    EXPECT_EQ(r[8] * 16, want[i].width);
    EXPECT_EQ(r[9] * 16, want[i].height);
    // The index takes the low three bits; the mask leaves the rest of the byte out of the
    // comparison.
    EXPECT_EQ(r[7] & 7, want[i].q);
    EXPECT_EQ(r[40], want[i].res);
    EXPECT_EQ(files[i].deliveredWidth, want[i].delivered);
    // Frame count and duration are compared for clips only; the zeros in the picture rows are
    // fillers.
    if (want[i].kind == 2) {
      EXPECT_EQ(LoadLe16(r.data() + 48), want[i].frames);
      EXPECT_EQ(LoadLe24(r.data() + 14), want[i].durationMs);
    }
  }
}

TEST_F(MkimageTest, RawDumpIsSixteenMebibytesThatKlycamReads) {
  const Outcome run = Klycam({"mkimage", dir / "dump.bin", "--raw", "--animation", "2:size=48x32"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fs::file_size(dir / "dump.bin"), 16u << 20);
  const std::vector<CameraFile> files = FilesOf(dir / "dump.bin");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "Pict0001.avi");
  EXPECT_EQ(files[0].width, 48);
}

TEST_F(MkimageTest, RefusalsWriteNothing) {
  WriteFile(dir / "taken.img", {'o', 'l', 'd'});
  // A raw dump whose one picture's blocks and thumbnail reserve leave 160 blocks
  // (40 KiB) below the directory's room of 1024 records.
  std::vector<std::uint8_t> memory(16 << 20, 0);
  // 0x7FFF80 counts 16-bit words, so the byte offset is 0xFFFF00: the last 256 bytes of the 16
  // MiB. The directory grows downwards from there.
  std::uint8_t* record = memory.data() + 0x7FFF80 * 2;
  record[0] = 0x00;
  StoreLe16(record + 1, 0x2800);
  // In blocks of 256 bytes: 0xFC00 is where the directory's 1024 blocks begin, and the picture's
  // 53952 blocks from 0x2800 end 320 short of it. One 160 is the thumbnail reserve, the other the
  // free 160 * 256 = 40960 bytes that the clip case expects in its message.
  StoreLe16(record + 5, 0xFC00 - 0x2800 - 160 - 160);
  // The memory is otherwise zero, and 0x00 also opens a picture's record, so the directory's end
  // has to be marked.
  memory[0x7FFF80 * 2 - 256] = 0xFF;  // the end record
  WriteFile(dir / "nearly-full.bin", memory);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // Status 2 goes with an option value out of range, 1 with files that are missing or do not fit.
  // Messages are matched as parts, so the clip case leaves open at which frame the room runs out.
  const std::vector<Case> cases = {
      {{"--picture", dir / "odd.ppm:q=9"}, 2, "q must be a quantisation index 0..7, not '9'"},
      {{"--picture", dir / "odd.ppm:res=4"}, 2, "res must be a resolution code 0..3"},
      {{"--picture", dir / "odd.ppm:size=100x100"}, 2, "size must be WxH, multiples of 16"},
      {{"--clip", dir / "frames:fps=0"}, 2, "fps must be a frame rate"},
      {{"--picture", dir / "missing.png"}, 1, "cannot open " + (dir / "missing.png")},
      {{"--clip", dir / "frames/x%02d.ppm"}, 1, "no frames match"},
      {{"--clip", dir / "frames/0.ppm," + (dir / "frames/9.ppm")},
       1,
       "cannot open " + (dir / "frames/9.ppm") + ": No such file or directory"},
      {{"--from", dir / "nearly-full.bin", "--animation", "50:size=320x240"},
       1,
       " of 50 frames the clip outgrows the camera's 40960 free bytes"},
      {{"--from", dir / "none.img"}, 1, "cannot load the camera image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::vector<std::string> args = {"mkimage", dir / "out.img"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = Klycam(args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(Has(run.err, c.message)) << run.err;
    // The cases share this output name, so a file left by one would also fail those after it.
    EXPECT_FALSE(fs::exists(dir / "out.img"));
  }
  const Outcome taken = Klycam({"mkimage", dir / "taken.img", "--from-sample"});
  EXPECT_EQ(taken.status, 1);
  EXPECT_TRUE(Has(taken.err, "exists (use --force to replace it)")) << taken.err;
  // Still the three bytes of "old": the refused run left the file as it was.
  EXPECT_EQ(fs::file_size(dir / "taken.img"), 3u);
  EXPECT_EQ(Klycam({"mkimage", dir / "taken.img", "--from-sample", "--force"}).status, 0);
  EXPECT_EQ(FilesOf(dir / "taken.img").size(), FilesOf(SampleCamera()).size());
}

TEST_F(MkimageTest, StartsFromAnImageAndAddsBehindItsFiles) {
  ASSERT_EQ(Klycam({"mkimage", dir / "a.img", "--picture", dir / "odd.ppm"}).status, 0);
  ASSERT_EQ(
      Klycam({"mkimage", dir / "b.img", "--from", dir / "a.img", "--clip", dir / "frames"}).status,
      0);
  const std::vector<CameraFile> files = FilesOf(dir / "b.img");
  ASSERT_EQ(files.size(), 2u);
  // Numbering goes on from the source image: its picture stays 1 and the added clip becomes 2.
  EXPECT_EQ(files[0].name, "Pict0001.jpg");
  EXPECT_EQ(files[1].name, "Pict0002.avi");
}

}  // namespace
}  // namespace kly::cli
