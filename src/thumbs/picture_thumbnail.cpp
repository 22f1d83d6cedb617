/*
 * Turns the reduced 4:2:2 copy located by the current directory record into an 80 x 60 BGR bitmap,
 * unless the cache answers first. Samples read from the camera are converted to BGR, scaled unless
 * the resolution code marks them as exact, and copied behind the header in the caller's block,
 * which then feeds the cache. The record must be loaded beforehand: fileNumber serves only the
 * cache calls.
 */
#include "thumbs/picture_thumbnail.h"

#include <cstring>

#include "api/directory_record.h"
#include "api/library_state.h"
#include "byte_order.h"
#include "device/memory_transfer.h"
#include "kly4qzt/kly4qzt.h"
#include "platform/moveable_block.h"
#include "thumbs/scale_image.h"
#include "thumbs/thumbnail_bitmap.h"
#include "thumbs/thumbnail_cache.h"
#include "thumbs/ycbcr422_to_bgr.h"

namespace kly {

std::int32_t MakePictureThumbnail(std::int32_t fileNumber, MemHandle callerBlock) {
  const std::uint8_t* rec = CurrentRecord();
  if (const auto cached = AnswerFromCache(fileNumber, callerBlock, rec)) return *cached;

  const std::uint32_t thumbBlock = LoadLe16(rec + record::kThumbBlock);
  const std::uint32_t tw = 2u * rec[record::kWidthUnits];  // one eighth of the picture
  const std::uint32_t th = 2u * rec[record::kHeightUnits];
  const std::uint8_t code = rec[record::kResolutionCode];
  // 4:2:2 takes two bytes a pixel, so 80 x 60 gives 9600.
  const std::uint32_t n = tw * th * 2;

  // Only codes 0 to 2 have a thumbnail; code 2 is delivered as stored, so it must be
  // the bitmap's size; the scaler needs three pixels to stretch from.
  if (code > kResolutionExact || tw < 3 || th < 3) return KLY_ERR_FAIL;
  if (code == kResolutionExact && (tw != static_cast<std::uint32_t>(kThumbnailWidth) ||
                                   th != static_cast<std::uint32_t>(kThumbnailHeight)))
    return KLY_ERR_FAIL;

  OwnedBlock samples;
  OwnedBlock pixels;
  // BGR needs three bytes for every two of 4:2:2: 9600 sample bytes become 14400, plus 1536 for
  // the slack.
  if (!samples.Allocate(n + kSampleSlack) || !pixels.Allocate((n + kSampleSlack) * 3 / 2))
    return KLY_ERR_FAIL;
  if (ReadCameraMemory4K(thumbBlock * kWordsPerBlock, n, samples.data()) != KLY_OK)
    return KLY_ERR_FAIL;
  if (!ConvertYCbCr422ToBgr(samples.data(), n, tw, th, pixels.data(), pixels.size()))
    return KLY_ERR_FAIL;
  samples.Release();

  OwnedBlock scaled;
  const std::uint8_t* image = pixels.data();
  if (code != kResolutionExact) {
    if (!scaled.Allocate(kThumbnailPixelBytes) ||
        ScaleImage(static_cast<std::int32_t>(tw), static_cast<std::int32_t>(th), pixels.data(),
                   kThumbnailWidth, kThumbnailHeight, scaled.data()) != 0)
      return KLY_ERR_FAIL;
    image = scaled.data();
  }

  // Locked only now, so a failed read, conversion or scaling leaves the block untouched.
  BlockLock block(callerBlock);
  if (block.data() == nullptr || block.size() < kThumbnailBitmapBytes) return KLY_ERR_FAIL;
  WriteThumbnailBitmapHeader(block.data());
  std::memcpy(block.data() + kThumbnailHeaderBytes, image, kThumbnailPixelBytes);
  // Copies from the block, so header and pixels must both be in place and the lock still held.
  StoreInCache(fileNumber, block.data(), rec);
  return KLY_OK;
}

}  // namespace kly
