// klycam get: pictures as JPEG files and clips as AVI files, named as the camera names
// them (Pict0001.jpg, Pict0002.avi, ...).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "command.h"
#include "download_files.h"
#include "kly4qzt/host.h"
#include "kly4qzt/kly4qzt.h"

namespace klycam {
namespace {

// The library does not say how long the JPEG is; the block is zero-filled and the
// image ends with FF D9, so it ends at the last byte that is not zero.
bool JpegLength(const std::uint8_t* block, std::size_t size, std::size_t* length) {
  std::size_t n = size;
  while (n > 0 && block[n - 1] == 0) --n;
  if (n < 4 || block[0] != 0xFF || block[1] != 0xD8 || block[n - 2] != 0xFF || block[n - 1] != 0xD9)
    return false;
  *length = n;
  return true;
}

bool GetPicture(const DownloadRequest& request, int n, const FileInfo& info, std::string* path,
                std::size_t* written, std::string* error) {
  // The size the camera reports (twice the scan data) can be short for pictures with
  // many 0xFF bytes; the file never needs more than this.
  const std::size_t capacity = std::size_t{info.fileSize} + 1024;
  KLY_HGLOBAL block = KLY_HostAlloc(capacity);
  if (block == nullptr) {
    *error = "out of memory";
    return false;
  }
  bool ok = false;
  const std::int32_t r = KLY_GetImage(n, block);
  if (r != KLY_OK) {
    *error = DescribeResult(r);
  } else {
    const auto* data = static_cast<const std::uint8_t*>(KLY_HostLock(block));
    std::size_t length = 0;
    if (!JpegLength(data, capacity, &length)) {
      *error = "the camera delivered no complete JPEG";
    } else {
      ok = WriteOutputFile(request, info.name, data, length, path, error);
      *written = length;
    }
    KLY_HostUnlock(block);
  }
  KLY_HostFree(block);
  return ok;
}

bool GetClip(const DownloadRequest& request, int n, const FileInfo& info, std::string* path,
             std::size_t* written, std::string* error) {
  const std::filesystem::path target = std::filesystem::path(request.directory) / info.name;
  *path = target.string();
  std::error_code ec;
  if (!request.force && std::filesystem::exists(target, ec)) {
    *error = *path + " exists (use --force to replace it)";
    return false;
  }
  const std::int32_t r = KLY_GetAVIFile(n, path->c_str());
  if (r != KLY_OK) {
    *error = DescribeResult(r);
    return false;
  }
  *written = static_cast<std::size_t>(std::filesystem::file_size(target, ec));
  return true;
}

}  // namespace

int RunGet(Invocation& inv) {
  DownloadRequest request;
  std::string error;
  if (!ParseDownloadRequest(inv, "get", &request, &error)) return UsageError(inv, error);
  if (!MakeOutputDirectory(request.directory, &error)) return Fail(error);
  if (!OpenCameraFiles(&request, &error)) {
    KLY_Close();
    return Fail(error);
  }
  int status = kExitOk;
  for (int n : request.numbers) {
    FileInfo info{};
    std::int32_t r = KLY_GetFileInfo(n, &info);
    if (r != KLY_OK) {
      status = Fail("file " + std::to_string(n) + ": cannot describe it: " + DescribeResult(r));
      continue;
    }
    std::string path;
    std::size_t written = 0;
    const bool ok = info.kind == 2 ? GetClip(request, n, info, &path, &written, &error)
                                   : GetPicture(request, n, info, &path, &written, &error);
    if (!ok) {
      status = Fail("file " + std::to_string(n) + " (" + info.name + "): " + error);
      continue;
    }
    std::printf("wrote %s (%zu bytes)\n", path.c_str(), written);
  }
  KLY_Close();
  return status;
}

}  // namespace klycam
