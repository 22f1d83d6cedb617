/*
 * Writes bit streams symbol by symbol with StreamWriter, decodes them again and compares the
 * results, going from single blocks through the bit reader's end guard to whole frames. In block
 * tests the reader and the DC predictor live in the test body, so consecutive calls carry on from
 * the same bit and the same prediction. Frame tests prefill the output with 0xEE, which makes
 * bytes the decoder never wrote recognisable. The decoder tables are shared state that both
 * fixtures build before each test.
 */
#include "decoder/entropy_decode.h"

#include <gtest/gtest.h>

#include <vector>

#include "decoder/bit_reader.h"
#include "decoder/block_decoding.h"
#include "decoder/clip_decoder.h"
#include "decoder/decoder_tables.h"
#include "unit/decoder/stream_writer.h"

namespace kly::decoder {
namespace {

using test::StreamWriter;
using Coefs = std::array<std::int32_t, 64>;

class BlockDecodeTest : public ::testing::Test {
 protected:
  void SetUp() override { InitDecoderTables(); }

  // Decodes one raw (not dequantised) block; false on corrupt data.
  bool Decode(BitReader& br, bool luma, std::int32_t& pred, Coefs& c) {
    // Tests reuse one array for several blocks, so without clearing it, positions skipped by a run
    // or an EOB could still show the previous block's values.
    c.fill(0);
    // The second template argument switches dequantisation off, which is why no quantisation table
    // is passed.
    return luma ? DecodeBlock<true, false>(br, Tables(), pred, c.data(), nullptr)
                : DecodeBlock<false, false>(br, Tables(), pred, c.data(), nullptr);
  }
};

TEST_F(BlockDecodeTest, ZeroStream) {
  const std::vector<std::uint8_t> zeros(256, 0);
  // The 63 luma coefficients take 3 bits each, 189 in all, so both blocks end far inside the 200
  // declared bytes and the size guard plays no part.
  BitReader br(zeros.data(), 200);
  std::int32_t pred = 0;
  Coefs c;
  // Luma: DC 0, then 63 times code 00 with extra bit 0 (-1), and no EOB needed.
  ASSERT_TRUE(Decode(br, true, pred, c));
  EXPECT_EQ(c[0], 0);
  for (int i = 1; i < 64; ++i) ASSERT_EQ(c[i], -1) << i;
  // Chroma: DC 0 and EOB at once.
  ASSERT_TRUE(Decode(br, false, pred, c));
  for (int i = 0; i < 64; ++i) ASSERT_EQ(c[i], 0) << i;
}

TEST_F(BlockDecodeTest, BlockEndingOnCoefficient63IsFollowedDirectly) {
  StreamWriter w;
  w.Dc(true, 3);
  w.Zrl(true);
  w.Zrl(true);
  w.Zrl(true);         // k = 49
  w.Ac(true, 13, 77);  // zig-zag 62
  w.Ac(true, 0, -2);   // zig-zag 63: the block ends, no EOB
  w.DcOnly(true, -5);
  const auto bytes = w.Finish();
  BitReader br(bytes.data(), w.DataSize());
  std::int32_t pred = 0;
  Coefs c;
  ASSERT_TRUE(Decode(br, true, pred, c));
  Coefs expected{};
  expected[0] = 3;
  expected[jpeg::kZigZagToNatural[62]] = 77;
  expected[63] = -2;
  EXPECT_EQ(c, expected);
  // The second block starts at the very next bit. A decoder that looked for an EOB after
  // coefficient 63 would eat into this DC code and lose its place.
  ASSERT_TRUE(Decode(br, true, pred, c));
  expected.fill(0);
  expected[0] = -2;  // predictor 3 - 5
  EXPECT_EQ(c, expected);
}

TEST_F(BlockDecodeTest, ZrlThenFirstValue) {
  StreamWriter w;
  w.Dc(false, 0);
  w.Zrl(false);
  // The DC leaves k = 1 and the ZRL adds 16, so the value lands on zig-zag 17, which is row 2,
  // column 3 in natural order: 2 * 8 + 3 = 19.
  w.Ac(false, 0, 1);
  w.Eob(false);
  const auto bytes = w.Finish();
  BitReader br(bytes.data(), w.DataSize());
  std::int32_t pred = 0;
  Coefs c;
  ASSERT_TRUE(Decode(br, false, pred, c));
  Coefs expected{};
  expected[19] = 1;  // zig-zag index 17
  EXPECT_EQ(c, expected);
}

TEST_F(BlockDecodeTest, CorruptBlocks) {
  struct Case {
    const char* what;
    bool luma;
    // A plain function pointer, so the lambdas in the table can't capture anything.
    void (*write)(StreamWriter&);
  };
  const Case cases[] = {
      {"run 5 at zig-zag 62", true,
       [](StreamWriter& w) {
         w.Dc(true, 0);
         w.Zrl(true);
         w.Zrl(true);
         w.Zrl(true);
         w.Ac(true, 12, 1);  // zig-zag 61, k = 62
         // 62 + 5 = 67 lies beyond the last index, 63, so the run has to be refused before
         // anything is stored there.
         w.Ac(true, 5, 1);
       }},
      {"ZRL past the block", false,
       [](StreamWriter& w) {
         w.Dc(false, 0);
         w.Zrl(false);
         w.Zrl(false);
         w.Zrl(false);
         w.Ac(false, 0, 1);  // k = 50
         w.Zrl(false);       // k = 66
       }},
      {"twelve 1-bits as chroma DC", false, [](StreamWriter& w) { w.Ones(12); }},
      {"sixteen 1-bits as luma AC", true,
       [](StreamWriter& w) {
         w.Dc(true, 1);
         w.Ones(16);
       }},
      {"sixteen 1-bits as chroma AC", false,
       [](StreamWriter& w) {
         w.Dc(false, 1);
         w.Ones(16);
       }},
  };
  for (const Case& c : cases) {
    StreamWriter w;
    c.write(w);
    const auto bytes = w.Finish();
    // Only the false result is checked, not its cause. Declaring four extra bytes moves the size
    // guard further back, so that the bad symbol is what stops the decoding.
    BitReader br(bytes.data(), w.DataSize() + 4);
    std::int32_t pred = 0;
    Coefs coefs;
    EXPECT_FALSE(Decode(br, c.luma, pred, coefs)) << c.what;
  }
}

TEST_F(BlockDecodeTest, LumaDcNineOnesIsSize11) {
  for (int ninth : {1, 0}) {
    StreamWriter w;
    w.Ones(8);
    w.Bits(static_cast<std::uint32_t>(ninth), 1);  // not examined
    // Eleven 1-bits after a size of 11 have their top bit set, so the value is positive: 2^11 - 1
    // = 2047. The predictor starts at 0, so c[0] equals the difference.
    w.Ones(11);
    w.Eob(true);
    const auto bytes = w.Finish();
    BitReader br(bytes.data(), w.DataSize());
    std::int32_t pred = 0;
    Coefs c;
    ASSERT_TRUE(Decode(br, true, pred, c)) << ninth;
    EXPECT_EQ(c[0], 2047) << ninth;
  }
}

// Random blocks of every symbol kind round-trip through an encoder that knows nothing of
// the decoder's tables.
TEST_F(BlockDecodeTest, RandomBlocksRoundTrip) {
  std::mt19937 rng(1234);
  StreamWriter w;
  std::vector<test::BlockSymbols> blocks;
  std::vector<bool> lumaFlags;
  for (int i = 0; i < 3000; ++i) {
    blocks.push_back(test::RandomBlock(rng, 2047 / 4));
    lumaFlags.push_back(rng() % 2 == 0);
    // All blocks go into one stream without a gap, so an error in the length of one block also
    // upsets the blocks after it.
    test::WriteBlock(w, lumaFlags.back(), blocks.back());
  }
  const auto bytes = w.Finish();
  // JPEG files stuff a 0x00 after 0xFF for the reader to drop. Here both bytes are data, and
  // dropping one would shift all later bits by eight, so the test first makes sure that the pair
  // occurs.
  bool sawFf00 = false;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
    sawFf00 |= bytes[i] == 0xFF && bytes[i + 1] == 0x00;
  EXPECT_TRUE(sawFf00) << "the stream should carry 0xFF 0x00 as plain data";

  BitReader br(bytes.data(), w.DataSize());
  std::int32_t predLuma = 0, predChroma = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // Luma and chroma blocks are mixed at random in the stream, but each kind continues its own
    // predictor.
    std::int32_t& pred = lumaFlags[i] ? predLuma : predChroma;
    // Decode updates pred through the reference, so the old value must be saved to check that c[0]
    // is the old prediction plus the coded difference.
    const std::int32_t before = pred;
    Coefs c;
    ASSERT_TRUE(Decode(br, lumaFlags[i], pred, c)) << i;
    ASSERT_EQ(c[0], before + blocks[i].dcDiff) << i;
    for (int k = 1; k < 64; ++k)
      ASSERT_EQ(c[jpeg::kZigZagToNatural[k]], blocks[i].ac[k]) << i << " " << k;
  }
}

TEST(BitReaderTest, GuardStopsAtDataSizePlusFour) {
  const std::uint8_t bytes[] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x11, 0x22};
  {
    // The guard counts bytes taken into the reader, not bits handed out: the third call fails
    // after only 24 bits were returned, although the array holds eight bytes.
    BitReader br(bytes, 2);
    std::uint32_t v;
    ASSERT_TRUE(br.Consume(16, v));
    EXPECT_EQ(v, 0xAABBu);
    ASSERT_TRUE(br.Consume(8, v));  // byte 2 lies past dataSize and is still data
    EXPECT_EQ(v, 0xCCu);
    EXPECT_FALSE(br.Consume(8, v));  // 6 bytes taken: dataSize + 4
  }
  {
    BitReader br(bytes, 0);
    std::uint32_t v;
    EXPECT_FALSE(br.Consume(1, v));
  }
  {
    // The limit is -996 here, so it has to be compared as a signed number; as an unsigned one it
    // would be huge and the read would go on.
    BitReader br(bytes, -1000);
    std::uint32_t v;
    EXPECT_FALSE(br.Consume(1, v));
  }
}

class FrameDecodeTest : public ::testing::Test {
 protected:
  void SetUp() override { InitDecoderTables(); }
};

// The DC sample of the transform: about X / 8 + 128.
int DcSample(int x) {
  // C++ division truncates towards zero, while the transform's shifts round down. For x = -7 the
  // steps are -6 / 2 = -3, then -1 / 4 = -1, giving 127; truncation would give 128.
  const auto floordiv = [](int a, int d) { return a >= 0 ? a / d : -((-a + d - 1) / d); };
  return std::clamp(floordiv(floordiv(x + 1, 2) + 2, 4) + 128, 0, 255);
}

// Every block codes DC difference +1: the three predictors count up across the whole
// frame, including MCU rows, in coded order.
TEST_F(FrameDecodeTest, DcPredictorsRunThroughTheFrame) {
  for (int s422 : {0, 1}) {
    for (int bottomUp : {0, 1}) {
      // Both formats come out as 2 by 2 MCUs, so the predictors must cross an MCU row in each.
      const int width = 32, height = s422 ? 16 : 32;
      const int lumaBlocks = s422 ? 2 : 4;
      const int mcuHeight = s422 ? 8 : 16;
      const int mcuColumns = width / 16, mcuRows = height / mcuHeight;
      StreamWriter w;
      for (int m = 0; m < mcuColumns * mcuRows; ++m) {
        for (int i = 0; i < lumaBlocks; ++i) w.DcOnly(true, 1);
        w.DcOnly(false, 1);
        w.DcOnly(false, 1);
      }
      const auto bytes = w.Finish();
      // 4:2:2 fills this buffer exactly (1024 bytes). 4:2:0 uses 1536 of 2048, and the last 512
      // must keep 0xEE.
      std::vector<std::uint8_t> out(width * height * 2, 0xEE);
      ASSERT_EQ(DecodeFrame(w.DataSize(), bytes.data(), width, height, 0, s422, 1, 0, 0, 0,
                            bottomUp, out.data(), 0, nullptr),
                0);
      const int chromaW = width / 2, chromaH = s422 ? height : height / 2;
      const std::size_t cbOffset = width * height;
      const std::size_t crOffset = cbOffset + chromaW * chromaH;
      // Bottom-up output mirrors the rows inside each plane. The coded order of the MCUs stays the
      // same.
      const auto row = [&](int y, int rows) { return bottomUp ? rows - 1 - y : y; };
      for (int my = 0; my < mcuRows; ++my) {
        for (int mx = 0; mx < mcuColumns; ++mx) {
          const int m = my * mcuColumns + mx;
          for (int i = 0; i < lumaBlocks; ++i) {
            // One predictor runs through all luma blocks, and the DC step is 16. In 4:2:0, block 2
            // of MCU 1 has 4 + 2 + 1 = 7, so 7 * 16 = 112 and the sample is 142.
            const int expected = DcSample((lumaBlocks * m + i + 1) * 16);
            for (int r = 0; r < 8; ++r) {
              for (int c = 0; c < 8; ++c) {
                const int y = my * mcuHeight + (i / 2) * 8 + r, x = mx * 16 + (i % 2) * 8 + c;
                ASSERT_EQ(out[row(y, height) * width + x], expected)
                    << s422 << bottomUp << " mcu " << m << " Y" << i;
              }
            }
          }
          // Cb and Cr each advance once per MCU, with a DC step of 17. If they shared a predictor,
          // it would advance by two and both planes would differ from this.
          const int expected = DcSample((m + 1) * 17);
          for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c) {
              const int y = my * 8 + r, x = mx * 8 + c;
              ASSERT_EQ(out[cbOffset + row(y, chromaH) * chromaW + x], expected) << "Cb mcu " << m;
              ASSERT_EQ(out[crOffset + row(y, chromaH) * chromaW + x], expected) << "Cr mcu " << m;
            }
          }
        }
      }
      for (std::size_t i = crOffset + chromaW * chromaH; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0xEE);
    }
  }
}

TEST_F(FrameDecodeTest, ZeroStreamDecodes) {
  const std::vector<std::uint8_t> zeros(4096, 0);
  std::vector<std::uint8_t> out(32 * 32 * 3 / 2);
  // The luma AC codes of the 16 blocks alone take 16 * 189 bits, or 378 bytes, so 4000 declared
  // bytes are ample.
  EXPECT_EQ(DecodeFrame(4000, zeros.data(), 32, 32, 0, 0, 1, 0, 0, 0, 0, out.data(), 0, nullptr),
            0);
}

// A fault inside an MCU keeps the MCUs before it and writes nothing of the failing one.
TEST_F(FrameDecodeTest, FailingMcuIsNotStored) {
  StreamWriter w;
  // MCU 0 valid, MCU 1 fails in its Cr block, MCU 2 never reached.
  w.DcOnly(true, 8);
  for (int i = 1; i < 4; ++i) w.DcOnly(true, 0);
  w.DcOnly(false, 0);
  w.DcOnly(false, 0);
  // These blocks decode correctly to the flat value 144. Storing them before the Cr block is known
  // to be good would overwrite the 0xEE checked below.
  for (int i = 0; i < 4; ++i) w.DcOnly(true, 0);
  w.DcOnly(false, 0);
  w.Dc(false, 0);
  for (int z = 0; z < 4; ++z) w.Zrl(false);  // past coefficient 64
  const auto bytes = w.Finish(64);
  const int width = 48, height = 16;
  std::vector<std::uint8_t> out(width * height * 3 / 2, 0xEE);
  EXPECT_EQ(DecodeFrame(w.DataSize(), bytes.data(), width, height, 0, 0, 1, 0, 0, 0, 0, out.data(),
                        0, nullptr),
            KLY_ERR_FRAME_DATA);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      ASSERT_EQ(out[y * width + x], x < 16 ? DcSample(8 * 16) : 0xEE) << x << "," << y;
    }
  }
}

// A frame cut short: the MCUs decoded before the guard trips equal those of the whole
// frame, the rest keeps its contents.
TEST_F(FrameDecodeTest, EarlyEnd) {
  const int width = 256, height = 16;
  std::int32_t size = 0;
  const auto bytes = test::RandomFrame(width, height, false, 77, size);
  const std::size_t frameBytes = width * height * 3 / 2;
  std::vector<std::uint8_t> full(frameBytes, 0xEE);
  ASSERT_EQ(
      DecodeFrame(size, bytes.data(), width, height, 2, 0, 1, 0, 0, 0, 0, full.data(), 0, nullptr),
      0);
  // Only the declared size changes; the bytes stay the same. The reader stops at cut + 4 bytes
  // taken, so the first case puts the limit right at the full size, and even that must fail.
  for (std::int32_t cut : {size - 4, size / 2, 10, 1, 0}) {
    std::vector<std::uint8_t> part(frameBytes, 0xEE);
    EXPECT_EQ(
        DecodeFrame(cut, bytes.data(), width, height, 2, 0, 1, 0, 0, 0, 0, part.data(), 0, nullptr),
        KLY_ERR_FRAME_DATA)
        << cut;
    // MCU columns: a prefix is complete, then nothing.
    int stored = 0;
    for (int m = 0; m < width / 16; ++m) {
      bool same = true, untouched = true;
      for (int y = 0; y < height; ++y) {
        for (int x = m * 16; x < m * 16 + 16; ++x) {
          same &= part[y * width + x] == full[y * width + x];
          untouched &= part[y * width + x] == 0xEE;
        }
      }
      // Counts the complete MCUs at the start. After the first one that isn't stored, m stays
      // ahead of the count, so all later ones must be untouched; a partly written MCU fits neither
      // case and fails.
      if (m == stored && same && !untouched) {
        ++stored;
      } else {
        ASSERT_TRUE(untouched) << "cut " << cut << " mcu " << m;
      }
    }
    // A cut in the middle has to leave some MCUs stored and some not, or the prefix check above
    // would prove little.
    if (cut == size / 2) {
      EXPECT_GT(stored, 0);
      EXPECT_LT(stored, width / 16);
    }
    if (cut <= 1) {
      EXPECT_EQ(stored, 0);
    }
  }
}

}  // namespace
}  // namespace kly::decoder
