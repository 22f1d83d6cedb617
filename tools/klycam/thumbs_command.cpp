// klycam thumbs: each file's 80 x 60 thumbnail as a bitmap file (Pict0001.bmp, ...), or
// all of them on one contact sheet.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "command.h"
#include "contact_sheet.h"
#include "download_files.h"
#include "kly4qzt/host.h"
#include "kly4qzt/kly4qzt.h"
#include "progress.h"

namespace klycam {
namespace {

// The thumbnail of file n as the library delivers it: a 14454-byte bitmap file image.
bool GetThumbnail(int n, const FileInfo& info, std::vector<std::uint8_t>* bitmap,
                  std::string* error) {
  KLY_HGLOBAL block = KLY_HostAlloc(info.thumbnailSize);
  if (block == nullptr) {
    *error = "out of memory";
    return false;
  }
  bool ok = false;
  const std::int32_t r = KLY_GetThumbnail(n, block);
  if (r != KLY_OK) {
    *error = DescribeResult(r, Operation::kThumbnail);
  } else {
    const auto* data = static_cast<const std::uint8_t*>(KLY_HostLock(block));
    // A file whose record does not match its kind has no thumbnail: nothing written.
    if (data[0] != 'B' || data[1] != 'M') {
      *error = "the camera has no thumbnail for it";
    } else {
      bitmap->assign(data, data + info.thumbnailSize);
      ok = true;
    }
    KLY_HostUnlock(block);
  }
  KLY_HostFree(block);
  return ok;
}

}  // namespace

int RunThumbs(Invocation& inv) {
  DownloadRequest request;
  std::string error;
  std::string sheetPath;
  Options options;
  if (!options.Parse(inv, {kAllOption, kForceOption, kOutputOption, {"sheet", 0, true}}, &error) ||
      !ParseDownloadRequest(options, "thumbs", &request, &error))
    return UsageError(inv, error);
  if (const std::string* sheet = options.Value("sheet")) sheetPath = *sheet;
  // With a sheet, the single bitmaps are written only when a folder is asked for.
  const bool singles = sheetPath.empty() || options.Has("output");
  if (singles && !MakeOutputDirectory(request.directory, &error)) return Fail(error);
  if (!OpenCameraFiles(&request, &error)) {
    KLY_Close();
    return Fail(error);
  }
  if (request.numbers.empty()) {
    KLY_Close();
    if (!sheetPath.empty()) return Fail("the camera holds no files; no contact sheet written");
    if (!inv.quiet) std::printf("the camera holds no files\n");
    return kExitOk;
  }
  Progress progress(inv, request.numbers.size());
  ContactSheet sheet(static_cast<int>(request.numbers.size()));
  std::vector<int> failed;
  for (std::size_t i = 0; i < request.numbers.size(); ++i) {
    const int n = request.numbers[i];
    const int cell = static_cast<int>(i);
    sheet.Label(cell, n);
    FileInfo info{};
    std::int32_t r = KLY_GetFileInfo(n, &info);
    std::string path;
    std::vector<std::uint8_t> bitmap;
    bool ok = false;
    if (r != KLY_OK) {
      error = "cannot describe it: " + DescribeResult(r, Operation::kDirectory);
    } else {
      progress.Begin(i + 1, info.name);
      std::string name = info.name;
      name = name.substr(0, name.rfind('.')) + ".bmp";
      ok = GetThumbnail(n, info, &bitmap, &error);
      if (ok && !sheet.Place(cell, bitmap.data(), bitmap.size())) {
        error = "the thumbnail is not an 80 x 60 bitmap";
        ok = false;
      }
      if (ok && singles) {
        ok = WriteOutputFile(request, name, bitmap.data(), bitmap.size(), &path, &error);
        if (ok) progress.Wrote(path, bitmap.size());
      }
      if (!ok) error = "(" + std::string(info.name) + "): thumbnail: " + error;
    }
    if (!ok) {
      progress.Interrupt();
      Fail("file " + std::to_string(n) + " " + error);
      failed.push_back(n);
    }
  }
  KLY_Close();

  int status = kExitOk;
  if (!sheetPath.empty()) {
    // The sheet is written even when some thumbnails failed; their cells stay empty.
    const std::string ext = std::filesystem::path(sheetPath).extension().string();
    const bool png = ext == ".png" || ext == ".PNG";
    const std::vector<std::uint8_t> image = png ? sheet.Png() : sheet.Bitmap();
    const std::filesystem::path target(sheetPath);
    DownloadRequest sheetRequest = request;
    sheetRequest.directory = target.has_parent_path() ? target.parent_path().string() : ".";
    std::string path;
    if (image.empty()) {
      status = Fail("contact sheet: this build writes no PNG files; name it .bmp");
    } else if (!MakeOutputDirectory(sheetRequest.directory, &error) ||
               !WriteOutputFile(sheetRequest, target.filename().string(), image.data(),
                                image.size(), &path, &error)) {
      status = Fail("contact sheet: " + error);
    } else {
      progress.Wrote(target.has_parent_path() ? path : sheetPath, image.size());
      if (!inv.quiet)
        std::printf("contact sheet of %zu thumbnails, %d x %d pixels\n", request.numbers.size(),
                    sheet.width(), sheet.height());
    }
  }
  progress.Finish();
  if (failed.empty()) return status;
  if (request.numbers.size() == 1) return kExitFailure;
  std::string list;
  for (int n : failed) list += (list.empty() ? "" : ", ") + std::to_string(n);
  return Fail(std::to_string(failed.size()) + " of " + std::to_string(request.numbers.size()) +
              " thumbnails failed: " + list);
}

}  // namespace klycam
