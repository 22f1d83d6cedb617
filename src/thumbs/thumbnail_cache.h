// The thumbnail cache: every thumbnail made since the last clear, as a bitmap file in a
// private folder under the user's temporary directory, keyed by file number.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/platform.h"

namespace kly {

// Builds the folder path and creates the folder. KLY_ERR_FAIL without a temporary path.
std::int32_t CreateCacheFolder();
// Deletes every file in the folder, then the folder. Always KLY_OK.
std::int32_t RemoveCacheFolder();
// Forgets every cached number; no file is touched.
void ClearCachedList();

// Creates or truncates the file and writes the bytes; with `identity`, also tells
// which file now holds them.
std::int32_t WriteCacheFile(const char* path, std::uint32_t bytes, const std::uint8_t* data,
                            FileIdentity* identity = nullptr);
enum class CacheRead { kRead, kNotOurs, kFailed };
// Reads the whole file into `dest`. kNotOurs when it is gone, is not exactly `capacity`
// bytes long, or (given `expected`) is not that file; kFailed when it cannot be read.
CacheRead ReadCacheFile(const char* path, std::uint8_t* dest, std::uint32_t capacity,
                        const FileIdentity* expected = nullptr);

enum class CacheLookup { kMiss, kServed, kFailed };
// If the number is cached for the same file (its first directory record unchanged),
// fills the caller's block with its bitmap. A cached number whose record changed is
// forgotten and reported as a miss; so is one whose cache file is gone or is no longer
// the file this process wrote, to be built again.
CacheLookup ServeFromCache(std::int32_t fileNumber, MemHandle callerBlock,
                           const std::uint8_t* firstRecord);
// The thumbnail call's answer when the cache settles it: KLY_OK when served, KLY_ERR_FAIL
// when a listed file could not be read; nothing on a miss.
std::optional<std::int32_t> AnswerFromCache(std::int32_t fileNumber, MemHandle callerBlock,
                                            const std::uint8_t* firstRecord);

// Caches the 14454 bytes of a thumbnail just delivered; `firstRecord` is the file's
// first directory record, kept so that a rebuilt table can tell whether the number
// still names the same file.
void StoreInCache(std::int32_t fileNumber, const std::uint8_t* bitmap,
                  const std::uint8_t* firstRecord);
// After the camera deleted a file: drop its cached thumbnail.
void ForgetCachedThumbnail(std::int32_t fileNumber);

// Before the camera is asked to delete a file (it may carry the delete out even when the
// answer is lost): every cached number after it will name another file, whatever its
// record, and goes at the next DropStaleThumbnails.
void OutdateThumbnailsAfter(std::int32_t fileNumber);

// After the FileTable was rebuilt or discarded: forget every cached number that no
// longer names a file with the same first directory record.
void DropStaleThumbnails();

// The folder path ("" until first built) and list membership, for tests and tools.
const char* CacheFolderPath();
bool IsCached(std::int32_t fileNumber);

}  // namespace kly
