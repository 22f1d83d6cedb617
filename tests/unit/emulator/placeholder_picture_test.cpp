// The stand-in picture is real scan data: libjpeg-turbo, encoding a flat grey 640 x 480
// picture in 4:2:2 with the standard tables, produces exactly the same entropy-coded
// segment.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <vector>

#include "emulator/camera_commands.h"

namespace kly::sim::test {
namespace {

std::vector<std::uint8_t> EncodeFlatGrey(int width, int height) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 50, TRUE);  // the Annex K tables as they are
  cinfo.comp_info[0].h_samp_factor = 2;
  cinfo.comp_info[0].v_samp_factor = 1;
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3, 128);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<std::uint8_t> file(out, out + size);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return file;
}

// The bytes between the start-of-scan segment and the end-of-image marker, unstuffed.
std::vector<std::uint8_t> ScanData(const std::vector<std::uint8_t>& file) {
  std::size_t i = 2;
  while (i + 4 <= file.size() && !(file[i] == 0xFF && file[i + 1] == 0xDA))
    i += 2 + (std::size_t{file[i + 2]} << 8 | file[i + 3]);
  i += 2 + (std::size_t{file[i + 2]} << 8 | file[i + 3]);
  std::vector<std::uint8_t> scan;
  for (; i + 1 < file.size() && !(file[i] == 0xFF && file[i + 1] == 0xD9); ++i) {
    scan.push_back(file[i]);
    if (file[i] == 0xFF) ++i;  // skip the stuffed zero
  }
  return scan;
}

TEST(PlaceholderPictureTest, ScanDataIsWhatAJpegEncoderMakesOfFlatGrey) {
  CameraMemory memory;
  ASSERT_TRUE(TakePlaceholderPicture(memory));
  const std::uint8_t* at = memory.bytes().data() + std::size_t{kFirstFileBlock} * kBlockBytes;
  const std::vector<std::uint8_t> stored(at, at + kPlaceholderScanBytes);
  EXPECT_EQ(stored,
            ScanData(EncodeFlatGrey(kPlaceholderWidthUnits * 16, kPlaceholderHeightUnits * 16)));
}

}  // namespace
}  // namespace kly::sim::test
