// DecodeFrame on arbitrary bytes, sizes and modes. Every buffer is exactly as large as
// the caller's contract requires, so AddressSanitizer catches any read past
// max(4, dataSize + 5) bytes of data and any write past the output; each input is
// decoded by the scalar code and by every SIMD path the processor has (SSE2, AVX2),
// which must agree byte for byte.
//
// Input: 6 bytes of parameters, then the frame bytes.
//   0: width (low 5 bits: units of 16, 0..31, so up to 496 and the clips' 320; bit 7:
//      an arbitrary width instead)
//   1: height (the same, in MCU rows: up to 496 or 248, the clips' 240 within either)
//   2: flags: 4:2:2, planar, 4-byte, BGR, bottom-up, upscale
//   3: quantisation index; the loaded pair is ClipQuantSets[byte & 7]
//   4: extra row stride bytes for 4-byte pixels (low 3 bits)
//   5: how much of the data dataSize covers (0: all, else less, or negative)
//
// The 32-bit DLL has its own fast bit reader; to fuzz it, build this file as 32-bit code:
//   clang++ -m32 -O1 -g -std=c++20 -fsanitize=fuzzer,address,undefined -Isrc -Iinclude \
//     -Itests tests/fuzz/decode_frame_fuzz.cpp src/decoder/*.cpp -o decode_frame_fuzz32
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "decoder/clip_decoder.h"
#include "decoder/fast_paths.h"

namespace {

using kly::decoder::DecodeFrame;
using kly::decoder::FastPath;

std::size_t Planar(std::int64_t w, std::int64_t h, bool s422) {
  return static_cast<std::size_t>(s422 ? 2 * w * h : w * h * 3 / 2);
}

struct Call {
  std::int32_t dataSize, w, h;
  std::uint32_t quant;
  int s422, planar, fourByte, bgr, bottomUp;
  std::uint8_t upscale;
  int extraStride;
};

// The output and scratch blocks of one decode, exact-size heap blocks so that the
// sanitizer sees every byte past them, each with one spare byte after it that stands
// for "past the end" (sizes of 0 included).
class Blocks {
 public:
  Blocks(std::size_t outBytes, std::size_t scratchBytes)
      : outBytes_(outBytes),
        scratchBytes_(scratchBytes),
        out_(std::make_unique<std::uint8_t[]>(outBytes + 1)),
        scratch_(std::make_unique<std::uint8_t[]>(scratchBytes + 1)) {}

  std::uint16_t Decode(FastPath path, const std::uint8_t* data, const Call& c) {
    if (!kly::decoder::SelectFastPath(path)) std::abort();
    std::memset(out_.get(), kOutFill, outBytes_ + 1);
    std::memset(scratch_.get(), kScratchFill, scratchBytes_ + 1);
    const std::int32_t pixelsWide = c.upscale != 0 ? c.w * 5 / 4 : c.w;
    const std::int32_t stride = 4 * pixelsWide + c.extraStride;
    const std::uint16_t code =
        DecodeFrame(c.dataSize, data, c.w, c.h, c.quant, c.s422, c.planar, c.fourByte, stride,
                    c.bgr, c.bottomUp, out_.get(), c.upscale, scratch_.get());
    if (out_[outBytes_] != kOutFill || scratch_[scratchBytes_] != kScratchFill) std::abort();
    return code;
  }

  bool SameBytes(const Blocks& o) const {
    return std::memcmp(out_.get(), o.out_.get(), outBytes_) == 0 &&
           std::memcmp(scratch_.get(), o.scratch_.get(), scratchBytes_) == 0;
  }

 private:
  static constexpr std::uint8_t kOutFill = 0x11, kScratchFill = 0x22;
  std::size_t outBytes_, scratchBytes_;
  std::unique_ptr<std::uint8_t[]> out_, scratch_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  constexpr std::size_t kHeader = 6;
  constexpr std::size_t kMaxFrame = 1 << 16;
  if (size < kHeader || size > kHeader + kMaxFrame) return 0;
  const int s422 = bytes[2] & 1, planar = (bytes[2] >> 1) & 1, fourByte = (bytes[2] >> 2) & 1;
  const int bgr = (bytes[2] >> 3) & 1, bottomUp = (bytes[2] >> 4) & 1;
  const std::uint8_t upscale = (bytes[2] >> 5) & 1;
  const std::int32_t mcuHeight = s422 ? 8 : 16;
  std::int32_t w = (bytes[0] & 0x1F) * 16;
  std::int32_t h = (bytes[1] & 0x1F) * mcuHeight;
  if (bytes[0] & 0x80) w = static_cast<std::int8_t>(bytes[0] << 1) * 3;
  if (bytes[1] & 0x80) h = static_cast<std::int8_t>(bytes[1] << 1) * 5;
  const std::uint32_t quant = bytes[3] < 16 ? bytes[3] : 0xFFFFFFFFu;
  const int extraStride = bytes[4] & 7;

  // The frame: dataSize + 5 bytes (at least 4) are provided, in one exact-size heap block
  // that every path reads.
  const std::size_t given = size - kHeader;
  std::int32_t dataSize = static_cast<std::int32_t>(given) - 5;
  if (bytes[5] != 0) dataSize -= bytes[5] % 64;
  const auto frameBytes = static_cast<std::size_t>(std::max<std::int32_t>(4, dataSize + 5));
  const auto frame = std::make_unique<std::uint8_t[]>(frameBytes);  // zeroed
  std::memcpy(frame.get(), bytes + kHeader, std::min(given, frameBytes));

  const bool decodable =
      w > 0 && h > 0 && w % 16 == 0 && h % mcuHeight == 0 && h <= kly::decoder::kMaxFrameHeight;
  std::size_t outBytes = 0, scratchBytes = 0;
  if (decodable) {
    const std::int64_t W = std::int64_t{w} * 5 / 4, H = std::int64_t{h} * 5 / 4;
    if (upscale == 0) {
      outBytes =
          planar ? Planar(w, h, s422) : std::size_t(h) * (fourByte ? 4 * w + extraStride : 3 * w);
    } else if (planar) {
      scratchBytes = Planar(w, h, s422);
      outBytes = Planar(W, H, s422);
    } else {
      scratchBytes = Planar(W, H, s422);
      outBytes = std::max(Planar(w, h, s422),
                          static_cast<std::size_t>(H * (fourByte ? 4 * W + extraStride : 3 * W)));
    }
  }

  kly::decoder::InitDecoderTables();
  kly::decoder::LoadQuantPair(kly::decoder::ClipQuantSets[bytes[3] & 7]);
  const Call call{dataSize, w,   h,        quant,   s422,       planar,
                  fourByte, bgr, bottomUp, upscale, extraStride};
  Blocks scalar(outBytes, scratchBytes);
  const std::uint16_t code = scalar.Decode(FastPath::kScalar, frame.get(), call);
  if (!decodable && w != 0 && h != 0 && code != kly::decoder::kFrameSizeRefused) std::abort();
  if (code != 0 && code != KLY_ERR_FRAME_DATA && code != kly::decoder::kFrameSizeRefused) {
    std::abort();
  }
  Blocks fast(outBytes, scratchBytes);
  for (FastPath path : {FastPath::kSse2, FastPath::kAvx2}) {
    if (!kly::decoder::FastPathAvailable(path)) continue;
    if (fast.Decode(path, frame.get(), call) != code || !fast.SameBytes(scalar)) std::abort();
  }
  return 0;
}
