// Camera-style clip frames made with libjpeg-turbo, for the decoder's oracle tests and
// benchmarks: a synthetic photograph is encoded as baseline JPEG with the standard
// Huffman tables and a clip quantisation percentage, and the entropy-coded segment,
// unstuffed, is what the camera stores as a frame.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
// jpeglib.h needs FILE declared first.
#include <jpeglib.h>

#include <random>
#include <vector>

namespace kly::test {

// A deterministic picture with what photographs have: smooth shading, hard edges of
// objects, fine texture and sensor noise.
inline std::vector<std::uint8_t> SyntheticPhoto(int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  struct Blob {
    double cx, cy, r, soft;
    double rgb[3];
  };
  std::vector<Blob> blobs(12);
  for (Blob& b : blobs) {
    b = {u(rng) * width,
         u(rng) * height,
         (0.05 + 0.3 * u(rng)) * std::max(width, height),
         u(rng) < 0.5 ? 1.0 : 12.0,
         {255 * u(rng), 255 * u(rng), 255 * u(rng)}};
  }
  const double fx = 0.2 + 0.6 * u(rng), fy = 0.1 + 0.5 * u(rng);
  std::normal_distribution<double> noise(0.0, 4.0);
  std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double c[3] = {60 + 120.0 * x / width, 90 + 80.0 * y / height,
                     160 - 100.0 * (x + y) / (width + height)};
      for (const Blob& b : blobs) {
        const double d = std::hypot(x - b.cx, y - b.cy) - b.r;
        const double a = std::clamp(0.5 - d / b.soft, 0.0, 1.0);
        for (int k = 0; k < 3; ++k) c[k] = c[k] * (1 - a) + b.rgb[k] * a;
      }
      const double texture = 14 * std::sin(x * fx) * std::sin(y * fy);
      for (int k = 0; k < 3; ++k) {
        const double v = c[k] + texture + noise(rng);
        rgb[(std::size_t(y) * width + x) * 3 + k] =
            static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
      }
    }
  }
  return rgb;
}

// Baseline JPEG, YCbCr 4:2:0 or 4:2:2, Annex K tables scaled by `percent`, standard
// Huffman tables, no restart intervals.
inline std::vector<std::uint8_t> EncodeClipJpeg(const std::vector<std::uint8_t>& rgb, int width,
                                                int height, bool s422, int percent) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  jpeg_mem_dest(&c, &mem, &memSize);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, JCS_YCbCr);
  c.comp_info[0].h_samp_factor = 2;
  c.comp_info[0].v_samp_factor = s422 ? 1 : 2;
  for (int i = 1; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  jpeg_set_linear_quality(&c, percent, TRUE);
  c.optimize_coding = FALSE;
  c.dct_method = JDCT_ISLOW;
  c.restart_interval = 0;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[std::size_t(c.next_scanline) * width * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<std::uint8_t> out(mem, mem + memSize);
  jpeg_destroy_compress(&c);
  std::free(mem);
  return out;
}

// The entropy-coded segment after SOS up to the next marker, with the stuffed 0x00
// after each 0xFF removed: the camera's frame format. Empty if the file has no scan.
inline std::vector<std::uint8_t> StripToFrame(const std::vector<std::uint8_t>& jpeg) {
  std::size_t i = 2;
  while (i + 4 <= jpeg.size()) {
    if (jpeg[i] != 0xFF) return {};
    const int marker = jpeg[i + 1];
    const std::size_t length = (std::size_t(jpeg[i + 2]) << 8) | jpeg[i + 3];
    i += 2 + length;
    if (marker == 0xDA) break;
  }
  std::vector<std::uint8_t> frame;
  for (; i < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF) {
      if (i + 1 < jpeg.size() && jpeg[i + 1] == 0x00) {
        frame.push_back(0xFF);
        ++i;
        continue;
      }
      break;
    }
    frame.push_back(jpeg[i]);
  }
  return frame;
}

// libjpeg-turbo's decode of the file as raw Y, Cb, Cr planes (integer IDCT), laid out
// as the decoder's PlanarFrame.
inline std::vector<std::uint8_t> ReferencePlanes(const std::vector<std::uint8_t>& jpeg, int width,
                                                 int height, bool s422) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&d, TRUE);
  d.raw_data_out = TRUE;
  d.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&d);
  const int cw = width / 2, ch = s422 ? height : height / 2;
  std::vector<std::uint8_t> planes(std::size_t(width) * height + 2 * std::size_t(cw) * ch);
  std::uint8_t* base[3] = {planes.data(), planes.data() + std::size_t(width) * height,
                           planes.data() + std::size_t(width) * height + std::size_t(cw) * ch};
  const int strides[3] = {width, cw, cw};
  const int lumaRows = d.max_v_samp_factor * DCTSIZE;
  while (d.output_scanline < d.output_height) {
    JSAMPROW rows[3][2 * DCTSIZE];
    JSAMPARRAY arrays[3] = {rows[0], rows[1], rows[2]};
    const int y0 = static_cast<int>(d.output_scanline);
    for (int c = 0; c < 3; ++c) {
      const int n = c == 0 ? lumaRows : (s422 ? DCTSIZE : DCTSIZE);
      const int first = c == 0 ? y0 : (s422 ? y0 : y0 / 2);
      for (int r = 0; r < n; ++r) rows[c][r] = base[c] + std::size_t(first + r) * strides[c];
    }
    jpeg_read_raw_data(&d, arrays, static_cast<JDIMENSION>(lumaRows));
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return planes;
}

// libjpeg-turbo's decode to pixels: 3-byte BGR, chroma replicated (no fancy upsampling).
inline std::vector<std::uint8_t> ReferenceBgr(const std::vector<std::uint8_t>& jpeg, int width,
                                              int height) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_EXT_BGR;
  d.dct_method = JDCT_ISLOW;
  d.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&d);
  std::vector<std::uint8_t> pixels(std::size_t(width) * height * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = &pixels[std::size_t(d.output_scanline) * width * 3];
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return pixels;
}

// The same, bottom row first as the camera's thumbnails are; the size from the file.
inline std::vector<std::uint8_t> ReferenceBgrBottomUp(const std::vector<std::uint8_t>& jpeg,
                                                      int* width, int* height) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&d, TRUE);
  *width = static_cast<int>(d.image_width);
  *height = static_cast<int>(d.image_height);
  jpeg_destroy_decompress(&d);
  const std::vector<std::uint8_t> top = ReferenceBgr(jpeg, *width, *height);
  const std::size_t row = std::size_t(*width) * 3;
  std::vector<std::uint8_t> bottom(top.size());
  for (int y = 0; y < *height; ++y)
    std::copy_n(top.begin() + std::ptrdiff_t(y * row), row,
                bottom.begin() + std::ptrdiff_t((*height - 1 - y) * row));
  return bottom;
}

// The quantisation tables that libjpeg-turbo wrote into the file, natural order.
inline std::vector<int> FileQuantTable(const std::vector<std::uint8_t>& jpeg, int slot) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&d, TRUE);
  std::vector<int> q(64);
  for (int i = 0; i < 64; ++i) q[i] = d.quant_tbl_ptrs[slot]->quantval[i];
  jpeg_destroy_decompress(&d);
  return q;
}

}  // namespace kly::test
