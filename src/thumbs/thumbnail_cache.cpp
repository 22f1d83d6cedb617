#include "thumbs/thumbnail_cache.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "api/directory_record.h"
#include "api/library_state.h"
#include "kly4qzt/kly4qzt.h"
#include "platform/moveable_block.h"
#include "thumbs/thumbnail_bitmap.h"

namespace kly {
namespace {

constexpr std::size_t kFolderChars = 1024;
constexpr char kFolderName[] = "4qzt";
constexpr char kFilePrefix[] = "Thumb";

struct CachedThumbnail {
  std::int32_t fileNumber;
  // The file's first directory record when the thumbnail was made. Numbers shift when
  // a file before them is deleted; a number whose record changed is a different file.
  std::uint8_t firstRecord[kDirectoryRecordBytes];
};

struct ThumbnailCache {
  char folder[kFolderChars] = {};
  // False when the folder under the temporary directory is not ours alone (a link, or
  // another user's): then nothing is written, read or deleted in it.
  bool usable = false;
  std::vector<CachedThumbnail> list;  // in the order cached; a number at most once
};

ThumbnailCache& Cache() {
  static ThumbnailCache cache;
  return cache;
}

// "<folder><sep>Thumb<n>.bmp"; false when no folder was ever built or it is unusable.
bool CacheFileName(std::int32_t fileNumber, char (&name)[kFolderChars]) {
  const ThumbnailCache& c = Cache();
  if (!c.usable || c.folder[0] == '\0') return false;
  const int n = std::snprintf(name, sizeof name, "%s%c%s%d.bmp", c.folder, kPathSeparator,
                              kFilePrefix, fileNumber);
  return n > 0 && static_cast<std::size_t>(n) < sizeof name;
}

CachedThumbnail* Find(std::int32_t fileNumber) {
  for (CachedThumbnail& entry : Cache().list) {
    if (entry.fileNumber == fileNumber) return &entry;
  }
  return nullptr;
}

}  // namespace

std::int32_t CreateCacheFolder() {
  ThumbnailCache& c = Cache();
  char temp[kFolderChars];
  const std::size_t n = Os().TempPath(temp, sizeof temp);
  if (n == 0 || n >= sizeof temp) return KLY_ERR_FAIL;
  char folder[kFolderChars];
  const int m = std::snprintf(folder, sizeof folder, "%s%s", temp, kFolderName);
  if (m <= 0 || static_cast<std::size_t>(m) >= sizeof folder) return KLY_ERR_FAIL;
  std::memcpy(c.folder, folder, static_cast<std::size_t>(m) + 1);
  c.usable = Os().CreateCacheDirectory(c.folder);
  return KLY_OK;
}

std::int32_t RemoveCacheFolder() {
  ThumbnailCache& c = Cache();
  if (c.folder[0] == '\0' || !c.usable) return KLY_OK;
  char pattern[kFolderChars + 8];
  char prefix[kFolderChars + 2];
  std::snprintf(pattern, sizeof pattern, "%s%c*.*", c.folder, kPathSeparator);
  std::snprintf(prefix, sizeof prefix, "%s%c", c.folder, kPathSeparator);

  Platform& os = Os();
  char entry[kFolderChars];
  const FindHandle search = os.FindFirstFile(pattern, entry, sizeof entry);
  if (search == 0) return KLY_OK;
  do {
    if (std::strcmp(entry, ".") == 0 || std::strcmp(entry, "..") == 0) continue;
    char path[2 * kFolderChars + 2];
    const int n = std::snprintf(path, sizeof path, "%s%s", prefix, entry);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof path) os.DeleteFile(path);
  } while (os.FindNextFile(search, entry, sizeof entry));
  os.RemoveDirectory(c.folder);  // fails quietly when something could not be deleted
  os.FindClose(search);
  return KLY_OK;
}

void ClearCachedList() { Cache().list.clear(); }

std::int32_t WriteCacheFile(const char* path, std::uint32_t bytes, const std::uint8_t* data) {
  CreateCacheFolder();  // a folder removed in the meantime comes back
  if (!Cache().usable) return KLY_ERR_FAIL;
  Platform& os = Os();
  const OsHandle file = os.CreateCacheFile(path);
  if (file == kInvalidHandle) return KLY_ERR_FAIL;
  std::uint32_t written = 0;
  const bool ok = os.WriteFile(file, data, bytes, &written) && written == bytes;
  os.CloseFile(file);
  return ok ? KLY_OK : KLY_ERR_FAIL;
}

std::int32_t ReadCacheFile(const char* path, std::uint8_t* dest, std::uint32_t capacity) {
  Platform& os = Os();
  const OsHandle file = os.OpenCacheFile(path);
  if (file == kInvalidHandle) return KLY_ERR_FAIL;
  std::uint64_t length = 0;
  // Only a file of exactly one bitmap is delivered; a longer one came from outside
  // and would overrun the caller's block.
  bool ok = os.FileSizeByPath(path, &length) && length == capacity;
  std::uint32_t got = 0;
  ok = ok && os.ReadFile(file, dest, capacity, &got) && got == capacity;
  os.CloseFile(file);
  return ok ? KLY_OK : KLY_ERR_FAIL;
}

CacheLookup ServeFromCache(std::int32_t fileNumber, MemHandle callerBlock,
                           const std::uint8_t* firstRecord) {
  CachedThumbnail* entry = Find(fileNumber);
  if (entry == nullptr) return CacheLookup::kMiss;
  if (std::memcmp(entry->firstRecord, firstRecord, kDirectoryRecordBytes) != 0) {
    ForgetCachedThumbnail(fileNumber);
    return CacheLookup::kMiss;
  }
  char name[kFolderChars];
  if (!CacheFileName(fileNumber, name)) return CacheLookup::kFailed;
  BlockLock block(callerBlock);
  if (block.data() == nullptr || block.size() < kThumbnailBitmapBytes) return CacheLookup::kFailed;
  return ReadCacheFile(name, block.data(), kThumbnailBitmapBytes) == KLY_OK ? CacheLookup::kServed
                                                                             : CacheLookup::kFailed;
}

std::optional<std::int32_t> AnswerFromCache(std::int32_t fileNumber, MemHandle callerBlock,
                                            const std::uint8_t* firstRecord) {
  switch (ServeFromCache(fileNumber, callerBlock, firstRecord)) {
    case CacheLookup::kServed:
      return KLY_OK;
    case CacheLookup::kFailed:
      return KLY_ERR_FAIL;
    case CacheLookup::kMiss:
      break;
  }
  return std::nullopt;
}

void StoreInCache(std::int32_t fileNumber, const std::uint8_t* bitmap,
                  const std::uint8_t* firstRecord) {
  char name[kFolderChars];
  if (!CacheFileName(fileNumber, name)) return;
  if (WriteCacheFile(name, kThumbnailBitmapBytes, bitmap) != KLY_OK) return;
  CachedThumbnail* entry = Find(fileNumber);
  if (entry == nullptr) {
    Cache().list.push_back(CachedThumbnail{fileNumber, {}});
    entry = &Cache().list.back();
  }
  std::memcpy(entry->firstRecord, firstRecord, kDirectoryRecordBytes);
}

void ForgetCachedThumbnail(std::int32_t fileNumber) {
  ThumbnailCache& c = Cache();
  for (auto it = c.list.begin(); it != c.list.end(); ++it) {
    if (it->fileNumber != fileNumber) continue;
    char name[kFolderChars];
    if (CacheFileName(fileNumber, name)) Os().DeleteFile(name);
    c.list.erase(it);
    return;
  }
}

void DropStaleThumbnails() {
  LibraryState& lib = Library();
  std::vector<std::int32_t> stale;
  for (const CachedThumbnail& entry : Cache().list) {
    const FileEntry* file = LookupFileEntry(entry.fileNumber);
    const bool same =
        file != nullptr && static_cast<std::uint32_t>(file->first) <= lib.directoryRecords &&
        std::memcmp(lib.directoryBuffer.data() +
                        static_cast<std::size_t>(file->first - 1) * kDirectoryRecordBytes,
                    entry.firstRecord, kDirectoryRecordBytes) == 0;
    if (!same) stale.push_back(entry.fileNumber);
  }
  for (std::int32_t n : stale) ForgetCachedThumbnail(n);
}

const char* CacheFolderPath() { return Cache().folder; }

bool IsCached(std::int32_t fileNumber) { return Find(fileNumber) != nullptr; }

}  // namespace kly
