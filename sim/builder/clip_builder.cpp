/*
 * Turns images into coded frames and lays the frames out as a clip in the emulated camera's
 * memory. Data runs from AddAnimationClip or AddClip through EncodeClipJpeg and ScanDataOf to
 * AddClipFrames, the one function here that writes to the CameraMemory. AddClipFrames makes its
 * checks before its first write, so a refused clip leaves memory and directory as they were.
 * Refusal is reported as a default BuiltClip with firstRecord 0, while EncodeClipJpeg ends the
 * process on an image it cannot code.
 */
#include "builder/clip_builder.h"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "byte_order.h"
#include "jpeg/annex_k.h"

namespace kly::sim {
namespace {

constexpr std::uint32_t kFrameAlignment = 8;  // each frame's place in memory
constexpr int kMcuPixels = 16;

// Rounds up with integer division: 13 gives 20 / 8 * 8 = 16, 16 stays 16, and an empty frame takes
// no space at all.
std::uint32_t AlignFrame(std::uint32_t length) {
  return (length + kFrameAlignment - 1) / kFrameAlignment * kFrameAlignment;
}

std::uint8_t Clamp(double v) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
}

}  // namespace

RgbImage AnimationFrame(int width, int height, int index, int count) {
  constexpr double kTau = 6.283185307179586;
  RgbImage img{width, height,
               std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  // Runs from 0 to (count - 1) / count, so the frame after the last would equal the first in the
  // periodic gradients. A count of 0 gives 0 instead of a division by zero.
  const double t = count > 0 ? static_cast<double>(index) / count : 0.0;
  const int side = std::max(4, width / 5);
  // Reaches the right edge exactly in the last frame: at width 320 the side is 64 and sx goes from
  // 0 to 256. A single frame keeps the square at the left, as count - 1 would be a zero divisor.
  const int sx = count > 1 ? (width - side) * index / (count - 1) : 0;
  const int sy = static_cast<int>(height / 3 + height / 4 * std::sin(kTau * t));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double r = 128 + 100 * std::sin(kTau * (static_cast<double>(x) / width + t));
      double g = 128 + 100 * std::cos(kTau * (static_cast<double>(y) / height + t));
      double b = 255.0 * (x + y) / (width + height);
      // Bit 2 of x ^ y is set where the two coordinates differ in that bit, which makes a
      // checkerboard of 4 x 4 pixel squares.
      g += ((x ^ y) & 4) ? 14 : -14;  // fine detail for the high frequencies
      if (x >= sx && x < sx + side && y >= sy && y < sy + side) {
        r = 230;
        g = 40;
        b = 60;
      }
      std::uint8_t* p = &img.rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      p[0] = Clamp(r);
      p[1] = Clamp(g);
      p[2] = Clamp(b);
    }
  }
  return img;
}

// The mask keeps the index within 0 to 7, so a record's whole quantisation byte may be passed.
// Both halves are in natural order, which jpeg_add_quant_table expects, so no zig-zag step is
// needed.
std::vector<std::uint8_t> ClipQuantSet(int quantIndex) {
  std::vector<std::uint8_t> set(128);
  const int percent = jpeg::kQuantPercent[quantIndex & 7];
  for (int i = 0; i < 64; ++i) {
    set[i] = jpeg::ScaleQuantValue(jpeg::kLuminanceQuant[i], percent);
    set[64 + i] = jpeg::ScaleQuantValue(jpeg::kChrominanceQuant[i], percent);
  }
  return set;
}

std::vector<std::uint8_t> EncodeClipJpeg(const RgbImage& image, int quantIndex) {
  // With 4:2:0 sampling one coded unit covers 16 x 16 pixels, and a clip record states its size in
  // such units, so a partial one could not be described.
  if (image.width <= 0 || image.height <= 0 || image.width % kMcuPixels != 0 ||
      image.height % kMcuPixels != 0 ||
      image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
    std::fprintf(stderr, "clip frame: %dx%d is not a whole number of 16x16 blocks\n", image.width,
                 image.height);
    std::abort();
  }
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  // The standard handler prints a fatal error and exits the process, so the calls below need no
  // failure path.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  // With a null buffer libjpeg allocates the output itself and may move it as it grows. The
  // pointer and size are final only after jpeg_finish_compress, and the caller has to free the
  // buffer.
  jpeg_mem_dest(&cinfo, &out, &outSize);
  cinfo.image_width = static_cast<JDIMENSION>(image.width);
  cinfo.image_height = static_cast<JDIMENSION>(image.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // Fills in comp_info with default sampling factors and table numbers, so the assignments to
  // comp_info below must come after it.
  jpeg_set_colorspace(&cinfo, JCS_YCbCr);

  // The camera's set, used as is (scale 100 keeps every value).
  const std::vector<std::uint8_t> set = ClipQuantSet(quantIndex);
  unsigned int luma[64], chroma[64];
  for (int i = 0; i < 64; ++i) {
    luma[i] = set[i];
    chroma[i] = set[64 + i];
  }
  jpeg_add_quant_table(&cinfo, 0, luma, 100, TRUE);
  jpeg_add_quant_table(&cinfo, 1, chroma, 100, TRUE);
  // 4:2:0: two by two luma blocks to one block of each chroma component.
  cinfo.comp_info[0].h_samp_factor = 2;
  cinfo.comp_info[0].v_samp_factor = 2;
  cinfo.comp_info[0].quant_tbl_no = 0;
  for (int c = 1; c < 3; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
    cinfo.comp_info[c].quant_tbl_no = 1;
  }
  cinfo.optimize_coding = FALSE;  // the typical tables, not ones fitted to the image
  // ScanDataOf stops at the first marker, so a restart marker would cut the frame short.
  cinfo.restart_interval = 0;
  cinfo.dct_method = JDCT_ISLOW;

  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(
        &image.rgb[static_cast<std::size_t>(cinfo.next_scanline) * image.width * 3]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<std::uint8_t> jpeg(out, out + outSize);
  std::free(out);
  jpeg_destroy_compress(&cinfo);
  return jpeg;
}

std::vector<std::uint8_t> ScanDataOf(const std::vector<std::uint8_t>& jpeg) {
  // Marker segments up to the scan header.
  std::size_t at = 2;
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return {};
  while (true) {
    if (at + 4 > jpeg.size() || jpeg[at] != 0xFF) return {};
    const std::uint8_t marker = jpeg[at + 1];
    const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
    // The length counts its own two bytes but not the two marker bytes, hence the extra 2: a
    // segment at offset 2 with length 16 leads to offset 20. As the step comes before the test for
    // the scan header, the loop ends on the first coded byte.
    at += 2 + length;
    if (marker == 0xDA) break;
  }
  // Entropy-coded data: FF 00 is a stuffed FF; any other marker ends it.
  std::vector<std::uint8_t> data;
  data.reserve(jpeg.size() - at);
  while (at < jpeg.size()) {
    const std::uint8_t b = jpeg[at];
    if (b != 0xFF) {
      data.push_back(b);
      ++at;
      continue;
    }
    // An FF that is the very last byte has no successor to judge it by; it ends the data and is
    // dropped.
    if (at + 1 < jpeg.size() && jpeg[at + 1] == 0x00) {
      data.push_back(0xFF);
      at += 2;
      continue;
    }
    break;
  }
  return data;
}

BuiltClip AddClipFrames(CameraMemory& camera, const ClipLayout& layout,
                        const std::vector<std::vector<std::uint8_t>>& frames) {
  // Which frames each record lists.
  std::vector<std::uint32_t> perRecord = layout.framesPerRecord;
  if (perRecord.empty()) {
    std::size_t left = frames.size();
    // Runs at least once, so a clip without frames still gets one record, listing none. 150 frames
    // give records of 68, 68 and 14.
    do {
      const std::size_t take = std::min<std::size_t>(left, record::kMaxFrames);
      perRecord.push_back(static_cast<std::uint32_t>(take));
      left -= take;
    } while (left > 0);
  }
  std::size_t listed = 0;
  for (std::uint32_t c : perRecord) {
    if (c > record::kMaxFrames) return {};
    listed += c;
  }
  // The counts must add up exactly: more would index past the frames, fewer would leave stored
  // frames that no record lists.
  if (listed != frames.size()) return {};

  BuiltClip clip;
  std::uint32_t total = 0;
  for (const auto& f : frames) {
    // Offsets count the padding of earlier frames: lengths 13, 16 and 5 give offsets 0, 16 and 32
    // and a total of 40.
    clip.frameOffsets.push_back(total);
    total += AlignFrame(static_cast<std::uint32_t>(f.size()));
  }
  clip.startBlock = camera.NextFreeBlock();
  const std::size_t startByte = static_cast<std::size_t>(clip.startBlock) * kBlockBytes;
  const std::uint32_t records = camera.RecordCount();
  if (startByte + total > camera.DirectoryFloor() ||
      records + perRecord.size() >= kMaxDirectoryRecords)
    return {};

  std::uint8_t* base = camera.Span(startByte, total);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const std::uint32_t m = AlignFrame(static_cast<std::uint32_t>(frames[k].size()));
    // Fills the frame's whole padded slot first; the copy then overwrites all but the filler at
    // its end.
    std::memset(base + clip.frameOffsets[k], layout.padByte, m);
    if (!frames[k].empty())
      std::memcpy(base + clip.frameOffsets[k], frames[k].data(), frames[k].size());
  }

  // Each record starts at the block holding its first frame; the block counts divide
  // the clip's blocks among the records, so that they add up to the clip's size and the
  // last record's start plus count is the first free block behind the clip.
  const std::uint32_t endBlock =
      static_cast<std::uint32_t>((startByte + total + kBlockBytes - 1) / kBlockBytes);
  std::vector<std::uint32_t> firstFrame, starts;
  std::size_t next = 0;
  for (std::uint32_t c : perRecord) {
    firstFrame.push_back(static_cast<std::uint32_t>(next));
    // A trailing record with no frames has no offset to look up and starts at the clip's end. The
    // division by the block size rounds down, so a record may start in the middle of its start
    // block. If the second record's data begins 2.5 blocks into the clip, it starts at block 2 of
    // the clip and the first record counts 2 blocks, though its data runs on into the next.
    const std::uint32_t offset = next < frames.size() ? clip.frameOffsets[next] : total;
    starts.push_back(static_cast<std::uint32_t>((startByte + offset) / kBlockBytes));
    next += c;
  }
  clip.firstRecord = records + 1;
  for (std::size_t j = 0; j < perRecord.size(); ++j) {
    std::uint8_t rec[kRecordBytes] = {};
    rec[record::kType] = j == 0 ? kRecordClipFirst : kRecordClipMore;
    const std::uint32_t blocks = (j + 1 < perRecord.size() ? starts[j + 1] : endBlock) - starts[j];
    std::uint32_t length = 0;
    for (std::uint32_t k = 0; k < perRecord[j]; ++k) {
      const auto& f = frames[firstFrame[j] + k];
      // The table holds the exact length while the record's data length sums the padded ones:
      // frames of 13 and 16 bytes are listed as 13 and 16 but add 32. A reader must round each
      // entry up to find the next frame.
      StoreLe24(rec + record::kFrameLengths + 3 * k, static_cast<std::uint32_t>(f.size()));
      length += AlignFrame(static_cast<std::uint32_t>(f.size()));
    }
    StoreLe16(rec + record::kStartBlock, starts[j]);
    StoreLe16(rec + record::kBlockCount, blocks);
    rec[record::kQuantIndex] = layout.quantByte;
    rec[record::kWidthUnits] = static_cast<std::uint8_t>(layout.widthUnits);
    rec[record::kHeightUnits] = static_cast<std::uint8_t>(layout.heightUnits);
    StoreLe24(rec + record::kDataLength, length);
    // Each record carries the duration of the whole clip, not a share of it.
    StoreLe24(rec + record::kDurationMs, layout.durationMs);
    rec[record::kResolutionCode] = layout.resolutionCode;
    StoreLe16(rec + record::kFrameCount, perRecord[j]);
    camera.AppendRecord(rec);
    clip.dataLength += length;
    clip.blockCount += blocks;
  }
  clip.lastRecord = clip.firstRecord + static_cast<std::uint32_t>(perRecord.size()) - 1;
  clip.frames = frames;
  return clip;
}

BuiltClip AddClip(CameraMemory& camera, const ClipLayout& layout,
                  const std::vector<RgbImage>& images) {
  std::vector<std::vector<std::uint8_t>> frames;
  frames.reserve(images.size());
  for (const RgbImage& img : images) {
    // One image of the wrong size refuses the whole clip before anything is stored.
    if (img.width != layout.widthUnits * kMcuPixels ||
        img.height != layout.heightUnits * kMcuPixels)
      return {};
    // Only the low 3 bits choose the set; AddClipFrames writes the byte whole into the records.
    frames.push_back(ScanDataOf(EncodeClipJpeg(img, layout.quantByte & 7)));
  }
  return AddClipFrames(camera, layout, frames);
}

BuiltClip AddAnimationClip(CameraMemory& camera, const ClipLayout& layout, int frameCount) {
  std::vector<RgbImage> images;
  for (int i = 0; i < frameCount; ++i)
    images.push_back(AnimationFrame(layout.widthUnits * kMcuPixels, layout.heightUnits * kMcuPixels,
                                    i, frameCount));
  return AddClip(camera, layout, images);
}

}  // namespace kly::sim
