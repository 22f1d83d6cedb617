// Storing an MCU as packed pixels with SSE2: the same bytes as StorePixelMcu. The chroma
// products come from the paired product tables, once per chroma sample; the sums and
// the clamp to 0..255 run eight pixels at a time, and the pixels are interleaved in
// registers. (R and B equal the 4:2:2 sum tables' entries, which are the same clamped
// sums.)
#pragma once

#include "decoder/idct_sse2.h"
#include "decoder/mcu_store.h"

namespace kly::decoder {

#if KLY_DECODER_HAS_SSE2
void StorePixelMcuSse2(const FrameState& f, const DecoderTables& t, const McuBlocks& b, int x,
                       int y, bool k422) noexcept;
#endif

}  // namespace kly::decoder
