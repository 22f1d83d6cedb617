// The temporary path, the cache folder and its files, and the clip files the caller
// names.
#include <cstring>

#include "platform/system_platform.h"
#include "platform/win32/windows_api.h"

namespace kly {
namespace {

HANDLE ToHandle(OsHandle h) { return reinterpret_cast<HANDLE>(h); }

OsHandle FromHandle(HANDLE h) {
  return h == INVALID_HANDLE_VALUE ? kInvalidHandle : reinterpret_cast<OsHandle>(h);
}

// Entry names longer than the caller's buffer are cut; such names are never the
// library's own.
void CopyName(const char* from, char* name, std::size_t capacity) {
  if (capacity == 0) return;
  std::size_t n = std::strlen(from);
  if (n >= capacity) n = capacity - 1;
  std::memcpy(name, from, n);
  name[n] = '\0';
}

// Keeps the handle only for an ordinary disk file: not a device, a pipe, a folder, or a
// link (opened as itself, never followed), so nothing planted under a cache name is
// read, written or waited on.
HANDLE OpenRegularFile(const char* path, DWORD access, DWORD share, DWORD disposition) {
  const HANDLE h = CreateFileA(path, access, share, nullptr, disposition,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return h;
  BY_HANDLE_FILE_INFORMATION info;
  const bool regular =
      GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                FILE_ATTRIBUTE_DEVICE)) == 0;
  if (!regular) {
    CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

}  // namespace

std::size_t SystemPlatform::TempPath(char* buffer, std::size_t capacity) {
  const DWORD n = GetTempPathA(static_cast<DWORD>(capacity), buffer);
  // A path that does not fit is reported by its needed size and not written.
  if (n == 0 || n >= capacity) return 0;
  return n;
}

bool SystemPlatform::CreateCacheDirectory(const char* path) {
  CreateDirectoryA(path, nullptr);
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool SystemPlatform::RemoveDirectory(const char* path) { return RemoveDirectoryA(path) != FALSE; }

FindHandle SystemPlatform::FindFirstFile(const char* pattern, char* name, std::size_t capacity) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  CopyName(found.cFileName, name, capacity);
  return reinterpret_cast<FindHandle>(search);
}

bool SystemPlatform::FindNextFile(FindHandle search, char* name, std::size_t capacity) {
  WIN32_FIND_DATAA found;
  if (!FindNextFileA(reinterpret_cast<HANDLE>(search), &found)) return false;
  CopyName(found.cFileName, name, capacity);
  return true;
}

void SystemPlatform::FindClose(FindHandle search) { ::FindClose(reinterpret_cast<HANDLE>(search)); }

OsHandle SystemPlatform::CreateCacheFile(const char* path) {
  // Emptied only once it is known to be an ordinary file.
  const HANDLE h = OpenRegularFile(path, GENERIC_WRITE, 0, OPEN_ALWAYS);
  if (h != INVALID_HANDLE_VALUE && !SetEndOfFile(h)) {
    CloseHandle(h);
    return kInvalidHandle;
  }
  return FromHandle(h);
}

OsHandle SystemPlatform::OpenCacheFile(const char* path) {
  return FromHandle(OpenRegularFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
}

OsHandle SystemPlatform::CreateOutputFile(const char* path) {
  return FromHandle(CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool SystemPlatform::WriteFile(OsHandle file, const void* data, std::uint32_t bytes,
                              std::uint32_t* written) {
  DWORD n = 0;
  const BOOL ok = ::WriteFile(ToHandle(file), data, bytes, &n, nullptr);
  if (written != nullptr) *written = n;
  return ok != FALSE;
}

bool SystemPlatform::ReadFile(OsHandle file, void* data, std::uint32_t bytes, std::uint32_t* got) {
  DWORD n = 0;
  const BOOL ok = ::ReadFile(ToHandle(file), data, bytes, &n, nullptr);
  if (got != nullptr) *got = n;
  return ok != FALSE;
}

bool SystemPlatform::SeekToStart(OsHandle file) {
  return SetFilePointer(ToHandle(file), 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
}

void SystemPlatform::CloseFile(OsHandle file) { CloseHandle(ToHandle(file)); }

bool SystemPlatform::IdentifyFile(OsHandle file, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(ToHandle(file), &info)) return false;
  const auto wide = [](DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
  };
  identity->volume = info.dwVolumeSerialNumber;
  identity->index = wide(info.nFileIndexHigh, info.nFileIndexLow);
  identity->size = wide(info.nFileSizeHigh, info.nFileSizeLow);
  identity->writeTime =
      wide(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
  return true;
}

bool SystemPlatform::DeleteFile(const char* path) { return DeleteFileA(path) != FALSE; }

}  // namespace kly
