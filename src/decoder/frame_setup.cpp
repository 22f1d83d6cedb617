/*
 * Stores the parameters of one frame in the shared frame state, copies in the quantisation pair
 * and turns the output layout into one pointer per row. The next call overwrites the same state,
 * so it describes one frame at a time. Planar output fills the Y, Cb and Cr tables, packed output
 * only the pixel table; tables not filled keep their old pointers.
 */
#include "decoder/frame_setup.h"

#include "decoder/decoder_tables.h"

namespace kly::decoder {
namespace {

constexpr std::uint32_t kBuiltInPairMask = 3;

// Entry i of a table of `count` rows; bottom-up order stores image row 0 last.
void FillRows(std::array<std::uint8_t*, kMaxFrameRows>& rows, std::int32_t count,
              std::uint8_t* first, std::ptrdiff_t stride, bool bottomUp) {
  for (std::int32_t i = 0; i < count; ++i) {
    // Bottom-up with 480 rows, entry 0 points at row 479 and entry 479 at row 0.
    const std::int32_t row = bottomUp ? count - 1 - i : i;
    rows[i] = first + row * stride;
  }
}

}  // namespace

std::uint16_t SetupFrame(const std::uint8_t* data, std::uint8_t* output, std::int32_t width,
                         std::int32_t height, std::uint32_t quantIndex, std::int32_t sampling422,
                         std::int32_t planarOut, std::int32_t fourByte, std::int32_t rowStride,
                         std::int32_t bgrOrder, std::int32_t bottomUp) noexcept {
  FrameState& f = Frame();
  f.data = data;
  f.output = output;
  f.width = width;
  f.height = height;
  f.quantIndex = quantIndex;
  f.sampling422 = sampling422;
  f.planarOut = planarOut;
  f.fourByte = fourByte;
  f.bgrOrder = bgrOrder;
  f.bottomUp = bottomUp;
  f.pixelStride = fourByte != 0 ? std::ptrdiff_t{rowStride} : std::ptrdiff_t{width} * 3;

  if (quantIndex > kLastBuiltInQuantIndex) {
    const LoadedQuantPair& loaded = Tables().loadedQuantPair;
    for (int i = 0; i < kBlockSize; ++i) {
      f.activeQuantPair.luma[i] = loaded.luma[i];
      f.activeQuantPair.chroma[i] = loaded.chroma[i];
    }
  } else {
    f.activeQuantPair = BuiltInQuantPairs[quantIndex & kBuiltInPairMask];
  }

  const bool up = bottomUp != 0;
  if (planarOut != 0) {
    // Widened first so that the plane sizes are computed in pointer width.
    const std::ptrdiff_t w = width;
    const std::ptrdiff_t luma = w * height;
    const std::ptrdiff_t half = w / 2;
    FillRows(f.yRows, height, output, w, up);
    if (sampling422 != 0) {
      FillRows(f.cbRows, height, output + luma, half, up);
      FillRows(f.crRows, height, output + luma * 3 / 2, half, up);
    } else {
      FillRows(f.cbRows, height / 2, output + luma, half, up);
      // For 640x480, luma takes 307200 bytes and Cb 240 rows of 320, or 76800, so Cr starts at
      // 384000, which is luma * 5 / 4.
      FillRows(f.crRows, height / 2, output + luma * 5 / 4, half, up);
    }
  } else {
    FillRows(f.pixelRows, height, output, f.pixelStride, up);
  }
  return 0;
}

}  // namespace kly::decoder
