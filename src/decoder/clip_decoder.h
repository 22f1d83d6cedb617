// The clip frame decoder as the rest of the library uses it: build the tables, load the
// clip's quantisation pair, decode one frame.
//
//   InitDecoderTables();
//   LoadQuantPair(ClipQuantSets[record.quantIndex & 7]);
//   DecodeFrame(size, frame, w, h, kUseLoadedQuantPair, 0, 0, 0, w * 3, 1, 1, pixels, 0, nullptr);
//
// The decoder keeps process-wide tables and frame state and has no lock of its own: call
// it only under the library's lock.
#pragma once

#include <cstdint>
#include <span>

#include "decoder/quant_pairs.h"
#include "kly4qzt/kly4qzt.h"

// The decoder's result for a frame whose data is corrupt. Internal: no export returns it.
#ifndef KLY_ERR_FRAME_DATA
#define KLY_ERR_FRAME_DATA 0xFF67
#endif

namespace kly::decoder {

// DecodeFrame's refusal of a size it cannot decode (see DecodeFrame). Nothing is written.
inline constexpr std::uint16_t kFrameSizeRefused = KLY_ERR_FAIL;

// Heights up to this many rows are decoded: every size a directory record can state.
inline constexpr std::int32_t kMaxFrameHeight = 4080;

// quantIndex for DecodeFrame: use the pair given to LoadQuantPair.
inline constexpr std::uint32_t kUseLoadedQuantPair = 0xFFFFFFFF;

// Builds the decoder's tables and resets the loaded pair to built-in pair 3; call it,
// then LoadQuantPair, before DecodeFrame. Always 0.
std::uint16_t InitDecoderTables() noexcept;

// Takes a 128-byte pair (64 luma then 64 chroma bytes, natural order), e.g. one of
// ClipQuantSets (quant_pairs.h); it applies to frames decoded with quantIndex above 7.
void LoadQuantPair(std::span<const std::uint8_t, kQuantPairBytes> pair) noexcept;

// Decodes one clip frame: raw entropy-coded 4:2:0 or 4:2:2 data with no header, no markers
// and no byte stuffing.
//
//  dataSize     bytes of the frame; `data` must hold max(4, dataSize + 5) readable bytes
//  width/height pixels
//  quantIndex   0..7: built-in pair (quantIndex & 3); above 7: the loaded pair
//  sampling422  0: 4:2:0 (16x16 MCUs), else 4:2:2 (16x8 MCUs)
//  planarOut    non-zero: a PlanarFrame (Y, Cb, Cr planes, strides = plane widths)
//  fourByte     non-zero: 4-byte pixels (a 0 pad byte first) with rowStride per row;
//               0: 3-byte pixels, width * 3 per row
//  bgrOrder     non-zero: B, G, R; 0: R, G, B
//  bottomUp     non-zero: image row 0 stored last (in every plane for planar output)
//  upscale      non-zero: enlarge the planes to 5/4 of the size before any conversion;
//               `scratch` then holds one of the two PlanarFrames (planar: the decoded
//               one, pixels: the enlarged one), `output` the result
//
// Returns 0, or KLY_ERR_FRAME_DATA when the data is corrupt (the MCUs before the fault
// stay in the output). Width or height 0 decodes nothing and returns 0. Any other width
// that is not a positive multiple of 16, or height that is not a positive multiple of 16
// (4:2:0) or 8 (4:2:2) or exceeds kMaxFrameHeight, is refused with kFrameSizeRefused
// before anything is read or written.
std::uint16_t DecodeFrame(std::int32_t dataSize, const std::uint8_t* data, std::int32_t width,
                          std::int32_t height, std::uint32_t quantIndex, std::int32_t sampling422,
                          std::int32_t planarOut, std::int32_t fourByte, std::int32_t rowStride,
                          std::int32_t bgrOrder, std::int32_t bottomUp, std::uint8_t* output,
                          std::uint8_t upscale, std::uint8_t* scratch) noexcept;

}  // namespace kly::decoder
