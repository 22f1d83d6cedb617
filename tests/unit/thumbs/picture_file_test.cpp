/*
 * Checks how a picture record and its scan data become a complete JPEG file, and how 0xFF bytes in
 * the scan are stuffed. Records go through ComposePictureFile, and the result is checked at fixed
 * offsets and by decoding it with libjpeg; the header takes 589 bytes, so scan data starts at
 * offset 589. The fast stuffing is compared with the scalar version, which the last test holds to
 * an answer written out by hand. The choice made by UseAvx2Stuffing outlasts the call, so the test
 * that changes it must turn it back on at its end.
 */
#include "thumbs/picture_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "support/jpeg_decode.h"
#include "thumbs/byte_stuffing.h"
#include "thumbs/jpeg_header_template.h"
#include "thumbs/picture_quant_sets.h"

namespace kly {
namespace {

// The length field is 0 even in tests that pass scan data: ComposePictureFile takes the scan's
// size as an argument, and that size decides how much is copied.
PictureRecord Picture(std::uint32_t q, std::uint32_t w, std::uint32_t h) {
  return PictureRecord{0x2800, 0, q, w, h};
}

TEST(RoundedScanLength, WholePacketsOf64) {
  EXPECT_EQ(RoundedScanLength(0), 0u);
  EXPECT_EQ(RoundedScanLength(1), 64u);
  EXPECT_EQ(RoundedScanLength(64), 64u);
  EXPECT_EQ(RoundedScanLength(65), 128u);
  // The largest length that three bytes can hold rounds up to a value that needs a 25th bit, so
  // the result must not be cut back to 24 bits.
  EXPECT_EQ(RoundedScanLength(0xFFFFFF), 0x1000000u);
}

TEST(ReadPictureRecord, FieldsAndTheLowThreeBitsOfTheQuantByte) {
  std::uint8_t rec[256] = {};
  rec[1] = 0x34, rec[2] = 0x12;  // start block
  // 0x0D is binary 1101; its low three bits, 101, give 5, and the bit above them must be ignored.
  rec[7] = 0x0D;                 // index 5
  rec[8] = 40, rec[9] = 30;
  // The length is three bytes, low byte first: 0x56, 0x34, 0x12 give 0x123456.
  rec[11] = 0x56, rec[12] = 0x34, rec[13] = 0x12;
  const PictureRecord p = ReadPictureRecord(rec);
  EXPECT_EQ(p.startBlock, 0x1234u);
  EXPECT_EQ(p.quantIndex, 5u);
  EXPECT_EQ(p.widthUnits, 40u);
  EXPECT_EQ(p.heightUnits, 30u);
  EXPECT_EQ(p.length, 0x123456u);
}

TEST(ComposePictureFile, EmptyScanIsTheHeaderAndEndOfImage) {
  std::vector<std::uint8_t> out(1000, 0xAA);
  // 589 bytes of header and the two of the end marker make 591. The byte after them must keep its
  // fill value.
  ASSERT_EQ(ComposePictureFile(Picture(0, 40, 30), nullptr, 0, out.data(), out.size()), 591u);
  EXPECT_EQ(out[589], 0xFF);
  EXPECT_EQ(out[590], 0xD9);
  EXPECT_EQ(out[591], 0xAA);
}

TEST(ComposePictureFile, DimensionsGoIntoTheFrameHeaderBigEndian) {
  std::vector<std::uint8_t> out(600);
  ComposePictureFile(Picture(0, 40, 30), nullptr, 0, out.data(), out.size());
  // Units are 16 pixels: 30 * 16 = 480 = 0x01E0 and 40 * 16 = 640 = 0x0280. The height comes
  // before the width in a JPEG frame header.
  EXPECT_EQ(out[561], 0x01);
  EXPECT_EQ(out[562], 0xE0);  // 480 lines
  EXPECT_EQ(out[563], 0x02);
  EXPECT_EQ(out[564], 0x80);  // 640 samples per line
  // libjpeg agrees about the frame.
  const test::DecodedJpeg d = test::DecodeJpeg(out.data(), 591);
  EXPECT_EQ(d.width, 640);
  EXPECT_EQ(d.height, 480);
  EXPECT_EQ(d.components, 3);
  EXPECT_EQ(d.hSampY, 2);
  EXPECT_EQ(d.vSampY, 1);
  EXPECT_TRUE(d.baseline);
}

TEST(ComposePictureFile, QuantTablesOfTheIndexReadBackByLibjpeg) {
  for (std::uint32_t q = 0; q < 8; ++q) {
    std::vector<std::uint8_t> out(600);
    ComposePictureFile(Picture(q, 2, 2), nullptr, 0, out.data(), out.size());
    // The tables start 65 bytes apart: 64 entries, then the one byte that introduces the next
    // table in a JPEG quantization segment.
    EXPECT_EQ(std::memcmp(out.data() + 7, PictureQuantSets[q].data(), 64), 0);
    EXPECT_EQ(std::memcmp(out.data() + 72, PictureQuantSets[q].data() + 64, 64), 0);
    const test::DecodedJpeg d = test::DecodeJpeg(out.data(), 591);
    ASSERT_TRUE(d.ok) << d.error;
    // Natural order in libjpeg: position 8 (row 1, column 0) is zig-zag 2.
    EXPECT_EQ(d.lumaQuant[8], PictureQuantSets[q][2]);
    // Chroma entries follow the 64 for luma, so 127 is the last one. Position 63 is the same in
    // zig-zag and natural order.
    EXPECT_EQ(d.chromaQuant[63], PictureQuantSets[q][127]);
  }
}

TEST(ComposePictureFile, StuffsEveryFfAndKeepsTheWholeRoundedScan) {
  std::vector<std::uint8_t> scan = {0x12, 0xFF, 0xFF, 0x34, 0x00, 0xFF};
  scan.resize(64, 0x55);  // the rounding's padding is copied too
  std::vector<std::uint8_t> out(2000);
  const std::size_t n =
      ComposePictureFile(Picture(0, 1, 1), scan.data(), scan.size(), out.data(), out.size());
  EXPECT_EQ(n, 589u + 64 + 3 + 2);
  // The zero after 0x34 is scan data and is copied as it is; just the three 0xFF bytes gain a
  // zero, hence the 3 in the size above.
  const std::uint8_t want[] = {0x12, 0xFF, 0x00, 0xFF, 0x00, 0x34, 0x00, 0xFF, 0x00, 0x55};
  EXPECT_EQ(std::memcmp(out.data() + 589, want, sizeof want), 0);
  EXPECT_EQ(out[n - 3], 0x55);
  EXPECT_EQ(out[n - 2], 0xFF);
  EXPECT_EQ(out[n - 1], 0xD9);
}

TEST(ComposePictureFile, RefusesABlockTooSmallAndWritesNothing) {
  std::vector<std::uint8_t> scan(128, 0xFF);  // doubles when stuffed
  // This comes to 847 bytes. With 846 the result must be 0 and the buffer untouched, so the room
  // has to be checked before the first byte is written.
  const std::size_t need = 589 + 128 + 128 + 2;
  std::vector<std::uint8_t> out(need - 1, 0xAA);
  EXPECT_EQ(ComposePictureFile(Picture(0, 1, 1), scan.data(), scan.size(), out.data(), out.size()),
            0u);
  for (std::uint8_t b : out) ASSERT_EQ(b, 0xAA);
  out.resize(need);
  EXPECT_EQ(ComposePictureFile(Picture(0, 1, 1), scan.data(), scan.size(), out.data(), out.size()),
            need);
  EXPECT_EQ(out[need - 1], 0xD9);
}

TEST(ByteStuffing, FastPathEqualsScalarAtEveryLengthAlignmentAndDensity) {
  std::mt19937 rng(7);
  const int densities[] = {0, 1, 16, 128, 255, 256};  // chance of 0xFF in 256
  std::vector<std::uint8_t> src(700);
  // With AVX2 where the processor has it, and the 16-byte path alone.
  for (bool avx2 : {true, false}) {
    // The return value tells which path is really in use. Without AVX2 in the processor, both
    // rounds run the 16-byte path.
    const bool inUse = UseAvx2Stuffing(avx2);
    SCOPED_TRACE(inUse ? "AVX2" : "16-byte path");
    for (int density : densities) {
      for (std::uint8_t& b : src) {
        // The remainder by 255 is at most 254, so this branch cannot add a 0xFF. Density 0
        // therefore gives none at all and 256 gives nothing else.
        b = static_cast<int>(rng() % 256) < density ? 0xFF : static_cast<std::uint8_t>(rng() % 255);
      }
      for (std::size_t offset = 0; offset < 8; ++offset) {
        for (std::size_t n = 0; n + offset <= 600; ++n) {
          // The data ends where its allocation ends, so that a read past it shows too.
          std::vector<std::uint8_t> held(offset + n);
          std::copy(src.begin() + offset, src.begin() + offset + n, held.begin() + offset);
          const std::uint8_t* s = held.data() + offset;
          std::size_t ff = 0;
          for (std::size_t i = 0; i < n; ++i) ff += s[i] == 0xFF;
          ASSERT_EQ(CountStuffedBytes(s, n), ff);
          // Exactly the stuffed size, so that a write past it shows under the sanitizers.
          std::vector<std::uint8_t> a(n + ff, 0xAA), b(n + ff, 0xAA);
          ASSERT_EQ(StuffBytesScalar(s, n, a.data()) - a.data(),
                    static_cast<std::ptrdiff_t>(n + ff));
          ASSERT_EQ(StuffBytes(s, n, b.data()) - b.data(), static_cast<std::ptrdiff_t>(n + ff));
          ASSERT_EQ(a, b) << "density " << density << " offset " << offset << " n " << n;
        }
      }
    }
  }
  UseAvx2Stuffing(true);
}

TEST(ByteStuffing, FitsExactlyWhenTheRoomHoldsEveryStuffedByte) {
  std::mt19937 rng(9);
  for (std::size_t n : {0u, 1u, 4095u, 4096u, 4097u, 20000u}) {
    for (int density : {1, 64, 256}) {
      std::vector<std::uint8_t> src(n);
      for (auto& b : src) b = static_cast<int>(rng() % 256) < density ? 0xFF : 0x12;
      // The room given to StuffedFits counts the added zeros, not the whole output: 4096 bytes of
      // 0xFF need room for 4096 more.
      const std::size_t f = CountStuffedBytes(src.data(), n);
      // With no 0xFF in the data, f - 1 would wrap round to the largest size_t, and the check
      // would mean nothing.
      if (f > 0) EXPECT_FALSE(StuffedFits(src.data(), n, f - 1)) << n << " " << density;
      EXPECT_TRUE(StuffedFits(src.data(), n, f)) << n << " " << density;
      EXPECT_TRUE(StuffedFits(src.data(), n, f + 1)) << n << " " << density;
    }
  }
}

TEST(ByteStuffing, ScalarReferenceStuffsAfterEachFf) {
  const std::uint8_t src[] = {0xFF, 0xFF, 0x01, 0xFE, 0xFF};
  std::uint8_t dst[10] = {};
  // Five bytes with three 0xFF among them become eight; 0xFE, one below, must pass unchanged.
  ASSERT_EQ(StuffBytesScalar(src, sizeof src, dst) - dst, 8);
  const std::uint8_t want[] = {0xFF, 0x00, 0xFF, 0x00, 0x01, 0xFE, 0xFF, 0x00};
  EXPECT_EQ(std::memcmp(dst, want, sizeof want), 0);
}

}  // namespace
}  // namespace kly
