// The exports that do not move file data: take a picture, delete one file or all of
// them, read the firmware version, and the two fixed answers.
#include "api/export_frame.h"
#include "api/library_state.h"
#include "device/bridge_registers.h"
#include "device/device_connection.h"
#include "kly4qzt/kly4qzt.h"
#include "thumbs/thumbnail_cache.h"

namespace kly {
namespace {

constexpr std::uint32_t kSnapBeforeMs = 2000;
constexpr std::uint32_t kSnapAfterMs = 3000;
constexpr std::uint32_t kDeleteAfterMs = 1000;
constexpr std::uint32_t kDeleteAllAfterMs = 3000;
constexpr std::uint32_t kVersionWaitMs = 200;
constexpr std::int32_t kStorageMediaType = 2;

// Version bytes up to 9 are numbers, shown as their digits.
constexpr std::uint32_t kLargestNumeral = 9;
constexpr std::uint8_t kDigitZero = 0x30;

std::int32_t Snap() {
  Os().Sleep(kSnapBeforeMs);
  // Set before the request goes out, so a send that reports failure leaves the mark in place too.
  Library().directoryOutdated = true;
  if (!SendRequest(bridge::kRequestCamera, 0, bridge::kCameraSnap)) return KLY_ERR_FAIL;
  Os().Sleep(kSnapAfterMs);
  return KLY_OK;
}

// Needs the FileTable that KLY_GetStorageMediaInfo builds: without it, or with a number outside
// it, the lookup gives null and nothing is sent.
std::int32_t DeleteFile(std::int32_t fileNumber) {
  const FileEntry* entry = LookupFileEntry(fileNumber);
  if (entry == nullptr) return KLY_ERR_FAIL;
  // The value counts down from the base as record numbers rise: first record 1 gives the base
  // itself, record 3 the base minus 2. The mask keeps it to 16 bits. A clip is named by its first
  // record alone.
  const std::uint32_t value =
      (bridge::kDeleteValueBase + 1 - static_cast<std::uint32_t>(entry->first)) & 0xFFFF;
  Library().directoryOutdated = true;
  OutdateThumbnailsAfter(fileNumber);
  if (!SendRequest(bridge::kRequestCamera, value, bridge::kCameraDelete)) return KLY_ERR_FAIL;
  Os().Sleep(kDeleteAfterMs);
  ForgetCachedThumbnail(fileNumber);
  return KLY_OK;
}

// Local state is dropped only after the request went through, so a failed send leaves the
// thumbnails and the table as they were. Afterwards no file number resolves until the directory is
// read again.
std::int32_t DeleteAllFiles() {
  if (!SendRequest(bridge::kRequestDeleteAll, 0, bridge::kDeleteAllIndex)) return KLY_ERR_FAIL;
  Os().Sleep(kDeleteAllAfterMs);
  RemoveCacheFolder();
  ClearCachedList();
  CreateCacheFolder();
  DiscardDirectory();
  return KLY_OK;
}

// `out` needs room for 5 bytes. All four registers are read before the first write, so a failure
// leaves it untouched.
std::int32_t GetFirmwareVersion(char* out) {
  if (!SendRequest(bridge::kRequestLatch, 0, bridge::kLatchVersion)) return KLY_ERR_FAIL;
  Os().Sleep(kVersionWaitMs);
  std::uint32_t b[4] = {};
  for (std::uint32_t i = 0; i < 4; ++i) {
    if (!ReadRegister(bridge::kVersion + i, &b[i])) return KLY_ERR_FAIL;
  }
  // The first byte decides for all three digits: 1, 0x2E, 0, 5 becomes "1.05", while 0x31 in front
  // means every byte is copied unchanged.
  const bool numbers = b[0] <= kLargestNumeral;
  const std::uint8_t shift = numbers ? kDigitZero : 0;
  out[0] = static_cast<char>(static_cast<std::uint8_t>(b[0] + shift));
  out[1] = static_cast<char>(static_cast<std::uint8_t>(b[1]));  // the separator, as it is
  out[2] = static_cast<char>(static_cast<std::uint8_t>(b[2] + shift));
  out[3] = static_cast<char>(static_cast<std::uint8_t>(b[3] + shift));
  out[4] = '\0';
  return KLY_OK;
}

}  // namespace
}  // namespace kly

extern "C" {

KLY_API int32_t KLY_CALL KLY_Snap(void) noexcept { return kly::CameraExport(kly::Snap); }

KLY_API int32_t KLY_CALL KLY_DeleteFile(int32_t fileNumber) noexcept {
  // The connection is opened before the lookup, so even an unknown file number opens it, fails and
  // closes it again.
  return kly::CameraExport([&] { return kly::DeleteFile(fileNumber); });
}

KLY_API int32_t KLY_CALL KLY_DeleteAllFiles(void) noexcept {
  return kly::CameraExport(kly::DeleteAllFiles);
}

KLY_API int32_t KLY_CALL KLY_GetFWVersion(char* version) noexcept {
  return kly::CameraExport([&] { return kly::GetFirmwareVersion(version); });
}

// Bypasses WithCamera, so this error code neither opens nor closes the connection.
KLY_API int32_t KLY_CALL KLY_GetConnectModel(void) noexcept {
  kly::ApiLockGuard lock;
  return KLY_ERR_NOT_SUPPORTED;
}

KLY_API int32_t KLY_CALL KLY_GetStorageMediaType(int32_t* type) noexcept {
  kly::ApiLockGuard lock;
  *type = kly::kStorageMediaType;
  return KLY_OK;
}
}
