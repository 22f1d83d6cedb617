/*
 * Codes an image the way the camera keeps a picture. EncodeCameraPicture checks the size, has
 * Encode write a complete JPEG, reduces that to bare scan data with ExtractScanData and averages
 * the thumbnail from the source pixels, not from the coded ones. The result is built in a local
 * CameraPicture and moved out at the end, so a failure leaves the caller's picture untouched and a
 * message in *error.
 */
#include "builder/picture_encoder.h"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "builder/jpeg_error_trap.h"
#include "jpeg/annex_k.h"
#include "thumbs/picture_quant_sets.h"

namespace kly::sim {
namespace {

// The set's zig-zag table back in the natural order that libjpeg takes.
void AddTable(jpeg_compress_struct* c, int which, const std::uint8_t* zigzag) {
  unsigned int natural[64];
  for (int z = 0; z < 64; ++z) natural[jpeg::kZigZagToNatural[z]] = zigzag[z];
  jpeg_add_quant_table(c, which, natural, 100, TRUE);
}

bool Encode(const RgbImage& image, std::uint8_t quantIndex, std::vector<std::uint8_t>* jpeg,
            std::string* error) {
  jpeg_compress_struct c{};
  JpegTrap trap{};
  // The error manager has to be in place before jpeg_create_compress, which can itself report an
  // error.
  c.err = ArmJpegTrap(&trap);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Returns 0 when the jump point is set; a fatal error in a libjpeg call below comes back here
  // with 1 and its text already in trap.message.
  if (setjmp(trap.jump) != 0) {
    *error = std::string("JPEG encoder: ") + trap.message;
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = static_cast<JDIMENSION>(image.width);
  c.image_height = static_cast<JDIMENSION>(image.height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);  // the typical Huffman tables, no restarts, baseline
  const QuantSet& set = PictureQuantSets[quantIndex & kQuantIndexMask];
  AddTable(&c, 0, set.data());
  AddTable(&c, 1, set.data() + kQuantTableBytes);
  c.optimize_coding = FALSE;
  c.dct_method = JDCT_ISLOW;
  // Must follow jpeg_set_defaults, which sets luma to 2 x 2. With 2 x 1 one coded unit covers 16 x
  // 8 pixels.
  c.comp_info[0].h_samp_factor = 2;  // Y 2x1: 4:2:2
  c.comp_info[0].v_samp_factor = 1;
  for (int i = 1; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  c.comp_info[0].quant_tbl_no = 0;
  c.comp_info[1].quant_tbl_no = c.comp_info[2].quant_tbl_no = 1;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<std::uint8_t*>(image.At(0, static_cast<int>(c.next_scanline)));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg->assign(buffer, buffer + size);
  jpeg_destroy_compress(&c);
  std::free(buffer);
  return true;
}

std::int8_t SignedByte(double v) {
  // Rounds before it clamps, so 127.6 becomes 128 and then 127 instead of wrapping to -128.
  return static_cast<std::int8_t>(std::clamp(std::lround(v), -128L, 127L));
}

}  // namespace

// Stricter than ScanDataOf: the end-of-image marker is the one way to succeed, and another marker,
// such as a restart, is an error. A failure inside the scan leaves the bytes gathered so far in
// *scan.
bool ExtractScanData(const std::vector<std::uint8_t>& jpeg, std::vector<std::uint8_t>* scan,
                     std::string* error) {
  std::size_t at = 2;
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
    *error = "not a JPEG file";
    return false;
  }
  // Walk the marker segments up to the start of scan.
  for (;;) {
    if (at + 4 > jpeg.size() || jpeg[at] != 0xFF) {
      *error = "no start of scan";
      return false;
    }
    const std::uint8_t marker = jpeg[at + 1];
    const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
    at += 2 + length;
    if (marker == 0xDA) break;
  }
  scan->clear();
  while (at + 1 < jpeg.size()) {
    const std::uint8_t b = jpeg[at++];
    if (b != 0xFF) {
      scan->push_back(b);
      continue;
    }
    // An FF is judged together with the byte behind it, so both are consumed: 12 FF 00 34 FF D9
    // yields 12 FF 34.
    const std::uint8_t next = jpeg[at++];
    if (next == 0x00) {
      scan->push_back(0xFF);
    } else if (next == 0xD9) {
      return true;
    } else {
      *error = "unexpected marker inside the scan";
      return false;
    }
  }
  *error = "no end of image";
  return false;
}

std::vector<std::uint8_t> MakeStoredThumbnail(const RgbImage& image) {
  const int tw = image.width / 8, th = image.height / 8;
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(tw) * th * 2);
  for (int y = 0; y < th; ++y) {
    // Each step emits 4 bytes for two thumbnail pixels, so the thumbnail's width must be even; an
    // image width that is a multiple of 16 ensures this. 640 x 480 gives 80 x 60 pixels in 9600
    // bytes.
    for (int x = 0; x < tw; x += 2) {
      double yy[2], cb = 0, cr = 0;
      for (int p = 0; p < 2; ++p) {
        double rgb[3] = {};
        for (int dy = 0; dy < 8; ++dy)
          for (int dx = 0; dx < 8; ++dx)
            for (int c = 0; c < 3; ++c) rgb[c] += image.At((x + p) * 8 + dx, y * 8 + dy)[c];
        for (double& v : rgb) v /= 64.0;
        yy[p] = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
        // Chroma is summed over both pixels, hence the halving below. Its weights add up to 0, so
        // it is already centred on zero and only luma needs 128 taken off: a grey of 200 is stored
        // as 72, 72, 0, 0.
        cb += -0.168736 * rgb[0] - 0.331264 * rgb[1] + 0.5 * rgb[2];
        cr += 0.5 * rgb[0] - 0.418688 * rgb[1] - 0.081312 * rgb[2];
      }
      out.push_back(static_cast<std::uint8_t>(SignedByte(yy[0] - 128.0)));
      out.push_back(static_cast<std::uint8_t>(SignedByte(yy[1] - 128.0)));
      out.push_back(static_cast<std::uint8_t>(SignedByte(cb / 2.0)));
      out.push_back(static_cast<std::uint8_t>(SignedByte(cr / 2.0)));
    }
  }
  return out;
}

bool EncodeCameraPicture(const RgbImage& image, std::uint8_t quantIndex,
                         std::uint8_t resolutionCode, CameraPicture* picture, std::string* error) {
  // The upper limit is what a record can hold, as StorePicture writes each side divided by 16 into
  // one byte.
  if (image.width <= 0 || image.height <= 0 || image.width % 16 != 0 || image.height % 16 != 0 ||
      image.width > 255 * 16 || image.height > 255 * 16) {
    *error = "picture size must be a multiple of 16 up to 4080";
    return false;
  }
  CameraPicture p;
  p.width = image.width;
  p.height = image.height;
  p.quantIndex = static_cast<std::uint8_t>(quantIndex & kQuantIndexMask);
  p.resolutionCode = resolutionCode;
  if (!Encode(image, p.quantIndex, &p.jpeg, error)) return false;
  if (!ExtractScanData(p.jpeg, &p.scan, error)) return false;
  p.thumbnail = MakeStoredThumbnail(image);
  *picture = std::move(p);
  return true;
}

}  // namespace kly::sim
