/*
 * Places pictures in the emulated camera's memory. AddPictureFile loads an image, AddPicture fits
 * and encodes it, and StorePicture writes the scan data in whole blocks, a fixed reserve of blocks
 * with the thumbnail right behind, and a directory record pointing to both. StorePicture makes its
 * checks before it writes, so a refused picture changes nothing.
 */
#include "builder/picture_placement.h"

#include <cstring>

#include "byte_order.h"

namespace kly::sim {

bool StorePicture(CameraMemory& memory, const CameraPicture& picture, StoredPicture* stored,
                  std::string* error) {
  // Checked one way only: code 2 demands 640 x 480, but a picture of that size may also carry code
  // 0 or 1.
  if (picture.resolutionCode == kResolutionVga && (picture.width != 640 || picture.height != 480)) {
    *error = "resolution code 2 is for 640 x 480 pictures";
    return false;
  }
  if (picture.resolutionCode > kResolutionVga) {
    *error = "resolution codes are 0, 1 and 2";
    return false;
  }
  if (picture.thumbnail.size() > std::size_t{kPictureThumbnailReserve} * kBlockBytes) {
    *error = "the stored thumbnail of a picture this large does not fit the camera's reserve";
    return false;
  }
  // The record keeps this length in three bytes, whose largest value is 0xFFFFFF.
  if (picture.scan.size() > 0xFFFFFF) {
    *error = "scan data longer than a record can say";
    return false;
  }
  const std::uint32_t records = memory.RecordCount();
  if (records + 1 >= kMaxDirectoryRecords) {
    *error = "the camera's directory is full";
    return false;
  }
  const std::uint32_t start = memory.NextFreeBlock();
  const auto blocks =
      static_cast<std::uint32_t>((picture.scan.size() + kBlockBytes - 1) / kBlockBytes);
  const std::uint32_t end = start + blocks + kPictureThumbnailReserve;
  // The thumbnail reserve counts in full, however small the thumbnail. A picture that ends exactly
  // at the directory's floor still fits.
  if (std::size_t{end} * kBlockBytes > memory.DirectoryFloor()) {
    *error = "the camera's memory is full";
    return false;
  }

  const std::size_t span = std::size_t{blocks + kPictureThumbnailReserve} * kBlockBytes;
  std::uint8_t* data = memory.Span(std::size_t{start} * kBlockBytes, span);
  // Clears the tail of the last scan block and the unused part of the reserve, which the two
  // copies do not cover.
  std::memset(data, 0, span);
  std::memcpy(data, picture.scan.data(), picture.scan.size());
  const std::uint32_t thumbBlock = start + blocks;
  std::memcpy(data + std::size_t{blocks} * kBlockBytes, picture.thumbnail.data(),
              picture.thumbnail.size());

  std::uint8_t rec[kRecordBytes] = {};
  rec[record::kType] = kRecordPicture;
  StoreLe16(rec + record::kStartBlock, start);
  StoreLe16(rec + record::kThumbBlock, thumbBlock);
  // Counts the scan's blocks without the reserve; the thumbnail is found through its own block
  // number.
  StoreLe16(rec + record::kBlockCount, blocks);
  rec[record::kQuantIndex] = picture.quantIndex;
  rec[record::kWidthUnits] = static_cast<std::uint8_t>(picture.width / 16);
  rec[record::kHeightUnits] = static_cast<std::uint8_t>(picture.height / 16);
  StoreLe24(rec + record::kDataLength, static_cast<std::uint32_t>(picture.scan.size()));
  rec[record::kResolutionCode] = picture.resolutionCode;
  memory.AppendRecord(rec);

  // The count was taken before the append, so adding 1 gives the new record's number, counted from
  // 1.
  if (stored != nullptr) *stored = StoredPicture{records + 1, start, thumbBlock, blocks};
  return true;
}

bool AddPicture(CameraMemory& memory, const RgbImage& image, const PictureOptions& options,
                std::string* error, CameraPicture* encoded, StoredPicture* stored) {
  if (options.width <= 0 || options.height <= 0 || options.width % 16 != 0 ||
      options.height % 16 != 0) {
    *error = "picture size must be a multiple of 16";
    return false;
  }
  if (image.width <= 0 || image.height <= 0) {
    *error = "empty image";
    return false;
  }
  // An image already of the requested size skips the fitting and is coded pixel for pixel.
  const RgbImage fitted = (image.width == options.width && image.height == options.height)
                              ? image
                              : FitImage(image, options.width, options.height);
  CameraPicture picture;
  if (!EncodeCameraPicture(fitted, options.quantIndex, options.resolutionCode, &picture, error))
    return false;
  if (!StorePicture(memory, picture, stored, error)) return false;
  // Handed over only after storing succeeded, so on failure the caller's copy stays as it was.
  if (encoded != nullptr) *encoded = std::move(picture);
  return true;
}

bool AddPictureFile(CameraMemory& memory, const std::string& path, const PictureOptions& options,
                    std::string* error) {
  RgbImage image;
  if (!LoadImageFile(path, &image, error)) return false;
  return AddPicture(memory, image, options, error);
}

}  // namespace kly::sim
