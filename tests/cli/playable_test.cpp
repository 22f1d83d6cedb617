// get --playable: beside the camera's own AVI, a Motion-JPEG AVI in which every frame is
// a JPEG that libjpeg-turbo decodes cleanly, whose scan is the camera's frame, in the
// clip's order, at its frame rate.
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

// Clip `number` as the camera holds it: its records list the frame lengths, and the
// frames lie one behind the other from the first record's start block, each taking its
// length rounded up to 8 bytes; the last record gives the quantisation index.
struct HeldClip {
  std::vector<std::vector<std::uint8_t>> frames;
  int quantIndex = -1;
};

HeldClip CameraClip(const std::string& image, int number) {
  HeldClip clip;
  sim::CameraEmulator camera;
  if (!sim::LoadCameraImage(image, camera)) return clip;
  const sim::CameraMemory& m = camera.memory();
  std::uint32_t first = 0;
  for (std::uint32_t k = 1, file = 0; k <= m.RecordCount() && first == 0; ++k) {
    const std::uint8_t type = m.Record(k)[0];
    if ((type == 0x00 || type == 0x08) && ++file == std::uint32_t(number)) first = k;
  }
  if (first == 0) return clip;
  std::size_t at = std::size_t{LoadLe16(m.Record(first) + 1)} * 256;
  for (std::uint32_t j = first; j <= m.LastRecordOf(first); ++j) {
    const std::uint8_t* rec = m.Record(j);
    clip.quantIndex = rec[7] & 7;
    for (std::uint32_t k = 0; k < LoadLe16(rec + 48); ++k) {
      const std::uint32_t length = LoadLe24(rec + 50 + 3 * k);
      clip.frames.emplace_back(m.bytes().begin() + at, m.bytes().begin() + at + length);
      at += (length + 7) / 8 * 8;
    }
  }
  return clip;
}

struct Playable {
  test::AviFile avi;
  std::vector<std::uint8_t> bytes;
  std::vector<test::DecodedJpeg> frames;
};

// Checks the playable copy of clip `f` against the camera's AVI beside it and the
// frames the camera holds.
Playable CheckPlayable(const std::string& image, const TempDir& dir, const CameraFile& f) {
  SCOPED_TRACE(f.name);
  Playable p;
  const std::string stem = f.name.substr(0, f.name.size() - 4);
  p.bytes = ReadFile(dir / (stem + "-playable.avi"));
  const test::AviFile camera = test::ReadAviFile(ReadFile(dir / f.name));
  p.avi = test::ReadAviFile(p.bytes);
  const test::AviFile& avi = p.avi;
  EXPECT_TRUE(camera.ok) << camera.error;
  EXPECT_TRUE(avi.ok) << avi.error;
  if (!camera.ok || !avi.ok) return p;
  EXPECT_EQ(camera.fccHandler, "SP54");  // the library's own file stays as it is

  EXPECT_EQ(avi.riffSize + 8, p.bytes.size());
  EXPECT_EQ(avi.fccType, "vids");
  EXPECT_EQ(avi.fccHandler, "MJPG");
  EXPECT_EQ(avi.biCompression, "MJPG");
  EXPECT_EQ(avi.width, std::uint32_t(f.width));
  EXPECT_EQ(avi.height, std::uint32_t(f.height));
  EXPECT_EQ(avi.flags & 0x10u, 0x10u);  // AVIF_HASINDEX
  EXPECT_EQ(avi.rate, camera.rate);
  EXPECT_EQ(avi.scale, camera.scale);
  EXPECT_EQ(avi.microSecPerFrame, camera.microSecPerFrame);
  EXPECT_EQ(avi.frames.size(), camera.frames.size());
  EXPECT_EQ(avi.totalFrames, avi.frames.size());
  EXPECT_EQ(avi.length, avi.frames.size());
  EXPECT_EQ(avi.index.size(), avi.frames.size());

  const HeldClip held = CameraClip(image, f.number);
  EXPECT_EQ(held.frames.size(), avi.frames.size());
  if (held.frames.size() != avi.frames.size() || avi.index.size() != avi.frames.size()) return p;
  const std::vector<int> luma = LibjpegLumaTable(kPercent[held.quantIndex]);
  for (std::size_t k = 0; k < avi.frames.size(); ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    const test::AviFrameChunk& chunk = avi.frames[k];
    // idx1 offsets count from the "movi" list type, 8 bytes into the list.
    EXPECT_EQ(avi.index[k].id, "00dc");
    EXPECT_EQ(avi.index[k].flags, 0x10u);
    EXPECT_EQ(avi.index[k].offset + avi.moviOffset + 8, chunk.chunkOffset);
    EXPECT_EQ(avi.index[k].size, chunk.size);
    const std::vector<std::uint8_t> jpeg(p.bytes.begin() + chunk.dataOffset,
                                         p.bytes.begin() + chunk.dataOffset + chunk.size);
    p.frames.push_back(test::DecodeJpeg(jpeg.data(), jpeg.size()));
    const test::DecodedJpeg& d = p.frames.back();
    EXPECT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.warnings, 0);        // no data missing or corrupt
    EXPECT_EQ(d.extraneousData, 0);  // and nothing stray behind the scan
    EXPECT_TRUE(d.baseline);
    EXPECT_EQ(d.width, f.width);
    EXPECT_EQ(d.height, f.height);
    EXPECT_EQ(d.hSampY, 2);
    EXPECT_EQ(d.vSampY, 2);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(d.lumaQuant[i], luma[i]) << "coefficient " << i;
    // The scan, unstuffed, is the camera's frame: not a byte more or less.
    EXPECT_TRUE(test::StripToFrame(jpeg) == held.frames[k]);
  }
  return p;
}

std::vector<CameraFile> ClipsOf(const std::string& image) {
  std::vector<CameraFile> clips;
  for (const CameraFile& f : FilesOf(image))
    if (f.kind == 2) clips.push_back(f);
  return clips;
}

TEST(Playable, EveryClipOfTheSampleCamera) {
  const std::vector<CameraFile> clips = ClipsOf(SampleCamera());
  if (clips.empty()) GTEST_SKIP() << "this build's sample camera has no clips";
  TempDir dir;
  const Outcome run = Klycam({"get", "--all", "--playable", "-o", dir.path()});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const CameraFile& f : clips) CheckPlayable(SampleCamera(), dir, f);
}

TEST(Playable, ClipsFromImagesAndAnAnimation) {
  ASSERT_EQ(Mixed().mkimageStatus, 0) << Mixed().mkimageOutput;
  std::vector<CameraFile> clips;
  for (const CameraFile& f : ClipsOf(Mixed().image))
    if (f.number >= Mixed().firstOwnFile) clips.push_back(f);
  ASSERT_EQ(clips.size(), Mixed().clipFps.size());
  TempDir dir;
  std::vector<std::string> args = {"--camera",   Mixed().image, "get",
                                   "--playable", "-o",          dir.path()};
  for (const CameraFile& f : clips) args.push_back(std::to_string(f.number));
  const Outcome run = Klycam(args);
  ASSERT_EQ(run.status, 0) << run.err;
  for (std::size_t c = 0; c < clips.size(); ++c) {
    const CameraFile& f = clips[c];
    const std::string stem = f.name.substr(0, f.name.size() - 4);
    EXPECT_NE(run.out.find("wrote " + (dir / (stem + "-playable.avi"))), std::string::npos);
    const Playable p = CheckPlayable(Mixed().image, dir, f);
    EXPECT_NEAR(double(p.avi.rate) / p.avi.scale, Mixed().clipFps[c], 0.01) << f.name;
    if (f.number != Mixed().sequenceFile) continue;
    // Frame k shows frame k of the sequence: its mean colour is the one drawn.
    ASSERT_EQ(p.frames.size(), Mixed().sequenceColours.size());
    for (std::size_t k = 0; k < p.frames.size(); ++k) {
      const std::vector<std::uint8_t>& rgb = p.frames[k].rgb;
      double mean[3] = {};
      for (std::size_t i = 0; i < rgb.size(); i += 3)
        for (int ch = 0; ch < 3; ++ch) mean[ch] += rgb[i + ch];
      for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(mean[ch] / double(rgb.size() / 3), Mixed().sequenceColours[k][ch], 4.0)
            << "frame " << k << " channel " << ch;
    }
  }
}

TEST(Playable, AnExistingPlayableCopyIsKeptWithoutForce) {
  ASSERT_EQ(Mixed().mkimageStatus, 0) << Mixed().mkimageOutput;
  TempDir dir;
  const CameraFile f = ClipsOf(Mixed().image).back();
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
