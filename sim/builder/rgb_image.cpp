/*
 * Turns the bytes of a JPEG, PNG or PPM into packed 8-bit RGB and resizes such images to a wanted
 * frame. Loading reads a whole file into memory, picks a decoder by the leading bytes and hands
 * the image over once decoding has succeeded, so a failed call leaves the caller's image alone.
 * Fitting averages along the rows, swaps the axes to average along the columns with the same
 * routine, and crops the centre.
 */
#include "builder/rgb_image.h"

#include <jpeglib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#if defined(KLY_SIM_HAVE_PNG)
#include <png.h>
#endif

#include "builder/jpeg_error_trap.h"

namespace kly::sim {
namespace {

bool DecodeJpeg(const std::vector<std::uint8_t>& bytes, RgbImage* image, std::string* error,
                std::vector<std::string>* warnings) {
  jpeg_decompress_struct info{};
  JpegTrap trap{};
  info.err = ArmJpegTrap(&trap, warnings);
  // A fatal libjpeg error raised by a later call resumes here with a nonzero result. The trap is
  // armed before jpeg_create_decompress because that call can itself fail; info starts zeroed, so
  // destroying it then finds nothing to free.
  if (setjmp(trap.jump) != 0) {
    *error = std::string("JPEG: ") + trap.message;
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  // jpeg_read_header picks a default output space from the file, so the choice of RGB has to come
  // after it and before decompression starts. Greyscale files then also give the three bytes per
  // pixel that the buffer below expects.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  RgbImage out =
      MakeRgbImage(static_cast<int>(info.output_width), static_cast<int>(info.output_height));
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.At(0, static_cast<int>(info.output_scanline));
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  *image = std::move(out);
  return true;
}

#if defined(KLY_SIM_HAVE_PNG)
bool DecodePng(const std::vector<std::uint8_t>& bytes, RgbImage* image, std::string* error) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    *error = std::string("PNG: ") + png.message;
    return false;
  }
  png.format = PNG_FORMAT_RGB;
  RgbImage out = MakeRgbImage(static_cast<int>(png.width), static_cast<int>(png.height));
  // A row stride of 0 means tightly packed rows, as in RgbImage. With no background colour given,
  // transparent pixels are blended onto what the buffer holds, which MakeRgbImage filled with
  // zeros, so they come out black.
  if (!png_image_finish_read(&png, nullptr, out.rgb.data(), 0, nullptr)) {
    *error = std::string("PNG: ") + png.message;
    png_image_free(&png);
    return false;
  }
  *image = std::move(out);
  return true;
}
#endif

// P6 with maxval 255: "P6", width, height, 255, one whitespace, then the pixels.
bool DecodePpm(const std::vector<std::uint8_t>& bytes, RgbImage* image, std::string* error) {
  std::size_t at = 2;
  int fields[3] = {};
  for (int& f : fields) {
    while (at < bytes.size() && (std::isspace(bytes[at]) || bytes[at] == '#')) {
      if (bytes[at] == '#') {
        while (at < bytes.size() && bytes[at] != '\n') ++at;
      } else {
        ++at;
      }
    }
    if (at >= bytes.size() || !std::isdigit(bytes[at])) {
      *error = "PPM: bad header";
      return false;
    }
    // Accumulation stops once the value has six digits (99999 can still become 999999), so a long
    // run of digits cannot overflow the int.
    while (at < bytes.size() && std::isdigit(bytes[at]) && f < 100000)
      f = f * 10 + (bytes[at++] - '0');
  }
  // Exactly one separator follows the maxval; skipping more could swallow pixel bytes that look
  // like whitespace.
  ++at;
  const std::size_t need = static_cast<std::size_t>(fields[0]) * fields[1] * 3;
  if (fields[0] <= 0 || fields[1] <= 0 || fields[2] != 255 || bytes.size() < at + need) {
    *error = "PPM: only 8-bit P6 images are read";
    return false;
  }
  RgbImage out = MakeRgbImage(fields[0], fields[1]);
  std::memcpy(out.rgb.data(), bytes.data() + at, need);
  *image = std::move(out);
  return true;
}

// Area-averaging resample of one axis: dst[i] covers source [i*s, (i+1)*s).
std::vector<double> ResampleAxis(const std::vector<double>& src, int n, int stride, int count,
                                 int m) {
  std::vector<double> out(static_cast<std::size_t>(m) * count * 3, 0.0);
  // With n = 3 and m = 2 the scale is 1.5: pixel 0 takes source pixel 0 with weight 1 / 1.5 and
  // half of pixel 1 with weight 0.5 / 1.5, which sum to 1. When enlarging, a target pixel may lie
  // inside a single source pixel, which then gets weight 1.
  const double scale = static_cast<double>(n) / m;
  for (int i = 0; i < m; ++i) {
    const double a = i * scale, b = (i + 1) * scale;
    for (int j = static_cast<int>(a); j < n && j < b; ++j) {
      const double w = (std::min<double>(b, j + 1) - std::max<double>(a, j)) / scale;
      for (int k = 0; k < count; ++k) {
        for (int c = 0; c < 3; ++c) {
          out[(static_cast<std::size_t>(k) * m + i) * 3 + c] +=
              w * src[(static_cast<std::size_t>(k) * stride + j) * 3 + c];
        }
      }
    }
  }
  return out;
}

}  // namespace

RgbImage MakeRgbImage(int width, int height) {
  RgbImage image;
  image.width = width;
  image.height = height;
  image.rgb.assign(static_cast<std::size_t>(width) * height * 3, 0);
  return image;
}

bool DecodeImage(const std::vector<std::uint8_t>& bytes, RgbImage* image, std::string* error,
                 std::vector<std::string>* warnings) {
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8)
    return DecodeJpeg(bytes, image, error, warnings);
  if (bytes.size() >= 8 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' &&
      bytes[3] == 'G') {
#if defined(KLY_SIM_HAVE_PNG)
    return DecodePng(bytes, image, error);
#else
    *error = "PNG images need a build with libpng";
    return false;
#endif
  }
  if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == '6')
    return DecodePpm(bytes, image, error);
  *error = "not a JPEG, PNG or PPM image";
  return false;
}

bool LoadImageFile(const std::string& path, RgbImage* image, std::string* error,
                   std::vector<std::string>* warnings) {
  // The error_code overload does not throw; a missing path just counts as no directory and is
  // reported by the open below.
  std::error_code ec;
  // A folder opens as a stream that reads nothing: say what it is.
  if (std::filesystem::is_directory(path, ec)) {
    *error = "cannot open " + path + ": " + std::strerror(EISDIR);
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  if (!DecodeImage(bytes, image, error, warnings)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

RgbImage FitImage(const RgbImage& image, int width, int height) {
  // Scale so that the image covers the target, then take the middle.
  const double scale = std::max(static_cast<double>(width) / image.width,
                                static_cast<double>(height) / image.height);
  // A 1000 x 500 image fitted to 640 x 480 scales by max(0.64, 0.96) = 0.96 to 960 x 480, and the
  // crop then drops 160 columns on each side. The outer max keeps rounding from ending below the
  // target, which would make the crop offsets negative.
  const int sw = std::max(width, static_cast<int>(std::lround(image.width * scale)));
  const int sh = std::max(height, static_cast<int>(std::lround(image.height * scale)));

  std::vector<double> src(image.rgb.begin(), image.rgb.end());
  // Rows: image.height lines of image.width pixels -> sw.
  std::vector<double> rows = ResampleAxis(src, image.width, image.width, image.height, sw);
  // Columns: transpose, resample image.height -> sh, and read back transposed.
  std::vector<double> cols(static_cast<std::size_t>(sw) * image.height * 3);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < sw; ++x)
      for (int c = 0; c < 3; ++c)
        cols[(static_cast<std::size_t>(x) * image.height + y) * 3 + c] =
            rows[(static_cast<std::size_t>(y) * sw + x) * 3 + c];
  std::vector<double> scaled = ResampleAxis(cols, image.height, image.height, sw, sh);

  RgbImage out = MakeRgbImage(width, height);
  const int x0 = (sw - width) / 2, y0 = (sh - height) / 2;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        // The scaled data is still transposed: each of its lines is one column of sh pixels, so x
        // selects the line and y the place in it.
        const double v = scaled[(static_cast<std::size_t>(x + x0) * sh + (y + y0)) * 3 + c];
        out.At(x, y)[c] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
    }
  }
  return out;
}

}  // namespace kly::sim
