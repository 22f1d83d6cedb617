// The fast paths against the scalar reference: identical bytes and results on every
// output mode, on valid, corrupted and truncated frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decoder/bit_reader.h"
#include "decoder/clip_decoder.h"
#include "decoder/decoder_tables.h"
#include "decoder/fast_bit_reader.h"
#include "decoder/fast_block_decoding.h"
#include "decoder/fast_paths.h"
#include "decoder/idct.h"
#include "unit/decoder/stream_writer.h"

namespace kly::decoder {

// Test names and messages say which path.
void PrintTo(FastPath path, std::ostream* os);

namespace {

const char* Name(FastPath path) {
  switch (path) {
    case FastPath::kScalar:
      return "scalar";
    case FastPath::kSse2:
      return "SSE2";
    case FastPath::kAvx2:
      return "AVX2";
  }
  return "?";
}

// Each SIMD path, forced, against the scalar code.
class FastPathTest : public ::testing::TestWithParam<FastPath> {
 protected:
  void SetUp() override {
    if (!FastPathAvailable(GetParam())) GTEST_SKIP() << "no " << Name(GetParam()) << " here";
    InitDecoderTables();
  }
  void TearDown() override { EnableFastPaths(true); }
};

TEST_P(FastPathTest, InverseDct) {
  std::mt19937 rng(17);
  for (int round = 0; round < 20000; ++round) {
    std::array<std::int32_t, 64> block{};
    const int kind = round % 6;
    // Low frequencies only, as in most blocks of a picture: rows and columns below a
    // random bound.
    const int rows = 1 + static_cast<int>(rng() % 8), columns = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < 64; ++i) {
      if (kind == 0) block[i] = (rng() % 4 == 0) ? static_cast<int>(rng() % 2047) - 1023 : 0;
      if (kind == 1) block[i] = static_cast<int>(rng() % 65536) - 32768;
      if (kind == 2) block[i] = static_cast<std::int32_t>(rng());
      if (kind == 3) block[i] = i == 0 ? static_cast<int>(rng() % 20000) - 10000 : 0;
      // One coefficient besides DC: the DC-only shortcut must not take it.
      if (kind == 4)
        block[i] = i == 0 || i == 1 + round % 63 ? static_cast<int>(rng() % 64) - 32 : 0;
      if (kind == 5 && i / 8 < rows && i % 8 < columns)
        block[i] = static_cast<std::int32_t>((rng() >> (rng() % 32)) - (1u << 15));
    }
    // Built-in tables, and arbitrary 16-bit ones (negative entries included).
    std::array<std::int16_t, 64> table = BuiltInQuantPairs[round % 4].luma;
    if (round % 3 == 0)
      for (auto& q : table) q = static_cast<std::int16_t>(rng());
    auto fast = block, scalar = block, fastQ = block, scalarQ = block;
    ASSERT_TRUE(SelectFastPath(GetParam()));
    InverseDct(fast);
    InverseDctDequant(fastQ, table);
    InverseDctScalar(scalar);
    InverseDctDequantScalar(scalarQ, table);
    ASSERT_EQ(fast, scalar) << round;
    ASSERT_EQ(fastQ, scalarQ) << round;
  }
}

struct Mode {
  int s422, planar, fourByte, bgr, bottomUp, upscale;
};

std::vector<Mode> AllModes() {
  std::vector<Mode> modes;
  for (int s422 : {0, 1})
    for (int planar : {0, 1})
      for (int fourByte : {0, 1})
        for (int bgr : {0, 1})
          for (int bottomUp : {0, 1})
            for (int upscale : {0, 1}) {
              if (planar && (fourByte || bgr)) continue;
              modes.push_back({s422, planar, fourByte, bgr, bottomUp, upscale});
            }
  return modes;
}

struct Result {
  std::uint16_t code;
  std::vector<std::uint8_t> output, scratch;
};

Result Run(FastPath path, const std::vector<std::uint8_t>& data, std::int32_t size, int w, int h,
           std::uint32_t quant, const Mode& m) {
  EXPECT_TRUE(SelectFastPath(path));
  const std::size_t big = std::size_t(w * 5 / 4 + 16) * (h * 5 / 4 + 16) * 4 + 64;
  Result r{0, std::vector<std::uint8_t>(big, 0x5A), std::vector<std::uint8_t>(big, 0xC3)};
  const int stride = m.fourByte ? 4 * (w * 5 / 4) + 12 : 0;
  r.code = DecodeFrame(size, data.data(), w, h, quant, m.s422, m.planar, m.fourByte, stride, m.bgr,
                       m.bottomUp, r.output.data(), static_cast<std::uint8_t>(m.upscale),
                       r.scratch.data());
  return r;
}

void ExpectSame(FastPath path, const std::vector<std::uint8_t>& data, std::int32_t size, int w,
                int h, std::uint32_t quant, const Mode& m, const char* what) {
  const Result fast = Run(path, data, size, w, h, quant, m);
  const Result scalar = Run(FastPath::kScalar, data, size, w, h, quant, m);
  ASSERT_EQ(fast.code, scalar.code) << what;
  ASSERT_TRUE(fast.output == scalar.output)
      << what << " s422 " << m.s422 << " planar " << m.planar << " four " << m.fourByte << " bgr "
      << m.bgr << " up " << m.bottomUp << " upscale " << m.upscale;
  ASSERT_TRUE(fast.scratch == scalar.scratch) << what;
}

TEST_P(FastPathTest, EveryModeOnRandomFrames) {
  unsigned seed = 1;
  for (const Mode& m : AllModes()) {
    for (auto [w, h] : {std::pair{16, 16}, std::pair{48, 32}, std::pair{112, 64}}) {
      std::int32_t size = 0;
      const auto frame = test::RandomFrame(w, h, m.s422 != 0, ++seed, size, 120);
      ExpectSame(GetParam(), frame, size, w, h, seed % 9, m, "random frame");
    }
  }
}

// Corrupt and truncated frames must fail at the same point with the same partial output.
TEST_P(FastPathTest, CorruptedAndTruncatedFrames) {
  std::mt19937 rng(99);
  const Mode modes[] = {
      {0, 0, 0, 1, 1, 0}, {1, 1, 0, 0, 0, 0}, {0, 1, 0, 0, 1, 0}, {1, 0, 1, 0, 0, 0}};
  for (int round = 0; round < 400; ++round) {
    const Mode& m = modes[round % 4];
    const int w = 64, h = 32;
    std::int32_t size = 0;
    auto frame = test::RandomFrame(w, h, m.s422 != 0, 1000 + round, size, 60);
    const int flips = static_cast<int>(rng() % 4);
    for (int i = 0; i < flips; ++i)
      frame[rng() % size] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    std::int32_t cut = size;
    if (rng() % 2 == 0) cut = static_cast<std::int32_t>(rng() % (size + 1));
    // Only dataSize + 5 bytes are provided, as a caller may.
    std::vector<std::uint8_t> data(frame.begin(), frame.begin() + std::max(4, cut + 5));
    ExpectSame(GetParam(), data, cut, w, h, 0, m, "corrupted frame");
  }
  // Pure noise, and the zero stream.
  for (int round = 0; round < 200; ++round) {
    std::vector<std::uint8_t> noise(600);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    ExpectSame(GetParam(), noise, 595, 32, 16, 1, modes[round % 4], "noise");
  }
  ExpectSame(GetParam(), std::vector<std::uint8_t>(4096, 0), 4000, 64, 32, 0, modes[0], "zeros");
  ExpectSame(GetParam(), std::vector<std::uint8_t>(4096, 0xFF), 4000, 64, 32, 0, modes[1], "ones");
}

}  // namespace

void PrintTo(FastPath path, std::ostream* os) { *os << Name(path); }

namespace {

INSTANTIATE_TEST_SUITE_P(Simd, FastPathTest, ::testing::Values(FastPath::kSse2, FastPath::kAvx2),
                         [](const auto& info) { return std::string(Name(info.param)); });

// The choice at start-up: the best path the processor has, and the scalar code on a
// 32-bit processor without SSE2.
TEST(FastPathChoice, BestOfWhatTheProcessorHas) {
  EXPECT_EQ(PreferredFastPath(false, false), FastPath::kScalar);
  EXPECT_EQ(PreferredFastPath(true, false), FastPath::kSse2);
  EXPECT_EQ(PreferredFastPath(true, true), FastPath::kAvx2);
}

TEST(FastPathChoice, SelectorKeepsToWhatIsAvailable) {
  EXPECT_TRUE(FastPathAvailable(FastPath::kScalar));
#if defined(__x86_64__)
  EXPECT_TRUE(FastPathAvailable(FastPath::kSse2));  // every x86-64 processor has it
#endif
  EnableFastPaths(true);
  const FastPath best = SelectedFastPath();
  EXPECT_TRUE(FastPathAvailable(best));
  for (FastPath path : {FastPath::kScalar, FastPath::kSse2, FastPath::kAvx2}) {
    EnableFastPaths(true);
    EXPECT_EQ(SelectFastPath(path), FastPathAvailable(path)) << Name(path);
    EXPECT_EQ(SelectedFastPath(), FastPathAvailable(path) ? path : best) << Name(path);
    // Unavailable paths are never preferred over available ones.
    if (!FastPathAvailable(path)) {
      EXPECT_LT(static_cast<int>(best), static_cast<int>(path));
    }
  }
  EnableFastPaths(false);
  EXPECT_EQ(SelectedFastPath(), FastPath::kScalar);
  EXPECT_FALSE(FastPathsEnabled());
  EnableFastPaths(true);
  EXPECT_EQ(SelectedFastPath(), best);
}

}  // namespace
}  // namespace kly::decoder

namespace kly::decoder {
namespace {

// A reader under test: the 64-bit one, or the 32-bit one with a budget chunk (the small
// chunks make its reserve come into play on short streams).
template <class F>
void ForEachFastReader(F&& f) {
  f("64-bit", [](const std::uint8_t* d, std::int32_t n) { return FastBitReader64(d, n); });
  for (std::int32_t chunk : {FastBitReader32::kBudgetChunk, 1, 5, 33}) {
    f(("32-bit chunk " + std::to_string(chunk)).c_str(),
      [chunk](const std::uint8_t* d, std::int32_t n) { return FastBitReader32(d, n, chunk); });
  }
}

// Each fast reader against the 16-bit-refill reader: the same bits and the same stop, for
// every data size near the ends of a stream, given only max(4, dataSize + 5) bytes. A
// combined step stands for two reference steps, the second starting `lastStep` bits in.
TEST(FastBitReaderTest, SameBitsAndSameStop) {
  ForEachFastReader([](const char* name, auto make) {
    std::mt19937 rng(4);
    for (int round = 0; round < 5000; ++round) {
      const std::int32_t dataSize = static_cast<std::int32_t>(rng() % 48) - 3;
      std::vector<std::uint8_t> bytes(std::max(4, dataSize + 5));
      for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
      BitReader slow(bytes.data(), dataSize);
      auto fast = make(bytes.data(), dataSize);
      for (int step = 0; step < 64; ++step) {
        fast.Prepare();
        ASSERT_EQ(fast.Peek(16), slow.Peek(16)) << name << " " << round << " " << step;
        std::uint32_t a = 0, b = 0;
        bool okSlow, okFast;
        if (rng() % 2 == 0) {
          const int n = 1 + static_cast<int>(rng() % 16);
          okSlow = slow.Consume(n, a);
          okFast = fast.Consume(n, b);
        } else {
          const int n = 1 + static_cast<int>(rng() % 20);
          // The second step takes 1 to 16 bits; lastStep 0: one step of all n.
          int lastStep = 0;
          const int low = std::max(1, n - 16), high = std::min(n - 1, 16);
          if ((n > 16 || rng() % 3 != 0) && low <= high)
            lastStep = low + static_cast<int>(rng() % (high - low + 1));
          std::uint32_t second = 0;
          okSlow = lastStep == 0 || slow.Consume(lastStep, a);
          if (okSlow) okSlow = slow.Consume(n - lastStep, second);
          a = (a << (n - lastStep)) | second;
          okFast = fast.ConsumeSteps(n, lastStep, b);
        }
        ASSERT_EQ(okFast, okSlow) << name << " dataSize " << dataSize << " step " << step;
        if (!okSlow) break;
        ASSERT_EQ(a, b) << name;
      }
    }
  });
}

// Whole blocks through the fast block decoding with each reader, against the reference
// decoding, on frames whole, cut short and corrupted: the same coefficients, predictors,
// verdicts and bits consumed. This runs the 32-bit reader's decoding on 64-bit hosts too.
TEST(FastBitReaderTest, FastBlocksMatchTheReferenceWithEitherReader) {
  auto tables = std::make_unique<DecoderTables>();
  BuildDecoderTables(*tables);
  const std::int16_t* quant = BuiltInQuantPairs[2].luma.data();
  ForEachFastReader([&](const char* name, auto make) {
    std::mt19937 rng(8);
    for (int round = 0; round < 300; ++round) {
      std::int32_t size = 0;
      auto frame = test::RandomFrame(64, 32, false, 500 + round, size, 200);
      const int flips = static_cast<int>(rng() % 3);
      for (int i = 0; i < flips; ++i)
        frame[rng() % size] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      std::int32_t cut = size;
      if (rng() % 2 == 0) cut = static_cast<std::int32_t>(rng() % (size + 1));
      std::vector<std::uint8_t> data(frame.begin(), frame.begin() + std::max(4, cut + 5));
      BitReader slow(data.data(), cut);
      auto fast = make(data.data(), cut);
      std::int32_t predSlow[2] = {}, predFast[2] = {};
      for (int block = 0; block < 6 * 8; ++block) {
        const bool luma = block % 6 < 4;
        alignas(64) std::int32_t a[64] = {}, b[64] = {};
        const bool okSlow = luma ? DecodeBlock<true, true>(slow, *tables, predSlow[0], a, quant)
                                 : DecodeBlock<false, true>(slow, *tables, predSlow[1], a, quant);
        const bool okFast = luma ? FastDecodeBlock<true, true>(fast, *tables, predFast[0], b, quant)
                                 : FastDecodeBlock<false, true>(fast, *tables, predFast[1], b, quant);
        ASSERT_EQ(okFast, okSlow) << name << " round " << round << " block " << block;
        if (!okSlow) break;
        ASSERT_TRUE(std::equal(a, a + 64, b)) << name << " round " << round << " block " << block;
        ASSERT_EQ(predFast[0], predSlow[0]);
        ASSERT_EQ(predFast[1], predSlow[1]);
        fast.Prepare();
        ASSERT_EQ(fast.Peek(16), slow.Peek(16)) << name << " round " << round << " block " << block;
      }
    }
  });
}

}  // namespace
}  // namespace kly::decoder
