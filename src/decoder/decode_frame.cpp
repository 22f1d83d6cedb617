/*
 * Checks the frame size, then takes one of two routes: straight to pixels, or through planes that
 * may be enlarged and converted. SetupFrame has to run before the entropy decoder, which receives
 * only the data size and finds the buffers, size and layout in the shared frame state. The first
 * non-zero status ends the call.
 */
#include "decoder/clip_decoder.h"
#include "decoder/decoder_tables.h"
#include "decoder/entropy_decode.h"
#include "decoder/frame_setup.h"
#include "decoder/planar_conversion.h"
#include "decoder/plane_resampling.h"

namespace kly::decoder {
namespace {

// Whole MCUs only, and no more rows than the row tables hold.
bool FrameSizeDecodable(std::int32_t width, std::int32_t height, bool sampling422) {
  const std::int32_t mcuHeight = sampling422 ? kMcuHeight422 : kMcuHeight420;
  // The sign tests are needed because a negative multiple passes the remainder test: -16 % 16 is
  // 0.
  return width > 0 && width % kMcuWidth == 0 && height > 0 && height % mcuHeight == 0 &&
         height <= kMaxFrameRows;
}

// 5/4 of a side, truncated.
std::int64_t Enlarged(std::int32_t side) { return std::int64_t{side} * 5 / 4; }

}  // namespace

std::uint16_t DecodeFrame(std::int32_t dataSize, const std::uint8_t* data, std::int32_t width,
                          std::int32_t height, std::uint32_t quantIndex, std::int32_t sampling422,
                          std::int32_t planarOut, std::int32_t fourByte, std::int32_t rowStride,
                          std::int32_t bgrOrder, std::int32_t bottomUp, std::uint8_t* output,
                          std::uint8_t upscale, std::uint8_t* scratch) noexcept {
  const bool is422 = sampling422 != 0;
  // Must precede the size check, which would refuse a zero side.
  if (width == 0 || height == 0) return 0;
  if (!FrameSizeDecodable(width, height, is422)) return kFrameSizeRefused;

  const bool enlarge = upscale != 0;
  if (planarOut == 0 && !enlarge) {
    SetupFrame(data, output, width, height, quantIndex, sampling422, 0, fourByte, rowStride,
               bgrOrder, bottomUp);
    return is422 ? DecodePixels422(dataSize) : DecodePixels420(dataSize);
  }

  // Enlarging alternates the buffers. Planar output decodes to `scratch` and enlarges into
  // `output`; pixel output decodes to `output`, enlarges into `scratch`, then overwrites `output`
  // with pixels.
  std::uint8_t* planes = planarOut != 0 && enlarge ? scratch : output;
  // The pixel arguments are neutral for planar output (3-byte pixels ignore the stride).
  SetupFrame(data, planes, width, height, quantIndex, sampling422, 1, 0, 0, 0, bottomUp);
  const std::uint16_t decoded = is422 ? DecodePlanar422(dataSize) : DecodePlanar420(dataSize);
  if (decoded != 0 || !enlarge) return decoded;

  std::uint8_t* enlarged = planarOut != 0 ? output : scratch;
  // Accepted sides are multiples of 8 or 16, so nothing is truncated here: 320x240 gives exactly
  // 400x300.
  const std::int64_t width5 = Enlarged(width);
  const std::int64_t height5 = Enlarged(height);
  const std::uint16_t upscaled = is422 ? UpscalePlanes422(planes, enlarged, width5, height5)
                                       : UpscalePlanes420(planes, enlarged, width5, height5);
  if (upscaled != 0 || planarOut != 0) return upscaled;

  // No row order is passed, since SetupFrame already applied bottomUp to the planes. Three-byte
  // rows are packed at the enlarged width, 400 * 3 = 1200 bytes.
  const PixelConversion conversion{
      .source = enlarged,
      .width = static_cast<std::uint32_t>(width5),
      .height = static_cast<std::uint32_t>(height5),
      .destination = output,
      .rowStride =
          fourByte != 0 ? std::ptrdiff_t{rowStride} : static_cast<std::ptrdiff_t>(width5 * 3),
      .signedSamples = 0,
      .toneGain = kNeutralToneGain,
      .toneTable = nullptr,
      .fourByte = fourByte,
      .bgrOrder = bgrOrder,
  };
  return is422 ? ConvertPlanarToPixels422(conversion) : ConvertPlanarToPixels420(conversion);
}

}  // namespace kly::decoder
