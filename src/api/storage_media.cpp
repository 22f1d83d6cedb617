// KLY_GetStorageMediaInfo: reads the camera's directory, builds the FileTable and
// reports the file count and the free and used file memory.
#include <cstring>

#include "api/directory_record.h"
#include "api/export_frame.h"
#include "api/file_table.h"
#include "api/library_state.h"
#include "byte_order.h"
#include "device/bridge_registers.h"
#include "device/device_connection.h"
#include "device/memory_transfer.h"
#include "kly4qzt/kly4qzt.h"
#include "thumbs/thumbnail_cache.h"

namespace kly {
namespace {

constexpr std::uint32_t kFileCountWaitMs = 1000;
constexpr std::uint32_t kRecordCountWaitMs = 100;

void Report(StorageMediaInfo* info, std::int32_t files, std::uint32_t endBlock) {
  info->fileCount = files;
  info->freeBytes = static_cast<std::int32_t>(kCameraMemoryBytes - endBlock * kBlockBytes);
  info->usedBytes = static_cast<std::int32_t>(endBlock * kBlockBytes - kFileMemoryStart);
}

// The chip's preparation before the directory is read. Every access must go through:
// with the configuration unread the records would come from a guessed place, and the
// call would report files that are not the camera's.
bool PrepareDirectoryRead(std::uint32_t* configuration) {
  std::uint32_t mode = 0;
  if (!ReadRegister(bridge::kTransferMode, &mode)) return false;
  if (mode == bridge::kModeStale) {
    if (!SendRequest(bridge::kRequestRegister, bridge::kModeIdle, bridge::kTransferMode) ||
        !SendRequest(bridge::kRequestRegister, bridge::kModeTransfer, bridge::kTransferMode))
      return false;
  } else if (mode == bridge::kModeIdle) {
    if (!SendRequest(bridge::kRequestRegister, bridge::kModeTransfer, bridge::kTransferMode))
      return false;
  }
  if (!SendRequest(bridge::kRequestRegister, bridge::kDirectoryPrepareValue,
                   bridge::kDirectoryPrepare))
    return false;
  return ReadRegister(bridge::kMemoryConfiguration, configuration);
}

// The records and the table built from them, after the preparation. On failure both
// the DirectoryBuffer and the FileTable are gone, so that no later call reads records
// through a table that no longer matches them.
bool ReadDirectory(std::uint32_t recordCount, std::int32_t reportedFiles,
                   std::uint32_t configuration) {
  LibraryState& lib = Library();
  lib.directoryBuffer.Release();
  lib.directoryRecords = 0;
  // No records, no buffer: a moveable block of 0 bytes cannot be locked on Windows.
  if (recordCount != 0 &&
      !lib.directoryBuffer.Allocate(static_cast<std::size_t>(recordCount) * kDirectoryRecordBytes))
    return false;

  const std::uint32_t top =
      configuration == bridge::kLargeMemory ? kDirectoryTopLarge : kDirectoryTopSmall;
  for (std::uint32_t k = 0; k < recordCount; ++k) {
    std::uint8_t record[kDirectoryRecordBytes];
    if (ReadCameraMemory4K(top - kWordsPerBlock * k, kDirectoryRecordBytes, record) != KLY_OK)
      return false;
    if (record[record::kType] == kRecordEnd) break;
    std::memcpy(lib.directoryBuffer.data() + static_cast<std::size_t>(k) * kDirectoryRecordBytes,
                record, kDirectoryRecordBytes);
    lib.directoryRecords = k + 1;
  }

  lib.fileTable.Release();
  lib.fileCount = 0;
  if (!lib.fileTable.Allocate(static_cast<std::size_t>(reportedFiles) + 1)) return false;
  lib.fileCount = BuildFileTable(lib.directoryBuffer.data(), lib.directoryRecords, reportedFiles,
                                 lib.fileTable.data());
  return true;
}

std::int32_t GetStorageMediaInfo(StorageMediaInfo* info) {
  LibraryState& lib = Library();
  if (!SendRequest(bridge::kRequestLatch, 0, bridge::kLatchFileCount)) return KLY_ERR_FAIL;
  Os().Sleep(kFileCountWaitMs);
  std::uint32_t files = 0;
  if (!ReadRegister(bridge::kFileCount, &files)) return KLY_ERR_FAIL;
  if (files == 0) {
    // An empty camera leaves no table behind that still names files.
    DiscardDirectory();
    DropStaleThumbnails();
    Report(info, 0, kFileMemoryStart / kBlockBytes);
    return KLY_OK;
  }

  if (!SendRequest(bridge::kRequestLatch, 0, bridge::kLatchRecordCount)) return KLY_ERR_FAIL;
  Os().Sleep(kRecordCountWaitMs);
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  if (!ReadRegister(bridge::kRecordCountLow, &low) || !ReadRegister(bridge::kRecordCountHigh, &high))
    return KLY_ERR_FAIL;
  const std::uint32_t records = ((high & 0xFF) << 8) | (low & 0xFF);

  // Before anything of the old directory is let go: a failed preparation leaves the
  // library's copy as it was, like every failure before the records are read.
  std::uint32_t configuration = 0;
  if (!PrepareDirectoryRead(&configuration)) return KLY_ERR_FAIL;
  if (!ReadDirectory(records, static_cast<std::int32_t>(files & 0xFF), configuration)) {
    DiscardDirectory();
    DropStaleThumbnails();
    return KLY_ERR_FAIL;
  }
  lib.directoryOutdated = false;
  DropStaleThumbnails();

  std::uint32_t endBlock = kFileMemoryStart / kBlockBytes;  // nothing stored
  if (lib.fileCount > 0) {
    LoadDirectoryRecord(static_cast<std::uint32_t>(lib.fileTable[lib.fileCount].last));
    const std::uint8_t* r = CurrentRecord();
    endBlock = LoadLe16(r + record::kBlockCount) + LoadLe16(r + record::kStartBlock);
    if (r[record::kType] == kRecordPicture) endBlock += kPictureThumbnailReserve;
  }
  Report(info, lib.fileCount, endBlock);
  return KLY_OK;
}

}  // namespace
}  // namespace kly

extern "C" KLY_API int32_t KLY_CALL KLY_GetStorageMediaInfo(StorageMediaInfo* info) noexcept {
  return kly::CameraExport([&] { return kly::GetStorageMediaInfo(info); });
}
