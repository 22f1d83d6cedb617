// Lookahead tables: the symbol (or, for longer codes, the shortest possible length) for
// the next few bits of the stream. Built at compile time by canonical code assignment
// from the Annex K lists, so they decode exactly as the standard tables do.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "jpeg/annex_k.h"

namespace kly::decoder {

struct PrefixCode {
  std::int8_t length;   // code length, or the shortest length starting with the prefix
  std::uint8_t symbol;  // valid when length <= the prefix width
};

// The code that the `width`-bit prefix starts with, or the shortest length of the
// codes that start with it.
template <std::size_t N>
constexpr PrefixCode FindPrefixCode(const std::array<std::uint8_t, 16>& bits,
                                    const std::array<std::uint8_t, N>& values, std::uint32_t prefix,
                                    int width) {
  std::uint32_t code = 0;
  std::size_t k = 0;
  for (int length = 1; length <= 16; ++length) {
    for (int n = 0; n < bits[length - 1]; ++n, ++k, ++code) {
      const bool match = length <= width ? (prefix >> (width - length)) == code
                                         : (code >> (length - width)) == prefix;
      if (match) return {static_cast<std::int8_t>(length), values[k]};
    }
    code <<= 1;
  }
  return {0, 0};
}

struct DcLookahead {
  std::uint8_t size;
  std::uint8_t length;
};

struct AcLookahead {
  std::int8_t length;  // kEobLength marks end-of-block where the table carries it
  std::uint8_t run;
  std::uint8_t size;
};

inline constexpr std::int8_t kEobLength = -1;

// Luminance DC on 8 bits. The prefix 11111111 is not a code; the camera's decoder takes
// it as the 9-bit code of size 11 without looking at the ninth bit.
inline constexpr int kLumaDcBits = 8;
inline constexpr DcLookahead kLumaDcQuirk = {11, 9};
inline constexpr std::array<DcLookahead, 256> kLumaDcLookahead = [] {
  std::array<DcLookahead, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    const PrefixCode c =
        FindPrefixCode(jpeg::kDcLuminanceBits, jpeg::kDcLuminanceValues, i, kLumaDcBits);
    t[i] = c.length <= kLumaDcBits ? DcLookahead{c.symbol, static_cast<std::uint8_t>(c.length)}
                                   : kLumaDcQuirk;
  }
  return t;
}();

// Chrominance DC on 4 bits; the prefix 1111 (length 5 here) goes to the per-length list.
inline constexpr int kChromaDcBits = 4;
inline constexpr std::array<DcLookahead, 16> kChromaDcLookahead = [] {
  std::array<DcLookahead, 16> t{};
  for (std::uint32_t i = 0; i < 16; ++i) {
    const PrefixCode c =
        FindPrefixCode(jpeg::kDcChrominanceBits, jpeg::kDcChrominanceValues, i, kChromaDcBits);
    t[i] = {c.symbol, static_cast<std::uint8_t>(c.length)};
  }
  return t;
}();

template <std::size_t N, std::size_t Entries>
constexpr std::array<AcLookahead, Entries> MakeAcLookahead(
    const std::array<std::uint8_t, 16>& bits, const std::array<std::uint8_t, N>& values,
    std::uint32_t lead, int leadWidth, int width) {
  std::array<AcLookahead, Entries> t{};
  for (std::uint32_t i = 0; i < Entries; ++i) {
    const PrefixCode c = FindPrefixCode(bits, values, (lead << (width - leadWidth)) | i, width);
    const bool eob = c.length <= width && c.symbol == 0;
    t[i] = {eob ? kEobLength : c.length, static_cast<std::uint8_t>(c.symbol >> 4),
            static_cast<std::uint8_t>(c.symbol & 15)};
  }
  return t;
}

// Luminance AC: 7 bits for the codes that do not start with 11111 (those starting 00 and
// 01 are decoded before the table is consulted), then 5 bits after the prefix 11111 for
// the codes of 8 to 10 bits.
inline constexpr int kLumaAcShortBits = 7;
inline constexpr int kLumaAcLongBits = 10;
inline constexpr int kLumaAcListStart = 11;
inline constexpr std::array<AcLookahead, 128> kLumaAcShort = MakeAcLookahead<162, 128>(
    jpeg::kAcLuminanceBits, jpeg::kAcLuminanceValues, 0, 0, kLumaAcShortBits);
inline constexpr std::array<AcLookahead, 32> kLumaAcLong = MakeAcLookahead<162, 32>(
    jpeg::kAcLuminanceBits, jpeg::kAcLuminanceValues, 0x1F, 5, kLumaAcLongBits);

// Chrominance AC on 6 bits; EOB (00) is decoded before the table is consulted.
inline constexpr int kChromaAcShortBits = 6;
inline constexpr std::array<AcLookahead, 64> kChromaAcShort = MakeAcLookahead<162, 64>(
    jpeg::kAcChrominanceBits, jpeg::kAcChrominanceValues, 0, 0, kChromaAcShortBits);

}  // namespace kly::decoder
