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

// Planar: luma blocks first (two per block row), then Cb and Cr.
template <bool k422>
void StorePlanarMcu(const FrameState& f, const McuBlocks& b, int x, int y) noexcept;

// Pixels: each pixel takes its own luma sample and the chroma pair of its 2x2 (4:2:0)
// or 2x1 (4:2:2) cell. 4:2:0 forms R, G and B from the product tables; 4:2:2 takes R and
// B from the sum tables, which hold the same values.
template <bool k422, bool kFourByte, bool kBgr>
void StorePixelMcu(const FrameState& f, const DecoderTables& t, const McuBlocks& b, int x,
                   int y) noexcept;

}  // namespace kly::decoder
