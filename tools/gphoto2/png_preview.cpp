/*
 * Converts a 24-bit bottom-up bitmap to RGB pixels and wraps such pixels in an uncompressed PNG.
 * BitmapToRgb yields tightly packed rows, top row first, which is the layout EncodePng takes.
 * EncodePng puts a filter byte before each row, cuts the result into stored deflate blocks within
 * one zlib stream, and has AppendChunk add each chunk's length and CRC. PngFileSize measures the
 * output of a real encoding.
 */
#include "png_preview.h"

#include <algorithm>
#include <array>

#include "byte_order.h"

namespace kly::gphoto2 {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::size_t kStoredBlockMax = 65535;  // deflate's LEN is 16 bits

void AppendBe32(std::vector<std::uint8_t>* out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out->push_back(static_cast<std::uint8_t>(v >> shift));
}

// Built once, on the first call; each entry is the CRC remainder of one byte value, lowest bit
// first.
const std::array<std::uint32_t, 256>& CrcTable() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) c = CrcTable()[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Reducing at every step keeps both sums below 65521, so each fits its 16-bit half of the result.
std::uint32_t Adler32(const std::vector<std::uint8_t>& data) {
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// The length counts the data alone, while the CRC covers type and data. `type` has a fifth
// element, the terminating NUL, which is not written.
void AppendChunk(std::vector<std::uint8_t>* out, const char (&type)[5],
                 const std::vector<std::uint8_t>& data) {
  AppendBe32(out, static_cast<std::uint32_t>(data.size()));
  // An offset, not a pointer: the inserts may reallocate the buffer.
  const std::size_t start = out->size();
  out->insert(out->end(), type, type + 4);
  out->insert(out->end(), data.begin(), data.end());
  AppendBe32(out, Crc32(out->data() + start, out->size() - start));
}

}  // namespace

bool BitmapToRgb(const std::uint8_t* bitmap, std::size_t size, std::uint32_t width,
                 std::uint32_t height, std::vector<std::uint8_t>* rgb) {
  // Bitmap rows are padded to a multiple of 4 bytes: width 80 needs 240, width 3 needs 12 for its
  // 9.
  const std::size_t rowBytes = (std::size_t{width} * 3 + 3) / 4 * 4;
  const std::size_t offset = kFileHeaderSize + kInfoHeaderSize;
  if (size < offset || bitmap[0] != 'B' || bitmap[1] != 'M') return false;
  // Bottom-up (positive height), uncompressed, 24 bits, pixels right behind the headers.
  if (LoadLe32(bitmap + 10) != offset || LoadLe32(bitmap + 14) != kInfoHeaderSize ||
      LoadLe32(bitmap + 18) != width || LoadLe32(bitmap + 22) != height ||
      LoadLe16(bitmap + 26) != 1 || LoadLe16(bitmap + 28) != 24 || LoadLe32(bitmap + 30) != 0)
    return false;
  // The subtraction cannot wrap, since `size` was checked against `offset` above.
  if (size - offset < rowBytes * height) return false;
  rgb->resize(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* src = bitmap + offset + rowBytes * (height - 1 - y);
    std::uint8_t* dst = rgb->data() + std::size_t{width} * 3 * y;
    for (std::uint32_t x = 0; x < width; ++x) {
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  }
  return true;
}

// `rgb` must hold at least width * height * 3 bytes; the length is not checked here.
std::vector<std::uint8_t> EncodePng(std::uint32_t width, std::uint32_t height,
                                    const std::vector<std::uint8_t>& rgb) {
  static const std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> out(kSignature, kSignature + sizeof kSignature);

  std::vector<std::uint8_t> header;
  AppendBe32(&header, width);
  AppendBe32(&header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, no filter, no interlace
  AppendChunk(&out, "IHDR", header);

  // Each row behind filter type 0 (none).
  const std::size_t stride = std::size_t{width} * 3;
  std::vector<std::uint8_t> raw;
  raw.reserve((stride + 1) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    const auto row = rgb.begin() + static_cast<std::ptrdiff_t>(stride * y);
    raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(stride));
  }

  std::vector<std::uint8_t> zlib = {0x78, 0x01};  // deflate, 32 KiB window, check bits
  std::size_t done = 0;
  // 70000 raw bytes become a block of 65535 and a final one of 4465. The body runs once even for
  // no bytes, because the stream needs a final block.
  do {
    const std::size_t n = std::min(kStoredBlockMax, raw.size() - done);
    zlib.push_back(done + n == raw.size() ? 1 : 0);  // BFINAL, BTYPE 00 (stored)
    zlib.push_back(static_cast<std::uint8_t>(n));
    zlib.push_back(static_cast<std::uint8_t>(n >> 8));
    // The length's complement follows it, low byte first: 14460 is written 7C 38 83 C7.
    zlib.push_back(static_cast<std::uint8_t>(~n));
    zlib.push_back(static_cast<std::uint8_t>(~n >> 8));
    zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(done),
                raw.begin() + static_cast<std::ptrdiff_t>(done + n));
    done += n;
  } while (done < raw.size());
  // The checksum is over the raw bytes, not the blocks, and is big-endian unlike the block
  // lengths.
  AppendBe32(&zlib, Adler32(raw));
  AppendChunk(&out, "IDAT", zlib);
  AppendChunk(&out, "IEND", {});
  return out;
}

// For 80 x 60: 14460 raw bytes make a 14471-byte stream, and the signature and chunks bring the
// file to 14528.
std::size_t PngFileSize(std::uint32_t width, std::uint32_t height) {
  return EncodePng(width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3))
      .size();
}

}  // namespace kly::gphoto2
