// thumbs --sheet: one bitmap of many thumbnails, each with its file number beneath it.
// Cells of 88 x 80 pixels, eight to a row: the 80 x 60 thumbnail at (4, 4) from the
// cell's top left, the number centred in the 10 rows from y = 67.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace klycam {

inline constexpr int kSheetColumns = 8;
inline constexpr int kSheetCellWidth = 88;
inline constexpr int kSheetCellHeight = 80;
inline constexpr int kSheetThumbX = 4;
inline constexpr int kSheetThumbY = 4;
inline constexpr int kSheetLabelY = 67;
inline constexpr int kThumbWidth = 80;
inline constexpr int kThumbHeight = 60;

class ContactSheet {
 public:
  explicit ContactSheet(int cells);  // at least 1

  int width() const { return width_; }
  int height() const { return height_; }

  // Copies an 80 x 60 24-bit bitmap file image (the library's thumbnail) into the cell;
  // false, leaving the cell empty, when it is not one.
  bool Place(int cell, const std::uint8_t* bitmap, std::size_t size);
  void Label(int cell, int number);

  // The sheet as a 24-bit bottom-up BMP file image.
  std::vector<std::uint8_t> Bitmap() const;
  // The sheet as an 8-bit RGB PNG file image; empty in a build without libpng.
  std::vector<std::uint8_t> Png() const;
  // Whether this build writes PNG files (it has libpng).
  static bool WritesPng();

 private:
  void Fill(int x, int y, int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b);
  int width_;
  int height_;
  std::vector<std::uint8_t> rgb_;  // top row first
};

}  // namespace klycam
