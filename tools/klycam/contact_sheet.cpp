/*
 * Lays thumbnails and their numbers out on a grid in one RGB buffer and encodes that buffer as a
 * BMP or PNG file image. The constructor fixes the size and paints an empty thumbnail area in each
 * cell; Place overwrites that area and Label draws digits beneath it through Fill. Both derive a
 * cell's origin from its index alone, column by remainder and row by quotient, so they can run in
 * either order. Bitmap and Png only read the buffer, whose rows are unpadded: Bitmap converts them
 * to bottom-up BGR, Png hands them over as they are.
 */
#include "contact_sheet.h"

#include <string>

#include "byte_order.h"

#if defined(KLY_SIM_HAVE_PNG)
#include <png.h>
#endif

namespace klycam {
namespace {

constexpr std::uint8_t kBackground = 40;
constexpr std::uint8_t kEmptyCell = 90;
constexpr std::uint8_t kInk = 255;

// Digits 0-9 in 3 x 5 cells, one row of three bits per byte (bit 2 is the left column).
constexpr std::uint8_t kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};
constexpr int kDigitScale = 2;  // each font cell 2 x 2 pixels: 6 x 10 per digit
// Three font columns and one blank one, so digits start 4 * 2 = 8 pixels apart.
constexpr int kDigitAdvance = 4 * kDigitScale;

constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::size_t kInfoHeaderBytes = 40;
// 14 + 40 = 54 bytes: the least Place needs to read its header fields, and where Bitmap starts its
// pixels.
constexpr std::size_t kPixelsOffset = kFileHeaderBytes + kInfoHeaderBytes;

// BMP rows are padded to a multiple of four bytes. Width 80 gives 240 with no padding; width 81
// has 243 bytes of pixels and gives 244.
std::size_t RowStride(int width) { return (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4; }

}  // namespace

ContactSheet::ContactSheet(int cells) {
  const int columns = cells < kSheetColumns ? cells : kSheetColumns;
  // Rounds up, so a partly filled last row still gets its full height: 9 cells make 8 columns and
  // (9 + 7) / 8 = 2 rows, a sheet of 704 x 160. Fewer than eight cells make one shorter row.
  const int rows = (cells + kSheetColumns - 1) / kSheetColumns;
  width_ = columns * kSheetCellWidth;
  height_ = rows * kSheetCellHeight;
  rgb_.assign(static_cast<std::size_t>(width_) * height_ * 3, kBackground);
  for (int c = 0; c < cells; ++c) {
    Fill((c % kSheetColumns) * kSheetCellWidth + kSheetThumbX,
         (c / kSheetColumns) * kSheetCellHeight + kSheetThumbY, kThumbWidth, kThumbHeight,
         kEmptyCell, kEmptyCell, kEmptyCell);
  }
}

// Clips at the right and bottom edges only, so x and y must not be negative.
void ContactSheet::Fill(int x, int y, int w, int h, std::uint8_t r, std::uint8_t g,
                        std::uint8_t b) {
  for (int j = y; j < y + h && j < height_; ++j) {
    for (int i = x; i < x + w && i < width_; ++i) {
      std::uint8_t* p = rgb_.data() + (static_cast<std::size_t>(j) * width_ + i) * 3;
      p[0] = r, p[1] = g, p[2] = b;
    }
  }
}

// All checks come before the first write, so a refused bitmap leaves the cell as it was. The cell
// must be one the constructor made room for, as the rows are copied without Fill's clipping.
bool ContactSheet::Place(int cell, const std::uint8_t* bmp, std::size_t size) {
  if (size < kPixelsOffset || bmp[0] != 'B' || bmp[1] != 'M') return false;
  const std::uint32_t offset = kly::LoadLe32(bmp + 10);
  const auto w = static_cast<std::int32_t>(kly::LoadLe32(bmp + 18));
  const auto h = static_cast<std::int32_t>(kly::LoadLe32(bmp + 22));
  const std::uint32_t bits = kly::LoadLe16(bmp + 28);
  const std::size_t stride = RowStride(kThumbWidth);
  // The offset is compared with the size before the subtraction, which is unsigned and would wrap.
  // From the offset on, 240 * 60 = 14400 bytes must be present.
  if (w != kThumbWidth || (h != kThumbHeight && h != -kThumbHeight) || bits != 24 ||
      offset > size || size - offset < stride * kThumbHeight)
    return false;
  const int x0 = (cell % kSheetColumns) * kSheetCellWidth + kSheetThumbX;
  const int y0 = (cell / kSheetColumns) * kSheetCellHeight + kSheetThumbY;
  for (int y = 0; y < kThumbHeight; ++y) {
    // Bitmaps are stored bottom row first unless the height is negative.
    const int row = h > 0 ? kThumbHeight - 1 - y : y;
    const std::uint8_t* src = bmp + offset + static_cast<std::size_t>(row) * stride;
    std::uint8_t* dst = rgb_.data() + (static_cast<std::size_t>(y0 + y) * width_ + x0) * 3;
    for (int x = 0; x < kThumbWidth; ++x) {
      dst[3 * x] = src[3 * x + 2];  // BGR -> RGB
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  }
  return true;
}

void ContactSheet::Label(int cell, int number) {
  const std::string digits = std::to_string(number);
  // The gap after the last digit is left out so that the text centres exactly: "123" is 3 * 8 - 2
  // = 22 pixels wide and starts (88 - 22) / 2 = 33 pixels into the cell.
  const int textWidth = static_cast<int>(digits.size()) * kDigitAdvance - kDigitScale;
  const int x0 = (cell % kSheetColumns) * kSheetCellWidth + (kSheetCellWidth - textWidth) / 2;
  const int y0 = (cell / kSheetColumns) * kSheetCellHeight + kSheetLabelY;
  for (std::size_t d = 0; d < digits.size(); ++d) {
    const std::uint8_t* glyph = kDigits[digits[d] - '0'];
    for (int row = 0; row < 5; ++row) {
      for (int col = 0; col < 3; ++col) {
        // Column 0 is bit 2. A row value of 6 (binary 110) inks the left and middle columns and
        // skips the right one.
        if ((glyph[row] >> (2 - col) & 1) == 0) continue;
        Fill(x0 + static_cast<int>(d) * kDigitAdvance + col * kDigitScale, y0 + row * kDigitScale,
             kDigitScale, kDigitScale, kInk, kInk, kInk);
      }
    }
  }
}

std::vector<std::uint8_t> ContactSheet::Bitmap() const {
  const std::size_t stride = RowStride(width_);
  const std::size_t pixels = stride * static_cast<std::size_t>(height_);
  // Zero filling covers the header fields not stored below, among them the compression field,
  // where 0 means uncompressed, and any row padding.
  std::vector<std::uint8_t> out(kPixelsOffset + pixels, 0);
  std::uint8_t* b = out.data();
  b[0] = 'B', b[1] = 'M';
  kly::StoreLe32(b + 2, static_cast<std::uint32_t>(out.size()));
  kly::StoreLe32(b + 10, kPixelsOffset);
  kly::StoreLe32(b + 14, kInfoHeaderBytes);
  kly::StoreLe32(b + 18, static_cast<std::uint32_t>(width_));
  kly::StoreLe32(b + 22, static_cast<std::uint32_t>(height_));  // positive: bottom-up
  kly::StoreLe16(b + 26, 1);
  kly::StoreLe16(b + 28, 24);
  kly::StoreLe32(b + 34, static_cast<std::uint32_t>(pixels));
  for (int y = 0; y < height_; ++y) {
    const std::uint8_t* src = rgb_.data() + static_cast<std::size_t>(y) * width_ * 3;
    // The top row of the sheet goes last in the file, to match the positive height in the header.
    std::uint8_t* dst = b + kPixelsOffset + static_cast<std::size_t>(height_ - 1 - y) * stride;
    for (int x = 0; x < width_; ++x) {
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  }
  return out;
}

std::vector<std::uint8_t> ContactSheet::Png() const {
  std::vector<std::uint8_t> out;
#if defined(KLY_SIM_HAVE_PNG)
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width_);
  image.height = static_cast<png_uint_32>(height_);
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // The first call measures, the second writes.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb_.data(), 0, nullptr)) return out;
  // The second call stores the number of bytes it wrote in size, and the buffer is then cut to
  // that. A failed call leaves the result empty, the same as in a build without libpng.
  out.resize(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgb_.data(), 0, nullptr)) {
    out.clear();
  } else {
    out.resize(size);
  }
#endif
  return out;
}

bool ContactSheet::WritesPng() {
#if defined(KLY_SIM_HAVE_PNG)
  return true;
#else
  return false;
#endif
}

}  // namespace klycam
