// A clip's thumbnail. The camera keeps no small copy of a clip, so its first frame is
// read, decoded into bottom-up BGR pixels in the WorkBuffer, scaled to 80 x 60 and
// delivered and cached like a picture's thumbnail.
#include "thumbs/clip_thumbnail.h"

#include <cstring>

#include "api/directory_record.h"
#include "byte_order.h"
#include "decoder/clip_decoder.h"
#include "device/memory_transfer.h"
#include "kly4qzt/kly4qzt.h"
#include "platform/moveable_block.h"
#include "thumbs/scale_image.h"
#include "thumbs/thumbnail_bitmap.h"
#include "thumbs/thumbnail_cache.h"

namespace kly {
namespace {

constexpr std::uint32_t kReadUnit = 256;
// The frame block is W x H + 18 pixels; it must hold the 80 x 60 pixels scaled into it
// afterwards, which it does from this many frame pixels on.
constexpr std::uint64_t kMinFramePixels =
    (kThumbnailPixelBytes + kPixelBytes - 1) / kPixelBytes - 18;  // 4782
constexpr std::uint32_t kFrameBlockSlackPixels = 18;
// The decoder reads up to this many bytes past the frame's size.
constexpr std::uint64_t kDecoderReadAhead = 5;

}  // namespace

std::int32_t MakeClipThumbnail(std::int32_t fileNumber, const FileEntry&, MemHandle callerBlock) {
  const std::uint8_t* rec = CurrentRecord();
  if (const auto cached = AnswerFromCache(fileNumber, callerBlock, rec)) return *cached;

  const std::uint32_t start = LoadLe16(rec + record::kStartBlock);
  const std::uint32_t length = LoadLe24(rec + record::kFrameLengths);
  const std::uint8_t quant = rec[record::kQuantIndex] & 7;
  const std::uint32_t width = rec[record::kWidthUnits] * 16u;
  const std::uint32_t height = rec[record::kHeightUnits] * 16u;
  const std::uint32_t readLength = (length + kReadUnit - 1) / kReadUnit * kReadUnit;

  // Frames this path cannot handle: too small for the scaled pixels to fit back into
  // the frame block, compressed data that does not fit the block, or pixels that do not
  // fit the WorkBuffer.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  const std::uint64_t blockBytes = (pixels + kFrameBlockSlackPixels) * kPixelBytes;
  if (pixels < kMinFramePixels || readLength + kDecoderReadAhead > blockBytes ||
      pixels * kPixelBytes > kWorkBufferBytes)
    return KLY_ERR_FAIL;
  std::uint8_t* const work = WorkBuffer();
  if (work == nullptr) return KLY_ERR_FAIL;

  OwnedBlock frame;
  if (!frame.Allocate(static_cast<std::size_t>(blockBytes))) return KLY_ERR_FAIL;
  if (ReadCameraMemory4K(start * kWordsPerBlock, readLength, frame.data()) != KLY_OK)
    return KLY_ERR_FAIL;

  // The tables are rebuilt for every clip; the result of the decode is not a failure:
  // a frame that breaks off part-way still gives a thumbnail of what was decoded.
  decoder::InitDecoderTables();
  decoder::LoadQuantPair(decoder::ClipQuantSets[quant]);
  const auto w = static_cast<std::int32_t>(width);
  const auto h = static_cast<std::int32_t>(height);
  decoder::DecodeFrame(static_cast<std::int32_t>(readLength), frame.data(), w, h,
                       decoder::kUseLoadedQuantPair, 0, 0, 0, w * kPixelBytes, 1, 1, work, 0,
                       nullptr);

  // The decoder wrote bottom-up rows, which is the bitmap's order: no flip.
  if (ScaleImage(w, h, work, kThumbnailWidth, kThumbnailHeight, frame.data()) != 0)
    return KLY_ERR_FAIL;

  BlockLock block(callerBlock);
  if (block.data() == nullptr || block.size() < kThumbnailBitmapBytes) return KLY_ERR_FAIL;
  WriteThumbnailBitmapHeader(block.data());
  std::memcpy(block.data() + kThumbnailHeaderBytes, frame.data(), kThumbnailPixelBytes);
  frame.Release();
  StoreInCache(fileNumber, block.data(), rec);
  return KLY_OK;
}

}  // namespace kly
