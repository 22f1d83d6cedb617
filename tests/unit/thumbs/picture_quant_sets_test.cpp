// The picture tables against libjpeg's own Annex K tables and scaling, and the header
// template against what libjpeg reads out of it.
#include "thumbs/picture_quant_sets.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstring>

#include "support/jpeg_decode.h"
#include "thumbs/jpeg_header_template.h"

// libjpeg's zig-zag to natural order (declared in its internal header).
extern "C" const int jpeg_natural_order[];

namespace kly {
namespace {

// libjpeg's linear scaling of its built-in K.1/K.2 tables is the same percentage rule
// (rounded, at least 1, at most 255 for baseline); its tables come out in natural order.
struct LibjpegTables {
  unsigned luma[64];
  unsigned chroma[64];
};

LibjpegTables LibjpegQuant(int percent) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  c.in_color_space = JCS_YCbCr;
  c.input_components = 3;
  jpeg_set_defaults(&c);
  jpeg_set_linear_quality(&c, percent, TRUE);
  LibjpegTables t{};
  for (int i = 0; i < 64; ++i) {
    t.luma[i] = c.quant_tbl_ptrs[0]->quantval[i];
    t.chroma[i] = c.quant_tbl_ptrs[1]->quantval[i];
  }
  jpeg_destroy_compress(&c);
  return t;
}

TEST(PictureQuantSets, EachEntryIsAnnexKScaledByItsPercentInZigZagOrder) {
  const int percents[8] = {100, 60, 40, 30, 20, 80, 200, 10};
  for (int q = 0; q < 8; ++q) {
    const LibjpegTables want = LibjpegQuant(percents[q]);
    for (int z = 0; z < 64; ++z) {
      const int natural = jpeg_natural_order[z];
      EXPECT_EQ(PictureQuantSets[q][z], want.luma[natural]) << "index " << q << " zz " << z;
      EXPECT_EQ(PictureQuantSets[q][64 + z], want.chroma[natural]) << "index " << q << " zz " << z;
    }
  }
}

TEST(PictureQuantSets, RoundingAndLimitsOfThePercentRule) {
  EXPECT_EQ(PictureQuantSets[0][0], 16);    // K.1 unchanged at 100
  EXPECT_EQ(PictureQuantSets[0][64], 17);   // K.2 unchanged
  EXPECT_EQ(PictureQuantSets[1][0], 10);    // 16 x 60 % = 9.6, rounded
  EXPECT_EQ(PictureQuantSets[7][1], 1);     // 11 x 10 % = 1.1
  EXPECT_EQ(PictureQuantSets[7][2], 1);     // 12 x 10 % = 1.2 (zig-zag 2 is row 1, col 0)
  EXPECT_EQ(PictureQuantSets[6][63], 198);  // 99 x 200 %
  EXPECT_EQ(PictureQuantSets[6][127], 198);
  EXPECT_EQ(PictureQuantSets[3][0], 5);   // 16 x 30 % = 4.8
  EXPECT_EQ(PictureQuantSets[4][64], 3);  // 17 x 20 % = 3.4
}

// The header template as libjpeg builds its own standard Huffman tables: K.3 to K.6.
TEST(JpegHeaderTemplate, HuffmanSegmentHoldsTheTypicalTables) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  c.in_color_space = JCS_YCbCr;
  c.input_components = 3;
  jpeg_set_defaults(&c);
  const JHUFF_TBL* tables[4] = {c.dc_huff_tbl_ptrs[0], c.dc_huff_tbl_ptrs[1], c.ac_huff_tbl_ptrs[0],
                                c.ac_huff_tbl_ptrs[1]};
  const std::uint8_t classes[4] = {0x00, 0x01, 0x10, 0x11};
  const std::size_t counts[4] = {12, 12, 162, 162};
  const std::uint8_t* p = JpegHeaderTemplate.data() + jpeg_header::kHuffmanSegment;
  ASSERT_EQ(p[0], 0xFF);
  ASSERT_EQ(p[1], 0xC4);
  EXPECT_EQ((p[2] << 8) | p[3], 418);
  p += 4;
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(*p++, classes[t]);
    std::size_t total = 0;
    for (int len = 1; len <= 16; ++len) {
      EXPECT_EQ(*p, tables[t]->bits[len]) << "table " << t << " length " << len;
      total += *p++;
    }
    EXPECT_EQ(total, counts[t]);
    for (std::size_t v = 0; v < total; ++v) EXPECT_EQ(*p++, tables[t]->huffval[v]);
  }
  EXPECT_EQ(p, JpegHeaderTemplate.data() + jpeg_header::kFrameHeader);
  jpeg_destroy_compress(&c);
}

TEST(JpegHeaderTemplate, FixedSegmentsAtTheirOffsets) {
  const auto& h = JpegHeaderTemplate;
  const std::uint8_t soi_dqt[] = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x84, 0x00};
  EXPECT_EQ(std::memcmp(h.data(), soi_dqt, sizeof soi_dqt), 0);
  EXPECT_EQ(h[71], 0x01);
  const std::uint8_t sof[] = {0xFF, 0xC0, 0x00, 0x11, 0x08};
  EXPECT_EQ(std::memcmp(h.data() + 556, sof, sizeof sof), 0);
  const std::uint8_t comps[] = {0x03, 0x01, 0x21, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
  EXPECT_EQ(std::memcmp(h.data() + 565, comps, sizeof comps), 0);
  const std::uint8_t sos[] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00,
                              0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
  EXPECT_EQ(std::memcmp(h.data() + 575, sos, sizeof sos), 0);
  EXPECT_EQ(575 + sizeof sos, kJpegHeaderBytes);
}

}  // namespace
}  // namespace kly
