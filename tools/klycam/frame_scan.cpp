/*
 * Measures a frame by walking its Huffman codes without rebuilding any coefficient.
 * FrameScanLength420 derives the number of MCUs from the picture size and calls SkipBlock for each
 * of their blocks; SkipBlock decodes the symbols and steps over the value bits behind them. One
 * BitCounter carries the position through the whole frame, so blocks must be taken in stored
 * order, and a failure anywhere makes the result 0. Bits are read exactly as they lie: no stuffed
 * byte or marker is recognised.
 */
#include "frame_scan.h"

#include <array>

#include "jpeg/annex_k.h"

namespace klycam {
namespace {

// A Huffman table in the form of T.81 F.2.2.3: per code length, the first and last
// code and where its values start.
struct HuffmanTable {
  std::array<std::int32_t, 17> minCode{};
  std::array<std::int32_t, 17> maxCode{};  // -1: no code of this length
  std::array<std::int32_t, 17> valuePtr{};
  const std::uint8_t* values = nullptr;
};

// Codes of one length are consecutive, and the next length goes on from the following code shifted
// left. Counts 0, 2, 1 give no 1-bit code, 00 and 01 for two bits, and 100 for three, whose value
// starts at index 2. The table keeps a pointer into `values`, which must outlive it.
template <std::size_t N>
HuffmanTable MakeTable(const std::array<std::uint8_t, 16>& bits,
                       const std::array<std::uint8_t, N>& values) {
  HuffmanTable t;
  t.values = values.data();
  std::int32_t code = 0;
  std::int32_t k = 0;
  for (int length = 1; length <= 16; ++length) {
    const int count = bits[length - 1];
    t.valuePtr[length] = k;
    t.minCode[length] = code;
    code += count;
    k += count;
    t.maxCode[length] = count > 0 ? code - 1 : -1;
    code <<= 1;
  }
  return t;
}

class BitCounter {
 public:
  BitCounter(const std::uint8_t* data, std::size_t size) : data_(data), bits_(size * 8) {}

  bool Bit(std::int32_t* bit) {
    if (at_ >= bits_) return false;
    *bit = data_[at_ >> 3] >> (7 - (at_ & 7)) & 1;
    ++at_;
    return true;
  }
  // Landing exactly on the end is fine, since the last value may use the last bit. Past it the
  // position stays beyond the end, so later reads fail too.
  bool Skip(int n) {
    at_ += static_cast<std::size_t>(n);
    return at_ <= bits_;
  }
  // Canonical decoding, one bit at a time.
  bool Decode(const HuffmanTable& t, int* value) {
    std::int32_t code = 0;
    for (int length = 1; length <= 16; ++length) {
      std::int32_t bit = 0;
      if (!Bit(&bit)) return false;
      code = code << 1 | bit;
      // The first length whose range holds the code is the match, as no code is the prefix of
      // another. Sixteen bits without a match means bad data.
      if (t.maxCode[length] >= 0 && code <= t.maxCode[length] && code >= t.minCode[length]) {
        *value = t.values[t.valuePtr[length] + code - t.minCode[length]];
        return true;
      }
    }
    return false;
  }
  // A byte begun counts as used: 17 bits take 3 bytes.
  std::size_t BytesUsed() const { return (at_ + 7) / 8; }

 private:
  const std::uint8_t* data_;
  std::size_t bits_;
  std::size_t at_ = 0;
};

// One block: a DC size and its bits, then AC (run, size) symbols to coefficient 63 or
// the end of block.
bool SkipBlock(BitCounter& in, const HuffmanTable& dc, const HuffmanTable& ac) {
  int symbol = 0;
  // The DC symbol is itself the number of value bits that follow; baseline 8-bit JPEG has none
  // above 11.
  if (!in.Decode(dc, &symbol) || symbol > 11 || !in.Skip(symbol)) return false;
  for (int k = 1; k < 64;) {
    if (!in.Decode(ac, &symbol)) return false;
    const int run = symbol >> 4;
    const int size = symbol & 15;
    // Size 0 with run 15 is no end of block but sixteen zeros: it passes on and moves k by 16.
    if (size == 0 && run != 15) return true;  // end of block
    // k + run is the index of the coefficient this symbol sets. At k = 60 a run of 3 reaches 63
    // and ends the block without an end code; a run of 4 is an error.
    if (k + run > 63 || !in.Skip(size)) return false;
    k += run + 1;
  }
  return true;
}

}  // namespace

std::size_t FrameScanLength420(const std::uint8_t* data, std::size_t size, std::uint32_t width,
                               std::uint32_t height) {
  using namespace kly::jpeg;
  static const HuffmanTable dcLuma = MakeTable(kDcLuminanceBits, kDcLuminanceValues);
  static const HuffmanTable acLuma = MakeTable(kAcLuminanceBits, kAcLuminanceValues);
  static const HuffmanTable dcChroma = MakeTable(kDcChrominanceBits, kDcChrominanceValues);
  static const HuffmanTable acChroma = MakeTable(kAcChrominanceBits, kAcChrominanceValues);
  if (width == 0 || height == 0 || width % 16 != 0 || height % 16 != 0) return 0;
  // One MCU covers 16 x 16 pixels, so 640 x 480 has 40 * 30 = 1200.
  const std::size_t mcus = std::size_t{width / 16} * (height / 16);
  BitCounter in(data, size);
  for (std::size_t m = 0; m < mcus; ++m) {
    // Four luma blocks come first, then one block for each chroma component.
    for (int y = 0; y < 4; ++y) {
      if (!SkipBlock(in, dcLuma, acLuma)) return 0;
    }
    if (!SkipBlock(in, dcChroma, acChroma) || !SkipBlock(in, dcChroma, acChroma)) return 0;
  }
  return in.BytesUsed();
}

}  // namespace klycam
