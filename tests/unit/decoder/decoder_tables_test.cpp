/*
 * Checks the decoder's constant and built tables against values worked out separately: the
 * quantisation rule, rounded colour products, and Huffman codes from the stream writer's tables.
 * Constant tables are tested on their own, while built ones are read through a fixture that
 * rebuilds them first. The built tables are one process-wide object, so InitDecoderTables and
 * LoadQuantPair change what every reader sees, and several tests alter that object on purpose
 * before rebuilding it.
 */
#include "decoder/decoder_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "decoder/huffman_code_lists.h"
#include "unit/decoder/stream_writer.h"

namespace kly::decoder {
namespace {

class DecoderTablesTest : public ::testing::Test {
 protected:
  void SetUp() override { InitDecoderTables(); }
  // Bound when the fixture is constructed, before SetUp runs. It stays valid because
  // InitDecoderTables refills the same object in place.
  const DecoderTables& t = Tables();
};

// The quantisation rule, written out: floor((base * S + 50) / 100) kept within 1..255.
int Scaled(int base, int percent) {
  // Adding 50 rounds to the nearest whole number: base 16 at 30 percent gives (480 + 50) / 100 =
  // 5, and base 11 gives 380 / 100 = 3.
  const int v = (base * percent + 50) / 100;
  return v < 1 ? 1 : (v > 255 ? 255 : v);
}

TEST(QuantPairs, FollowTheRuleForEveryPercentage) {
  // The position is the set number. A set holds 64 luma values followed by 64 chroma values; the
  // first four sets are repeated as built-in pairs with separate luma and chroma arrays.
  const int percents[8] = {100, 60, 40, 30, 20, 80, 200, 10};
  for (int q = 0; q < 8; ++q) {
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(ClipQuantSets[q][i], Scaled(jpeg::kLuminanceQuant[i], percents[q]))
          << q << " " << i;
      ASSERT_EQ(ClipQuantSets[q][64 + i], Scaled(jpeg::kChrominanceQuant[i], percents[q]))
          << q << " " << i;
      if (q < 4) {
        ASSERT_EQ(BuiltInQuantPairs[q].luma[i], ClipQuantSets[q][i]);
        ASSERT_EQ(BuiltInQuantPairs[q].chroma[i], ClipQuantSets[q][64 + i]);
      }
    }
  }
}

TEST(QuantPairs, FirstRowsOfTheExamples) {
  struct Row {
    const char* what;
    const std::uint8_t* values;
    std::array<int, 8> expected;
  };
  std::array<std::uint8_t, 8> pair3Luma{}, pair3Chroma{};
  for (int i = 0; i < 8; ++i) {
    // Copied into bytes so that pairs and clip sets can share the byte pointer in Row.
    pair3Luma[i] = static_cast<std::uint8_t>(BuiltInQuantPairs[3].luma[i]);
    pair3Chroma[i] = static_cast<std::uint8_t>(BuiltInQuantPairs[3].chroma[i]);
  }
  const Row rows[] = {
      {"pair 3 luma", pair3Luma.data(), {5, 3, 3, 5, 7, 12, 15, 18}},
      {"pair 3 chroma", pair3Chroma.data(), {5, 5, 7, 14, 30, 30, 30, 30}},
      {"set 6 luma", ClipQuantSets[6].data(), {32, 22, 20, 32, 48, 80, 102, 122}},
      {"set 7 chroma", ClipQuantSets[7].data() + 64, {2, 2, 2, 5, 10, 10, 10, 10}},
      {"set 0 luma (K.1)", ClipQuantSets[0].data(), {16, 11, 10, 16, 24, 40, 51, 61}},
  };
  for (const Row& r : rows) {
    for (int i = 0; i < 8; ++i) EXPECT_EQ(r.values[i], r.expected[i]) << r.what << " column " << i;
  }
}

TEST(ToneTable, Gains) {
  std::array<std::uint8_t, 256> table{};
  struct Case {
    int gain;
    int i;
    int expected;
  };
  // The cases follow 127 + (i - 127) * gain / 10, cut to a whole number after the addition and
  // clamped to 0..255. Gain 20 at 64 gives 127 - 126 = 1, and at 63 it gives -1, held at 0. Gain 5
  // at 0 gives 63.5, so 63.
  const Case cases[] = {
      {10, 0, 0},     {10, 127, 127}, {10, 255, 255}, {0, 0, 127},   {0, 255, 127},  {20, 0, 0},
      {20, 63, 0},    {20, 64, 1},    {20, 65, 3},    {20, 66, 5},   {20, 190, 253}, {20, 191, 255},
      {20, 255, 255}, {5, 0, 63},     {5, 255, 191},  {5, 127, 127},
  };
  for (const Case& c : cases) {
    BuildToneTable(table, c.gain);
    EXPECT_EQ(table[c.i], c.expected) << "gain " << c.gain << " i " << c.i;
  }
  BuildToneTable(table, 10);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], i);
  BuildToneTable(table, 0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], 127);
}

TEST_F(DecoderTablesTest, InitBuildsTheIdentityToneTable) {
  // Gain 20 spoils the shared table first; otherwise the identity left by SetUp would hide an
  // InitDecoderTables that skipped it.
  BuildToneTable(Tables().toneTable, 20);
  InitDecoderTables();
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t.toneTable[i], i);
}

TEST_F(DecoderTablesTest, RangeLimit) {
  const std::pair<int, int> cases[] = {{-300, 0},  {-1, 0},    {0, 0},     {1, 1},
                                       {128, 128}, {255, 255}, {256, 255}, {499, 255}};
  for (auto [v, expected] : cases) EXPECT_EQ(t.rangeLimit[v], expected) << v;
  // The pointer sits 300 entries into an 800-byte array, so indexes -300 to 499 are valid. Value v
  // lies at byte 300 + v, which puts the first entry for 256 at byte 556.
  EXPECT_EQ(t.rangeLimit, t.rangeLimitBytes.data() + 300);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(t.rangeLimitBytes[i], 0);
  for (int i = 556; i < 800; ++i) ASSERT_EQ(t.rangeLimitBytes[i], 255);
  // Beyond the table the clamp still holds.
  EXPECT_EQ(ClampSample(t, -301), 0);
  EXPECT_EQ(ClampSample(t, 500), 255);
  EXPECT_EQ(ClampSample(t, INT32_MIN), 0);
  EXPECT_EQ(ClampSample(t, INT32_MAX), 255);
}

TEST_F(DecoderTablesTest, ChromaProductEnds) {
  const auto& p = t.chromaProducts;
  // The index is the raw sample, and 128 means no colour. Products are cut toward zero: 1.402 *
  // -128 = -179.456 gives -179, and 1.772 * 127 = 225.044 gives 225. The green entries carry the
  // sign of the sample and are meant to be subtracted.
  EXPECT_EQ(p.crToRed[0], -179);
  EXPECT_EQ(p.cbToGreen[0], -44);
  EXPECT_EQ(p.crToGreen[0], -91);
  EXPECT_EQ(p.cbToBlue[0], -226);
  EXPECT_EQ(p.crToRed[255], 178);
  EXPECT_EQ(p.cbToGreen[255], 43);
  EXPECT_EQ(p.crToGreen[255], 90);
  EXPECT_EQ(p.cbToBlue[255], 225);
  EXPECT_EQ(p.crToRed[128], 0);
  EXPECT_EQ(p.cbToGreen[128], 0);
  EXPECT_EQ(p.crToGreen[128], 0);
  EXPECT_EQ(p.cbToBlue[128], 0);
}

TEST_F(DecoderTablesTest, ChromaSumsEqualClampedProductSums) {
  EXPECT_EQ(t.chromaSums.red[0 * 256 + 0], 0);
  // Indexed by y * 256 + chroma. Here 255 + 178 = 433 is held at 255.
  EXPECT_EQ(t.chromaSums.red[255 * 256 + 255], 255);
  EXPECT_EQ(t.chromaSums.red[100 * 256 + 128], 100);
  for (int y = 0; y < 256; ++y) {
    for (int c = 0; c < 256; ++c) {
      const int red = std::clamp(y + t.chromaProducts.crToRed[c], 0, 255);
      const int blue = std::clamp(y + t.chromaProducts.cbToBlue[c], 0, 255);
      ASSERT_EQ(t.chromaSums.red[y * 256 + c], red) << y << " " << c;
      ASSERT_EQ(t.chromaSums.blue[y * 256 + c], blue) << y << " " << c;
    }
  }
}

TEST_F(DecoderTablesTest, Q10Values) {
  const auto& q = t.chromaQ10;
  // Factors scaled by 1024, indexed by the bits of a signed byte: 0x80 is -128, 0x7F is 127 and
  // 0xFF is -1. Red uses 1436, so 0xFF gives -1436 and 0x80 gives -183808.
  EXPECT_EQ(q.cbToGreen[0x80], -45056);
  EXPECT_EQ(q.cbToBlue[0x80], -232320);
  EXPECT_EQ(q.crToRed[0x80], -183808);
  EXPECT_EQ(q.crToGreen[0x80], -93568);
  EXPECT_EQ(q.cbToGreen[0x7F], 44704);
  EXPECT_EQ(q.cbToBlue[0x7F], 230505);
  EXPECT_EQ(q.crToRed[0x7F], 182372);
  EXPECT_EQ(q.crToGreen[0x7F], 92837);
  EXPECT_EQ(q.crToRed[0xFF], -1436);
  EXPECT_EQ(q.crToRed[0], 0);
}

TEST_F(DecoderTablesTest, ResampleWeights) {
  // Steps of 51 reach both ends of the table, 0 and 255.
  for (int i = 0; i < 256; i += 51) {
    EXPECT_EQ(t.resampleWeights.w37[i], 37 * i);
    EXPECT_EQ(t.resampleWeights.w77[i], 77 * i);
    EXPECT_EQ(t.resampleWeights.w178[i], 178 * i);
    EXPECT_EQ(t.resampleWeights.w292[i], 292 * i);
  }
}

TEST(CanonicalFirstCodes, MatchTheStandardTables) {
  const std::pair<int, int> chroma[] = {
      {2, 0},   {3, 4},     {4, 10},    {5, 24},    {6, 56},     {7, 120},    {8, 246},
      {9, 500}, {10, 1014}, {11, 2038}, {12, 4084}, {14, 16352}, {15, 32706}, {16, 65416}};
  const std::pair<int, int> luma[] = {{2, 0},     {3, 4},      {4, 10},    {5, 26},    {6, 58},
                                      {7, 120},   {8, 248},    {9, 502},   {10, 1014}, {11, 2038},
                                      {12, 4084}, {15, 32704}, {16, 65410}};
  FirstCodes expectChroma, expectLuma;
  // -1 stands for a length without codes, such as 13 in both tables and 14 in luma. Other entries
  // follow from the previous length: luma has three 4-bit codes from 10, so the 5-bit codes start
  // at (10 + 3) * 2 = 26.
  expectChroma.fill(-1);
  expectLuma.fill(-1);
  for (auto [l, c] : chroma) expectChroma[l] = c;
  for (auto [l, c] : luma) expectLuma[l] = c;
  EXPECT_EQ(kChromaAcFirstCodes, expectChroma);
  EXPECT_EQ(kLumaAcFirstCodes, expectLuma);
}

TEST(CodeLengthMatrices, CoverEverySymbolOnce) {
  for (const CodeLengthMatrix* m : {&kLumaAcCodeLengths, &kChromaAcCodeLengths}) {
    for (int run = 0; run < 16; ++run) {
      for (int size = 0; size < 16; ++size) {
        const int v = (*m)[run][size];
        // Three kinds of entry: sizes above 10 hold 0, size 0 holds 255 unless the run is 0 (end
        // of block) or 15 (sixteen zeros), and the rest hold a code length. That leaves 16 * 10 +
        // 2 = 162 real symbols.
        if (size > 10) {
          ASSERT_EQ(v, 0);
        } else if (size == 0 && run != 0 && run != 15) {
          ASSERT_EQ(v, 255);
        } else {
          ASSERT_GE(v, 2) << run << " " << size;
          ASSERT_LE(v, 16) << run << " " << size;
        }
      }
    }
  }
}

// Every symbol's code from the lists equals the canonical code of Annex C built from the
// BITS/HUFFVAL order.
void ExpectListMatches(const AcCodeList& list, const std::array<test::Code, 256>& codes) {
  int total = 0;
  for (int length = 0; length <= 16; ++length) {
    const auto& e = list[length];
    int n = 0;
    // A list ends at the kEndOfList entry, so the walk does not rely on the stored count, which is
    // checked afterwards.
    while (e[n].code != kEndOfList) {
      // The symbol byte has the run in its high half and the size in its low half: run 15 with
      // size 0 is 0xF0.
      const test::Code& c = codes[(e[n].run << 4) | e[n].size];
      ASSERT_EQ(c.length, length);
      ASSERT_EQ(static_cast<std::uint32_t>(e[n].code), c.bits);
      ++n;
    }
    // The first entry carries the count for its length, with -1 instead of 0 for an empty list.
    ASSERT_EQ(e[0].count, n == 0 ? -1 : n);
    total += n;
  }
  // Together with the code comparison above, this total shows that no symbol was left out.
  EXPECT_EQ(total, 162);
}

TEST_F(DecoderTablesTest, AcCodeListsAreTheStandardCodes) {
  ExpectListMatches(t.lumaAcCodes, test::LumaAcCodes());
  ExpectListMatches(t.chromaAcCodes, test::ChromaAcCodes());
  EXPECT_EQ(t.lumaAcCodes[16][0].count, 125);
  EXPECT_EQ(t.lumaAcCodes[16][0].code, 65410);
  // 125 codes starting at 65410 end at 65534.
  EXPECT_EQ(t.lumaAcCodes[16][124].code, 65534);
  EXPECT_EQ(t.lumaAcCodes[16][125].code, kEndOfList);  // 65535 lies beyond them
  EXPECT_EQ(t.chromaAcCodes[13][0].code, kEndOfList);
  EXPECT_EQ(t.chromaAcCodes[13][0].count, -1);
}

TEST_F(DecoderTablesTest, DcCodeList) {
  const auto& d = t.chromaDcCodes;
  EXPECT_EQ(d[0][0].code, kEndOfList);
  EXPECT_EQ(d[1][0].code, kEndOfList);
  for (int i = 0; i < 3; ++i) {
    // The three 2-bit codes 0, 1 and 2 stand for sizes 0, 1 and 2.
    EXPECT_EQ(d[2][i].code, i);
    EXPECT_EQ(d[2][i].size, i);
  }
  EXPECT_EQ(d[2][3].code, kEndOfList);
  for (int l = 3; l <= 11; ++l) {
    // From length 3 on there is one code per length, a row of ones ending in a zero, and its size
    // equals its length: length 3 gives 6 (110), length 11 gives 2046.
    EXPECT_EQ(d[l][0].code, (1 << l) - 2);
    EXPECT_EQ(d[l][0].size, l);
    EXPECT_EQ(d[l][1].code, kEndOfList);
    const test::Code& c = test::ChromaDcCodes()[l];
    EXPECT_EQ(c.length, l);
    EXPECT_EQ(c.bits, static_cast<std::uint32_t>(d[l][0].code));
  }
}

TEST_F(DecoderTablesTest, ReusedTablesEqualAFreshBuild) {
  auto fresh = std::make_unique<DecoderTables>();
  BuildDecoderTables(*fresh);
  // Makes the shared tables differ from a fresh build, so the rebuild has something to undo.
  LoadQuantPair(ClipQuantSets[6]);
  InitDecoderTables();
  const DecoderTables& kept = Tables();
  // Compared member by member because rangeLimit points into its own object, so a byte comparison
  // of the two whole structures would differ there.
  EXPECT_EQ(kept.loadedQuantPair.luma, fresh->loadedQuantPair.luma);
  EXPECT_EQ(kept.loadedQuantPair.chroma, fresh->loadedQuantPair.chroma);
  EXPECT_EQ(kept.chromaSums.red, fresh->chromaSums.red);
  EXPECT_EQ(kept.chromaSums.blue, fresh->chromaSums.blue);
  EXPECT_EQ(kept.rangeLimitBytes, fresh->rangeLimitBytes);
  EXPECT_EQ(kept.toneTable, fresh->toneTable);
  EXPECT_EQ(0,
            std::memcmp(&kept.chromaProducts, &fresh->chromaProducts, sizeof kept.chromaProducts));
  EXPECT_EQ(0, std::memcmp(&kept.chromaQ10, &fresh->chromaQ10, sizeof kept.chromaQ10));
  EXPECT_EQ(
      0, std::memcmp(&kept.resampleWeights, &fresh->resampleWeights, sizeof kept.resampleWeights));
  EXPECT_EQ(0, std::memcmp(&kept.lumaAcCodes, &fresh->lumaAcCodes, sizeof kept.lumaAcCodes));
  EXPECT_EQ(0, std::memcmp(&kept.chromaAcCodes, &fresh->chromaAcCodes, sizeof kept.chromaAcCodes));
  for (int i = 0; i < 64; ++i) {
    // The fresh build is compared above; this pins what both hold by default, built-in pair 3.
    EXPECT_EQ(kept.loadedQuantPair.luma[i], BuiltInQuantPairs[3].luma[i]);
    EXPECT_EQ(kept.loadedQuantPair.chroma[i], BuiltInQuantPairs[3].chroma[i]);
  }
}

TEST_F(DecoderTablesTest, LoadQuantPairCopiesLumaThenChroma) {
  std::array<std::uint8_t, 128> pair{};
  // All 128 values differ, so swapped halves or a shift by one would show: luma must get 1 to 64
  // and chroma 65 to 128.
  for (int i = 0; i < 128; ++i) pair[i] = static_cast<std::uint8_t>(i + 1);
  LoadQuantPair(pair);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(t.loadedQuantPair.luma[i], i + 1);
    EXPECT_EQ(t.loadedQuantPair.chroma[i], i + 65);
  }
}

}  // namespace
}  // namespace kly::decoder
