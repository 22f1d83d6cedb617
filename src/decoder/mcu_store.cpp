// The scalar stores, out of line like the SIMD ones (a call per MCU is nothing beside the
// MCU's six transforms), and in a file of their own so that a fuzzing build can leave
// their clamps and counters without comparison hooks. Each output row is formed in a
// local array and copied out once: the loops write nothing that the blocks, the row
// tables or the lookup tables could be.
#include "decoder/mcu_store.h"

#include <cstddef>
#include <cstring>

namespace kly::decoder {
namespace {

void StoreBlockRows(std::uint8_t* const* rows, int column, const std::int32_t* block) noexcept {
  for (int r = 0; r < kBlockSide; ++r) {
    std::uint8_t row[kBlockSide];
    for (int c = 0; c < kBlockSide; ++c)
      row[c] = static_cast<std::uint8_t>(block[r * kBlockSide + c]);
    std::memcpy(rows[r] + column, row, sizeof row);
  }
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

}  // namespace

template <bool k422>
void StorePlanarMcu(const FrameState& f, const McuBlocks& b, int x, int y) noexcept {
  constexpr int kLumaBlocks = k422 ? 2 : 4;
  for (int i = 0; i < kLumaBlocks; ++i) {
    StoreBlockRows(f.yRows.data() + y + (i / 2) * kBlockSide, x + (i % 2) * kBlockSide, b[i]);
  }
  const int chromaRow = k422 ? y : y / 2;
  StoreBlockRows(f.cbRows.data() + chromaRow, x / 2, b[kLumaBlocks]);
  StoreBlockRows(f.crRows.data() + chromaRow, x / 2, b[kLumaBlocks + 1]);
}

// Row by row, half an MCU (one luma block) at a time; the chroma terms of a row of
// chroma samples are looked up once for the one (4:2:2) or two (4:2:0) rows that share it.
template <bool k422, bool kFourByte, bool kBgr>
void StorePixelMcu(const FrameState& f, const DecoderTables& t, const McuBlocks& b, int x,
                   int y) noexcept {
  constexpr int kLumaBlocks = k422 ? 2 : 4;
  constexpr int kBytes = kFourByte ? 4 : 3;
  constexpr int kRowsPerChroma = k422 ? 1 : 2;
  constexpr int kHalf = kMcuWidth / 2;
  const ChromaProductTables& pr = t.chromaProducts;
  const std::uint8_t* clamp = t.rangeLimit;
  for (int cy = 0; cy < kBlockSide; ++cy) {
    const std::int32_t* cb = b[kLumaBlocks] + cy * kBlockSide;
    const std::int32_t* cr = b[kLumaBlocks + 1] + cy * kBlockSide;
    std::int32_t green[kBlockSide], red[kBlockSide], blue[kBlockSide];
    for (int c = 0; c < kBlockSide; ++c) {
      green[c] = -pr.cbToGreen[cb[c]] - pr.crToGreen[cr[c]];
      red[c] = pr.crToRed[cr[c]];
      blue[c] = pr.cbToBlue[cb[c]];
    }
    for (int k = 0; k < kRowsPerChroma; ++k) {
      const int j = cy * kRowsPerChroma + k;
      const std::int32_t* lumaRow = b[(j / kBlockSide) * 2] + (j % kBlockSide) * kBlockSide;
      std::uint8_t row[kMcuWidth * kBytes];
      std::uint8_t* p = row;
      for (int half = 0; half < 2; ++half) {
        const std::int32_t* luma = lumaRow + half * kBlockSize;
        for (int i = 0; i < kHalf; ++i) {
          const int c = half * (kHalf / 2) + i / 2;
          const std::int32_t l = luma[i];
          const std::uint8_t g = clamp[l + green[c]];
          if constexpr (k422) {
            p = PutPixel<kFourByte, kBgr>(
                p, static_cast<std::uint8_t>(t.chromaSums.red[l * kSampleValues + cr[c]]), g,
                static_cast<std::uint8_t>(t.chromaSums.blue[l * kSampleValues + cb[c]]));
          } else {
            p = PutPixel<kFourByte, kBgr>(p, clamp[l + red[c]], g, clamp[l + blue[c]]);
          }
        }
      }
      std::memcpy(f.pixelRows[y + j] + std::ptrdiff_t{x} * kBytes, row, sizeof row);
    }
  }
}

template void StorePlanarMcu<false>(const FrameState&, const McuBlocks&, int, int) noexcept;
template void StorePlanarMcu<true>(const FrameState&, const McuBlocks&, int, int) noexcept;

#define KLY_STORE_PIXEL_MCU(k422, kFourByte, kBgr)                                            \
  template void StorePixelMcu<k422, kFourByte, kBgr>(const FrameState&, const DecoderTables&, \
                                                     const McuBlocks&, int, int) noexcept;
KLY_STORE_PIXEL_MCU(false, false, false)
KLY_STORE_PIXEL_MCU(false, false, true)
KLY_STORE_PIXEL_MCU(false, true, false)
KLY_STORE_PIXEL_MCU(false, true, true)
KLY_STORE_PIXEL_MCU(true, false, false)
KLY_STORE_PIXEL_MCU(true, false, true)
KLY_STORE_PIXEL_MCU(true, true, false)
KLY_STORE_PIXEL_MCU(true, true, true)
#undef KLY_STORE_PIXEL_MCU

}  // namespace kly::decoder
