// The decoder's quantisation pairs, all derived from Annex K.1/K.2 by the camera's
// percentage rule. Kept in natural (row-major) order, which is the order the
// coefficient store multiplies in.
#pragma once

#include <array>
#include <cstdint>

#include "jpeg/annex_k.h"

namespace kly::decoder {

inline constexpr int kBlockSize = 64;
inline constexpr int kQuantPairBytes = 2 * kBlockSize;

// One pair as the decoder multiplies with it: 16-bit entries, luma then chroma.
struct QuantPair {
  std::array<std::int16_t, kBlockSize> luma;
  std::array<std::int16_t, kBlockSize> chroma;
};

// A pair as a clip carries it: 64 luma bytes then 64 chroma bytes.
using QuantPairBytes = std::array<std::uint8_t, kQuantPairBytes>;

inline constexpr int kBuiltInPairCount = 4;
inline constexpr int kClipQuantSetCount = 8;

namespace detail {

constexpr QuantPair MakeQuantPair(int percent) {
  QuantPair pair{};
  for (int i = 0; i < kBlockSize; ++i) {
    pair.luma[i] = jpeg::ScaleQuantValue(jpeg::kLuminanceQuant[i], percent);
    pair.chroma[i] = jpeg::ScaleQuantValue(jpeg::kChrominanceQuant[i], percent);
  }
  return pair;
}

constexpr QuantPairBytes MakeQuantPairBytes(int percent) {
  QuantPairBytes bytes{};
  for (int i = 0; i < kBlockSize; ++i) {
    bytes[i] = jpeg::ScaleQuantValue(jpeg::kLuminanceQuant[i], percent);
    bytes[kBlockSize + i] = jpeg::ScaleQuantValue(jpeg::kChrominanceQuant[i], percent);
  }
  return bytes;
}

}  // namespace detail

// Pairs 0..3 at 100, 60, 40 and 30 percent: the first four quality steps.
inline constexpr std::array<QuantPair, kBuiltInPairCount> BuiltInQuantPairs = [] {
  std::array<QuantPair, kBuiltInPairCount> pairs{};
  for (int p = 0; p < kBuiltInPairCount; ++p)
    pairs[p] = detail::MakeQuantPair(jpeg::kQuantPercent[p]);
  return pairs;
}();

// The eight sets a clip's quantisation index selects.
inline constexpr std::array<QuantPairBytes, kClipQuantSetCount> ClipQuantSets = [] {
  std::array<QuantPairBytes, kClipQuantSetCount> sets{};
  for (int q = 0; q < kClipQuantSetCount; ++q)
    sets[q] = detail::MakeQuantPairBytes(jpeg::kQuantPercent[q]);
  return sets;
}();

}  // namespace kly::decoder
