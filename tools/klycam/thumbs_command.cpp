// klycam thumbs: each file's 80 x 60 thumbnail as a bitmap file (Pict0001.bmp, ...).
#include <cstdio>
#include <string>

#include "command.h"
#include "download_files.h"
#include "kly4qzt/host.h"
#include "kly4qzt/kly4qzt.h"

namespace klycam {

int RunThumbs(Invocation& inv) {
  DownloadRequest request;
  std::string error;
  if (!ParseDownloadRequest(inv, "thumbs", &request, &error)) return UsageError(inv, error);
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
    std::string name = info.name;
    name = name.substr(0, name.rfind('.')) + ".bmp";
    KLY_HGLOBAL block = KLY_HostAlloc(info.thumbnailSize);
    if (block == nullptr) {
      status = Fail("out of memory");
      break;
    }
    r = KLY_GetThumbnail(n, block);
    std::string path;
    bool ok = false;
    if (r != KLY_OK) {
      error = DescribeResult(r);
    } else {
      const auto* data = static_cast<const std::uint8_t*>(KLY_HostLock(block));
      // A file whose record does not match its kind has no thumbnail: nothing written.
      if (data[0] != 'B' || data[1] != 'M') {
        error = "the camera has no thumbnail for it";
      } else {
        ok = WriteOutputFile(request, name, data, info.thumbnailSize, &path, &error);
      }
      KLY_HostUnlock(block);
    }
    KLY_HostFree(block);
    if (!ok) {
      status = Fail("file " + std::to_string(n) + " (" + info.name + "): thumbnail: " + error);
      continue;
    }
    std::printf("wrote %s (%u bytes)\n", path.c_str(), info.thumbnailSize);
  }
  KLY_Close();
  return status;
}

}  // namespace klycam
