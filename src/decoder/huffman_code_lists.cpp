/*
 * Fills the per-length code lists: the AC lists by scanning the length matrix once per length, the
 * DC lists from a fixed pattern. Every list ends in kEndOfList, even an empty one.
 */
#include "decoder/huffman_code_lists.h"

namespace kly::decoder {

void BuildAcCodeList(const CodeLengthMatrix& lengths, const FirstCodes& first, AcCodeList& list) {
  for (int length = 0; length <= kMaxCodeLength; ++length) {
    auto& entries = list[length];
    entries[0].code = kEndOfList;
    entries[0].count = -1;
    std::int32_t code = first[length];
    int n = 0;
    for (int run = 0; run < kAcRuns; ++run) {
      for (int size = 0; size <= kAcMaxSize; ++size) {
        // Cells holding kNoSymbol (255) match no length from 0 to 16, so symbols that do not exist
        // drop out here.
        if (lengths[run][size] != length) continue;
        entries[n].code = code;
        entries[n].run = static_cast<std::uint8_t>(run);
        entries[n].size = static_cast<std::uint8_t>(size);
        // The end mark needs a slot after the last code, so at most 159 codes of one length fit.
        entries[n + 1].code = kEndOfList;
        entries[0].count = static_cast<std::int16_t>(n + 1);
        ++n;
        ++code;
      }
    }
  }
}

void BuildDcCodeList(DcCodeList& list) {
  for (auto& entries : list) entries[0] = {kEndOfList, 0};
  list[2][0] = {0, 0};
  list[2][1] = {1, 1};
  list[2][2] = {2, 2};
  list[2][3] = {kEndOfList, 0};
  for (int length = 3; length <= kMaxDcCodeLength; ++length) {
    // Length 3 gives 6 (binary 110), length 11 gives 2046.
    list[length][0] = {(1 << length) - 2, static_cast<std::uint8_t>(length)};
    list[length][1] = {kEndOfList, 0};
  }
}

}  // namespace kly::decoder
