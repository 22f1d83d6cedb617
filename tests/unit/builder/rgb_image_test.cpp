// Images into the builder: the three file kinds it reads, and fitting to a camera size.
#include <gtest/gtest.h>
#if defined(KLY_SIM_HAVE_PNG)
#include <png.h>
#endif

#include <string>

#include "builder/picture_encoder.h"
#include "builder/rgb_image.h"
#include "builder/scene.h"

namespace kly::sim {
namespace {

TEST(RgbImage, ReadsPpmPngAndJpeg) {
  const RgbImage scene = RenderScene(48, 32, 5);

  std::string ppm = "P6\n# a comment\n48 32\n255\n";
  ppm.append(scene.rgb.begin(), scene.rgb.end());
  RgbImage fromPpm;
  std::string error;
  ASSERT_TRUE(DecodeImage(std::vector<std::uint8_t>(ppm.begin(), ppm.end()), &fromPpm, &error))
      << error;
  EXPECT_EQ(fromPpm.rgb, scene.rgb);

#if defined(KLY_SIM_HAVE_PNG)
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = 48;
  png.height = 32;
  png.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  ASSERT_TRUE(png_image_write_to_memory(&png, nullptr, &size, 0, scene.rgb.data(), 0, nullptr));
  std::vector<std::uint8_t> pngBytes(size);
  ASSERT_TRUE(
      png_image_write_to_memory(&png, pngBytes.data(), &size, 0, scene.rgb.data(), 0, nullptr));
  RgbImage fromPng;
  ASSERT_TRUE(DecodeImage(pngBytes, &fromPng, &error)) << error;
  EXPECT_EQ(fromPng.rgb, scene.rgb);
#endif

  CameraPicture picture;
  ASSERT_TRUE(EncodeCameraPicture(scene, 0, 0, &picture, &error)) << error;
  RgbImage fromJpeg;
  ASSERT_TRUE(DecodeImage(picture.jpeg, &fromJpeg, &error)) << error;
  EXPECT_EQ(fromJpeg.width, 48);
  EXPECT_EQ(fromJpeg.height, 32);

  EXPECT_FALSE(DecodeImage({'G', 'I', 'F', '8'}, &fromJpeg, &error));
  EXPECT_FALSE(
      DecodeImage({'P', '6', ' ', '9', ' ', '9', ' ', '2', '5', '5', ' '}, &fromJpeg, &error));
}

TEST(RgbImage, FitCoversTheTargetAndCropsTheMiddle) {
  // 200 x 100: left quarter red, middle half green, right quarter blue.
  RgbImage wide = MakeRgbImage(200, 100);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) wide.At(x, y)[x < 50 ? 0 : x < 150 ? 1 : 2] = 200;
  // Scaled to 96 x 48 to cover 48 x 48, then the middle 48 columns: all green.
  const RgbImage fitted = FitImage(wide, 48, 48);
  ASSERT_EQ(fitted.width, 48);
  ASSERT_EQ(fitted.height, 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x) {
      ASSERT_EQ(fitted.At(x, y)[0], 0) << x << "," << y;
      ASSERT_EQ(fitted.At(x, y)[1], 200) << x << "," << y;
    }
  // Enlarging keeps a uniform image uniform.
  RgbImage small = MakeRgbImage(10, 10);
  for (auto& b : small.rgb) b = 77;
  const RgbImage big = FitImage(small, 64, 48);
  for (std::uint8_t b : big.rgb) ASSERT_EQ(b, 77);
}

}  // namespace
}  // namespace kly::sim
