/*
 * Converts planar luma and chroma to packed pixels one chroma sample at a time. Each entry point
 * builds a Converter, which settles the sample format, tone table and pixel layout once, then
 * walks the planes. For each chroma pair, Chroma yields the three colour terms, and Put adds them
 * to each luma sample that shares the pair, returning the advanced output pointer. The 4:2:0 path
 * advances two output rows together, the 4:2:2 path one.
 */
#include "decoder/planar_conversion.h"

#include "decoder/decoder_tables.h"

namespace kly::decoder {
namespace {

constexpr int kQ10Shift = 10;
constexpr std::uint8_t kSignFlip = 0x80;
constexpr std::uint32_t kToneGainMask = 0xFF;

std::uint8_t Clamp(std::int32_t v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

struct ChromaTerms {
  std::int32_t red, green, blue;
};

class Converter {
 public:
  // The chroma tables are indexed by two's-complement bytes and luma is used as 0..255, so exactly
  // one of the two flips is active: unsigned chroma 128 becomes index 0, and signed luma 0 becomes
  // 128. The gain only switches the tone table on or off; 0x10A has low byte 10 and leaves it off.
  // A caller's table is referenced, not copied, and needs 256 entries.
  explicit Converter(const PixelConversion& c)
      : q10_(Tables().chromaQ10),
        tone_(c.toneTable != nullptr ? c.toneTable : Tables().toneTable.data()),
        chromaFlip_(c.signedSamples != 0 ? 0 : kSignFlip),
        lumaFlip_(c.signedSamples != 0 ? kSignFlip : 0),
        applyTone_((static_cast<std::uint32_t>(c.toneGain) & kToneGainMask) !=
                   static_cast<std::uint32_t>(kNeutralToneGain)),
        fourByte_(c.fourByte != 0),
        bgr_(c.bgrOrder != 0) {}

  ChromaTerms Chroma(std::uint8_t cb, std::uint8_t cr) const {
    const std::uint8_t b = cb ^ chromaFlip_;
    const std::uint8_t r = cr ^ chromaFlip_;
    return {q10_.crToRed[r], -q10_.crToGreen[r] - q10_.cbToGreen[b], q10_.cbToBlue[b]};
  }

  // Writes one pixel and returns the address of the next.
  std::uint8_t* Put(std::uint8_t* p, std::uint8_t luma, const ChromaTerms& c) const {
    // The flip must precede the tone lookup, which expects luma as 0..255.
    std::uint8_t y = luma ^ lumaFlip_;
    if (applyTone_) y = tone_[y];
    const std::int32_t y10 = std::int32_t{y} << kQ10Shift;
    // Luma joins the term before the shift, so the fraction is dropped only once: luma 100 with a
    // term of 1500 gives 103900 >> 10 = 101. Sums outside the byte range are clamped afterwards.
    const std::uint8_t r = Clamp((y10 + c.red) >> kQ10Shift);
    const std::uint8_t g = Clamp((y10 + c.green) >> kQ10Shift);
    const std::uint8_t b = Clamp((y10 + c.blue) >> kQ10Shift);
    if (fourByte_) ++p;
    p[0] = bgr_ ? b : r;
    p[1] = g;
    p[2] = bgr_ ? r : b;
    return p + 3;
  }

 private:
  const ChromaQ10Tables& q10_;
  const std::uint8_t* tone_;
  std::uint8_t chromaFlip_;
  std::uint8_t lumaFlip_;
  bool applyTone_;
  bool fourByte_;
  bool bgr_;
};

}  // namespace

std::uint16_t ConvertPlanarToPixels420(const PixelConversion& c) noexcept {
  const Converter conv(c);
  const std::size_t w = c.width;
  const std::size_t luma = w * c.height;
  const std::uint8_t* cbPlane = c.source + luma;
  // Each chroma plane holds a quarter of the luma count: at 6x4, luma takes 24 bytes, Cb starts at
  // 24 and Cr at 30.
  const std::uint8_t* crPlane = cbPlane + luma / 4;
  const std::size_t half = w / 2;
  for (std::size_t pair = 0; pair < c.height / 2; ++pair) {
    const std::size_t y = 2 * pair;
    const std::uint8_t* y0 = c.source + y * w;
    const std::uint8_t* y1 = y0 + w;
    const std::uint8_t* cb = cbPlane + (y / 2) * half;
    const std::uint8_t* cr = crPlane + (y / 2) * half;
    // The row offset is computed signed, so a negative rowStride can walk upwards through memory
    // from row 0.
    std::uint8_t* p0 = c.destination + static_cast<std::ptrdiff_t>(y) * c.rowStride;
    std::uint8_t* p1 = p0 + c.rowStride;
    for (std::size_t i = 0; i < half; ++i) {
      const ChromaTerms terms = conv.Chroma(cb[i], cr[i]);
      p0 = conv.Put(p0, y0[2 * i], terms);
      p0 = conv.Put(p0, y0[2 * i + 1], terms);
      p1 = conv.Put(p1, y1[2 * i], terms);
      p1 = conv.Put(p1, y1[2 * i + 1], terms);
    }
  }
  return 0;
}

std::uint16_t ConvertPlanarToPixels422(const PixelConversion& c) noexcept {
  const Converter conv(c);
  const std::size_t w = c.width;
  const std::size_t luma = w * c.height;
  const std::uint8_t* cbPlane = c.source + luma;
  // Chroma keeps full height here, so each plane is half the luma count: at 6x4, Cb starts at 24
  // and Cr at 36.
  const std::uint8_t* crPlane = cbPlane + luma / 2;
  const std::size_t half = w / 2;
  for (std::size_t y = 0; y < c.height; ++y) {
    const std::uint8_t* row = c.source + y * w;
    const std::uint8_t* cb = cbPlane + y * half;
    const std::uint8_t* cr = crPlane + y * half;
    std::uint8_t* p = c.destination + static_cast<std::ptrdiff_t>(y) * c.rowStride;
    for (std::size_t i = 0; i < half; ++i) {
      const ChromaTerms terms = conv.Chroma(cb[i], cr[i]);
      p = conv.Put(p, row[2 * i], terms);
      p = conv.Put(p, row[2 * i + 1], terms);
    }
  }
  return 0;
}

}  // namespace kly::decoder
