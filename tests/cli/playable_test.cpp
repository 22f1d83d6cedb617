// get --playable: beside the camera's own AVI, a Motion-JPEG AVI in which every frame is
// a JPEG that libjpeg-turbo decodes cleanly, in the clip's order, at its frame rate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "byte_order.h"
#include "emulator/camera_emulator.h"
#include "emulator/camera_image_file.h"
#include "klycam_run.h"
#include "support/clip_frames.h"
#include "support/jpeg_decode.h"
#include "support/riff_reader.h"
#include "test_cameras.h"

namespace kly::cli {
namespace {

// The camera's quantisation steps: index -> percentage of the Annex K tables.
constexpr int kPercent[8] = {100, 60, 40, 30, 20, 80, 200, 10};

// The luminance table that libjpeg-turbo itself builds for a percentage.
std::vector<int> LibjpegLumaTable(int percent) {
  const std::vector<std::uint8_t> rgb(16 * 16 * 3, 128);
  return test::FileQuantTable(test::EncodeClipJpeg(rgb, 16, 16, false, percent), 0);
}

// The frames of clip `number` as the camera holds them: its records list their lengths,
// and they lie one behind the other from the first record's start block, each taking
// its length rounded up to 8 bytes.
std::vector<std::vector<std::uint8_t>> CameraFrames(const std::string& image, int number) {
  sim::CameraEmulator camera;
  std::vector<std::vector<std::uint8_t>> frames;
  if (!sim::LoadCameraImage(image, camera)) return frames;
  const sim::CameraMemory& m = camera.memory();
  std::uint32_t first = 0;
  for (std::uint32_t k = 1, file = 0; k <= m.RecordCount() && first == 0; ++k) {
    const std::uint8_t type = m.Record(k)[0];
    if ((type == 0x00 || type == 0x08) && ++file == std::uint32_t(number)) first = k;
  }
  if (first == 0) return frames;
  std::size_t at = std::size_t{LoadLe16(m.Record(first) + 1)} * 256;
  for (std::uint32_t j = first; j <= m.LastRecordOf(first); ++j) {
    const std::uint8_t* rec = m.Record(j);
    for (std::uint32_t k = 0; k < LoadLe16(rec + 48); ++k) {
      const std::uint32_t length = LoadLe24(rec + 50 + 3 * k);
      frames.emplace_back(m.bytes().begin() + at, m.bytes().begin() + at + length);
      at += (length + 7) / 8 * 8;
    }
  }
  return frames;
}

class PlayableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Mixed().mkimageStatus, 0) << Mixed().mkimageOutput;
    for (const CameraFile& f : FilesOf(Mixed().image))
      if (f.kind == 2) clips.push_back(f);
    ASSERT_EQ(clips.size(), 2u);
  }
  std::vector<CameraFile> clips;
  TempDir dir;
};

TEST_F(PlayableTest, EveryFrameOfEveryClipDecodesAsJpegInAnMjpgAvi) {
  std::vector<std::string> args = {"--camera",   Mixed().image, "get",
                                   "--playable", "-o",          dir.path()};
  for (const CameraFile& f : clips) args.push_back(std::to_string(f.number));
  const Outcome run = Klycam(args);
  ASSERT_EQ(run.status, 0) << run.err;

  const int quant[2] = {1, 6};  // as mkimage was told
  const double fps[2] = {12, 3};
  for (std::size_t c = 0; c < clips.size(); ++c) {
    const CameraFile& f = clips[c];
    SCOPED_TRACE(f.name);
    const std::string stem = f.name.substr(0, f.name.size() - 4);
    const std::string playablePath = dir / (stem + "-playable.avi");
    EXPECT_NE(run.out.find("wrote " + playablePath), std::string::npos) << run.out;
    const std::vector<std::uint8_t> own = ReadFile(dir / f.name);
    const std::vector<std::uint8_t> bytes = ReadFile(playablePath);
    const test::AviFile camera = test::ReadAviFile(own);
    const test::AviFile avi = test::ReadAviFile(bytes);
    ASSERT_TRUE(camera.ok) << camera.error;
    ASSERT_TRUE(avi.ok) << avi.error;
    EXPECT_EQ(camera.fccHandler, "SP54");  // the library's own file stays as it is

    EXPECT_EQ(avi.riffSize + 8, bytes.size());
    EXPECT_EQ(avi.fccType, "vids");
    EXPECT_EQ(avi.fccHandler, "MJPG");
    EXPECT_EQ(avi.biCompression, "MJPG");
    EXPECT_EQ(avi.width, std::uint32_t(f.width));
    EXPECT_EQ(avi.height, std::uint32_t(f.height));
    EXPECT_EQ(avi.flags & 0x10u, 0x10u);  // AVIF_HASINDEX
    EXPECT_NEAR(double(avi.rate) / avi.scale, fps[c], 0.01);
    EXPECT_EQ(avi.rate, camera.rate);
    EXPECT_EQ(avi.scale, camera.scale);
    ASSERT_EQ(avi.frames.size(), camera.frames.size());
    EXPECT_EQ(avi.totalFrames, avi.frames.size());
    EXPECT_EQ(avi.length, avi.frames.size());
    ASSERT_EQ(avi.index.size(), avi.frames.size());

    const std::vector<int> luma = LibjpegLumaTable(kPercent[quant[c]]);
    const std::vector<std::vector<std::uint8_t>> held = CameraFrames(Mixed().image, f.number);
    ASSERT_EQ(held.size(), avi.frames.size());
    for (std::size_t k = 0; k < avi.frames.size(); ++k) {
      SCOPED_TRACE("frame " + std::to_string(k));
      const test::AviFrameChunk& chunk = avi.frames[k];
      // idx1 offsets count from the "movi" list type, 8 bytes into the list.
      EXPECT_EQ(avi.index[k].id, "00dc");
      EXPECT_EQ(avi.index[k].flags, 0x10u);
      EXPECT_EQ(avi.index[k].offset + avi.moviOffset + 8, chunk.chunkOffset);
      EXPECT_EQ(avi.index[k].size, chunk.size);
      const test::DecodedJpeg d = test::DecodeJpeg(bytes.data() + chunk.dataOffset, chunk.size);
      ASSERT_TRUE(d.ok) << d.error;
      EXPECT_EQ(d.warnings, 0);        // no data missing or corrupt
      EXPECT_EQ(d.extraneousData, 0);  // and nothing stray behind the scan
      EXPECT_TRUE(d.baseline);
      EXPECT_EQ(d.width, f.width);
      EXPECT_EQ(d.height, f.height);
      EXPECT_EQ(d.hSampY, 2);
      EXPECT_EQ(d.vSampY, 2);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(d.lumaQuant[i], luma[i]) << "coefficient " << i;
      // The scan, unstuffed, is the camera's frame: not a byte more or less.
      const std::vector<std::uint8_t> jpeg(bytes.begin() + chunk.dataOffset,
                                           bytes.begin() + chunk.dataOffset + chunk.size);
      EXPECT_TRUE(test::StripToFrame(jpeg) == held[k]);

      if (f.number == Mixed().sequenceFile) {
        // Frame k shows frame k of the sequence: its mean colour is the one drawn.
        double mean[3] = {};
        for (std::size_t p = 0; p < d.rgb.size(); p += 3)
          for (int ch = 0; ch < 3; ++ch) mean[ch] += d.rgb[p + ch];
        for (int ch = 0; ch < 3; ++ch) {
          mean[ch] /= double(d.rgb.size() / 3);
          EXPECT_NEAR(mean[ch], Mixed().sequenceColours[k][ch], 4.0) << "channel " << ch;
        }
      }
    }
  }
}

TEST_F(PlayableTest, AnExistingPlayableCopyIsKeptWithoutForce) {
  const CameraFile& f = clips.front();
  const std::string stem = f.name.substr(0, f.name.size() - 4);
  WriteFile(dir / (stem + "-playable.avi"), {'k', 'e', 'e', 'p'});
  const std::vector<std::string> get = {
      "--camera", Mixed().image, "get", std::to_string(f.number), "--playable", "-o", dir.path()};
  const Outcome kept = Klycam(get);
  EXPECT_EQ(kept.status, 1);
  EXPECT_NE(
      kept.err.find("file " + std::to_string(f.number) + " (" + f.name + "): playable copy: "),
      std::string::npos)
      << kept.err;
  EXPECT_NE(kept.err.find("exists (use --force to replace it)"), std::string::npos) << kept.err;
  EXPECT_EQ(ReadFile(dir / (stem + "-playable.avi")).size(), 4u);

  std::vector<std::string> forced = get;
  forced.push_back("--force");
  const Outcome replaced = Klycam(forced);
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_TRUE(test::ReadAviFile(ReadFile(dir / (stem + "-playable.avi"))).ok);
}

}  // namespace
}  // namespace kly::cli
