// The clip half of the camera image builder. libjpeg-turbo is the oracle: its own reading
// of the JPEG we encoded gives the tables and the quantised coefficients, and an
// independent walk of our stripped frame data must find exactly those coefficients in
// the order the camera codes them (Y Y Y Y Cb Cr per 16 x 16 MCU, three DC predictors,
// no stuffing, nothing behind the last MCU but the final byte's fill bits).
#include "builder/clip_builder.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "byte_order.h"
#include "decoder/quant_pairs.h"
#include "jpeg/annex_k.h"

namespace kly::sim {
namespace {

// libjpeg's view of one JPEG: tables and coefficients.
struct JpegCoefficients {
  int width = 0, height = 0;
  // Starts as true, so the baseline check can pass only once libjpeg's own answer has been copied
  // in.
  bool progressive = true;
  int sampling[3][2] = {};
  std::array<std::uint16_t, 64> quant[2] = {};
  JHUFF_TBL dc[2] = {}, ac[2] = {};
  // Per component: blocks in raster order, 64 natural-order coefficients each.
  std::vector<std::array<std::int16_t, 64>> blocks[3];
  int blocksWide[3] = {};
};

// Gets the quantised coefficients without decoding to pixels: jpeg_read_coefficients takes the
// place of jpeg_start_decompress. The input must be a valid JPEG, since the standard error handler
// exits the process on a fatal error.
JpegCoefficients ReadCoefficients(const std::vector<std::uint8_t>& jpeg) {
  JpegCoefficients out;
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), jpeg.size());
  jpeg_read_header(&d, TRUE);
  out.width = static_cast<int>(d.image_width);
  out.height = static_cast<int>(d.image_height);
  out.progressive = d.progressive_mode;
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&d);
  for (int t = 0; t < 2; ++t) {
    // The tables are copied because libjpeg's own go away with jpeg_destroy_decompress. quantval
    // is in natural order, not zig-zag.
    for (int i = 0; i < 64; ++i) out.quant[t][i] = d.quant_tbl_ptrs[t]->quantval[i];
    out.dc[t] = *d.dc_huff_tbl_ptrs[t];
    out.ac[t] = *d.ac_huff_tbl_ptrs[t];
  }
  for (int c = 0; c < 3; ++c) {
    jpeg_component_info& ci = d.comp_info[c];
    out.sampling[c][0] = ci.h_samp_factor;
    out.sampling[c][1] = ci.v_samp_factor;
    out.blocksWide[c] = static_cast<int>(ci.width_in_blocks);
    for (JDIMENSION row = 0; row < ci.height_in_blocks; ++row) {
      // Asks for one block row, read-only. The pointer is good only until the next access, so the
      // coefficients are copied out at once.
      JBLOCKARRAY r = (*d.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d), arrays[c],
                                                   row, 1, FALSE);
      for (JDIMENSION col = 0; col < ci.width_in_blocks; ++col) {
        std::array<std::int16_t, 64> b;
        for (int k = 0; k < 64; ++k) b[k] = r[0][col][k];
        out.blocks[c].push_back(b);
      }
    }
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

// Canonical decoding of a BITS/HUFFVAL table (T.81 Annex C and F.2.2.3).
class Canonical {
 public:
  // Works out, for each code length, the first code, the index of its symbol and the number of
  // codes. With two codes of length 2 (00 and 01) and one of length 3, the latter is (0 + 2) << 1
  // = 4, binary 100, and its symbol has index 2.
  explicit Canonical(const JHUFF_TBL& t) {
    int code = 0, k = 0;
    for (int len = 1; len <= 16; ++len) {
      first_[len] = code;
      index_[len] = k;
      count_[len] = t.bits[len];
      code = (code + t.bits[len]) << 1;
      k += t.bits[len];
    }
    std::memcpy(values_, t.huffval, sizeof values_);
  }
  template <typename Bits>
  int Decode(Bits& bits) const {
    int code = 0;
    for (int len = 1; len <= 16; ++len) {
      code = (code << 1) | bits.One();
      // No lower bound is needed: a code that matched no shorter length lies past that length's
      // range, so after the shift it is at least first_[len].
      if (code - first_[len] < count_[len]) return values_[index_[len] + code - first_[len]];
    }
    return -1;
  }

 private:
  int first_[17] = {}, index_[17] = {}, count_[17] = {};
  std::uint8_t values_[256] = {};
};

// Reads each byte from its highest bit down and takes FF as plain data, since the frame carries no
// stuffing. It holds a reference, so the vector must outlive it.
struct BitStream {
  const std::vector<std::uint8_t>& data;
  std::size_t bit = 0;
  bool overrun = false;
  int One() {
    // Past the end it answers ones and leaves bit in place, so the decoding loops still finish and
    // the caller sees overrun.
    if (bit / 8 >= data.size()) {
      overrun = true;
      return 1;
    }
    const int b = (data[bit / 8] >> (7 - bit % 8)) & 1;
    ++bit;
    return b;
  }
  int Take(int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | One();
    return v;
  }
};

// Turns size raw bits into a signed value. For size 3, 5 stays 5, while 2 has its top bit clear
// and becomes 2 - 8 + 1 = -5. Size 0 is split off because it would shift by -1.
int Extend(int v, int size) {
  return size == 0 ? 0 : (v < (1 << (size - 1)) ? v - (1 << size) + 1 : v);
}

// Decodes the frame in the camera's order and compares every block with libjpeg's.
void ExpectFrameMatchesCoefficients(const std::vector<std::uint8_t>& frame,
                                    const JpegCoefficients& ref) {
  const Canonical dc[2] = {Canonical(ref.dc[0]), Canonical(ref.dc[1])};
  const Canonical ac[2] = {Canonical(ref.ac[0]), Canonical(ref.ac[1])};
  BitStream bits{frame};
  int pred[3] = {0, 0, 0};
  // Counts whole MCUs, so both dimensions must be multiples of 16; 96 x 48 gives 6 x 3.
  const int mcusWide = ref.width / 16, mcusHigh = ref.height / 16;
  int mismatches = 0;
  for (int my = 0; my < mcusHigh; ++my) {
    for (int mx = 0; mx < mcusWide; ++mx) {
      for (int b = 0; b < 6; ++b) {
        // Blocks 0 to 3 are Y, 4 is Cb and 5 is Cr; both chroma components use table 1.
        const int comp = b < 4 ? 0 : b - 3;
        const int table = comp == 0 ? 0 : 1;
        std::array<std::int16_t, 64> coef{};
        const int s = dc[table].Decode(bits);
        ASSERT_GE(s, 0) << "DC code at MCU " << mx << "," << my;
        pred[comp] += Extend(bits.Take(s), s);
        coef[0] = static_cast<std::int16_t>(pred[comp]);
        // k is the zig-zag position of the next coefficient. Code 00 ends the block. F0 needs no
        // case of its own: from k = 1 its run of 15 leads to 16, a zero is stored there and k
        // becomes 17. A block filled up to position 63 has no end code.
        for (int k = 1; k < 64;) {
          const int rs = ac[table].Decode(bits);
          ASSERT_GE(rs, 0) << "AC code";
          const int run = rs >> 4, size = rs & 15;
          if (size == 0 && run == 0) break;
          k += run;
          // Keeps a bad run from indexing past the zig-zag table.
          ASSERT_LT(k, 64);
          coef[jpeg::kZigZagToNatural[k]] =
              static_cast<std::int16_t>(Extend(bits.Take(size), size));
          ++k;
        }
        int bx = mx, by = my;
        if (comp == 0) {
          // The four Y blocks form a 2 x 2 square, so b = 3 lies at column 2 * mx + 1 and row 2 *
          // my + 1.
          bx = 2 * mx + (b & 1);
          by = 2 * my + (b >> 1);
        }
        // Counted rather than asserted, so a bad frame gives one failure and not one for each
        // block.
        if (coef != ref.blocks[comp][by * ref.blocksWide[comp] + bx]) ++mismatches;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_FALSE(bits.overrun) << "the frame ends before its last MCU";
  // Only the fill bits of the final byte remain, and they are ones.
  EXPECT_EQ((bits.bit + 7) / 8, frame.size());
  while (bits.bit % 8 != 0) EXPECT_EQ(bits.One(), 1);
}

TEST(ClipQuantSetTest, AgreesWithTheDecodersSets) {
  for (int q = 0; q < 8; ++q) {
    const auto set = ClipQuantSet(q);
    EXPECT_TRUE(std::equal(set.begin(), set.end(), decoder::ClipQuantSets[q].begin())) << q;
  }
  // Agreement alone would also hold if both sides shared the same wrong numbers, so two rows are
  // pinned to literals. The chroma table starts at 64.
  const auto six = ClipQuantSet(6), seven = ClipQuantSet(7);
  EXPECT_EQ(std::vector<std::uint8_t>(six.begin(), six.begin() + 8),
            (std::vector<std::uint8_t>{32, 22, 20, 32, 48, 80, 102, 122}));
  EXPECT_EQ(std::vector<std::uint8_t>(seven.begin() + 64, seven.begin() + 72),
            (std::vector<std::uint8_t>{2, 2, 2, 5, 10, 10, 10, 10}));
}

TEST(ClipFrameEncodingTest, BaselineWithTheCameraTablesAndOrder) {
  bool sawFf = false;
  for (int q : {0, 2, 5, 7}) {
    // q also serves as the frame number, so each table set meets a different picture.
    const RgbImage img = AnimationFrame(96, 48, q, 8);
    const auto jpeg = EncodeClipJpeg(img, q);
    const JpegCoefficients ref = ReadCoefficients(jpeg);
    EXPECT_FALSE(ref.progressive);
    EXPECT_EQ(ref.sampling[0][0], 2);
    EXPECT_EQ(ref.sampling[0][1], 2);
    EXPECT_EQ(ref.sampling[1][0], 1);
    EXPECT_EQ(ref.sampling[2][1], 1);
    const auto set = ClipQuantSet(q);
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(ref.quant[0][i], set[i]) << "q " << q << " luma " << i;
      ASSERT_EQ(ref.quant[1][i], set[64 + i]) << "q " << q << " chroma " << i;
    }
    // libjpeg leaves bits[0] unused and counts the codes of length n in bits[n], hence the + 1. An
    // AC table fills 162 of the 256 places in huffval.
    EXPECT_EQ(0, std::memcmp(ref.dc[0].bits + 1, jpeg::kDcLuminanceBits.data(), 16));
    EXPECT_EQ(0, std::memcmp(ref.dc[1].bits + 1, jpeg::kDcChrominanceBits.data(), 16));
    EXPECT_EQ(0, std::memcmp(ref.ac[0].bits + 1, jpeg::kAcLuminanceBits.data(), 16));
    EXPECT_EQ(0, std::memcmp(ref.ac[1].bits + 1, jpeg::kAcChrominanceBits.data(), 16));
    EXPECT_EQ(0, std::memcmp(ref.ac[0].huffval, jpeg::kAcLuminanceValues.data(), 162));
    EXPECT_EQ(0, std::memcmp(ref.ac[1].huffval, jpeg::kAcChrominanceValues.data(), 162));

    const auto frame = ScanDataOf(jpeg);
    ASSERT_FALSE(frame.empty());
    for (std::size_t i = 0; i < frame.size(); ++i) sawFf = sawFf || frame[i] == 0xFF;
    ExpectFrameMatchesCoefficients(frame, ref);
  }
  EXPECT_TRUE(sawFf) << "no frame had an FF byte, so unstuffing went untested";
}

TEST(ClipFrameEncodingTest, ScanDataRestuffedGivesTheJpegBack) {
  const auto jpeg = EncodeClipJpeg(AnimationFrame(320, 240, 3, 10), 0);
  const auto scan = ScanDataOf(jpeg);
  // Find the scan's start independently: the SOS marker and its length.
  std::size_t sos = 2;
  // A segment's length is big-endian and counts its own two bytes but not the marker, so 2 +
  // length leads to the next marker. The walk starts at 2, behind SOI.
  while (!(jpeg[sos] == 0xFF && jpeg[sos + 1] == 0xDA))
    sos += 2 + (jpeg[sos + 2] << 8 | jpeg[sos + 3]);
  const std::size_t start = sos + 2 + (jpeg[sos + 2] << 8 | jpeg[sos + 3]);
  std::vector<std::uint8_t> rebuilt(jpeg.begin(), jpeg.begin() + static_cast<long>(start));
  for (std::uint8_t b : scan) {
    rebuilt.push_back(b);
    if (b == 0xFF) rebuilt.push_back(0);
  }
  rebuilt.push_back(0xFF);
  rebuilt.push_back(0xD9);
  // Comparing the whole file also catches a byte lost or added at either end of the scan.
  EXPECT_EQ(rebuilt, jpeg);
}

class ClipLayoutTest : public ::testing::Test {
 protected:
  CameraMemory camera;
  // Makes frames from a byte pattern instead of JPEG data, which is enough for tests of placement.
  // The factor 13 makes neighbouring frames start differently.
  std::vector<std::vector<std::uint8_t>> Frames(std::vector<std::uint32_t> lengths) {
    std::vector<std::vector<std::uint8_t>> f;
    for (std::size_t k = 0; k < lengths.size(); ++k) {
      f.emplace_back(lengths[k]);
      for (std::uint32_t i = 0; i < lengths[k]; ++i)
        f.back()[i] = static_cast<std::uint8_t>(k * 13 + i);
    }
    return f;
  }
};

TEST_F(ClipLayoutTest, FramesAreEightByteAlignedAndContiguousAcrossRecords) {
  ClipLayout layout{
      .quantByte = 0x0D, .durationMs = 2500, .framesPerRecord = {3, 2}, .padByte = 0xEE};
  const auto frames = Frames({291, 1000, 8, 13, 1});
  const BuiltClip clip = AddClipFrames(camera, layout, frames);
  ASSERT_EQ(clip.firstRecord, 1u);
  ASSERT_EQ(clip.lastRecord, 2u);
  // Each length is rounded up to a multiple of 8: 291 takes 296, 1000 and 8 stay, 13 takes 16 and
  // 1 takes 8, which ends the data at 1328.
  EXPECT_EQ(clip.frameOffsets, (std::vector<std::uint32_t>{0, 296, 1296, 1304, 1320}));
  EXPECT_EQ(clip.dataLength, 1328u);
  EXPECT_EQ(clip.startBlock, kFirstFileBlock);

  const std::uint8_t* mem = camera.bytes().data() + clip.startBlock * 256;
  for (std::size_t k = 0; k < frames.size(); ++k)
    EXPECT_EQ(0, std::memcmp(mem + clip.frameOffsets[k], frames[k].data(), frames[k].size())) << k;
  EXPECT_EQ(mem[291], 0xEE);
  EXPECT_EQ(mem[295], 0xEE);

  const std::uint8_t* r1 = camera.Record(1);
  const std::uint8_t* r2 = camera.Record(2);
  // Byte 0 is 08 in the clip's first record and 80 in its continuation; the untouched record
  // behind them reads FF.
  EXPECT_EQ(r1[0], 0x08);
  EXPECT_EQ(r2[0], 0x80);
  EXPECT_EQ(camera.Record(3)[0], 0xFF);
  // Byte 48 holds the record's frame count, and from byte 50 each frame has three bytes with its
  // unpadded length, 291 and not 296. The part lengths at byte 11 do include padding, as their sum
  // of 1328 shows.
  EXPECT_EQ(LoadLe16(r1 + 48), 3u);
  EXPECT_EQ(LoadLe16(r2 + 48), 2u);
  EXPECT_EQ(LoadLe24(r1 + 50), 291u);
  EXPECT_EQ(LoadLe24(r1 + 53), 1000u);
  EXPECT_EQ(LoadLe24(r1 + 56), 8u);
  EXPECT_EQ(LoadLe24(r2 + 50), 13u);
  EXPECT_EQ(LoadLe24(r2 + 53), 1u);
  EXPECT_EQ(LoadLe24(r1 + 11) + LoadLe24(r2 + 11), 1328u);
  for (const std::uint8_t* r : {r1, r2}) {
    EXPECT_EQ(r[7], 0x0D);
    // Sizes are in units of 16 pixels, so 20 x 15 is 320 x 240.
    EXPECT_EQ(r[8], 20);
    EXPECT_EQ(r[9], 15);
    EXPECT_EQ(LoadLe24(r + 14), 2500u);
  }
  // Start blocks: the second record's part begins in the block of frame 3 (byte 1304).
  EXPECT_EQ(LoadLe16(r1 + 1), kFirstFileBlock);
  // 1304 / 256 = 5. That block also holds the end of the first record's data, yet it is counted
  // once, which is why the counts add up to 6.
  EXPECT_EQ(LoadLe16(r2 + 1), kFirstFileBlock + 1304 / 256);
  // Block counts share out the clip's 6 blocks and end where the next file may begin.
  EXPECT_EQ(LoadLe16(r1 + 5) + LoadLe16(r2 + 5), 6u);
  EXPECT_EQ(clip.blockCount, 6u);
  EXPECT_EQ(camera.NextFreeBlock(), kFirstFileBlock + 6);
  EXPECT_EQ(camera.FileCount(), 1u);
}

TEST_F(ClipLayoutTest, AtMost68FramesToARecord) {
  // Each 700-byte frame takes 704, and 150 frames split into 68 + 68 + 14. The second record's
  // part starts at byte 68 * 704 = 47872, which is block 187 of the clip.
  const BuiltClip clip = AddClipFrames(camera, {}, Frames(std::vector<std::uint32_t>(150, 700)));
  ASSERT_EQ(clip.lastRecord - clip.firstRecord + 1, 3u);
  EXPECT_EQ(LoadLe16(camera.Record(1) + 48), 68u);
  EXPECT_EQ(LoadLe16(camera.Record(2) + 48), 68u);
  EXPECT_EQ(LoadLe16(camera.Record(3) + 48), 14u);
  EXPECT_EQ(camera.Record(3)[0], 0x80);
  std::uint32_t blocks = 0, length = 0;
  for (std::uint32_t k = 1; k <= 3; ++k) {
    blocks += LoadLe16(camera.Record(k) + 5);
    length += LoadLe24(camera.Record(k) + 11);
    // Each record's part starts in the block of its first frame.
    const std::uint32_t firstFrame = (k - 1) * 68;
    EXPECT_EQ(LoadLe16(camera.Record(k) + 1), kFirstFileBlock + firstFrame * 704 / 256) << k;
  }
  EXPECT_EQ(length, 150u * 704);
  // 105600 bytes are 412.5 blocks, so the clip takes 413.
  EXPECT_EQ(blocks, (150u * 704 + 255) / 256);
  // A second clip goes behind the first.
  const BuiltClip next = AddClipFrames(camera, {}, Frames({100}));
  EXPECT_EQ(next.startBlock, kFirstFileBlock + blocks);
  EXPECT_EQ(next.firstRecord, 4u);
  EXPECT_EQ(camera.FileCount(), 2u);
}

TEST_F(ClipLayoutTest, RefusesWhatARecordCannotHold) {
  // A refusal is reported as firstRecord 0, which cannot be mistaken for a stored clip because
  // records count from 1. The first two cases are one frame over the limit of 68 and a split that
  // asks for more frames than there are.
  EXPECT_EQ(
      AddClipFrames(camera, {.framesPerRecord = {69}}, Frames(std::vector<std::uint32_t>(69, 10)))
          .firstRecord,
      0u);
  EXPECT_EQ(AddClipFrames(camera, {.framesPerRecord = {2}}, Frames({10})).firstRecord, 0u);
  EXPECT_EQ(AddClipFrames(camera, {}, Frames({0xD80000})).firstRecord, 0u) << "beyond free memory";
  // None of the refused calls may leave a record behind.
  EXPECT_EQ(camera.RecordCount(), 0u);
}

TEST_F(ClipLayoutTest, AnimationClipFramesAreTheEncodedFrames) {
  // 5 x 4 units are the 80 x 64 pixels used below, and quantByte 2 matches the 2 given to
  // EncodeClipJpeg.
  const ClipLayout layout{.widthUnits = 5, .heightUnits = 4, .quantByte = 2};
  const BuiltClip clip = AddAnimationClip(camera, layout, 4);
  ASSERT_EQ(clip.frames.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    const auto jpeg = EncodeClipJpeg(AnimationFrame(80, 64, k, 4), 2);
    EXPECT_EQ(clip.frames[k], ScanDataOf(jpeg)) << k;
    // If the generator ignored the frame number, both sides of the comparison above would repeat
    // one picture and still agree.
    if (k > 0) EXPECT_NE(clip.frames[k], clip.frames[k - 1]) << "animation frames should differ";
  }
}

}  // namespace
}  // namespace kly::sim
