// Per-length code lists: for the long codes that the lookahead tables leave over, a code
// of length L is found by its distance from the first code of that length.
#pragma once

#include <array>
#include <cstdint>

#include "decoder/huffman_code_lengths.h"

namespace kly::decoder {

inline constexpr int kAcListCapacity = 160;
inline constexpr int kDcListCapacity = 4;
inline constexpr int kMaxDcCodeLength = 11;
inline constexpr std::int32_t kEndOfList = -1;

struct AcCodeEntry {
  std::int32_t code;
  std::uint8_t run;
  std::uint8_t size;
  std::int16_t count;  // first entry only: codes of this length, -1 for none
};

struct DcCodeEntry {
  std::int32_t code;
  std::uint8_t size;
};

using AcCodeList = std::array<std::array<AcCodeEntry, kAcListCapacity>, kMaxCodeLength + 1>;
using DcCodeList = std::array<std::array<DcCodeEntry, kDcListCapacity>, kMaxDcCodeLength + 1>;

// Lists the cells of a code-length matrix by length, in row-major (ascending symbol)
// order, numbering them from the canonical first code of their length.
void BuildAcCodeList(const CodeLengthMatrix& lengths, const FirstCodes& first, AcCodeList& list);

// Chrominance DC: 00, 01, 10 for sizes 0..2, then one code 2^L - 2 per length L = 3..11.
void BuildDcCodeList(DcCodeList& list);

}  // namespace kly::decoder
