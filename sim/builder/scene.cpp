/*
 * Paints a picture from a seed and a size: a sky gradient over a checkerboard floor, six shaded
 * discs and a band of colour waves. All random values are drawn before the first pixel, in a fixed
 * order, so adding or moving a draw changes the values after it. Each pixel is then computed by
 * itself, later layers overwriting earlier ones.
 */
#include "builder/scene.h"

#include <algorithm>
#include <cmath>

namespace kly::sim {
namespace {

// A small deterministic generator (so scenes do not depend on the standard library's).
struct Lcg {
  std::uint32_t state;
  std::uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat with short periods, so the lowest eight are dropped.
    return state >> 8;
  }
  double Unit() { return (Next() & 0xFFFF) / 65535.0; }
};

}  // namespace

RgbImage RenderScene(int width, int height, std::uint32_t seed) {
  RgbImage image = MakeRgbImage(width, height);
  Lcg rng{seed * 2654435761u + 1};
  // Sky gradient with a tint of its own per seed.
  const double tint[3] = {rng.Unit(), rng.Unit(), rng.Unit()};
  struct Disc {
    double x, y, r;
    std::uint8_t colour[3];
  } discs[6];
  for (Disc& d : discs) {
    d.x = rng.Unit();
    d.y = rng.Unit();
    d.r = 0.05 + 0.2 * rng.Unit();
    for (std::uint8_t& c : d.colour) c = static_cast<std::uint8_t>(rng.Next() & 0xFF);
  }
  const double horizon = 0.55 + 0.2 * rng.Unit();
  const double waves = 4.0 + 12.0 * rng.Unit();

  for (int y = 0; y < height; ++y) {
    const double v = (y + 0.5) / height;
    for (int x = 0; x < width; ++x) {
      const double u = (x + 0.5) / width;
      double rgb[3];
      if (v < horizon) {
        for (int c = 0; c < 3; ++c) rgb[c] = 255.0 * (0.35 + 0.6 * tint[c]) * (1.0 - 0.6 * v);
      } else {
        // Ground: a checkerboard in perspective with fine stripes.
        const double depth = (v - horizon) / (1.0 - horizon) + 0.02;
        // The 0.02 in depth keeps both divisions finite at the horizon, where 1 / depth reaches 50
        // at most.
        const int cu = static_cast<int>(std::floor((u - 0.5) / depth * 4.0));
        const int cv = static_cast<int>(std::floor(1.0 / depth));
        const bool dark = ((cu + cv) & 1) != 0;
        const double stripe = 0.5 + 0.5 * std::sin(u * width * 0.9);
        for (int c = 0; c < 3; ++c)
          rgb[c] = (dark ? 60.0 : 200.0) * (0.8 + 0.2 * stripe) * (c == 1 ? 1.0 : 0.8);
      }
      for (const Disc& d : discs) {
        // Scaling by the aspect ratio measures both axes in picture heights, so the discs stay
        // round.
        const double dx = (u - d.x) * width / height, dy = v - d.y;
        const double dist = std::sqrt(dx * dx + dy * dy);
        if (dist < d.r) {
          const double shade = 0.6 + 0.4 * std::cos(dist / d.r * 1.5);
          for (int c = 0; c < 3; ++c) rgb[c] = d.colour[c] * shade;
        }
      }
      // A band of waves across the middle: detail at many frequencies.
      if (std::fabs(v - horizon * 0.5) < 0.04) {
        // The phase has a term in u squared, so the waves tighten from left to right: for waves =
        // 4, from 4 to 28 cycles per picture width.
        const double w = 0.5 + 0.5 * std::sin(u * waves * 6.2832 * (1.0 + 3.0 * u));
        rgb[0] = 255.0 * w;
        rgb[1] = 255.0 * (1.0 - w);
        rgb[2] = 128.0;
      }
      std::uint8_t* p = image.At(x, y);
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::clamp(rgb[c], 0.0, 255.0));
    }
  }
  return image;
}

}  // namespace kly::sim
