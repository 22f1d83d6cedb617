// What the camera's directory says, worked out from the records as they lie in the
// emulated camera's memory, without the library: which records are read, which files
// they make, and what KLY_GetStorageMediaInfo and KLY_GetFileInfo must answer for them.
// A file begins at a record of type 0x00 (a picture) or 0x08 (a clip, with every 0x80
// behind it); records of other types there are passed over.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "api/directory_record.h"
#include "byte_order.h"
#include "emulator/camera_emulator.h"
#include "kly4qzt/kly4qzt.h"

namespace kly::fuzz {

struct ModelFile {
  std::int32_t kind;
  std::uint32_t first;
  std::uint32_t last;
};

struct FileTableModel {
  std::vector<ModelFile> files;
  std::uint32_t recordsRead = 0;
  std::int32_t usedBytes = 0;
};

inline const std::uint8_t* ModelRecord(const sim::CameraEmulator& camera, std::uint32_t k) {
  return camera.memory().Record(k);
}

// With the camera reporting `reportedFiles` files and `reportedRecords` records.
inline FileTableModel ModelFileTable(const sim::CameraEmulator& camera, std::uint32_t reportedFiles,
                                     std::uint32_t reportedRecords) {
  FileTableModel model;
  if (reportedFiles == 0) return model;
  std::uint32_t read = 0;
  while (read < reportedRecords && ModelRecord(camera, read + 1)[0] != kRecordEnd) ++read;
  model.recordsRead = read;
  const auto type = [&](std::uint32_t k) { return ModelRecord(camera, k)[0]; };
  for (std::uint32_t k = 1; k <= read && model.files.size() < reportedFiles;) {
    if (type(k) == kRecordPicture) {
      model.files.push_back({1, k, k});
      ++k;
    } else if (type(k) == kRecordClipFirst) {
      std::uint32_t last = k;
      while (last + 1 <= read && type(last + 1) == kRecordClipMore) ++last;
      model.files.push_back({2, k, last});
      k = last + 1;
    } else {
      ++k;
    }
  }
  if (!model.files.empty()) {
    const std::uint8_t* r = ModelRecord(camera, model.files.back().last);
    std::uint32_t end = LoadLe16(r + record::kBlockCount) + LoadLe16(r + record::kStartBlock);
    if (r[0] == kRecordPicture) end += kPictureThumbnailReserve;
    model.usedBytes = static_cast<std::int32_t>(end * kBlockBytes - kFileMemoryStart);
  }
  return model;
}

// KLY_GetFileInfo's answer for one file of the model, field by field.
inline bool MatchesModel(const sim::CameraEmulator& camera, const ModelFile& file,
                         const FileInfo& info) {
  const std::uint8_t* r = ModelRecord(camera, file.first);
  static constexpr std::int32_t kClass[4] = {3, 2, 4, 255};
  const std::uint8_t code = r[record::kResolutionCode];
  const std::uint16_t width = static_cast<std::uint16_t>(r[record::kWidthUnits] * 16);
  const std::uint16_t height = static_cast<std::uint16_t>(r[record::kHeightUnits] * 16);
  std::uint32_t size = 0;
  if (file.kind == 1) {
    size = 2 * LoadLe24(r + record::kDataLength);
  } else {
    for (std::uint32_t k = file.first; k <= file.last; ++k)
      size += kBlockBytes * LoadLe16(ModelRecord(camera, k) + record::kBlockCount);
  }
  const bool large = file.kind == 1 && code == 1;
  if (info.kind != file.kind || info.width != width || info.height != height ||
      info.fileSize != size || info.thumbWidth != 80 || info.thumbHeight != 60)
    return false;
  if (info.deliveredWidth != (large ? 2048 : width) ||
      info.deliveredHeight != (large ? 1536 : height))
    return false;
  if (code < 4 && info.resolutionClass != kClass[code]) return false;
  for (const std::int32_t u : info.unused)
    if (u != -1) return false;
  return true;
}

}  // namespace kly::fuzz
