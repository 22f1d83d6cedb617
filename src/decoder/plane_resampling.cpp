/*
 * Enlarges the three planes of a frame by 5/4 with one four-to-five filter applied in both
 * directions. Upscale derives the plane sizes and offsets, and UpscalePlane filters each 4x4 block
 * across its rows, then down the resulting columns. The entry points differ only in the chroma
 * height and plane offsets they select.
 */
#include "decoder/plane_resampling.h"

#include <cstddef>

#include "decoder/decoder_tables.h"

namespace kly::decoder {
namespace {

constexpr int kIn = 4;
constexpr int kOut = 5;

std::uint8_t Clamp(std::int32_t v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

std::array<std::uint8_t, kOut> Filter(const ResampleWeightTables& w, int a0, int a1, int a2,
                                      int a3) {
  // The inner outputs blend two neighbours and add an eighth of a second difference as sharpening:
  // for 40, 80, 40 that part is (160 - 80) >> 3 = 10.
  const std::uint8_t o1 = Clamp(((w.w178[a1] + w.w77[a0]) >> 8) + ((2 * a1 - a2 - a0) >> 3));
  const std::uint8_t o2 = Clamp(((a1 + a2 - a3 - a0) >> 3) + ((a1 + a2) >> 1));
  const std::uint8_t o3 = Clamp(((w.w178[a2] + w.w77[a3]) >> 8) + ((2 * a2 - a3 - a1) >> 3));
  // The outer outputs are extrapolated from the end sample and the finished inner one, so o1 and
  // o3 must be computed and clamped first; they also serve as table indices. If the tables hold
  // plain products, a flat run of 100 yields 99, 99, 100, 99, 99.
  const std::uint8_t o0 = Clamp((w.w292[a0] - w.w37[o1]) >> 8);
  const std::uint8_t o4 = Clamp((w.w292[a3] - w.w37[o3]) >> 8);
  return {o0, o1, o2, o3, o4};
}

void UpscalePlane(const ResampleWeightTables& w, const std::uint8_t* src, std::int64_t srcWidth,
                  std::int64_t srcHeight, std::uint8_t* dst, std::int64_t dstWidth) {
  // Only whole 4x4 blocks are processed; destination samples beyond the last whole block keep
  // their old content.
  for (std::int64_t by = 0; by < srcHeight / kIn; ++by) {
    for (std::int64_t bx = 0; bx < srcWidth / kIn; ++bx) {
      const std::uint8_t* s = src + (by * kIn) * srcWidth + bx * kIn;
      // Holds the four source rows already widened to five columns. Each pass rounds and clamps,
      // so swapping the passes could change the output bytes.
      std::uint8_t rows[kIn][kOut];
      for (int r = 0; r < kIn; ++r) {
        const std::uint8_t* row = s + r * srcWidth;
        const auto o = Filter(w, row[0], row[1], row[2], row[3]);
        for (int c = 0; c < kOut; ++c) rows[r][c] = o[c];
      }
      std::uint8_t* d = dst + (by * kOut) * dstWidth + bx * kOut;
      for (int c = 0; c < kOut; ++c) {
        const auto o = Filter(w, rows[0][c], rows[1][c], rows[2][c], rows[3][c]);
        for (int r = 0; r < kOut; ++r) d[r * dstWidth + c] = o[r];
      }
    }
  }
}

// Plane sizes follow from the destination size with truncating division, as the
// PlanarFrame layout computes them.
std::uint16_t Upscale(const std::uint8_t* source, std::uint8_t* destination, std::int64_t width,
                      std::int64_t height, bool k422) {
  const ResampleWeightTables& w = Tables().resampleWeights;
  // The multiplication comes first because 4 / 5 alone would truncate to 0. A 320x240 destination
  // needs a 256x192 source.
  const std::int64_t srcW = kIn * width / kOut;
  const std::int64_t srcH = kIn * height / kOut;
  const std::int64_t srcChromaH = k422 ? srcH : srcH / 2;
  const std::int64_t srcLuma = srcW * srcH;
  const std::int64_t dstLuma = width * height;
  // Cr follows Cb directly. For 320x240 in 4:2:0, the source Cr starts at 49152 + 12288 = 61440
  // and the destination Cr at 76800 * 5 / 4 = 96000.
  const std::int64_t srcCr = k422 ? srcLuma + srcLuma / 2 : srcLuma + srcLuma / 4;
  const std::int64_t dstCr = k422 ? dstLuma * 3 / 2 : dstLuma * 5 / 4;
  UpscalePlane(w, source, srcW, srcH, destination, width);
  UpscalePlane(w, source + srcLuma, srcW / 2, srcChromaH, destination + dstLuma, width / 2);
  UpscalePlane(w, source + srcCr, srcW / 2, srcChromaH, destination + dstCr, width / 2);
  return 0;
}

}  // namespace

std::array<std::uint8_t, 5> FiveFromFour(std::uint8_t a0, std::uint8_t a1, std::uint8_t a2,
                                         std::uint8_t a3) noexcept {
  return Filter(Tables().resampleWeights, a0, a1, a2, a3);
}

std::uint16_t UpscalePlanes420(const std::uint8_t* source, std::uint8_t* destination,
                               std::int64_t width, std::int64_t height) noexcept {
  return Upscale(source, destination, width, height, false);
}

std::uint16_t UpscalePlanes422(const std::uint8_t* source, std::uint8_t* destination,
                               std::int64_t width, std::int64_t height) noexcept {
  return Upscale(source, destination, width, height, true);
}

}  // namespace kly::decoder
