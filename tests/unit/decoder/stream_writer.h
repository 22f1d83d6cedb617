// Writes clip frames bit by bit for the tests: Huffman codes assigned from the Annex K
// BITS/HUFFVAL lists by the canonical procedure, independently of the decoder's tables.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "jpeg/annex_k.h"

namespace kly::decoder::test {

struct Code {
  std::uint32_t bits = 0;
  int length = 0;
};

template <std::size_t N>
std::array<Code, 256> CanonicalCodes(const std::array<std::uint8_t, 16>& counts,
                                     const std::array<std::uint8_t, N>& values) {
  std::array<Code, 256> codes{};
  std::uint32_t code = 0;
  std::size_t k = 0;
  for (int length = 1; length <= 16; ++length) {
    for (int n = 0; n < counts[length - 1]; ++n) codes[values[k++]] = {code++, length};
    code <<= 1;
  }
  return codes;
}

inline const std::array<Code, 256>& LumaDcCodes() {
  static const auto c = CanonicalCodes(jpeg::kDcLuminanceBits, jpeg::kDcLuminanceValues);
  return c;
}
inline const std::array<Code, 256>& ChromaDcCodes() {
  static const auto c = CanonicalCodes(jpeg::kDcChrominanceBits, jpeg::kDcChrominanceValues);
  return c;
}
inline const std::array<Code, 256>& LumaAcCodes() {
  static const auto c = CanonicalCodes(jpeg::kAcLuminanceBits, jpeg::kAcLuminanceValues);
  return c;
}
inline const std::array<Code, 256>& ChromaAcCodes() {
  static const auto c = CanonicalCodes(jpeg::kAcChrominanceBits, jpeg::kAcChrominanceValues);
  return c;
}

inline int SizeCategory(int v) {
  int a = std::abs(v), s = 0;
  while (a != 0) {
    ++s;
    a >>= 1;
  }
  return s;
}

class StreamWriter {
 public:
  void Bits(std::uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) Bit((value >> i) & 1);
  }
  void Ones(int n) {
    for (int i = 0; i < n; ++i) Bit(1);
  }
  void Put(const Code& c) { Bits(c.bits, c.length); }

  // A DC difference or an AC value: the additional bits of its size category.
  void Extra(int v, int size) {
    if (size == 0) return;
    Bits(static_cast<std::uint32_t>(v >= 0 ? v : v + (1 << size) - 1), size);
  }
  void Dc(bool luma, int diff) {
    const int s = SizeCategory(diff);
    Put((luma ? LumaDcCodes() : ChromaDcCodes())[s]);
    Extra(diff, s);
  }
  void Ac(bool luma, int run, int v) {
    const int s = SizeCategory(v);
    Put((luma ? LumaAcCodes() : ChromaAcCodes())[(run << 4) | s]);
    Extra(v, s);
  }
  void Eob(bool luma) { Put((luma ? LumaAcCodes() : ChromaAcCodes())[0x00]); }
  void Zrl(bool luma) { Put((luma ? LumaAcCodes() : ChromaAcCodes())[0xF0]); }
  // A block with only a DC difference.
  void DcOnly(bool luma, int diff) {
    Dc(luma, diff);
    Eob(luma);
  }

  std::size_t BitCount() const { return bytes_.size() * 8 - (bit_ == 0 ? 0 : 8 - bit_); }

  // The frame bytes: the last byte padded with 1-bits, then `slack` zero bytes that the
  // decoder may read but that are not part of dataSize.
  std::vector<std::uint8_t> Finish(std::size_t slack = 8) {
    while (bit_ != 0) Bit(1);
    size_ = bytes_.size();
    std::vector<std::uint8_t> out = bytes_;
    out.resize(out.size() + slack, 0);
    return out;
  }
  std::int32_t DataSize() const { return static_cast<std::int32_t>(size_); }

 private:
  void Bit(std::uint32_t b) {
    if (bit_ == 0) bytes_.push_back(0);
    if (b != 0) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> bit_);
    bit_ = (bit_ + 1) & 7;
  }

  std::vector<std::uint8_t> bytes_;
  int bit_ = 0;
  std::size_t size_ = 0;
};

}  // namespace kly::decoder::test

#include <random>

namespace kly::decoder::test {

// One block as the encoder sees it: the DC difference and the AC coefficients by zig-zag
// index (1..63).
struct BlockSymbols {
  int dcDiff = 0;
  std::array<int, 64> ac{};
};

// Writes a block: runs of zeros as ZRLs and (run, size) symbols, EOB unless the last
// coefficient is at index 63.
inline void WriteBlock(StreamWriter& w, bool luma, const BlockSymbols& b) {
  w.Dc(luma, b.dcDiff);
  int last = 0;
  for (int k = 63; k >= 1; --k) {
    if (b.ac[k] != 0) {
      last = k;
      break;
    }
  }
  int run = 0;
  for (int k = 1; k <= last; ++k) {
    if (b.ac[k] == 0) {
      ++run;
      continue;
    }
    while (run > 15) {
      w.Zrl(luma);
      run -= 16;
    }
    w.Ac(luma, run, b.ac[k]);
    run = 0;
  }
  if (last != 63) w.Eob(luma);
}

// Random blocks with every kind of symbol: long runs, large values, blocks that fill
// coefficient 63.
inline BlockSymbols RandomBlock(std::mt19937& rng, int maxDc = 300) {
  BlockSymbols b;
  b.dcDiff = static_cast<int>(rng() % (2 * maxDc + 1)) - maxDc;
  const int density = static_cast<int>(rng() % 4);
  for (int k = 1; k < 64; ++k) {
    const bool on = density == 3 ? (rng() % 2 == 0) : (rng() % (8 << density) == 0);
    if (!on) continue;
    const int size = 1 + static_cast<int>(rng() % (rng() % 4 == 0 ? 10 : 4));
    int v = (1 << (size - 1)) + static_cast<int>(rng() % (1u << (size - 1)));
    b.ac[k] = (rng() & 1) ? v : -v;
  }
  if (rng() % 5 == 0) b.ac[63] = (rng() & 1) ? 1 : -1;
  return b;
}

// A frame of random blocks in coded order: per MCU the luma blocks, then Cb, then Cr.
inline std::vector<std::uint8_t> RandomFrame(int width, int height, bool s422, unsigned seed,
                                             std::int32_t& dataSize, int maxDc = 40) {
  std::mt19937 rng(seed);
  StreamWriter w;
  const int mcus = (width / 16) * (height / (s422 ? 8 : 16));
  const int lumaBlocks = s422 ? 2 : 4;
  for (int m = 0; m < mcus; ++m) {
    for (int i = 0; i < lumaBlocks; ++i) WriteBlock(w, true, RandomBlock(rng, maxDc));
    WriteBlock(w, false, RandomBlock(rng, maxDc));
    WriteBlock(w, false, RandomBlock(rng, maxDc));
  }
  auto bytes = w.Finish();
  dataSize = w.DataSize();
  return bytes;
}

}  // namespace kly::decoder::test
