// Huffman decoding of one 8x8 block: the DC difference and the AC run/size symbols, with
// the shortest and commonest codes compared directly, most others by one lookup, and only
// the longest through the per-length code lists.
#pragma once

#include <array>
#include <cstdint>

#include "decoder/bit_reader.h"
#include "decoder/decoder_tables.h"
#include "decoder/fast_bit_reader.h"
#include "decoder/huffman_lookahead.h"
#include "jpeg/annex_k.h"

namespace kly::decoder {

// Zig-zag index -> natural index, extended by 64 entries of 63 so that a run carrying the
// index past the block still addresses inside it (the block then fails).
inline constexpr std::array<std::uint8_t, 2 * kBlockSize> kZigZag = [] {
  std::array<std::uint8_t, 2 * kBlockSize> z{};
  for (int i = 0; i < kBlockSize; ++i) z[i] = jpeg::kZigZagToNatural[i];
  for (int i = kBlockSize; i < 2 * kBlockSize; ++i) z[i] = kBlockSize - 1;
  return z;
}();

inline constexpr int kRunOfZeros = 15;  // ZRL: sixteen zeros

namespace detail {

inline std::int32_t WrapAdd(std::int32_t a, std::int32_t b) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t WrapMul(std::int32_t a, std::int32_t b) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// Canonical search from length `length` upward, one more bit per length.
template <class Reader>
inline bool SearchAcCodes(Reader& br, const AcCodeList& lists, std::uint32_t code, int length,
                          std::uint32_t& run, std::uint32_t& size) noexcept {
  for (;;) {
    const auto& list = lists[length];
    const std::int64_t index = std::int64_t{code} - list[0].code;
    if (index >= 0 && index < list[0].count) {
      run = list[index].run;
      size = list[index].size;
      return true;
    }
    if (++length > kMaxCodeLength) return false;
    std::uint32_t bit;
    if (!br.Consume(1, bit)) return false;
    code = (code << 1) | bit;
  }
}

template <class Reader>
inline bool DecodeLumaDc(Reader& br, std::uint32_t& size) noexcept {
  const DcLookahead e = kLumaDcLookahead[br.Peek(kLumaDcBits)];
  std::uint32_t bits;
  size = e.size;
  return br.Consume(e.length, bits);
}

template <class Reader>
inline bool DecodeChromaDc(Reader& br, const DcCodeList& lists, std::uint32_t& size) noexcept {
  const DcLookahead e = kChromaDcLookahead[br.Peek(kChromaDcBits)];
  std::uint32_t code;
  if (e.length <= kChromaDcBits) {
    size = e.size;
    return br.Consume(e.length, code);
  }
  if (!br.Consume(e.length, code)) return false;
  for (int length = e.length;;) {
    if (static_cast<std::int32_t>(code) == lists[length][0].code) {
      size = lists[length][0].size;
      return true;
    }
    if (++length > kMaxDcCodeLength) return false;
    std::uint32_t bit;
    if (!br.Consume(1, bit)) return false;
    code = (code << 1) | bit;
  }
}

// One AC symbol. `eob` is set for end-of-block; otherwise run and value are the symbol's
// (value 0 for ZRL).
template <class Reader>
inline bool DecodeLumaAc(Reader& br, const AcCodeList& lists, bool& eob, std::uint32_t& run,
                         std::int32_t& value) noexcept {
  const std::uint32_t peek = br.Peek(16);
  std::uint32_t bits;
  std::uint32_t size;
  eob = false;
  if (peek < 0x4000) {  // 00: (0, 1) and its extra bit in one step
    if (!br.Consume(3, bits)) return false;
    run = 0;
    value = (bits & 1) != 0 ? 1 : -1;
    return true;
  }
  if (peek < 0x8000) {  // 01: (0, 2) and its two extra bits
    if (!br.Consume(4, bits)) return false;
    run = 0;
    value = ExtendValue(bits & 3, 2);
    return true;
  }
  if (peek < 0xF800) {  // up to 7 bits, not starting 11111
    const AcLookahead e = kLumaAcShort[peek >> (16 - kLumaAcShortBits)];
    if (e.length == kEobLength) {
      eob = true;
      return br.Consume(4, bits);
    }
    if (!br.Consume(e.length, bits)) return false;
    run = e.run;
    size = e.size;
  } else {
    const AcLookahead e = kLumaAcLong[(peek >> (16 - kLumaAcLongBits)) & 0x1F];
    if (e.length <= kLumaAcLongBits) {
      if (!br.Consume(e.length, bits)) return false;
      run = e.run;
      size = e.size;
    } else {
      if (!br.Consume(kLumaAcListStart, bits)) return false;
      if (!SearchAcCodes(br, lists, bits, kLumaAcListStart, run, size)) return false;
    }
  }
  if (size == 0) {
    value = 0;
    return true;
  }
  if (!br.Consume(static_cast<int>(size), bits)) return false;
  value = ExtendValue(bits, static_cast<int>(size));
  return true;
}

template <class Reader>
inline bool DecodeChromaAc(Reader& br, const AcCodeList& lists, bool& eob, std::uint32_t& run,
                           std::int32_t& value) noexcept {
  const std::uint32_t peek = br.Peek(16);
  std::uint32_t bits;
  std::uint32_t size;
  if (peek < 0x4000) {  // 00: end of block
    eob = true;
    return br.Consume(2, bits);
  }
  eob = false;
  const AcLookahead e = kChromaAcShort[peek >> (16 - kChromaAcShortBits)];
  if (!br.Consume(e.length, bits)) return false;
  if (e.length <= kChromaAcShortBits) {
    run = e.run;
    size = e.size;
  } else if (!SearchAcCodes(br, lists, bits, e.length, run, size)) {
    return false;
  }
  if (size == 0) {
    value = 0;
    return true;
  }
  if (!br.Consume(static_cast<int>(size), bits)) return false;
  value = ExtendValue(bits, static_cast<int>(size));
  return true;
}

}  // namespace detail

// Decodes one block into `coef` (natural order, cleared by the caller), updating the
// component's DC predictor. With kDequant the coefficients are stored already multiplied
// by `quant`. False on corrupt data.
template <bool kLuma, bool kDequant, class Reader = BitReader>
inline bool DecodeBlock(Reader& br, const DecoderTables& t, std::int32_t& predictor,
                        std::int32_t* coef, const std::int16_t* quant) noexcept {
  std::uint32_t size;
  br.Prepare();
  if constexpr (kLuma) {
    if (!detail::DecodeLumaDc(br, size)) return false;
  } else {
    if (!detail::DecodeChromaDc(br, t.chromaDcCodes, size)) return false;
  }
  if (size != 0) {
    std::uint32_t bits;
    if (!br.Consume(static_cast<int>(size), bits)) return false;
    predictor = detail::WrapAdd(predictor, ExtendValue(bits, static_cast<int>(size)));
  }
  coef[0] = kDequant ? detail::WrapMul(predictor, quant[0]) : predictor;

  const AcCodeList& lists = kLuma ? t.lumaAcCodes : t.chromaAcCodes;
  for (std::uint32_t k = 1;;) {
    bool eob;
    std::uint32_t run;
    std::int32_t value;
    br.Prepare();
    const bool ok = kLuma ? detail::DecodeLumaAc(br, lists, eob, run, value)
                          : detail::DecodeChromaAc(br, lists, eob, run, value);
    if (!ok) return false;
    if (eob) return true;
    const int pos = kZigZag[k + run];
    coef[pos] = kDequant ? detail::WrapMul(value, quant[pos]) : value;
    k += run + 1;
    if (k >= static_cast<std::uint32_t>(kBlockSize))
      return k == static_cast<std::uint32_t>(kBlockSize);
  }
}

}  // namespace kly::decoder
