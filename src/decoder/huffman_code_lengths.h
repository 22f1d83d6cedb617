// Code lengths and canonical first codes of the typical Huffman tables (Annex K.3 to
// K.6), derived from their BITS/HUFFVAL lists so that nothing is typed in twice.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "jpeg/annex_k.h"

namespace kly::decoder {

inline constexpr int kMaxCodeLength = 16;
inline constexpr int kAcRuns = 16;
inline constexpr int kAcMaxSize = 10;           // AC size categories 1..10 (column 0: EOB/ZRL)
inline constexpr std::uint8_t kNoSymbol = 255;  // run 1..14 with size 0 does not exist

// Row = run of zeros, column = size category; a cell is the code length of symbol
// (run << 4) | size. Columns 11..15 stay 0 and are never read.
using CodeLengthMatrix = std::array<std::array<std::uint8_t, 16>, kAcRuns>;

// First code of each length 0..16 by the canonical assignment, -1 for empty lengths.
using FirstCodes = std::array<std::int32_t, kMaxCodeLength + 1>;

constexpr FirstCodes CanonicalFirstCodes(const std::array<std::uint8_t, 16>& bits) {
  FirstCodes first{};
  first[0] = -1;
  std::int32_t code = 0;
  for (int length = 1; length <= kMaxCodeLength; ++length) {
    first[length] = bits[length - 1] != 0 ? code : -1;
    code = (code + bits[length - 1]) << 1;
  }
  return first;
}

template <std::size_t N>
constexpr CodeLengthMatrix MakeCodeLengthMatrix(const std::array<std::uint8_t, 16>& bits,
                                                const std::array<std::uint8_t, N>& values) {
  CodeLengthMatrix m{};
  for (int run = 1; run < kAcRuns - 1; ++run) m[run][0] = kNoSymbol;
  std::size_t k = 0;
  for (int length = 1; length <= kMaxCodeLength; ++length) {
    for (int n = 0; n < bits[length - 1]; ++n, ++k) {
      m[values[k] >> 4][values[k] & 15] = static_cast<std::uint8_t>(length);
    }
  }
  return m;
}

inline constexpr CodeLengthMatrix kLumaAcCodeLengths =
    MakeCodeLengthMatrix(jpeg::kAcLuminanceBits, jpeg::kAcLuminanceValues);
inline constexpr CodeLengthMatrix kChromaAcCodeLengths =
    MakeCodeLengthMatrix(jpeg::kAcChrominanceBits, jpeg::kAcChrominanceValues);

inline constexpr FirstCodes kLumaAcFirstCodes = CanonicalFirstCodes(jpeg::kAcLuminanceBits);
inline constexpr FirstCodes kChromaAcFirstCodes = CanonicalFirstCodes(jpeg::kAcChrominanceBits);

}  // namespace kly::decoder
