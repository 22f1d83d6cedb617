// klycam thumbs: each file's 80 x 60 thumbnail as a bitmap file (Pict0001.bmp, ...), or
// all of them on one contact sheet.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "camera_session.h"
#include "command.h"
#include "contact_sheet.h"
#include "download_files.h"
#include "kly4qzt/host.h"
#include "kly4qzt/kly4qzt.h"
#include "output_names.h"
#include "progress.h"
#include "camera_names.h"

namespace klycam {
namespace {

// The thumbnail of file n as the library delivers it: a 14454-byte bitmap file image.
bool GetThumbnail(int n, const FileInfo& info, std::vector<std::uint8_t>* bitmap,
                  std::string* error) {
  // The block is sized from the file's own record, so `info` has to describe the same file as `n`.
  // The 14454 bytes are 54 of bitmap headers and 80 x 60 x 3 of pixels.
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
      // Copied out while the block is still locked: `data` points into it and means nothing after
      // the unlock and free below.
      bitmap->assign(data, data + info.thumbnailSize);
      ok = true;
    }
    KLY_HostUnlock(block);
  }
  KLY_HostFree(block);
  return ok;
}

// The format a contact sheet is written in, from its name; empty when it names none
// that klycam writes.
std::string SheetFormat(const std::string& path) {
  // The extension keeps its dot and is the last one only: "a.b.PNG" gives ".PNG", then ".png". A
  // name without one, or just ".bmp", gives an empty string and so no format.
  std::string ext = std::filesystem::path(path).extension().string();
  // tolower is undefined for negative values, which a plain char holds for non-ASCII bytes where
  // it is signed; hence the cast.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".bmp") return "bmp";
  if (ext == ".png" && ContactSheet::WritesPng()) return "png";
  return "";
}

}  // namespace

// Options and formats are settled before the camera is opened. A failed thumbnail is noted and the
// loop goes on, unless the camera itself is lost; the sheet is written after the camera is closed,
// and any failure makes the command fail.
int RunThumbs(Invocation& inv) {
  DownloadRequest request;
  std::string error;
  Options options;
  FileNamePattern pattern;
  if (!options.Parse(inv,
                     {kAllOption,
                      kForceOption,
                      kOutputOption,
                      kFileNameOption,
                      kJsonOption,
                      {"sheet", 0, true}},
                     &error) ||
      !ParseDownloadRequest(options, "thumbs", &request, &error) ||
      !ParseFileNamePattern(options, "%f.bmp", &pattern, &error))
    return UsageError(inv, error);
  const std::string* sheetOption = options.Value("sheet");
  const std::string sheetPath = sheetOption != nullptr ? *sheetOption : "";
  const bool json = options.Has("json");
  // Never a BMP under a name that says otherwise.
  const std::string sheetFormat = SheetFormat(sheetPath);
  // Without --sheet the path and its format are empty too, so the option itself is tested; an
  // empty --sheet value is refused here.
  if (sheetOption != nullptr && sheetFormat.empty())
    return UsageError(inv, "thumbs: --sheet '" + sheetPath + "': name it .bmp" +
                               (ContactSheet::WritesPng() ? " or .png" : "") +
                               ", the formats a contact sheet is written in");
  // With a sheet, the single bitmaps are written only when a folder is asked for.
  const bool singles = sheetOption == nullptr || options.Has("output");
  if (singles && !MakeOutputDirectory(request.directory, &error)) return Fail(error);
  if (!OpenCameraFiles(&request, &error)) {
    KLY_Close();
    return Fail(error);
  }
  // Runs parallel to request.numbers, but stays empty when only a sheet is wanted: index it only
  // when `singles` is set.
  std::vector<OutputName> names;
  if (singles &&
      !NameOutputFiles(pattern, request.numbers, false, LocalTimeNow(), &names, &error)) {
    KLY_Close();
    return UsageError(inv, error);
  }
  // Without a sheet an empty camera is no failure.
  if (request.numbers.empty()) {
    KLY_Close();
    if (sheetOption != nullptr) return Fail("the camera holds no files; no contact sheet written");
    if (!inv.quiet && !json) std::printf("the camera holds no files\n");
    return kExitOk;
  }
  Progress progress(inv, request.numbers.size(), json);
  ContactSheet sheet(static_cast<int>(request.numbers.size()));
  std::vector<int> failed;
  for (std::size_t i = 0; i < request.numbers.size(); ++i) {
    const int n = request.numbers[i];
    const int cell = static_cast<int>(i);
    // Labelled before anything is fetched, so the cell of a failed thumbnail still shows its file
    // number.
    sheet.Label(cell, n);
    FileInfo info{};
    int position = 0;
    // `n` is the number the user sees, while the library is asked by `position`. The failure code
    // only marks that there is no description; the reason is in `error`.
    const std::int32_t r =
        DescribeNamedFile(n, &position, &info, &error) ? KLY_OK : KLY_ERR_FAIL;
    std::string path;
    std::vector<std::uint8_t> bitmap;
    bool ok = false;
    const std::string name = singles ? names[i].name : "";
    const std::string target =
        singles ? (std::filesystem::path(request.directory) / name).string() : "";
    if (r == KLY_OK) {
      progress.Begin(i + 1, info.name, n);
      ok = GetThumbnail(position, info, &bitmap, &error);
      // Done without --sheet as well: a bitmap the sheet refuses is not written as a single file
      // either.
      if (ok && !sheet.Place(cell, bitmap.data(), bitmap.size())) {
        error = "the thumbnail is not an 80 x 60 bitmap";
        ok = false;
      }
      if (ok && singles) {
        ok = WriteOutputFile(request, name, bitmap.data(), bitmap.size(), &path, &error);
        if (ok) progress.Wrote(path, bitmap.size());
      }
    }
    if (!ok) {
      progress.Failed(n, r == KLY_OK ? info.name : "", target, error);
      // With 5 files and a failure at i = 1, 5 - 1 - 1 = 3 are left.
      const std::size_t untried = request.numbers.size() - i - 1;
      const bool lost = UsbCameraLost();
      if (lost && untried > 0) error += "; " + CountOf(untried, "more file") + " not tried";
      Fail("file " + std::to_string(n) +
           (r == KLY_OK ? " (" + std::string(info.name) + "): thumbnail: " : ": ") + error);
      failed.push_back(n);
      // A lost camera ends the run here, so no contact sheet is written, even from the thumbnails
      // already placed.
      if (lost) {
        KLY_Close();
        return kExitFailure;
      }
    }
  }
  KLY_Close();

  int status = kExitOk;
  if (sheetOption != nullptr) {
    // The sheet is written even when some thumbnails failed; their cells stay empty.
    const std::vector<std::uint8_t> image = sheetFormat == "png" ? sheet.Png() : sheet.Bitmap();
    const std::filesystem::path target(sheetPath);
    // A copy, so that the sheet follows the request's other settings, such as --force, but goes to
    // its own folder: "out/s.png" to "out", "s.png" to ".".
    DownloadRequest sheetRequest = request;
    sheetRequest.directory = target.has_parent_path() ? target.parent_path().string() : ".";
    std::string path;
    progress.Begin(request.numbers.size(), "", 0);
    if (!MakeOutputDirectory(sheetRequest.directory, &error) ||
        !WriteOutputFile(sheetRequest, target.filename().string(), image.data(), image.size(),
                         &path, &error)) {
      progress.Failed(0, "", sheetPath, error);
      status = Fail("contact sheet: " + error);
    } else {
      progress.Wrote(target.has_parent_path() ? path : sheetPath, image.size(), "sheet");
      if (!inv.quiet && !json)
        std::printf("contact sheet of %s, %d x %d pixels\n",
                    CountOf(request.numbers.size(), "thumbnail").c_str(), sheet.width(),
                    sheet.height());
    }
  }
  progress.Finish();
  if (failed.empty()) return status;
  // The one file's failure was already reported in the loop; a summary would only repeat it.
  if (request.numbers.size() == 1) return kExitFailure;
  std::string list;
  for (int n : failed) list += (list.empty() ? "" : ", ") + std::to_string(n);
  // Files 2 and 5 failing out of 11 give "2 of 11 thumbnails failed: 2, 5".
  return Fail(std::to_string(failed.size()) + " of " +
              CountOf(request.numbers.size(), "thumbnail") + " failed: " + list);
}

}  // namespace klycam
