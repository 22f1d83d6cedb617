// Block decoding for the fast paths: one 10-bit lookup gives a whole symbol (code length,
// run, size) for every code of up to 10 bits, and the code and its additional bits are
// taken in one step. The reference decoder takes them in several steps, each checked
// against the end-of-data guard; the guard only grows stricter as bits are consumed, so
// one check at the start of the reference's last step gives the same verdict. Codes of
// 11 bits and more go the reference way.
#pragma once

#include <array>
#include <cstdint>

#include "decoder/block_decoding.h"
#include "decoder/fast_bit_reader.h"

namespace kly::decoder {

struct FastAcEntry {
  std::uint8_t length;  // code length; 0: not decodable from 10 bits
  std::uint8_t run;
  std::uint8_t size;
  std::uint8_t lastStep;  // where the reference's last step for this symbol starts
};

inline constexpr int kFastAcBits = 10;

template <std::size_t N>
constexpr std::array<FastAcEntry, 1 << kFastAcBits> MakeFastAcTable(
    const std::array<std::uint8_t, 16>& bits, const std::array<std::uint8_t, N>& values,
    bool luma) {
  std::array<FastAcEntry, 1 << kFastAcBits> t{};
  for (std::uint32_t i = 0; i < (1u << kFastAcBits); ++i) {
    const PrefixCode c = FindPrefixCode(bits, values, i, kFastAcBits);
    if (c.length > kFastAcBits) continue;
    const int length = c.length;
    const int run = c.symbol >> 4, size = c.symbol & 15;
    int last = size > 0 ? length : 0;
    if (luma && length == 2) last = 0;  // (0,1) and (0,2) come with their extra bits
    if (!luma && length > kChromaAcShortBits) {
      // Found by the per-length search: the shortest length with the 6-bit prefix first,
      // then one bit per length.
      const int first =
          FindPrefixCode(bits, values, i >> (kFastAcBits - kChromaAcShortBits), kChromaAcShortBits)
              .length;
      last = size > 0 ? length : (length > first ? length - 1 : 0);
    }
    t[i] = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(run),
            static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(last)};
  }
  return t;
}

inline constexpr auto kFastLumaAc =
    MakeFastAcTable(jpeg::kAcLuminanceBits, jpeg::kAcLuminanceValues, true);
inline constexpr auto kFastChromaAc =
    MakeFastAcTable(jpeg::kAcChrominanceBits, jpeg::kAcChrominanceValues, false);

namespace detail {

// A code of `length` bits followed by `size` additional bits, in one step.
template <class Reader>
inline bool TakeWithExtra(Reader& br, int length, int size, int lastStep,
                          std::int32_t& value) noexcept {
  std::uint32_t bits;
  if (!br.ConsumeSteps(length + size, lastStep, bits)) return false;
  value = size == 0 ? 0 : ExtendValue(bits & ((1u << size) - 1), size);
  return true;
}

}  // namespace detail

// `Reader` is the target's FastBitReader; tests also run the other one.
template <bool kLuma, bool kDequant, class Reader = FastBitReader>
inline bool FastDecodeBlock(Reader& br, const DecoderTables& t, std::int32_t& predictor,
                            std::int32_t* coef, const std::int16_t* quant) noexcept {
  br.Prepare();
  std::int32_t diff;
  if constexpr (kLuma) {
    const DcLookahead e = kLumaDcLookahead[br.Peek(kLumaDcBits)];
    if (!detail::TakeWithExtra(br, e.length, e.size, e.size != 0 ? e.length : 0, diff))
      return false;
  } else {
    const DcLookahead e = kChromaDcLookahead[br.Peek(kChromaDcBits)];
    if (e.length <= kChromaDcBits) {
      if (!detail::TakeWithExtra(br, e.length, e.size, e.size != 0 ? e.length : 0, diff))
        return false;
    } else {
      std::uint32_t size, bits;
      if (!detail::DecodeChromaDc(br, t.chromaDcCodes, size)) return false;
      diff = 0;
      if (size != 0) {
        if (!br.Consume(static_cast<int>(size), bits)) return false;
        diff = ExtendValue(bits, static_cast<int>(size));
      }
    }
  }
  predictor = detail::WrapAdd(predictor, diff);
  coef[0] = kDequant ? detail::WrapMul(predictor, quant[0]) : predictor;

  const auto& table = kLuma ? kFastLumaAc : kFastChromaAc;
  const AcCodeList& lists = kLuma ? t.lumaAcCodes : t.chromaAcCodes;
  for (std::uint32_t k = 1;;) {
    br.Prepare();
    const FastAcEntry e = table[br.Peek(kFastAcBits)];
    std::uint32_t run;
    std::int32_t value;
    if (e.length != 0) [[likely]] {
      if (!detail::TakeWithExtra(br, e.length, e.size, e.lastStep, value)) return false;
      if ((e.run | e.size) == 0) return true;  // EOB
      run = e.run;
    } else {
      bool eob;
      const bool ok = kLuma ? detail::DecodeLumaAc(br, lists, eob, run, value)
                            : detail::DecodeChromaAc(br, lists, eob, run, value);
      if (!ok) return false;
      if (eob) return true;
    }
    const int pos = kZigZag[k + run];
    coef[pos] = kDequant ? detail::WrapMul(value, quant[pos]) : value;
    k += run + 1;
    if (k >= static_cast<std::uint32_t>(kBlockSize))
      return k == static_cast<std::uint32_t>(kBlockSize);
  }
}

}  // namespace kly::decoder
