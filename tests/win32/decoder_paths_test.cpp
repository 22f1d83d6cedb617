// The clip decoder's SIMD paths as the 32-bit DLL runs them: each one this processor has
// gives the scalar code's bytes, and the SSE2 kernels work from a stack aligned to 4
// bytes only, as callers built by other compilers leave it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "check.h"
#include "decoder/clip_decoder.h"
#include "decoder/fast_paths.h"
#include "decoder/idct.h"
#include "unit/decoder/stream_writer.h"

namespace {

using kly::decoder::FastPath;

struct Mode {
  int s422, planar, fourByte, bgr, bottomUp, upscale;
};

struct Decoded {
  std::uint16_t code;
  std::vector<std::uint8_t> output, scratch;
};

Decoded Decode(FastPath path, const std::vector<std::uint8_t>& data, std::int32_t size, int w,
               int h, const Mode& m) {
  REQUIRE(kly::decoder::SelectFastPath(path));
  const std::size_t bytes = std::size_t(w * 5 / 4 + 16) * (h * 5 / 4 + 16) * 4;
  Decoded d{0, std::vector<std::uint8_t>(bytes, 0x5A), std::vector<std::uint8_t>(bytes, 0xC3)};
  d.code = kly::decoder::DecodeFrame(size, data.data(), w, h, 3, m.s422, m.planar, m.fourByte,
                                     4 * (w * 5 / 4) + 8, m.bgr, m.bottomUp, d.output.data(),
                                     static_cast<std::uint8_t>(m.upscale), d.scratch.data());
  return d;
}

std::vector<FastPath> SimdPaths() {
  std::vector<FastPath> paths;
  for (FastPath p : {FastPath::kSse2, FastPath::kAvx2})
    if (kly::decoder::FastPathAvailable(p)) paths.push_back(p);
  return paths;
}

// Every mode on random frames, whole and cut short.
void CompareFrames(const std::vector<FastPath>& paths) {
  unsigned seed = 0;
  for (int s422 : {0, 1})
    for (int planar : {0, 1})
      for (int fourByte : {0, 1})
        for (int bgr : {0, 1})
          for (int upscale : {0, 1}) {
            if (planar && (fourByte || bgr)) continue;
            const Mode m{s422, planar, fourByte, bgr, static_cast<int>(seed % 2), upscale};
            std::int32_t size = 0;
            const auto frame =
                kly::decoder::test::RandomFrame(48, 32, s422 != 0, ++seed, size, 120);
            for (std::int32_t cut : {size, size / 2}) {
              const Decoded scalar = Decode(FastPath::kScalar, frame, cut, 48, 32, m);
              for (FastPath p : paths) {
                const Decoded fast = Decode(p, frame, cut, 48, 32, m);
                CHECK_EQ(fast.code, scalar.code);
                CHECK(fast.output == scalar.output);
                CHECK(fast.scratch == scalar.scratch);
              }
            }
          }
}

// Frames cut at every kind of place and with bits flipped, given only dataSize + 5 bytes:
// the 32-bit bit reader stops where the scalar one does, with the same partial output.
void CompareDamagedFrames(const std::vector<FastPath>& paths) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    const Mode m{round % 2, (round / 2) % 2, 0, 1, 1, 0};
    std::int32_t size = 0;
    auto frame = kly::decoder::test::RandomFrame(48, 32, m.s422 != 0, 700 + round, size, 120);
    const int flips = static_cast<int>(rng() % 4);
    for (int i = 0; i < flips; ++i)
      frame[rng() % size] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    const std::int32_t cut =
        rng() % 2 == 0 ? size : static_cast<std::int32_t>(rng() % (size + 1));
    const std::vector<std::uint8_t> data(frame.begin(), frame.begin() + std::max(4, cut + 5));
    const Decoded scalar = Decode(FastPath::kScalar, data, cut, 48, 32, m);
    for (FastPath p : paths) {
      const Decoded fast = Decode(p, data, cut, 48, 32, m);
      CHECK_EQ(fast.code, scalar.code);
      CHECK(fast.output == scalar.output);
      CHECK(fast.scratch == scalar.scratch);
    }
  }
}

// The transform alone, on blocks with low frequencies up to random bounds.
void CompareBlocks(const std::vector<FastPath>& paths) {
  std::mt19937 rng(3);
  for (int round = 0; round < 3000; ++round) {
    std::array<std::int32_t, 64> block{};
    const int rows = 1 + static_cast<int>(rng() % 8), columns = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < 64; ++i) {
      if (i / 8 < rows && i % 8 < columns && rng() % 2 == 0) {
        block[i] =
            round % 2 ? static_cast<std::int32_t>(rng()) : static_cast<int>(rng() % 2048) - 1024;
      }
    }
    const auto& table = kly::decoder::BuiltInQuantPairs[round % 4].luma;
    auto scalar = block, scalarQ = block;
    kly::decoder::InverseDctScalar(scalar);
    kly::decoder::InverseDctDequantScalar(scalarQ, table);
    for (FastPath p : paths) {
      REQUIRE(kly::decoder::SelectFastPath(p));
      auto fast = block, fastQ = block;
      kly::decoder::InverseDct(fast);
      kly::decoder::InverseDctDequant(fastQ, table);
      CHECK(fast == scalar);
      CHECK(fastQ == scalarQ);
    }
  }
}

WIN_TEST(DecoderSimdPathsGiveTheScalarBytes) {
  const std::vector<FastPath> paths = SimdPaths();
  if (paths.empty()) wt::Skip("no SSE2 on this processor");
  kly::decoder::InitDecoderTables();
  CompareBlocks(paths);
  CompareFrames(paths);
  CompareDamagedFrames(paths);
  kly::decoder::EnableFastPaths(true);
}

// Calls fn with the stack pointer 4 bytes off 16-byte alignment at the call.
void CallWithMisalignedStack(void (*fn)()) {
  asm volatile(
      "mov %%esp, %%esi\n\t"
      "and $-16, %%esp\n\t"
      "sub $4, %%esp\n\t"
      "call *%0\n\t"
      "mov %%esi, %%esp\n\t"
      :
      : "r"(fn)
      : "esi", "eax", "ecx", "edx", "memory", "cc");
}

WIN_TEST(DecoderSse2PathRunsOnAFourByteAlignedStack) {
  if (!kly::decoder::FastPathAvailable(FastPath::kSse2)) wt::Skip("no SSE2 on this processor");
  kly::decoder::InitDecoderTables();
  CallWithMisalignedStack([] {
    CompareBlocks({FastPath::kSse2});
    CompareFrames({FastPath::kSse2});
  });
  kly::decoder::EnableFastPaths(true);
}

}  // namespace
