// The decoder's process-wide tables: everything that is not computed per frame. They
// are touched only inside exported calls, which the library's lock serialises.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "decoder/clip_decoder.h"
#include "decoder/decoder_state.h"
#include "decoder/huffman_code_lists.h"
#include "decoder/quant_pairs.h"

namespace kly::decoder {

inline constexpr int kSampleValues = 256;
inline constexpr int kRangeLimitBytes = 800;
inline constexpr int kRangeLimitZero = 300;           // index of the entry for value 0
inline constexpr std::int32_t kNeutralToneGain = 10;  // tenths: 1.0, the identity

struct LoadedQuantPair {
  std::array<std::uint8_t, kBlockSize> luma;
  std::array<std::uint8_t, kBlockSize> chroma;
};

// Products trunc((i - 128) * k) of the YCbCr to RGB conversion.
struct ChromaProductTables {
  std::array<std::int16_t, kSampleValues> crToRed;    // 1.402
  std::array<std::int16_t, kSampleValues> cbToGreen;  // 0.34414
  std::array<std::int16_t, kSampleValues> crToGreen;  // 0.71414
  std::array<std::int16_t, kSampleValues> cbToBlue;   // 1.772
};

// Red and blue outright, indexed [Y * 256 + C].
struct ChromaSumTables {
  std::array<std::int16_t, kSampleValues * kSampleValues> red;
  std::array<std::int16_t, kSampleValues * kSampleValues> blue;
};

// The same factors in 1/1024 units, indexed by a byte read as a signed offset.
struct ChromaQ10Tables {
  std::array<std::int32_t, kSampleValues> cbToGreen;  // 352
  std::array<std::int32_t, kSampleValues> cbToBlue;   // 1815
  std::array<std::int32_t, kSampleValues> crToRed;    // 1436
  std::array<std::int32_t, kSampleValues> crToGreen;  // 731
};

// Multiplication tables of the 5/4 enlargement filter.
struct ResampleWeightTables {
  std::array<std::int32_t, kSampleValues> w37;
  std::array<std::int32_t, kSampleValues> w77;
  std::array<std::int32_t, kSampleValues> w178;
  std::array<std::int32_t, kSampleValues> w292;
};

// The product tables in pairs, for the fast pixel store's gathers: per Cr sample
// (crToRed, crToGreen), per Cb sample (cbToBlue, cbToGreen), as the low and high 16 bits.
struct ChromaProductPairs {
  std::array<std::uint32_t, kSampleValues> cr;
  std::array<std::uint32_t, kSampleValues> cb;
};

struct DecoderTables {
  LoadedQuantPair loadedQuantPair;
  AcCodeList chromaAcCodes;
  DcCodeList chromaDcCodes;
  AcCodeList lumaAcCodes;
  ResampleWeightTables resampleWeights;
  ChromaSumTables chromaSums;
  ChromaProductTables chromaProducts;
  ChromaProductPairs chromaProductPairs;
  ChromaQ10Tables chromaQ10;
  std::array<std::uint8_t, kRangeLimitBytes> rangeLimitBytes;
  const std::uint8_t* rangeLimit;  // &rangeLimitBytes[kRangeLimitZero]
  std::array<std::uint8_t, kSampleValues> toneTable;
  bool constantsBuilt;  // everything but the loaded pair and the tone table
};

// InitDecoderTables and LoadQuantPair are declared in clip_decoder.h. The constant
// tables come out the same on every call, so InitDecoderTables computes them on its first
// call and keeps them; the loaded pair and the tone table are reset every time.

// A straight line through (127, 127) with slope gain / 10, clamped to 0..255.
void BuildToneTable(std::span<std::uint8_t, kSampleValues> table, std::int32_t gain) noexcept;

// The full build, without the reuse of InitDecoderTables: for measuring and for tests
// that the reused tables equal fresh ones.
void BuildDecoderTables(DecoderTables& tables) noexcept;

// Clamps any value to 0..255, through RangeLimit where it covers the value.
inline std::uint8_t ClampSample(const DecoderTables& t, std::int32_t v) noexcept {
  if (v >= -kRangeLimitZero && v < kRangeLimitBytes - kRangeLimitZero) return t.rangeLimit[v];
  return v < 0 ? 0 : 255;
}

}  // namespace kly::decoder
