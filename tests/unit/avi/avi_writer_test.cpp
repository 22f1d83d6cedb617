// The AVI writer, driven in the order the clip export uses, and its files read back by
// the independent RIFF reader.
#include "avi/avi_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/riff_reader.h"
#include "support/test_platform.h"

namespace kly {
namespace {

using test::AviFile;
using test::ReadAviFile;
using test::ReadWholeFile;
using test::RiffLe32;

// One clip for WriteClip, which needs at least one entry in stored because the final header reads
// stored[0]. The entries are multiples of 512, so each frame's data can start on a 512-byte
// boundary.
struct Clip {
  std::uint32_t width = 320, height = 240, durationMs = 1000;
  std::uint8_t quant = 0;
  std::vector<std::uint32_t> stored;  // StoredLength of each frame
};

// A pattern for frame data. The odd factor 37 gives neighbouring frames different first bytes (1,
// 38, 75), so data that lands under the wrong frame shows up in a comparison.
std::uint8_t DataByte(std::size_t frame, std::size_t i) {
  return static_cast<std::uint8_t>(frame * 37 + i * 7 + 1);
}

class AviWriterTest : public ::testing::Test {
 protected:
  test::TestPlatform os;
  std::string path = os.tempPath + "clip.avi";

  // Writes a whole file as the export does: provisional header, frames with their
  // blocks, index, back to the start, final header. Returns false at the first failure.
  bool WriteClip(const Clip& c) {
    const auto n = static_cast<std::uint32_t>(c.stored.size());
    const OsHandle f = Os().CreateOutputFile(path.c_str());
    if (f == kInvalidHandle) return false;
    // From here a failure just clears ok, so that CloseFile and EndAviIndex below still run.
    bool ok = BeginAviIndex(n);
    std::uint32_t pos = 0;
    for (std::uint32_t k = 0; ok && k < n; ++k) {
      const std::uint32_t r = c.stored[k];
      if (k == 0) {
        ok = WriteAviHeader(f, c.width, c.height, c.durationMs, n, kAviProvisionalEnd, r, c.quant);
        // The header is 512 bytes and ends with frame 0's chunk header (8) and prefix (14), so
        // that chunk starts at 512 - 22 = 490. The chunk size counts the prefix too, hence r + 14.
        SetAviIndexEntry(0, 490, r + 14);
        pos = 512;
      } else {
        ok = WriteFrameBlock(f, r + 14, c.quant);
        // The block before a later frame ends in the same 22 bytes, so the entry must be worked
        // out before pos moves past the block.
        SetAviIndexEntry(k, pos + 490, r + 14);
        pos += 512;
      }
      std::vector<std::uint8_t> data(r);
      for (std::uint32_t i = 0; i < r; ++i) data[i] = DataByte(k, i);
      std::uint32_t written = 0;
      // A write can succeed and still store fewer bytes, so the count is compared as well.
      ok = ok && Os().WriteFile(f, data.data(), r, &written) && written == r;
      pos += r;
    }
    // pos is now the end of the last frame's data, which the provisional header could not know.
    // The index has to be written there before the seek, and the second header then overwrites the
    // first 512 bytes.
    ok = ok && WriteAviIndex(f, n) && Os().SeekToStart(f) &&
         WriteAviHeader(f, c.width, c.height, c.durationMs, n, pos, c.stored[0], c.quant);
    Os().CloseFile(f);
    EndAviIndex();
    return ok;
  }

  std::vector<std::uint8_t> Bytes() { return ReadWholeFile(path); }
};

TEST(StoredLengthTest, RoundsUpToWholeUnits) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 0}, {1, 512}, {511, 512}, {512, 512}, {513, 1024}, {296, 512}, {1000, 1024}};
  for (auto [length, stored] : cases) EXPECT_EQ(StoredLength(length), stored) << length;
}

TEST(FramePrefixTest, HoldsOnlyTheQuantisationIndex) {
  std::uint8_t p[16];
  // The fill value shows whether all 14 bytes are really written, the zeros included.
  std::memset(p, 0xAA, sizeof p);
  FramePrefix(p, 5);
  const std::uint8_t expect[14] = {0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(p, expect, 14));
  EXPECT_EQ(p[14], 0xAA) << "wrote past the prefix";
}

// 512 bytes of header, 512 of data, 8 of index chunk header and one 16-byte row make 1048. The
// RIFF size leaves out its own first 8 bytes; the movi size runs from byte 486 to the end of the
// data, 1024 - 486 = 538.
TEST_F(AviWriterTest, OneFrameOf512Bytes) {
  ASSERT_TRUE(WriteClip({.stored = {512}}));
  const auto b = Bytes();
  ASSERT_EQ(b.size(), 1048u);
  const AviFile f = ReadAviFile(b);
  ASSERT_TRUE(f.ok) << f.error;
  EXPECT_EQ(f.riffSize, 1040u);
  EXPECT_EQ(f.moviSize, 538u);
  ASSERT_EQ(f.index.size(), 1u);
  EXPECT_EQ(f.index[0].offset, 490u);
  EXPECT_EQ(f.index[0].size, 526u);
}

TEST_F(AviWriterTest, HeaderFieldsOfA320x240Clip) {
  // 50 frames in 5000 ms give 5000 * 1000 / 50 = 100000 microseconds each, and rate over scale,
  // 50000 / 5000, is 10 frames a second. The image size is 320 * 240 * 3 / 2 = 115200.
  Clip c{.durationMs = 5000, .quant = 3, .stored = std::vector<std::uint32_t>(50, 512)};
  ASSERT_TRUE(WriteClip(c));
  const AviFile f = ReadAviFile(Bytes());
  ASSERT_TRUE(f.ok) << f.error;
  EXPECT_EQ(f.microSecPerFrame, 100000u);
  EXPECT_EQ(f.scale, 5000u);
  EXPECT_EQ(f.rate, 50000u);
  EXPECT_EQ(f.biSizeImage, 115200u);
  EXPECT_EQ(f.totalFrames, 50u);
  EXPECT_EQ(f.length, 50u);
  EXPECT_EQ(f.width, 320u);
  EXPECT_EQ(f.height, 240u);
  EXPECT_EQ(f.biWidth, 320u);
  EXPECT_EQ(f.biHeight, 240u);
  // The constant parts.
  EXPECT_EQ(f.maxBytesPerSec, 0x60000u);
  EXPECT_EQ(f.paddingGranularity, 0u);
  EXPECT_EQ(f.flags, 0x810u);
  EXPECT_EQ(f.initialFrames, 0u);
  EXPECT_EQ(f.streams, 1u);
  EXPECT_EQ(f.suggestedBuffer, 0x3000u);
  EXPECT_EQ(f.fccType, "vids");
  EXPECT_EQ(f.fccHandler, "SP54");
  EXPECT_EQ(f.start, 0u);
  EXPECT_EQ(f.streamSuggestedBuffer, 0x3000u);
  EXPECT_EQ(f.quality, 0u);
  EXPECT_EQ(f.sampleSize, 0u);
  EXPECT_EQ(f.biSize, 40u);
  EXPECT_EQ(f.biPlanes, 1u);
  EXPECT_EQ(f.biBitCount, 12u);
  EXPECT_EQ(f.biCompression, "SP54");
}

TEST_F(AviWriterTest, LayoutOfFramesBlocksAndIndex) {
  Clip c{
      .width = 160, .height = 112, .durationMs = 700, .quant = 6, .stored = {1024, 512, 2048, 512}};
  ASSERT_TRUE(WriteClip(c));
  const auto b = Bytes();
  const AviFile f = ReadAviFile(b);
  ASSERT_TRUE(f.ok) << f.error;
  EXPECT_EQ(f.riffSize + 8, b.size());

  // The header, exactly: its lists, JUNK filler and frame 0's chunk header.
  const std::uint32_t E = 512 + 1024 + (512 + 512) + (512 + 2048) + (512 + 512);
  EXPECT_EQ(b.size(), E + 8 + 16 * 4);
  // The parts must meet exactly: 192 bytes from byte 20 and 116 from byte 96 both end at 212,
  // where JUNK begins, and its 258 bytes from 220 end at 478, where the movi list begins.
  EXPECT_EQ(RiffLe32(b, 16), 192u);
  EXPECT_EQ(RiffLe32(b, 92), 116u);
  EXPECT_EQ(test::RiffFourCc(b, 212), "JUNK");
  EXPECT_EQ(RiffLe32(b, 216), 258u);
  EXPECT_EQ(f.moviOffset, 478u);
  EXPECT_EQ(f.moviSize, E - 486);

  ASSERT_EQ(f.frames.size(), 4u);
  ASSERT_EQ(f.moviJunk.size(), 3u);
  EXPECT_EQ(f.frames[0].chunkOffset, 490u);
  EXPECT_EQ(f.frames[1].chunkOffset, 512u + 1024 + 490);
  EXPECT_EQ(f.frames[1].dataOffset + 14, 512u + 1024 + 512);
  // Tracks where the next filler block should be, independently of the reader's offsets. Frame 0's
  // 1024 bytes move it to 1536, the block there to 2048, and frame 1's data to 2560.
  std::uint32_t blockStart = 512;  // where frame 0's data begins
  for (std::size_t k = 0; k < 4; ++k) {
    const auto& fr = f.frames[k];
    EXPECT_EQ(fr.size, c.stored[k] + 14) << k;
    EXPECT_EQ((fr.dataOffset + 14) % 512, 0u) << "frame " << k << " data not aligned";
    // Prefix: zeros but byte 6.
    for (std::uint32_t i = 0; i < 14; ++i)
      EXPECT_EQ(b[fr.dataOffset + i], i == 6 ? 6 : 0) << "frame " << k << " prefix byte " << i;
    bool same = true;
    for (std::uint32_t i = 0; i < c.stored[k]; ++i)
      same = same && b[fr.dataOffset + 14 + i] == DataByte(k, i);
    EXPECT_TRUE(same) << "frame " << k << " data";
    // Index row k points at this chunk.
    EXPECT_EQ(f.index[k].id, "00db");
    EXPECT_EQ(f.index[k].flags, 0x10u);
    EXPECT_EQ(f.index[k].offset, fr.chunkOffset);
    EXPECT_EQ(f.index[k].size, fr.size);
    if (k > 0) {
      const auto& junk = f.moviJunk[k - 1];
      EXPECT_EQ(junk.offset, blockStart);
      EXPECT_EQ(junk.size, 482u);
      for (std::uint32_t i = 0; i < 482; ++i) ASSERT_EQ(b[junk.DataOffset() + i], 0) << k;
      blockStart += 512;
    }
    blockStart += c.stored[k];
  }
  for (std::uint32_t i = 220; i < 478; ++i) ASSERT_EQ(b[i], 0) << "header filler " << i;
}

TEST_F(AviWriterTest, ProvisionalHeaderBeforeTheFrames) {
  const OsHandle f = Os().CreateOutputFile(path.c_str());
  // The sizes are those of a file whose data stops at byte 512: 512 + 48 with three index rows,
  // and 512 - 486 = 26 for movi. Frame 0's chunk size is already final, 1024 + 14 = 1038.
  ASSERT_TRUE(WriteAviHeader(f, 80, 64, 300, 3, kAviProvisionalEnd, 1024, 2));
  Os().CloseFile(f);
  const auto b = Bytes();
  ASSERT_EQ(b.size(), 512u);
  EXPECT_EQ(RiffLe32(b, 4), 512u + 16 * 3);
  EXPECT_EQ(RiffLe32(b, 482), 26u);
  EXPECT_EQ(RiffLe32(b, 494), 1038u);
  EXPECT_EQ(b[504], 2);
}

TEST_F(AviWriterTest, ArithmeticIsUnsigned32Bit) {
  // A duration of 16777215 ms times 1000 wraps at 2^32 before the division.
  ASSERT_TRUE(WriteClip(
      {.width = 4080, .height = 4080, .durationMs = 0xFFFFFF, .stored = {512, 512, 512}}));
  const AviFile f = ReadAviFile(Bytes());
  ASSERT_TRUE(f.ok) << f.error;
  // The product 16777215000 wraps to 3892313112, which gives 1297437704; without the wrap it would
  // be 5592405000.
  EXPECT_EQ(f.microSecPerFrame, static_cast<std::uint32_t>(0xFFFFFFull * 1000) / 3);
  EXPECT_EQ(f.biSizeImage, 4080u * 4080u * 3u / 2u);
  EXPECT_EQ(f.scale, 0xFFFFFFu);
}

TEST_F(AviWriterTest, IndexEntriesNotSetStayZero) {
  ASSERT_TRUE(BeginAviIndex(3));
  // Rows are 16 bytes each from byte 8, so row 1 fills bytes 24 to 39. Rows 0 and 2 must come out
  // as zeros, their ids included.
  SetAviIndexEntry(1, 1234, 5678);
  SetAviIndexEntry(3, 1, 1);  // beyond the index: ignored
  const OsHandle f = Os().CreateOutputFile(path.c_str());
  ASSERT_TRUE(WriteAviIndex(f, 3));
  Os().CloseFile(f);
  EndAviIndex();
  const auto b = Bytes();
  ASSERT_EQ(b.size(), 8u + 48);
  EXPECT_EQ(test::RiffFourCc(b, 0), "idx1");
  EXPECT_EQ(RiffLe32(b, 4), 48u);
  for (std::size_t i = 8; i < 24; ++i) EXPECT_EQ(b[i], 0);
  EXPECT_EQ(test::RiffFourCc(b, 24), "00db");
  EXPECT_EQ(RiffLe32(b, 28), 0x10u);
  EXPECT_EQ(RiffLe32(b, 32), 1234u);
  EXPECT_EQ(RiffLe32(b, 36), 5678u);
  for (std::size_t i = 40; i < 56; ++i) EXPECT_EQ(b[i], 0);
}

TEST_F(AviWriterTest, IndexWithoutMemory) {
  // The failed call must leave no state behind, because BeginAviIndex(2) has to succeed later with
  // no EndAviIndex in between.
  os.allocations.Arm(1);
  EXPECT_FALSE(BeginAviIndex(10));
  EXPECT_EQ(os.liveBlocks, 0);
  const OsHandle f = Os().CreateOutputFile(path.c_str());
  EXPECT_FALSE(WriteAviIndex(f, 10)) << "no index to write";
  Os().CloseFile(f);
  ASSERT_TRUE(BeginAviIndex(2));
  EXPECT_EQ(os.liveBlocks, 1);
  EndAviIndex();
  EXPECT_EQ(os.liveBlocks, 0);
}

// A platform whose k-th write stores one byte less than asked and still succeeds.
class ShortWritePlatform : public test::TestPlatform {
 public:
  std::uint32_t shortAt = 0, writes = 0;
  bool WriteFile(OsHandle file, const void* data, std::uint32_t bytes,
                 std::uint32_t* written) override {
    // The count starts at 1, so the default shortAt of 0 leaves writes whole. The check on bytes
    // keeps bytes - 1 from wrapping.
    if (++writes == shortAt && bytes > 0)
      return TestPlatform::WriteFile(file, data, bytes - 1, written);
    return TestPlatform::WriteFile(file, data, bytes, written);
  }
};

TEST(AviWriterFailureTest, FailedAndShortWritesAreReported) {
  for (int shortWrite = 0; shortWrite < 2; ++shortWrite) {
    for (int what = 0; what < 3; ++what) {
      ShortWritePlatform os;
      const std::string path = os.tempPath + "x.avi";
      const OsHandle f = Os().CreateOutputFile(path.c_str());
      ASSERT_NE(f, kInvalidHandle);
      // Done before the fault is armed, so that the fault strikes the writer's own first
      // operation. Without an index, WriteAviIndex would return false for that reason and prove
      // nothing about its write.
      ASSERT_TRUE(BeginAviIndex(1));
      if (shortWrite)
        os.shortAt = 1;
      else
        os.fileOps.Arm(1);
      bool result = true;
      if (what == 0) result = WriteAviHeader(f, 16, 16, 10, 1, 512, 512, 0);
      if (what == 1) result = WriteFrameBlock(f, 526, 0);
      if (what == 2) result = WriteAviIndex(f, 1);
      EXPECT_FALSE(result) << "short " << shortWrite << " op " << what;
      Os().CloseFile(f);
      EndAviIndex();
      EXPECT_EQ(os.liveBlocks, 0);
    }
  }
}

}  // namespace
}  // namespace kly
