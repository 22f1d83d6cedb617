/*
 * Turns the entropy-coded data of one frame into planes or pixels, one MCU at a time: clear the
 * blocks, decode their coefficients, run the inverse transform, store the samples. The entry
 * points pick the CPU path and pixel layout once per frame and then run a loop specialised for
 * them at compile time. Frame geometry, input pointer and quantisers come from the shared frame
 * state and the code lists from the shared tables, so both must be filled beforehand. A block that
 * fails to decode ends the frame with an error.
 */
#include "decoder/entropy_decode.h"

#include <array>
#include <cstring>
#include <type_traits>

#include "decoder/block_decoding.h"
#include "decoder/clip_decoder.h"
#include "decoder/fast_block_decoding.h"
#include "decoder/fast_paths.h"
#include "decoder/idct.h"
#include "decoder/idct_avx2.h"
#include "decoder/idct_sse2.h"
#include "decoder/mcu_store.h"
#include "decoder/mcu_store_avx2.h"
#include "decoder/mcu_store_sse2.h"

namespace kly::decoder {
namespace {

enum class Output { kPlanar, kPixels };

using QuantTable = std::array<std::int16_t, kBlockSize>;

// kFast must agree with the type of Reader, which DecodeMcus derives from the same path.
template <bool kLuma, bool kDequant, bool kFast, class Reader>
inline bool Block(Reader& br, const DecoderTables& t, std::int32_t& predictor, std::int32_t* coef,
                  const std::int16_t* quant) noexcept {
  if constexpr (kFast) {
    return FastDecodeBlock<kLuma, kDequant>(br, t, predictor, coef, quant);
  } else {
    return DecodeBlock<kLuma, kDequant>(br, t, predictor, coef, quant);
  }
}

// The kernels of each path. A path this build lacks never gets selected; its kernels
// fall back to the scalar code so that every variant still compiles.
template <FastPath kPath>
inline void ClearBlocks(McuBlocks& blocks) noexcept {
#if KLY_DECODER_HAS_AVX2
  if constexpr (kPath == FastPath::kAvx2) return ClearBlocksAvx2(&blocks[0][0], 6);
#endif
#if KLY_DECODER_HAS_SSE2
  if constexpr (kPath == FastPath::kSse2) return ClearBlocksSse2(&blocks[0][0], 6);
#endif
  // Clearing is required for each MCU because DecodeBlock writes only the coefficients present in
  // the stream; leftovers from the previous MCU would otherwise enter the transform.
  std::memset(blocks, 0, sizeof blocks);
}

// `table` null: dequantised while decoding.
template <FastPath kPath>
inline void Transform(std::int32_t* block, const QuantTable* table) noexcept {
#if KLY_DECODER_HAS_AVX2
  if constexpr (kPath == FastPath::kAvx2)
    return InverseDctAvx2(block, table != nullptr ? table->data() : nullptr);
#endif
#if KLY_DECODER_HAS_SSE2
  if constexpr (kPath == FastPath::kSse2)
    return InverseDctSse2(block, table != nullptr ? table->data() : nullptr);
#endif
  const CoefficientBlock coefficients(block, kBlockSize);
  table != nullptr ? InverseDctDequantScalar(coefficients, *table) : InverseDctScalar(coefficients);
}

// Only the scalar store uses kFourByte and kBgr. The SIMD stores receive the frame state instead,
// so callers on those paths leave both flags at their defaults.
template <FastPath kPath, bool k422, bool kFourByte, bool kBgr>
inline void StorePixels(const FrameState& f, const DecoderTables& t, const McuBlocks& b, int x,
                        int y) noexcept {
#if KLY_DECODER_HAS_AVX2
  if constexpr (kPath == FastPath::kAvx2) return StorePixelMcuAvx2(f, t, b, x, y, k422);
#endif
#if KLY_DECODER_HAS_SSE2
  if constexpr (kPath == FastPath::kSse2) return StorePixelMcuSse2(f, t, b, x, y, k422);
#endif
  StorePixelMcu<k422, kFourByte, kBgr>(f, t, b, x, y);
}

// The MCU loop shared by all variants. 4:2:0 dequantises while decoding; 4:2:2 stores
// raw coefficients and lets the transform multiply. The SIMD paths use the fast
// entropy decoding, and their pixel stores handle every pixel layout themselves.
template <FastPath kPath, bool k422, Output kOutput, bool kFourByte = false, bool kBgr = false>
std::uint16_t DecodeMcus(std::int32_t dataSize) noexcept {
  constexpr bool kFast = kPath != FastPath::kScalar;
  constexpr int kLumaBlocks = k422 ? 2 : 4;
  constexpr int kMcuHeight = k422 ? kMcuHeight422 : kMcuHeight420;
  // Each coefficient must be multiplied exactly once, so this flag and the table choice before
  // Transform have to stay opposites. A level of 3 with quantiser 16 must become 48; doing both
  // would give 768.
  constexpr bool kDequantWhileDecoding = !k422;
  const FrameState& f = Frame();
  const DecoderTables& t = Tables();
  const std::int16_t* lumaQuant = f.activeQuantPair.luma.data();
  const std::int16_t* chromaQuant = f.activeQuantPair.chroma.data();
  // The divisions are exact because DecodeFrame refuses partial MCUs: 320x240 in 4:2:0 is 20
  // columns by 15 rows.
  const int mcuColumns = f.width / kMcuWidth;
  const int mcuRows = f.height / kMcuHeight;

  using Reader = std::conditional_t<kFast, FastBitReader, BitReader>;
  // One reader serves the whole frame. MCUs follow each other without alignment or markers, so the
  // bit position must carry over from block to block.
  Reader br(f.data, dataSize);
  // The DC predictors start at 0 once per frame and carry across MCU rows; resetting them per row
  // would shift the brightness or colour of what follows.
  std::int32_t predY = 0, predCb = 0, predCr = 0;
  alignas(64) McuBlocks blocks;
  for (int my = 0; my < mcuRows; ++my) {
    for (int mx = 0; mx < mcuColumns; ++mx) {
      ClearBlocks<kPath>(blocks);
      // Blocks must be read in stream order, luma first, then Cb, then Cr, since nothing in the
      // data identifies a block. Luma blocks share one predictor.
      for (int i = 0; i < kLumaBlocks; ++i) {
        if (!Block<true, kDequantWhileDecoding, kFast>(br, t, predY, blocks[i], lumaQuant))
          return KLY_ERR_FRAME_DATA;
      }
      // The short-circuit keeps Cb ahead of Cr and reads no Cr block after a failed Cb.
      if (!Block<false, kDequantWhileDecoding, kFast>(br, t, predCb, blocks[kLumaBlocks],
                                                      chromaQuant) ||
          !Block<false, kDequantWhileDecoding, kFast>(br, t, predCr, blocks[kLumaBlocks + 1],
                                                      chromaQuant)) {
        return KLY_ERR_FRAME_DATA;
      }
      // The transform starts only when the whole MCU has decoded, so a corrupt MCU is never
      // stored, while the earlier ones remain in the output.
      for (int i = 0; i < kLumaBlocks + 2; ++i) {
        const QuantTable* table = nullptr;
        if constexpr (k422) {
          table = i < kLumaBlocks ? &f.activeQuantPair.luma : &f.activeQuantPair.chroma;
        }
        Transform<kPath>(blocks[i], table);
      }
      // Pixel position of the MCU's top-left corner in image order: column 3, row 2 is (48, 32) in
      // 4:2:0 and (48, 16) in 4:2:2.
      const int x = mx * kMcuWidth;
      const int y = my * kMcuHeight;
      if constexpr (kOutput == Output::kPlanar) {
        // Planar output uses this same store on all paths; the path affects only clearing, entropy
        // decoding and the transform.
        StorePlanarMcu<k422>(f, blocks, x, y);
      } else {
        StorePixels<kPath, k422, kFourByte, kBgr>(f, t, blocks, x, y);
      }
    }
  }
  // Success means that all MCUs decoded; unused bytes left at the end of the data are not
  // reported.
  return 0;
}

template <bool k422>
std::uint16_t DecodePixels(std::int32_t dataSize) noexcept {
  switch (SelectedFastPath()) {
    case FastPath::kAvx2:
      return DecodeMcus<FastPath::kAvx2, k422, Output::kPixels>(dataSize);
    case FastPath::kSse2:
      return DecodeMcus<FastPath::kSse2, k422, Output::kPixels>(dataSize);
    case FastPath::kScalar:
      break;
  }
  // The scalar path turns the layout fields into template arguments here, so the store does not
  // test them for each pixel.
  constexpr FastPath kScalar = FastPath::kScalar;
  const FrameState& f = Frame();
  if (f.fourByte != 0) {
    return f.bgrOrder != 0 ? DecodeMcus<kScalar, k422, Output::kPixels, true, true>(dataSize)
                           : DecodeMcus<kScalar, k422, Output::kPixels, true, false>(dataSize);
  }
  return f.bgrOrder != 0 ? DecodeMcus<kScalar, k422, Output::kPixels, false, true>(dataSize)
                         : DecodeMcus<kScalar, k422, Output::kPixels, false, false>(dataSize);
}

// Planes have no pixel layout, so one instance per path and sampling is enough.
template <bool k422>
std::uint16_t DecodePlanar(std::int32_t dataSize) noexcept {
  switch (SelectedFastPath()) {
    case FastPath::kAvx2:
      return DecodeMcus<FastPath::kAvx2, k422, Output::kPlanar>(dataSize);
    case FastPath::kSse2:
      return DecodeMcus<FastPath::kSse2, k422, Output::kPlanar>(dataSize);
    case FastPath::kScalar:
      break;
  }
  return DecodeMcus<FastPath::kScalar, k422, Output::kPlanar>(dataSize);
}

}  // namespace

std::uint16_t DecodePlanar420(std::int32_t dataSize) noexcept {
  return DecodePlanar<false>(dataSize);
}
std::uint16_t DecodePlanar422(std::int32_t dataSize) noexcept {
  return DecodePlanar<true>(dataSize);
}
std::uint16_t DecodePixels420(std::int32_t dataSize) noexcept {
  return DecodePixels<false>(dataSize);
}
std::uint16_t DecodePixels422(std::int32_t dataSize) noexcept {
  return DecodePixels<true>(dataSize);
}

}  // namespace kly::decoder
