// Storing a transformed MCU: into the planes of a PlanarFrame, or converted to packed
// pixels. Rows are reached only through the row tables, which carry the bottom-up order
// and the strides.
#pragma once

#include <cstdint>

#include "decoder/decoder_tables.h"
#include "decoder/frame_setup.h"

namespace kly::decoder {

inline constexpr int kBlockSide = 8;

using McuBlocks = std::int32_t[6][kBlockSize];

inline void StoreBlockRows(std::uint8_t* const* rows, int column,
                           const std::int32_t* block) noexcept {
  for (int r = 0; r < kBlockSide; ++r) {
    std::uint8_t* out = rows[r] + column;
    for (int c = 0; c < kBlockSide; ++c)
      out[c] = static_cast<std::uint8_t>(block[r * kBlockSide + c]);
  }
}

// Planar: luma blocks first (two per block row), then Cb and Cr.
template <bool k422>
inline void StorePlanarMcu(const FrameState& f, const McuBlocks& b, int x, int y) noexcept {
  constexpr int kLumaBlocks = k422 ? 2 : 4;
  for (int i = 0; i < kLumaBlocks; ++i) {
    StoreBlockRows(f.yRows.data() + y + (i / 2) * kBlockSide, x + (i % 2) * kBlockSide, b[i]);
  }
  const int chromaRow = k422 ? y : y / 2;
  StoreBlockRows(f.cbRows.data() + chromaRow, x / 2, b[kLumaBlocks]);
  StoreBlockRows(f.crRows.data() + chromaRow, x / 2, b[kLumaBlocks + 1]);
}

template <bool kFourByte, bool kBgr>
inline std::uint8_t* PutPixel(std::uint8_t* p, std::uint8_t r, std::uint8_t g,
                              std::uint8_t bl) noexcept {
  if constexpr (kFourByte) *p++ = 0;
  if constexpr (kBgr) {
    p[0] = bl;
    p[1] = g;
    p[2] = r;
  } else {
    p[0] = r;
    p[1] = g;
    p[2] = bl;
  }
  return p + 3;
}

// Pixels: each pixel takes its own luma sample and the chroma pair of its 2x2 (4:2:0)
// or 2x1 (4:2:2) cell. 4:2:0 forms R, G and B from the product tables; 4:2:2 takes R and
// B from the sum tables, which hold the same values.
template <bool k422, bool kFourByte, bool kBgr>
inline void StorePixelMcu(const FrameState& f, const DecoderTables& t, const McuBlocks& b, int x,
                          int y) noexcept {
  constexpr int kRows = k422 ? kBlockSide : 2 * kBlockSide;
  constexpr int kLumaBlocks = k422 ? 2 : 4;
  constexpr int kBytes = kFourByte ? 4 : 3;
  const std::int32_t* cbBlock = b[kLumaBlocks];
  const std::int32_t* crBlock = b[kLumaBlocks + 1];
  const ChromaProductTables& pr = t.chromaProducts;
  const std::uint8_t* clamp = t.rangeLimit;
  for (int j = 0; j < kRows; ++j) {
    std::uint8_t* p = f.pixelRows[y + j] + std::ptrdiff_t{x} * kBytes;
    const std::int32_t* lumaRow = b[(j / kBlockSide) * 2] + (j % kBlockSide) * kBlockSide;
    const int chromaRow = (k422 ? j : j / 2) * kBlockSide;
    for (int i = 0; i < kMcuWidth; ++i) {
      const std::int32_t luma = lumaRow[(i / kBlockSide) * kBlockSize + i % kBlockSide];
      const std::int32_t cb = cbBlock[chromaRow + i / 2];
      const std::int32_t cr = crBlock[chromaRow + i / 2];
      const std::uint8_t g = clamp[luma - pr.cbToGreen[cb] - pr.crToGreen[cr]];
      if constexpr (k422) {
        p = PutPixel<kFourByte, kBgr>(
            p, static_cast<std::uint8_t>(t.chromaSums.red[luma * kSampleValues + cr]), g,
            static_cast<std::uint8_t>(t.chromaSums.blue[luma * kSampleValues + cb]));
      } else {
        p = PutPixel<kFourByte, kBgr>(p, clamp[luma + pr.crToRed[cr]], g,
                                      clamp[luma + pr.cbToBlue[cb]]);
      }
    }
  }
}

}  // namespace kly::decoder
