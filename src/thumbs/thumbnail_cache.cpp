#include "thumbs/thumbnail_cache.h"

#include <array>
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
  // The file as this process wrote it. The folder is shared by every process of the
  // user: another one's KLY_Close deletes the file, another camera's thumbnail of the
  // same number replaces it.
  FileIdentity file;
  // And what it held: a file rewritten in place within one tick of the file system's
  // clock keeps its identity.
  std::uint64_t digest;
  // A file before it was deleted, so the number now names the file after it. Alike
  // pictures moved down in memory can leave that one with a record equal to this one's,
  // place and all: the record cannot tell, so the next table drops the entry outright.
  bool renumbered;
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

// A cache file is read here and checked before the caller's block sees it.
std::uint8_t* Staging() {
  static std::array<std::uint8_t, kThumbnailBitmapBytes> staging;
  return staging.data();
}

// "<folder><sep>Thumb<n>.bmp"; false when no folder was ever built or it is unusable.
bool CacheFileName(std::int32_t fileNumber, char (&name)[kFolderChars]) {
  const ThumbnailCache& c = Cache();
  if (!c.usable || c.folder[0] == '\0') return false;
  const int n = std::snprintf(name, sizeof name, "%s%c%s%d.bmp", c.folder, kPathSeparator,
                              kFilePrefix, fileNumber);
  return n > 0 && static_cast<std::size_t>(n) < sizeof name;
}

// 64-bit FNV-1a over 8-byte words, then the last bytes one by one: the digest only
// stays in this process, and a word per step is eight times fewer multiplications.
std::uint64_t Digest(const std::uint8_t* data, std::size_t bytes) {
  constexpr std::uint64_t kPrime = 0x100000001B3u;
  std::uint64_t h = 0xCBF29CE484222325u;
  std::size_t i = 0;
  for (; i + sizeof(std::uint64_t) <= bytes; i += sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    h = (h ^ word) * kPrime;
  }
  for (; i < bytes; ++i) h = (h ^ data[i]) * kPrime;
  return h;
}

CachedThumbnail* Find(std::int32_t fileNumber) {
  for (CachedThumbnail& entry : Cache().list) {
    if (entry.fileNumber == fileNumber) return &entry;
  }
  return nullptr;
}

void DropFromList(std::int32_t fileNumber) {
  std::vector<CachedThumbnail>& list = Cache().list;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->fileNumber == fileNumber) {
      list.erase(it);
      return;
    }
  }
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
  const int p = std::snprintf(pattern, sizeof pattern, "%s%c*.*", c.folder, kPathSeparator);
  const int q = std::snprintf(prefix, sizeof prefix, "%s%c", c.folder, kPathSeparator);
  if (p <= 0 || static_cast<std::size_t>(p) >= sizeof pattern || q <= 0 ||
      static_cast<std::size_t>(q) >= sizeof prefix)
    return KLY_ERR_FAIL;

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

std::int32_t WriteCacheFile(const char* path, std::uint32_t bytes, const std::uint8_t* data,
                            FileIdentity* identity) {
  CreateCacheFolder();  // a folder removed in the meantime comes back
  if (!Cache().usable) return KLY_ERR_FAIL;
  Platform& os = Os();
  const OsHandle file = os.CreateCacheFile(path);
  if (file == kInvalidHandle) return KLY_ERR_FAIL;
  std::uint32_t written = 0;
  const bool ok = os.WriteFile(file, data, bytes, &written) && written == bytes;
  os.CloseFile(file);
  if (!ok) return KLY_ERR_FAIL;
  if (identity == nullptr) return KLY_OK;
  // Taken after the close: a file system may stamp the write time only then.
  const OsHandle reopened = os.OpenCacheFile(path);
  if (reopened == kInvalidHandle) return KLY_ERR_FAIL;
  const bool known = os.IdentifyFile(reopened, identity) && identity->size == bytes;
  os.CloseFile(reopened);
  return known ? KLY_OK : KLY_ERR_FAIL;
}

CacheRead ReadCacheFile(const char* path, std::uint8_t* dest, std::uint32_t capacity,
                        const FileIdentity* expected) {
  Platform& os = Os();
  const OsHandle file = os.OpenCacheFile(path);
  if (file == kInvalidHandle) return CacheRead::kNotOurs;  // gone
  FileIdentity found;
  CacheRead result = CacheRead::kFailed;
  if (os.IdentifyFile(file, &found)) {
    // Only a file of exactly one bitmap is delivered; a longer one would overrun the
    // caller's block.
    if (found.size != capacity || (expected != nullptr && found != *expected)) {
      result = CacheRead::kNotOurs;
    } else {
      std::uint32_t got = 0;
      if (os.ReadFile(file, dest, capacity, &got) && got == capacity) result = CacheRead::kRead;
    }
  }
  os.CloseFile(file);
  return result;
}

CacheLookup ServeFromCache(std::int32_t fileNumber, MemHandle callerBlock,
                           const std::uint8_t* firstRecord) {
  // Through a table older than the camera's last delete or snap a number may name other
  // data: build from the camera, keep what is cached for after the next directory read.
  if (Library().directoryOutdated) return CacheLookup::kMiss;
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
  std::uint8_t* const staging = Staging();
  CacheRead read = ReadCacheFile(name, staging, kThumbnailBitmapBytes, &entry->file);
  if (read == CacheRead::kRead && Digest(staging, kThumbnailBitmapBytes) != entry->digest)
    read = CacheRead::kNotOurs;
  switch (read) {
    case CacheRead::kRead:
      std::memcpy(block.data(), staging, kThumbnailBitmapBytes);
      return CacheLookup::kServed;
    case CacheRead::kNotOurs:
      // Built again by the caller and stored over whatever holds the name now.
      DropFromList(fileNumber);
      return CacheLookup::kMiss;
    case CacheRead::kFailed:
      break;
  }
  return CacheLookup::kFailed;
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
  // Built through an outdated table, the bitmap may be another file's: kept under this
  // number and record, a later directory with an equal record would be served it.
  if (Library().directoryOutdated) return;
  char name[kFolderChars];
  if (!CacheFileName(fileNumber, name)) return;
  FileIdentity file;
  if (WriteCacheFile(name, kThumbnailBitmapBytes, bitmap, &file) != KLY_OK) return;
  CachedThumbnail* entry = Find(fileNumber);
  if (entry == nullptr) {
    Cache().list.push_back(CachedThumbnail{fileNumber, {}, {}, 0, false});
    entry = &Cache().list.back();
  }
  std::memcpy(entry->firstRecord, firstRecord, kDirectoryRecordBytes);
  entry->file = file;
  entry->digest = Digest(bitmap, kThumbnailBitmapBytes);
  entry->renumbered = false;
}

void ForgetCachedThumbnail(std::int32_t fileNumber) {
  if (Find(fileNumber) == nullptr) return;
  char name[kFolderChars];
  if (CacheFileName(fileNumber, name)) Os().DeleteFile(name);
  DropFromList(fileNumber);
}

void OutdateThumbnailsAfter(std::int32_t fileNumber) {
  for (CachedThumbnail& entry : Cache().list) {
    if (entry.fileNumber > fileNumber) entry.renumbered = true;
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
    if (!same || entry.renumbered) stale.push_back(entry.fileNumber);
  }
  for (std::int32_t n : stale) ForgetCachedThumbnail(n);
}

const char* CacheFolderPath() { return Cache().folder; }

bool IsCached(std::int32_t fileNumber) { return Find(fileNumber) != nullptr; }

}  // namespace kly
