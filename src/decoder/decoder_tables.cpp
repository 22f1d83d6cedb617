/*
 * Computes the lookup tables that decoding, enlargement and colour conversion share, and holds the
 * replaceable quantisation pair. The constant tables are computed once and kept behind a flag,
 * while the loaded pair and tone table return to their defaults on each initialisation. A pair
 * loaded before InitDecoderTables is therefore lost. The range-limit pointer refers into its own
 * struct, so a plain copy of the tables would still point at the source.
 */
#include "decoder/decoder_tables.h"

#include <algorithm>

namespace kly::decoder {
namespace {

constexpr int kChromaCentre = 128;
constexpr int kToneCentre = 127;
constexpr int kRangeLimitValues = 256;

// Which of the built-in pairs seeds the loaded slots.
constexpr int kDefaultLoadedPair = 3;

constexpr double kCrToRed = 1.402;
constexpr double kCbToGreen = 0.34414;
constexpr double kCrToGreen = 0.71414;
constexpr double kCbToBlue = 1.772;

// The factors above times 1024, rounded to nearest: 1.402 * 1024 = 1435.6 gives 1436.
constexpr std::int32_t kQ10CbToGreen = 352;
constexpr std::int32_t kQ10CbToBlue = 1815;
constexpr std::int32_t kQ10CrToRed = 1436;
constexpr std::int32_t kQ10CrToGreen = 731;

// The cast truncates toward zero: i = 0 with 1.402 gives -179.456, stored as -179. The largest
// magnitude, 128 * 1.772, fits 16 bits easily.
std::int16_t Product(int i, double k) {
  return static_cast<std::int16_t>(static_cast<double>(i - kChromaCentre) * k);
}

// Truncation toward zero is symmetric, so the double negation equals adding Product(c, k). For y =
// 100 and k = 1.402, c = 200 gives 100 + 100 = 200, and c = 0 gives 100 - 179, clamped to 0.
std::int16_t ClampedSum(int y, int c, double k) {
  const int v = y - static_cast<int>(static_cast<double>(c - kChromaCentre) * -k);
  return static_cast<std::int16_t>(std::clamp(v, 0, 255));
}

// The seed entries are narrowed to bytes, so a value above 255 would lose its high bits.
void ResetLoadedPair(DecoderTables& t) {
  const QuantPair& seed = BuiltInQuantPairs[kDefaultLoadedPair];
  for (int i = 0; i < kBlockSize; ++i) {
    t.loadedQuantPair.luma[i] = static_cast<std::uint8_t>(seed.luma[i]);
    t.loadedQuantPair.chroma[i] = static_cast<std::uint8_t>(seed.chroma[i]);
  }
}

void BuildConstantTables(DecoderTables& t) {
  BuildAcCodeList(kChromaAcCodeLengths, kChromaAcFirstCodes, t.chromaAcCodes);
  BuildDcCodeList(t.chromaDcCodes);
  BuildAcCodeList(kLumaAcCodeLengths, kLumaAcFirstCodes, t.lumaAcCodes);

  for (int i = 0; i < kSampleValues; ++i) {
    // Entries are 32-bit because the larger products pass 16 bits: 255 * 292 = 74460.
    t.resampleWeights.w37[i] = i * 37;
    t.resampleWeights.w77[i] = i * 77;
    t.resampleWeights.w178[i] = i * 178;
    t.resampleWeights.w292[i] = i * 292;
  }
  for (int y = 0; y < kSampleValues; ++y) {
    for (int c = 0; c < kSampleValues; ++c)
      t.chromaSums.red[y * kSampleValues + c] = ClampedSum(y, c, kCrToRed);
  }
  for (int y = 0; y < kSampleValues; ++y) {
    for (int c = 0; c < kSampleValues; ++c)
      t.chromaSums.blue[y * kSampleValues + c] = ClampedSum(y, c, kCbToBlue);
  }
  for (int i = 0; i < kSampleValues; ++i) t.chromaProducts.crToRed[i] = Product(i, kCrToRed);
  for (int i = 0; i < kSampleValues; ++i) t.chromaProducts.cbToGreen[i] = Product(i, kCbToGreen);
  for (int i = 0; i < kSampleValues; ++i) t.chromaProducts.crToGreen[i] = Product(i, kCrToGreen);
  for (int i = 0; i < kSampleValues; ++i) t.chromaProducts.cbToBlue[i] = Product(i, kCbToBlue);
  for (int i = 0; i < kSampleValues; ++i) {
    // Going through uint16_t stops a negative low half from sign-extending over the high half. For
    // Cr sample 0, -179 and -91 pack to 0xFFA5FF4D.
    const auto pair = [](std::int16_t low, std::int16_t high) {
      return static_cast<std::uint32_t>(static_cast<std::uint16_t>(low)) |
             (static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16);
    };
    t.chromaProductPairs.cr[i] = pair(t.chromaProducts.crToRed[i], t.chromaProducts.crToGreen[i]);
    t.chromaProductPairs.cb[i] = pair(t.chromaProducts.cbToBlue[i], t.chromaProducts.cbToGreen[i]);
  }
  for (int b = 0; b < kSampleValues; ++b) {
    // The byte is reinterpreted as signed, not offset by 128 as in Product: 200 becomes -56.
    const std::int32_t s = static_cast<std::int8_t>(b);
    t.chromaQ10.cbToGreen[b] = kQ10CbToGreen * s;
    t.chromaQ10.cbToBlue[b] = kQ10CbToBlue * s;
    t.chromaQ10.crToRed[b] = kQ10CrToRed * s;
    t.chromaQ10.crToGreen[b] = kQ10CrToGreen * s;
  }
  // The order matters: 255 everywhere, then zeros below index 300, then the ramp at 300..555.
  // Entries 556..799 keep 255, so values -300..499 are covered.
  std::fill(t.rangeLimitBytes.begin(), t.rangeLimitBytes.end(), std::uint8_t{255});
  std::fill_n(t.rangeLimitBytes.begin(), kRangeLimitZero, std::uint8_t{0});
  for (int v = 0; v < kRangeLimitValues; ++v)
    t.rangeLimitBytes[kRangeLimitZero + v] = static_cast<std::uint8_t>(v);
  t.rangeLimit = t.rangeLimitBytes.data() + kRangeLimitZero;
}

}  // namespace

// The start value puts the line through 127 for any gain. With gain 20 it is -1270; at i = 127 it
// has grown to 1270, giving 127. The neutral gain 10 starts at 0 and yields table[i] = i.
void BuildToneTable(std::span<std::uint8_t, kSampleValues> table, std::int32_t gain) noexcept {
  // Accumulated in 64 bits: any 32-bit gain stays defined.
  std::int64_t acc = std::int64_t{kToneCentre} * (kNeutralToneGain - std::int64_t{gain});
  for (int i = 0; i < kSampleValues; ++i) {
    table[i] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(acc / kNeutralToneGain, 0, 255));
    acc += gain;
  }
}

void BuildDecoderTables(DecoderTables& tables) noexcept {
  ResetLoadedPair(tables);
  BuildConstantTables(tables);
  BuildToneTable(tables.toneTable, kNeutralToneGain);
  tables.constantsBuilt = true;
}

std::uint16_t InitDecoderTables() noexcept {
  DecoderTables& t = Tables();
  if (!t.constantsBuilt) {
    BuildConstantTables(t);
    t.constantsBuilt = true;
  }
  ResetLoadedPair(t);
  BuildToneTable(t.toneTable, kNeutralToneGain);
  return 0;
}

void LoadQuantPair(std::span<const std::uint8_t, kQuantPairBytes> pair) noexcept {
  LoadedQuantPair& loaded = Tables().loadedQuantPair;
  // The first 64 bytes are luma and the next 64 chroma; the bytes are copied, so the caller's
  // buffer may go afterwards.
  std::copy_n(pair.begin(), kBlockSize, loaded.luma.begin());
  std::copy_n(pair.begin() + kBlockSize, kBlockSize, loaded.chroma.begin());
}

}  // namespace kly::decoder
