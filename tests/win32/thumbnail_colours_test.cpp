// The picture thumbnail's colour conversion as the 32-bit DLL computes it. The x87 unit
// keeps intermediates in extended precision; the conversion is defined in double
// precision, rounded after every step, and the colours where the two differ are those
// whose green channel lands on a whole number: Cb = -Cr = +-100.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "check.h"
#include "emulated_driver.h"
#include "kly_dll.h"
#include "test_camera.h"

namespace {

struct Colour {
  std::uint8_t y, cb, cr;  // the stored bytes (Y less 128, signed chroma)
  std::uint8_t b, g, r;
};

WIN_TEST(PictureThumbnailColoursAreComputedInDoublePrecision) {
  const Colour colours[] = {
      {0x00, 0x00, 0x00, 0x80, 0x80, 0x80},
      {0x7F, 0x00, 0x7F, 0xFF, 0xA4, 0xFF},
      {0x80, 0x80, 0x80, 0x00, 0x87, 0x00},
      // y 0, Cb 100, Cr -100: G = 0 - 34.414 + 71.414 is 37 in double precision too.
      {0x80, 0x64, 0x9C, 177, 37, 0},
      {0x5A, 0x64, 0x9C, 255, 255, 77},  // y 218: G 255
      // y 100, Cb -100, Cr 100: (100 + 34.414) - 71.414 is 62.99999999999999 in double.
      {0xE4, 0x9C, 0x64, 0, 62, 240},
  };
  auto camera = wt::CameraWithPictures(1);  // 640 x 480, an 80 x 60 stored copy
  std::uint8_t* rec = camera->memory().Record(1);
  std::uint8_t* samples = camera->memory().bytes().data() + std::size_t(rec[3] | rec[4] << 8) * 256;
  std::size_t k = 0;
  for (const Colour& c : colours) {
    const std::uint8_t quad[4] = {c.y, c.y, c.cb, c.cr};
    std::memcpy(samples + 4 * k++, quad, 4);
  }

  wt::EmulatedDriver driver(camera.get());
  wt::LoadedDll dll(&driver);
  REQUIRE(dll.loaded());
  REQUIRE(dll->Open() == KLY_OK);
  StorageMediaInfo media{};
  REQUIRE(dll->GetStorageMediaInfo(&media) == KLY_OK);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, KLY_THUMBNAIL_SIZE);
  CHECK_EQ(dll->GetThumbnail(1, block), KLY_OK);
  const auto* bmp = static_cast<const std::uint8_t*>(GlobalLock(block));
  // The stored copy's top row is the bitmap's last.
  const std::uint8_t* top = bmp + 54 + 59 * 80 * 3;
  k = 0;
  for (const Colour& c : colours) {
    for (int p = 0; p < 2; ++p) {
      const std::uint8_t* px = top + 6 * k + 3 * p;
      CHECK_EQ(int{px[0]}, int{c.b});
      CHECK_EQ(int{px[1]}, int{c.g});
      CHECK_EQ(int{px[2]}, int{c.r});
    }
    ++k;
  }
  GlobalUnlock(block);
  GlobalFree(block);
  CHECK_EQ(dll->Close(), KLY_OK);
}

}  // namespace
