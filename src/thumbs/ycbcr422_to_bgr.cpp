#include "thumbs/ycbcr422_to_bgr.h"

#include <algorithm>
#include <cfloat>

namespace kly {
namespace {

// Clamped to 0..255 first, then truncated toward zero, as the camera's software did.
std::uint8_t ToByte(double v) {
  if (v < 0.0) v = 0.0;
  if (v > 255.0) v = 255.0;
  return static_cast<std::uint8_t>(v);
}

// Every step is rounded to double through memory: the x87 unit of 32-bit builds would
// carry a whole expression in extended precision, and a green that lands on a whole
// number (Cb = -Cr = +-100) would then truncate to the neighbouring byte. Each step is
// exact in extended precision, so the one rounding of the store is the double's.
// Where doubles are computed as doubles (SSE2), every step is rounded already.
double Rounded(double v) {
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
  return v;
#else
  volatile double stored = v;
  return stored;
#endif
}

void PutPixel(int y, int cb, int cr, std::uint8_t* out) {
  const double r = Rounded(y + Rounded(1.402 * cr));
  const double g = Rounded(Rounded(y - Rounded(0.34414 * cb)) - Rounded(0.71414 * cr));
  const double b = Rounded(y + Rounded(1.772 * cb));
  out[0] = ToByte(b);
  out[1] = ToByte(g);
  out[2] = ToByte(r);
}

int Signed(std::uint8_t b) { return static_cast<std::int8_t>(b); }

}  // namespace

bool ConvertYCbCr422ToBgr(const std::uint8_t* samples, std::uint32_t count, std::uint32_t width,
                          std::uint32_t height, std::uint8_t* pixels, std::size_t capacity) {
  const std::size_t quads = (static_cast<std::size_t>(count) + 3) / 4;
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  if (quads * 6 > capacity || row * height > capacity) return false;

  for (std::size_t k = 0; k < quads; ++k) {
    const std::uint8_t* q = samples + 4 * k;
    const int cb = Signed(q[2]);
    const int cr = Signed(q[3]);
    PutPixel(Signed(q[0]) + 128, cb, cr, pixels + 6 * k);
    PutPixel(Signed(q[1]) + 128, cb, cr, pixels + 6 * k + 3);
  }
  for (std::uint32_t i = 0; i < height / 2; ++i) {
    std::uint8_t* top = pixels + row * i;
    std::swap_ranges(top, top + row, pixels + row * (height - 1 - i));
  }
  return true;
}

}  // namespace kly
