#include "mjpeg_avi.h"

#include <algorithm>
#include <cstring>

#include "byte_order.h"
#include "thumbs/byte_stuffing.h"
#include "thumbs/jpeg_header_template.h"
#include "thumbs/picture_quant_sets.h"

namespace klycam {
namespace {

// The library's picture header is 4:2:2 (Y sampled 2 x 1); clip frames are 4:2:0, so
// the luminance sampling byte of the SOF0 component list becomes 2 x 2.
constexpr std::size_t kLumaSampling = kly::jpeg_header::kFrameHeader + 11;
constexpr std::uint8_t kSampling422 = 0x21;
constexpr std::uint8_t kSampling420 = 0x22;

// AVI constants from the AVI file format (vfw.h).
constexpr std::uint32_t kAvifHasIndex = 0x10;
constexpr std::uint32_t kAviifKeyFrame = 0x10;
constexpr std::uint32_t kMainHeaderBytes = 56;
constexpr std::uint32_t kStreamHeaderBytes = 56;
constexpr std::uint32_t kBitmapInfoBytes = 40;
constexpr std::uint32_t kDefaultQuality = 0xFFFFFFFF;

class Writer {
 public:
  std::vector<std::uint8_t> bytes;

  std::size_t Mark() const { return bytes.size(); }
  void FourCc(const char (&code)[5]) {
    bytes.resize(bytes.size() + 4);
    kly::StoreFourCc(bytes.data() + bytes.size() - 4, code);
  }
  void Le32(std::uint32_t v) {
    bytes.resize(bytes.size() + 4);
    kly::StoreLe32(bytes.data() + bytes.size() - 4, v);
  }
  void Le16(std::uint32_t v) {
    bytes.resize(bytes.size() + 2);
    kly::StoreLe16(bytes.data() + bytes.size() - 2, v);
  }
  // A size field to be filled when what it measures is written.
  std::size_t SizeField() {
    const std::size_t at = Mark();
    Le32(0);
    return at;
  }
  void CloseSize(std::size_t field) {
    kly::StoreLe32(bytes.data() + field, static_cast<std::uint32_t>(Mark() - field - 4));
  }
  void Append(const std::vector<std::uint8_t>& data) {
    bytes.insert(bytes.end(), data.begin(), data.end());
  }
};

}  // namespace

std::vector<std::uint8_t> FrameToJpeg(const std::uint8_t* frame, std::size_t length,
                                      std::uint32_t width, std::uint32_t height,
                                      std::uint8_t quantIndex) {
  // The same header as a downloaded picture: the clip's quantisation set (the pictures'
  // sets in zig-zag order follow the same rule) and the typical Huffman tables.
  std::vector<std::uint8_t> out(kly::kJpegHeaderBytes + length +
                                kly::CountStuffedBytes(frame, length) + sizeof kly::kEndOfImage);
  std::memcpy(out.data(), kly::JpegHeaderTemplate.data(), kly::kJpegHeaderBytes);
  const kly::QuantSet& tables = kly::PictureQuantSets[quantIndex & kly::kQuantIndexMask];
  std::memcpy(out.data() + kly::jpeg_header::kLuminanceTable, tables.data(), kly::kQuantTableBytes);
  std::memcpy(out.data() + kly::jpeg_header::kChrominanceTable,
              tables.data() + kly::kQuantTableBytes, kly::kQuantTableBytes);
  kly::StoreBe16(out.data() + kly::jpeg_header::kHeight, height);
  kly::StoreBe16(out.data() + kly::jpeg_header::kWidth, width);
  static_assert(kly::JpegHeaderTemplate[kLumaSampling] == kSampling422);
  out[kLumaSampling] = kSampling420;
  std::uint8_t* end = kly::StuffBytes(frame, length, out.data() + kly::kJpegHeaderBytes);
  std::memcpy(end, kly::kEndOfImage, sizeof kly::kEndOfImage);
  return out;
}

std::vector<std::uint8_t> BuildMjpegAvi(const MjpegClip& clip) {
  const auto n = static_cast<std::uint32_t>(clip.frames.size());
  std::uint32_t largest = 0;
  std::uint64_t totalBytes = 0;
  for (const auto& f : clip.frames) {
    largest = std::max<std::uint32_t>(largest, static_cast<std::uint32_t>(f.size()));
    totalBytes += f.size();
  }
  // Average data rate, rounded up: what a player may reserve per second.
  const std::uint64_t maxBytesPerSec =
      clip.scale == 0 || n == 0 ? 0 : (totalBytes / n * clip.rate + clip.scale - 1) / clip.scale;
  const std::uint32_t suggested = largest + 8;

  Writer w;
  w.FourCc("RIFF");
  const std::size_t riffSize = w.SizeField();
  w.FourCc("AVI ");

  w.FourCc("LIST");
  const std::size_t hdrlSize = w.SizeField();
  w.FourCc("hdrl");
  w.FourCc("avih");
  w.Le32(kMainHeaderBytes);
  w.Le32(clip.microSecPerFrame);
  w.Le32(static_cast<std::uint32_t>(std::min<std::uint64_t>(maxBytesPerSec, 0xFFFFFFFF)));
  w.Le32(0);  // padding granularity
  w.Le32(kAvifHasIndex);
  w.Le32(n);
  w.Le32(0);  // initial frames
  w.Le32(1);  // streams
  w.Le32(suggested);
  w.Le32(clip.width);
  w.Le32(clip.height);
  for (int i = 0; i < 4; ++i) w.Le32(0);  // reserved

  w.FourCc("LIST");
  const std::size_t strlSize = w.SizeField();
  w.FourCc("strl");
  w.FourCc("strh");
  w.Le32(kStreamHeaderBytes);
  w.FourCc("vids");
  w.FourCc("MJPG");
  w.Le32(0);  // flags
  w.Le16(0);  // priority
  w.Le16(0);  // language
  w.Le32(0);  // initial frames
  w.Le32(clip.scale);
  w.Le32(clip.rate);
  w.Le32(0);  // start
  w.Le32(n);  // length in frames
  w.Le32(suggested);
  w.Le32(kDefaultQuality);
  w.Le32(0);                                                      // sample size: varies
  w.Le16(0), w.Le16(0), w.Le16(clip.width), w.Le16(clip.height);  // rcFrame
  w.FourCc("strf");
  w.Le32(kBitmapInfoBytes);
  w.Le32(kBitmapInfoBytes);
  w.Le32(clip.width);
  w.Le32(clip.height);
  w.Le16(1);   // planes
  w.Le16(24);  // bits per pixel once decoded
  w.FourCc("MJPG");
  w.Le32(clip.width * clip.height * 3);
  for (int i = 0; i < 4; ++i) w.Le32(0);  // resolution, colours
  w.CloseSize(strlSize);
  w.CloseSize(hdrlSize);

  w.FourCc("LIST");
  const std::size_t moviSize = w.SizeField();
  const std::size_t movi = w.Mark();
  w.FourCc("movi");
  std::vector<std::uint32_t> offsets;  // of each chunk id, from the "movi" type
  for (const auto& f : clip.frames) {
    offsets.push_back(static_cast<std::uint32_t>(w.Mark() - movi));
    w.FourCc("00dc");
    w.Le32(static_cast<std::uint32_t>(f.size()));
    w.Append(f);
    if (f.size() % 2 != 0) w.bytes.push_back(0);  // chunks start on even offsets
  }
  w.CloseSize(moviSize);

  w.FourCc("idx1");
  w.Le32(16 * n);
  for (std::uint32_t i = 0; i < n; ++i) {
    w.FourCc("00dc");
    w.Le32(kAviifKeyFrame);
    w.Le32(offsets[i]);
    w.Le32(static_cast<std::uint32_t>(clip.frames[i].size()));
  }
  w.CloseSize(riffSize);
  return std::move(w.bytes);
}

}  // namespace klycam
