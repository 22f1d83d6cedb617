// KLY_GetAVIFile against the emulated camera. Every AVI is read back by the test's own
// RIFF reader and compared, frame by frame, with what the builder put in the camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "api/directory_record.h"
#include "api/library_state.h"
#include "builder/clip_builder.h"
#include "byte_order.h"
#include "device/device_connection.h"
#include "kly4qzt/host.h"
#include "platform/delegating_platform.h"
#include "support/camera_fixture.h"
#include "support/riff_reader.h"

namespace kly {
namespace {

using test::AviFile;
using test::ReadAviFile;
using test::ReadWholeFile;

std::uint32_t Up(std::uint32_t v, std::uint32_t unit) { return (v + unit - 1) / unit * unit; }

// In front of the test platform: notes when the output file is created (as a position
// in the camera's transcript), counts seeks, and can make one write come up short.
class ExportProbe : public DelegatingPlatform {
 public:
  ExportProbe(test::TestPlatform& os, sim::CameraEmulator& camera)
      : DelegatingPlatform(static_cast<Platform&>(os)),
        camera_(camera) {}  // not the copy constructor
  std::vector<std::size_t> createdAt;
  int seeks = 0;
  std::uint32_t shortWriteAt = 0, writes = 0;

  OsHandle CreateOutputFile(const char* path) override {
    createdAt.push_back(camera_.transcript().size());
    return inner().CreateOutputFile(path);
  }
  bool SeekToStart(OsHandle file) override {
    ++seeks;
    return inner().SeekToStart(file);
  }
  bool WriteFile(OsHandle file, const void* data, std::uint32_t bytes,
                 std::uint32_t* written) override {
    if (++writes == shortWriteAt && bytes > 0)
      return inner().WriteFile(file, data, bytes - 1, written);
    return inner().WriteFile(file, data, bytes, written);
  }

 private:
  sim::CameraEmulator& camera_;
};

class ClipExportTest : public test::CameraTest {
 protected:
  ClipExportTest() : probe(os, camera) { SetPlatform(&probe); }
  ~ClipExportTest() override { SetPlatform(&os); }

  ExportProbe probe;
  std::string path = os.tempPath + "clip.avi";

  void OpenCamera(bool withWorkBuffer = true) {
    if (withWorkBuffer) ASSERT_EQ(KLY_Open(), KLY_OK);
    StorageMediaInfo media{};
    ASSERT_EQ(KLY_GetStorageMediaInfo(&media), KLY_OK);
  }
  std::int32_t Export(std::int32_t n) {
    os.writeSizes.clear();
    probe.createdAt.clear();
    probe.seeks = 0;
    probe.writes = 0;
    camera.ClearTranscript();
    return KLY_GetAVIFile(n, path.c_str());
  }
  bool Exists() const {
    std::ifstream f(path);
    return f.good();
  }
  void WriteExisting(std::size_t bytes) {
    std::ofstream f(path, std::ios::binary);
    f << std::string(bytes, 'E');
  }
  int Transfers() const {
    int n = 0;
    for (const std::string& r : Requests()) n += r == "W 27A1=02";
    return n;
  }

  std::vector<std::uint32_t> FrameLengths(const sim::BuiltClip& clip) {
    std::vector<std::uint32_t> l;
    for (const auto& f : clip.frames) l.push_back(static_cast<std::uint32_t>(f.size()));
    return l;
  }

  // Checks the file against the clip as the camera holds it. `readBack` is how much
  // of the camera's data the transfer put in the WorkBuffer (the data length rounded
  // up to whole packets); the WorkBuffer holds zeros behind it on a fresh KLY_Open.
  void ExpectAviOfClip(const std::vector<std::uint8_t>& b, const sim::BuiltClip& clip,
                       std::uint32_t width, std::uint32_t height, std::uint32_t durationMs,
                       std::uint8_t quant) {
    const AviFile f = ReadAviFile(b);
    ASSERT_TRUE(f.ok) << f.error;
    const auto n = static_cast<std::uint32_t>(clip.frames.size());
    EXPECT_EQ(f.riffSize + 8, b.size());
    EXPECT_EQ(f.totalFrames, n);
    EXPECT_EQ(f.length, n);
    EXPECT_EQ(f.width, width);
    EXPECT_EQ(f.height, height);
    EXPECT_EQ(f.biWidth, width);
    EXPECT_EQ(f.biHeight, height);
    EXPECT_EQ(f.scale, durationMs);
    EXPECT_EQ(f.rate, n * 1000);
    EXPECT_EQ(f.microSecPerFrame, durationMs * 1000 / n);
    EXPECT_EQ(f.fccHandler, "SP54");
    EXPECT_EQ(f.biCompression, "SP54");
    ASSERT_EQ(f.frames.size(), n);
    ASSERT_EQ(f.index.size(), n);
    EXPECT_EQ(f.moviJunk.size(), n - 1);
    // The end of the frame data is where idx1 begins.
    EXPECT_EQ(f.moviOffset + 8 + f.moviSize, b.size() - 8 - 16 * n);

    const std::uint8_t* camera0 = camera.memory().bytes().data() + clip.startBlock * 256;
    const std::uint32_t readBack = Up(clip.dataLength, 64);
    for (std::uint32_t k = 0; k < n; ++k) {
      const auto& fr = f.frames[k];
      const std::uint32_t L = static_cast<std::uint32_t>(clip.frames[k].size());
      const std::uint32_t stored = Up(L, 512);
      EXPECT_EQ(fr.size, stored + 14) << k;
      EXPECT_EQ((fr.dataOffset + 14) % 512, 0u) << "frame " << k;
      EXPECT_EQ(f.index[k].id, "00db");
      EXPECT_EQ(f.index[k].flags, 0x10u);
      EXPECT_EQ(f.index[k].offset, fr.chunkOffset) << k;
      EXPECT_EQ(f.index[k].size, fr.size) << k;
      for (std::uint32_t i = 0; i < 14; ++i)
        ASSERT_EQ(b[fr.dataOffset + i], i == 6 ? quant : 0) << "frame " << k << " prefix " << i;
      const std::uint8_t* data = b.data() + fr.dataOffset + 14;
      ASSERT_EQ(0, std::memcmp(data, clip.frames[k].data(), L)) << "frame " << k;
      // Behind the frame: the next bytes of the WorkBuffer as read.
      const std::uint32_t at = clip.frameOffsets[k];
      for (std::uint32_t i = L; i < stored; ++i) {
        const std::uint8_t expect = at + i < readBack ? camera0[at + i] : 0;
        ASSERT_EQ(data[i], expect) << "frame " << k << " byte " << i;
      }
    }
  }

  // Every write is whole 512-byte units but the index, the header is written first
  // and last, with one seek between, and the camera was read once before the file was
  // created.
  void ExpectWritePattern(std::uint32_t n) {
    const auto& w = os.writeSizes;
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(w.front(), 512u);
    EXPECT_EQ(w.back(), 512u);
    EXPECT_EQ(w[w.size() - 2], 8 + 16 * n) << "the index";
    for (std::size_t i = 0; i + 2 < w.size(); ++i) EXPECT_EQ(w[i] % 512, 0u) << "write " << i;
    EXPECT_EQ(w.size(), 2 * static_cast<std::size_t>(n) + 2);
    EXPECT_EQ(probe.seeks, 1);
    EXPECT_EQ(Transfers(), 1);
    ASSERT_EQ(probe.createdAt.size(), 1u);
    const auto& t = camera.transcript();
    for (std::size_t i = probe.createdAt[0]; i < t.size(); ++i)
      EXPECT_NE(t[i].kind, sim::TranscriptEntry::Kind::kBulkRead)
          << "camera read after the file was created";
  }

  std::vector<std::vector<std::uint8_t>> Frames(std::vector<std::uint32_t> lengths) {
    std::vector<std::vector<std::uint8_t>> f;
    for (std::size_t k = 0; k < lengths.size(); ++k) {
      f.emplace_back(lengths[k]);
      for (std::uint32_t i = 0; i < lengths[k]; ++i)
        f.back()[i] = static_cast<std::uint8_t>(k * 61 + i * 3 + 7);
    }
    return f;
  }
};

TEST_F(ClipExportTest, OneFrameOf512Bytes) {
  const auto clip = sim::AddClipFrames(camera.memory(), {}, Frames({512}));
  OpenCamera();
  ASSERT_EQ(Export(1), KLY_OK);
  const auto b = ReadWholeFile(path);
  ASSERT_EQ(b.size(), 1048u);
  const AviFile f = ReadAviFile(b);
  ASSERT_TRUE(f.ok) << f.error;
  EXPECT_EQ(f.riffSize, 1040u);
  EXPECT_EQ(f.moviSize, 538u);
  EXPECT_EQ(f.index[0].offset, 490u);
  EXPECT_EQ(f.index[0].size, 526u);
  ExpectAviOfClip(b, clip, 320, 240, 1000, 0);
  ExpectWritePattern(1);
  EXPECT_TRUE(ConnectionOpen()) << "stays open after success";
  EXPECT_EQ(os.openFiles, 0);
}

TEST_F(ClipExportTest, AnimationOf50FramesAt320x240) {
  const sim::ClipLayout layout{.quantByte = 1, .durationMs = 5000};
  const auto clip = sim::AddAnimationClip(camera.memory(), layout, 50);
  ASSERT_EQ(clip.frames.size(), 50u);
  OpenCamera();
  ASSERT_EQ(Export(1), KLY_OK);
  const auto b = ReadWholeFile(path);
  const AviFile f = ReadAviFile(b);
  ASSERT_TRUE(f.ok) << f.error;
  EXPECT_EQ(f.microSecPerFrame, 100000u);
  EXPECT_EQ(f.scale, 5000u);
  EXPECT_EQ(f.rate, 50000u);
  EXPECT_EQ(f.biSizeImage, 115200u);
  ExpectAviOfClip(b, clip, 320, 240, 5000, 1);
  ExpectWritePattern(50);
}

TEST_F(ClipExportTest, StoredLengthsOfShortFrames) {
  // 1, 512 and 513 bytes: stored as 512, 512 and 1024.
  const auto clip = sim::AddClipFrames(camera.memory(), {.durationMs = 300}, Frames({1, 512, 513}));
  OpenCamera();
  ASSERT_EQ(Export(1), KLY_OK);
  const auto b = ReadWholeFile(path);
  const AviFile f = ReadAviFile(b);
  ASSERT_TRUE(f.ok) << f.error;
  ASSERT_EQ(f.frames.size(), 3u);
  EXPECT_EQ(f.frames[0].size, 526u);
  EXPECT_EQ(f.frames[1].size, 526u);
  EXPECT_EQ(f.frames[2].size, 1038u);
  EXPECT_EQ(b.size(), 512u + 512 + (512 + 512) + (512 + 1024) + 8 + 48);
  ExpectAviOfClip(b, clip, 320, 240, 300, 0);
}

TEST_F(ClipExportTest, OneFrameOfOneByte) {
  const auto clip = sim::AddClipFrames(camera.memory(), {}, Frames({1}));
  OpenCamera();
  ASSERT_EQ(Export(1), KLY_OK);
  const auto b = ReadWholeFile(path);
  EXPECT_EQ(b.size(), 1048u);
  ExpectAviOfClip(b, clip, 320, 240, 1000, 0);
}

TEST_F(ClipExportTest, TwoRecordsOfThreeAndTwoFrames) {
  const auto clip =
      sim::AddClipFrames(camera.memory(), {.framesPerRecord = {3, 2}, .padByte = 0x5A},
                         Frames({291, 1000, 77, 600, 5}));
  OpenCamera();
  ASSERT_EQ(Export(1), KLY_OK);
  const auto b = ReadWholeFile(path);
  const AviFile f = ReadAviFile(b);
  ASSERT_TRUE(f.ok) << f.error;
  ASSERT_EQ(f.index.size(), 5u);
  // Frame 3, the first of the second record, lies right behind frame 2 rounded to 8.
  EXPECT_EQ(clip.frameOffsets[3], 296u + 1000 + 80);
  // Frame 0 (291 bytes) is stored as 512 bytes: its own, its padding, then frame 1's.
  const std::uint8_t* data0 = b.data() + f.frames[0].dataOffset + 14;
  EXPECT_EQ(data0[291], 0x5A);
  EXPECT_EQ(0, std::memcmp(data0 + 296, clip.frames[1].data(), 512 - 296));
  EXPECT_EQ(f.frames[1].size, 1038u);
  ExpectAviOfClip(b, clip, 320, 240, 1000, 0);
  ExpectWritePattern(5);
}

// Behind the last frame the WorkBuffer holds what an earlier call read (here a larger
// clip); none of it may reach the file: the clip exported after it has the same bytes as
// on a fresh KLY_Open, zeros past what its own transfer brought.
TEST_F(ClipExportTest, SameBytesWhateverWasReadBefore) {
  const auto small = sim::AddClipFrames(camera.memory(), {}, Frames({100, 700}));
  const auto large =
      sim::AddClipFrames(camera.memory(), {.padByte = 0xC3}, Frames({9000, 7000, 5000}));
  ASSERT_NE(large.firstRecord, 0u);
  OpenCamera();
  ASSERT_EQ(Export(1), KLY_OK);
  const auto alone = ReadWholeFile(path);
  ASSERT_EQ(Export(2), KLY_OK);
  ASSERT_EQ(Export(1), KLY_OK);
  const auto after = ReadWholeFile(path);
  ExpectAviOfClip(after, small, 320, 240, 1000, 0);
  EXPECT_TRUE(alone == after) << "the clip's bytes depend on what was read before it";
}

// A listing shows every clip's size before any download: the length from the records
// alone, nothing read from the camera, equal to the file the export then writes.
TEST_F(ClipExportTest, FileLengthFromTheRecordsAloneIsTheWrittenLength) {
  const std::vector<std::vector<std::uint32_t>> clips = {
      {1}, {512}, {513, 291, 1000}, {5000, 300, 4100, 8, 7, 6}};
  for (const auto& lengths : clips)
    sim::AddClipFrames(camera.memory(),
                       {.framesPerRecord = lengths.size() > 3 ? std::vector<std::uint32_t>{4, 2}
                                                              : std::vector<std::uint32_t>{}},
                       Frames(lengths));
  OpenCamera();
  for (std::int32_t n = 1; n <= static_cast<std::int32_t>(clips.size()); ++n) {
    SCOPED_TRACE(n);
    camera.ClearTranscript();
    std::uint64_t length = 0;
    ASSERT_TRUE(host::ClipFileLength(n, &length));
    EXPECT_TRUE(camera.transcript().empty()) << "the camera was asked";
    ASSERT_EQ(Export(n), KLY_OK);
    EXPECT_EQ(length, ReadWholeFile(path).size());
  }
  std::uint64_t length = 0;
  EXPECT_FALSE(host::ClipFileLength(0, &length));
  EXPECT_FALSE(host::ClipFileLength(static_cast<std::int32_t>(clips.size()) + 1, &length));
}

TEST_F(ClipExportTest, QuantisationByteHighBitsIgnored) {
  const auto clip = sim::AddClipFrames(camera.memory(), {.quantByte = 0x0D}, Frames({700, 900}));
  OpenCamera();
  ASSERT_EQ(Export(1), KLY_OK);
  ExpectAviOfClip(ReadWholeFile(path), clip, 320, 240, 1000, 5);
}

TEST_F(ClipExportTest, LastRecordsValuesWin) {
  const auto clip = sim::AddClipFrames(camera.memory(),
                                       {.widthUnits = 10,
                                        .heightUnits = 8,
                                        .quantByte = 3,
                                        .durationMs = 2000,
                                        .framesPerRecord = {2, 1, 1}},
                                       Frames({400, 500, 600, 700}));
  // The first record says otherwise; the continuation records' start blocks are junk.
  std::uint8_t* first = camera.memory().Record(clip.firstRecord);
  first[record::kWidthUnits] = 20;
  first[record::kHeightUnits] = 15;
  first[record::kQuantIndex] = 6;
  StoreLe24(first + record::kDurationMs, 9000);
  StoreLe16(camera.memory().Record(clip.firstRecord + 1) + record::kStartBlock, 0x7000);
  StoreLe16(camera.memory().Record(clip.lastRecord) + record::kStartBlock, 0x0123);
  OpenCamera();
  ASSERT_EQ(Export(1), KLY_OK);
  ExpectAviOfClip(ReadWholeFile(path), clip, 160, 128, 2000, 3);
}

TEST_F(ClipExportTest, ExistingFileIsReplaced) {
  const auto clip = sim::AddClipFrames(camera.memory(), {}, Frames({100, 200}));
  OpenCamera();
  WriteExisting(100000);
  ASSERT_EQ(Export(1), KLY_OK);
  const auto b = ReadWholeFile(path);
  EXPECT_EQ(b.size(), 512u + 512 + 512 + 512 + 8 + 32);
  ExpectAviOfClip(b, clip, 320, 240, 1000, 0);
}

TEST_F(ClipExportTest, SecondClipAmongOtherFiles) {
  sim::AddClipFrames(camera.memory(), {}, Frames({100}));
  AddRecord(0x00, static_cast<std::uint16_t>(camera.memory().NextFreeBlock()), 0x10);
  const auto clip =
      sim::AddClipFrames(camera.memory(), {.durationMs = 777}, Frames({3000, 10, 4096}));
  OpenCamera();
  ASSERT_EQ(Export(3), KLY_OK);
  ExpectAviOfClip(ReadWholeFile(path), clip, 320, 240, 777, 0);

  // A picture is the wrong kind; the connection is closed and the next call reopens it.
  std::remove(path.c_str());
  EXPECT_EQ(Export(2), KLY_ERR_WRONG_KIND);
  ExpectClosedAndUnlocked();
  EXPECT_FALSE(Exists());
  EXPECT_EQ(Export(1), KLY_OK);
  EXPECT_TRUE(ConnectionOpen());
}

TEST_F(ClipExportTest, NoFileTableOrNumberOutsideIt) {
  sim::AddClipFrames(camera.memory(), {}, Frames({100}));
  ASSERT_EQ(KLY_Open(), KLY_OK);
  EXPECT_EQ(Export(1), KLY_ERR_FAIL) << "no table yet";
  ExpectClosedAndUnlocked();
  OpenCamera(false);
  EXPECT_EQ(Export(0), KLY_ERR_FAIL);
  EXPECT_EQ(Export(2), KLY_ERR_FAIL);
  EXPECT_FALSE(Exists());
}

// Clips the records cannot describe, and calls that cannot be served: refused before
// the camera is read or any file is created; a file of that name stays as it was.
TEST_F(ClipExportTest, RefusedBeforeAnythingIsReadOrWritten) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> lengths;
    std::vector<std::uint32_t> perRecord;
    void (*poke)(sim::CameraMemory&, const sim::BuiltClip&);
    bool open = true;
  };
  const Case cases[] = {
      {"no frames", {}, {0}, nullptr},
      {"no frames in two records", {}, {0, 0}, nullptr},
      {"69 frames in a record",
       {100, 100},
       {},
       [](sim::CameraMemory& m, const sim::BuiltClip& c) {
         StoreLe16(m.Record(c.firstRecord) + record::kFrameCount, 69);
       }},
      {"frames beyond the data length",
       {100, 200},
       {},
       [](sim::CameraMemory& m, const sim::BuiltClip& c) {
         StoreLe24(m.Record(c.firstRecord) + record::kDataLength, 104 + 199);
       }},
      {"data length beyond the WorkBuffer",
       {100},
       {},
       [](sim::CameraMemory& m, const sim::BuiltClip& c) {
         StoreLe24(m.Record(c.firstRecord) + record::kDataLength, 0xE00001);
       }},
      {"last frame's padding beyond the WorkBuffer",
       {8, 8},
       {},
       [](sim::CameraMemory& m, const sim::BuiltClip& c) {
         std::uint8_t* r = m.Record(c.firstRecord);
         StoreLe24(r + record::kDataLength, 0xE00000);
         StoreLe24(r + record::kFrameLengths + 3, 0xDFFFF0);
       }},
      {"no WorkBuffer", {100}, {}, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KLY_Close();
    camera.memory() = sim::CameraMemory();
    const auto clip =
        sim::AddClipFrames(camera.memory(), {.framesPerRecord = c.perRecord}, Frames(c.lengths));
    ASSERT_NE(clip.firstRecord, 0u);
    if (c.poke != nullptr) c.poke(camera.memory(), clip);
    OpenCamera(c.open);
    WriteExisting(1234);
    std::uint64_t length = 0;
    // Without a WorkBuffer the clip itself is sound; only the call is refused.
    EXPECT_EQ(host::ClipFileLength(1, &length), !c.open) << "a length for a clip never written";
    EXPECT_EQ(Export(1), KLY_ERR_FAIL);
    EXPECT_EQ(ReadWholeFile(path).size(), 1234u) << "the existing file was touched";
    EXPECT_TRUE(probe.createdAt.empty());
    EXPECT_EQ(Transfers(), 0);
    ExpectClosedAndUnlocked();
  }
}

TEST_F(ClipExportTest, ShortWritesFailAndKeepWhatWasWritten) {
  const auto clip = sim::AddClipFrames(camera.memory(), {}, Frames({1000, 2000, 300}));
  OpenCamera();
  const int baseBlocks = os.liveBlocks;
  // Writes: header, data, (block, data) x 2, index, header = 8.
  for (std::uint32_t k = 1; k <= 8; ++k) {
    SCOPED_TRACE(k);
    OpenCamera();
    std::remove(path.c_str());
    camera.ClearTranscript();
    os.writeSizes.clear();
    probe.writes = 0;
    probe.shortWriteAt = k;
    EXPECT_EQ(KLY_GetAVIFile(1, path.c_str()), KLY_ERR_FAIL);
    probe.shortWriteAt = 0;
    ExpectClosedAndUnlocked();
    EXPECT_EQ(os.openFiles, 0);
    EXPECT_EQ(os.liveBlocks, baseBlocks) << "index not freed";
    EXPECT_EQ(os.writeSizes.size(), k) << "went on after the short write";
    EXPECT_TRUE(Exists()) << "a partly written file stays";
  }
  (void)clip;
}

TEST_F(ClipExportTest, FaultSweep) {
  const auto clip =
      sim::AddClipFrames(camera.memory(), {.framesPerRecord = {2, 1}}, Frames({5000, 300, 4100}));
  int baseBlocks = 0;
  auto reset = [&] {
    os.DisarmAll();
    KLY_Close();
    ASSERT_EQ(KLY_Open(), KLY_OK);
    StorageMediaInfo media{};
    ASSERT_EQ(KLY_GetStorageMediaInfo(&media), KLY_OK);
    std::remove(path.c_str());
    WriteExisting(77);
    baseBlocks = os.liveBlocks;
    os.writeSizes.clear();
    probe.createdAt.clear();
  };
  std::int32_t result = KLY_OK;
  auto scenario = [&] { result = KLY_GetAVIFile(1, path.c_str()); };
  for (const test::TestPlatform::NamedPlan& p : os.Plans()) {
    SCOPED_TRACE(p.name);
    const std::uint32_t points = test::SweepFaults(*p.plan, reset, scenario, [&](std::uint32_t k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(result, KLY_ERR_FAIL);
      ExpectClosedAndUnlocked();
      EXPECT_EQ(os.openFiles, 0);
      EXPECT_EQ(os.liveBlocks, baseBlocks) << "a block was leaked or lost";
      if (probe.createdAt.empty())
        EXPECT_EQ(ReadWholeFile(path).size(), 77u) << "touched before it was created";
    });
    EXPECT_GT(points, 0u);
    RecordProperty(p.name, static_cast<int>(points));
  }
  // And once without faults, the whole file.
  reset();
  scenario();
  ASSERT_EQ(result, KLY_OK);
  ExpectAviOfClip(ReadWholeFile(path), clip, 320, 240, 1000, 0);
}

}  // namespace
}  // namespace kly
