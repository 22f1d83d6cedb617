// Storing an MCU as packed pixels with AVX2: the same bytes as StorePixelMcu. The chroma
// products still come from the product tables, once per chroma sample; the sums and the
// clamp to 0..255 run sixteen pixels at a time. (R and B equal the 4:2:2 sum tables'
// entries, which are the same clamped sums.)
#pragma once

#include "decoder/idct_avx2.h"
#include "decoder/mcu_store.h"

namespace kly::decoder {

#if KLY_DECODER_HAS_AVX2
void StorePixelMcuAvx2(const FrameState& f, const DecoderTables& t, const McuBlocks& b, int x,
                       int y, bool k422) noexcept;
#endif

}  // namespace kly::decoder
