#include "png_preview.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "byte_order.h"
#include "gphoto2/png_decode.h"

namespace kly::gphoto2 {
namespace {

std::vector<std::uint8_t> Noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// libpng reads back what we wrote: the preview size (one stored block) and sizes that
// need several blocks or end a block exactly.
TEST(PngPreview, LibpngDecodesThePixelsWritten) {
  const struct {
    std::uint32_t width, height;
  } sizes[] = {{80, 60}, {1, 1}, {200, 150}, {21845, 1}, {65534 / 3, 3}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
    const auto rgb = Noise(std::size_t{s.width} * s.height * 3, s.width * 7 + s.height);
    test::RgbImage decoded;
    ASSERT_TRUE(test::DecodePng(EncodePng(s.width, s.height, rgb), &decoded));
    EXPECT_EQ(decoded.width, s.width);
    EXPECT_EQ(decoded.height, s.height);
    EXPECT_EQ(decoded.rgb, rgb);
  }
}

// A 24-bit bottom-up bitmap file image as the thumbnail cache holds one.
std::vector<std::uint8_t> Bitmap(std::int32_t width, std::int32_t height,
                                 const std::vector<std::uint8_t>& bgrRows) {
  std::vector<std::uint8_t> b(54);
  b[0] = 'B';
  b[1] = 'M';
  StoreLe32(&b[2], static_cast<std::uint32_t>(54 + bgrRows.size()));
  StoreLe32(&b[10], 54);
  StoreLe32(&b[14], 40);
  StoreLe32(&b[18], static_cast<std::uint32_t>(width));
  StoreLe32(&b[22], static_cast<std::uint32_t>(height));
  StoreLe16(&b[26], 1);
  StoreLe16(&b[28], 24);
  b.insert(b.end(), bgrRows.begin(), bgrRows.end());
  return b;
}

TEST(PngPreview, BitmapRowsTurnTopDownAndBgrTurnsRgb) {
  // 2 x 2 pixels, rows padded to 8 bytes; bottom row first in the file.
  const std::vector<std::uint8_t> rows = {1, 2, 3, 4,  5,  6,  0, 0,   // bottom: (3,2,1) (6,5,4)
                                          7, 8, 9, 10, 11, 12, 0, 0};  // top: (9,8,7) (12,11,10)
  const auto bmp = Bitmap(2, 2, rows);
  std::vector<std::uint8_t> rgb;
  ASSERT_TRUE(BitmapToRgb(bmp.data(), bmp.size(), 2, 2, &rgb));
  EXPECT_EQ(rgb, (std::vector<std::uint8_t>{9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}));
}

// Whatever a cache file held reaches us: anything but the expected bitmap is refused,
// and nothing is read past its end.
TEST(PngPreview, ABitmapOfAnotherShapeIsRefused) {
  const std::vector<std::uint8_t> pixels(80 * 60 * 3, 0x55);
  const auto good = Bitmap(80, 60, pixels);
  const struct {
    const char* what;
    std::size_t offset;
    std::uint32_t value;
    int bytes;  // 1, 2 or 4
  } damage[] = {
      {"magic", 0, 'X', 1}, {"pixel offset", 10, 58, 4}, {"header size", 14, 12, 4},
      {"width", 18, 81, 4}, {"height", 22, 61, 4},       {"top-down", 22, 0xFFFFFFC4u, 4},
      {"planes", 26, 2, 2}, {"bits", 28, 32, 2},         {"compressed", 30, 1, 4},
  };
  std::vector<std::uint8_t> rgb;
  ASSERT_TRUE(BitmapToRgb(good.data(), good.size(), 80, 60, &rgb));
  for (const auto& d : damage) {
    SCOPED_TRACE(d.what);
    auto bad = good;
    if (d.bytes == 1) bad[d.offset] = static_cast<std::uint8_t>(d.value);
    if (d.bytes == 2) StoreLe16(&bad[d.offset], d.value);
    if (d.bytes == 4) StoreLe32(&bad[d.offset], d.value);
    EXPECT_FALSE(BitmapToRgb(bad.data(), bad.size(), 80, 60, &rgb));
  }
  for (std::size_t cut : {std::size_t{0}, std::size_t{53}, good.size() - 1}) {
    const std::vector<std::uint8_t> shortFile(good.begin(), good.begin() + static_cast<long>(cut));
    EXPECT_FALSE(BitmapToRgb(shortFile.data(), shortFile.size(), 80, 60, &rgb)) << cut;
  }
}

}  // namespace
}  // namespace kly::gphoto2
