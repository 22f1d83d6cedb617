#include "thumbs/thumbnail_bitmap.h"

#include <cstring>

#include "byte_order.h"

namespace kly {

void WriteThumbnailBitmapHeader(std::uint8_t* out) {
  std::memset(out, 0, kThumbnailHeaderBytes);
  out[0] = 'B';
  out[1] = 'M';
  StoreLe32(out + 2, kThumbnailBitmapBytes);
  StoreLe32(out + 10, kThumbnailHeaderBytes);
  StoreLe32(out + 14, 40);
  StoreLe32(out + 18, kThumbnailWidth);
  StoreLe32(out + 22, kThumbnailHeight);  // positive: bottom row first
  StoreLe16(out + 26, 1);
  StoreLe16(out + 28, 24);
  StoreLe32(out + 34, kThumbnailPixelBytes);
  // Both resolutions hold exactly 96; the camera's bitmaps always said so.
  StoreLe32(out + 38, 96);
  StoreLe32(out + 42, 96);
}

}  // namespace kly
