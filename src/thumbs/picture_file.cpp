#include "thumbs/picture_file.h"

#include <cstring>

#include "api/directory_record.h"
#include "api/library_state.h"
#include "byte_order.h"
#include "device/memory_transfer.h"
#include "kly4qzt/kly4qzt.h"
#include "platform/moveable_block.h"
#include "thumbs/byte_stuffing.h"
#include "thumbs/jpeg_header_template.h"
#include "thumbs/picture_quant_sets.h"

namespace kly {

PictureRecord ReadPictureRecord(const std::uint8_t* r) {
  return PictureRecord{LoadLe16(r + record::kStartBlock), LoadLe24(r + record::kDataLength),
                       static_cast<std::uint32_t>(r[record::kQuantIndex] & kQuantIndexMask),
                       r[record::kWidthUnits], r[record::kHeightUnits]};
}

std::size_t ComposePictureFile(const PictureRecord& picture, const std::uint8_t* scan,
                               std::size_t scanBytes, std::uint8_t* out, std::size_t capacity) {
  const std::size_t fixed = kJpegHeaderBytes + scanBytes + sizeof kEndOfImage;
  if (fixed > capacity || !StuffedFits(scan, scanBytes, capacity - fixed)) return 0;

  std::memcpy(out, JpegHeaderTemplate.data(), kJpegHeaderBytes);
  const QuantSet& tables = PictureQuantSets[picture.quantIndex & kQuantIndexMask];
  std::memcpy(out + jpeg_header::kLuminanceTable, tables.data(), kQuantTableBytes);
  std::memcpy(out + jpeg_header::kChrominanceTable, tables.data() + kQuantTableBytes,
              kQuantTableBytes);
  StoreBe16(out + jpeg_header::kHeight, picture.heightUnits * 16);
  StoreBe16(out + jpeg_header::kWidth, picture.widthUnits * 16);

  std::uint8_t* end = StuffBytes(scan, scanBytes, out + kJpegHeaderBytes);
  std::memcpy(end, kEndOfImage, sizeof kEndOfImage);
  return static_cast<std::size_t>(end - out) + sizeof kEndOfImage;
}

std::int32_t BuildPictureFile(MemHandle imageBlock) {
  const PictureRecord picture = ReadPictureRecord(CurrentRecord());
  const std::uint32_t rounded = RoundedScanLength(picture.length);
  std::uint8_t* work = WorkBuffer();
  // The length field can say more than the WorkBuffer holds; such a record is refused
  // rather than read past the buffer.
  if (work == nullptr || rounded > kWorkBufferBytes) return KLY_ERR_FAIL;

  if (ReadCameraMemory256(picture.startBlock * kWordsPerBlock, rounded, work) != KLY_OK)
    return KLY_ERR_FAIL;

  // The block's own size bounds what may be written: a picture full of 0xFF bytes
  // outgrows the size the caller was told to allocate, and a cut JPEG is no success.
  BlockLock block(imageBlock);
  if (block.data() == nullptr) return KLY_ERR_FAIL;
  return ComposePictureFile(picture, work, rounded, block.data(), block.size()) != 0 ? KLY_OK
                                                                                     : KLY_ERR_FAIL;
}

}  // namespace kly
