// klycam get: pictures as JPEG files and clips as AVI files, named as the camera names
// them (Pict0001.jpg, Pict0002.avi, ...).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "command.h"
#include "download_files.h"
#include "kly4qzt/host.h"
#include "kly4qzt/kly4qzt.h"
#include "output_names.h"
#include "playable_clip.h"
#include "progress.h"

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

bool GetPicture(const DownloadRequest& request, int n, const FileInfo& info,
                const std::string& name, std::string* path, std::size_t* written,
                std::string* error) {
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
    *error = DescribeResult(r, Operation::kPicture);
  } else {
    const auto* data = static_cast<const std::uint8_t*>(KLY_HostLock(block));
    std::size_t length = 0;
    if (!JpegLength(data, capacity, &length)) {
      *error = "the camera delivered no complete JPEG";
    } else {
      ok = WriteOutputFile(request, name, data, length, path, error);
      *written = length;
    }
    KLY_HostUnlock(block);
  }
  KLY_HostFree(block);
  return ok;
}

// Why `bytes` bytes cannot be written to `path` (the reason of the system), or empty
// when they can.
std::string WriteFails(const std::string& path, std::size_t bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return std::strerror(errno);
  const std::vector<std::uint8_t> zeros(64 * 1024, 0);
  std::string why;
  for (std::size_t done = 0; done < bytes && why.empty(); done += zeros.size()) {
    if (std::fwrite(zeros.data(), 1, zeros.size(), f) != zeros.size() || std::fflush(f) != 0)
      why = std::strerror(errno);
  }
  if (std::fclose(f) != 0 && why.empty()) why = std::strerror(errno);
  return why;
}

bool GetClip(const DownloadRequest& request, int n, const FileInfo& info, const std::string& name,
             std::string* path, std::size_t* written, std::string* error) {
  // The library writes the file itself: into a part file first, renamed when whole, as
  // for pictures. A folder that takes no file at all is found out before the transfer.
  std::string part;
  if (!PlanOutputFile(request, name, path, &part, error)) return false;
  std::error_code ec;
  std::FILE* probe = std::fopen(part.c_str(), "wb");
  if (probe == nullptr) {
    *error = "file not written: cannot create " + part + ": " + std::strerror(errno);
    return false;
  }
  std::fclose(probe);
  const std::int32_t r = KLY_GetAVIFile(n, part.c_str());
  if (r != KLY_OK) {
    // The result does not say whether the camera or the folder failed; writing as much
    // as the clip needs into the part file does.
    const std::string writeError = WriteFails(part, info.fileSize + 64 * 1024);
    std::filesystem::remove(part, ec);
    *error = r == KLY_ERR_FAIL && !writeError.empty()
                 ? "file not written: cannot write " + *path + ": " + writeError
                 : DescribeResult(r, Operation::kClip);
    return false;
  }
  if (!CommitOutputFile(part, *path, error)) return false;
  *written = static_cast<std::size_t>(std::filesystem::file_size(*path, ec));
  return true;
}

// The playable copy of a clip just written to `clipPath`.
bool WritePlayable(const DownloadRequest& request, const std::string& name,
                   const std::string& clipPath, std::string* path, std::size_t* written,
                   std::string* error) {
  MjpegClip clip;
  if (!ReadPlayableClip(clipPath, &clip, error)) return false;
  const std::vector<std::uint8_t> avi = BuildMjpegAvi(clip);
  *written = avi.size();
  return WriteOutputFile(request, name, avi.data(), avi.size(), path, error);
}

}  // namespace

int RunGet(Invocation& inv) {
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
                      {"playable", 0, false}},
                     &error) ||
      !ParseDownloadRequest(options, "get", &request, &error) ||
      !ParseFileNamePattern(options, "%f.%C", &pattern, &error))
    return UsageError(inv, error);
  const bool playable = options.Has("playable");
  const bool json = options.Has("json");
  const std::tm started = LocalTimeNow();
  if (!MakeOutputDirectory(request.directory, &error)) return Fail(error);
  if (!OpenCameraFiles(&request, &error)) {
    KLY_Close();
    return Fail(error);
  }
  std::vector<OutputName> names;
  if (!NameOutputFiles(pattern, request.numbers, playable, started, &names, &error)) {
    KLY_Close();
    return UsageError(inv, error);
  }
  if (request.numbers.empty() && !inv.quiet && !json) std::printf("the camera holds no files\n");
  Progress progress(inv, request.numbers.size(), json);
  std::vector<int> failed;
  const auto fail = [&](int n, const std::string& name, const std::string& path,
                        const std::string& what, const std::string& message) {
    progress.Failed(n, name, path, message);
    Fail("file " + std::to_string(n) + (name.empty() ? "" : " (" + name + ")") + ": " + what +
         message);
    if (failed.empty() || failed.back() != n) failed.push_back(n);
  };
  for (std::size_t i = 0; i < request.numbers.size(); ++i) {
    const int n = request.numbers[i];
    FileInfo info{};
    std::int32_t r = KLY_GetFileInfo(n, &info);
    if (r != KLY_OK) {
      fail(n, "", "", "", "cannot describe it: " + DescribeResult(r, Operation::kDirectory));
      continue;
    }
    const std::string& name = names[i].name;
    const std::string target = (std::filesystem::path(request.directory) / name).string();
    progress.Begin(i + 1, info.name, n);
    std::string path;
    std::size_t written = 0;
    const bool clip = info.kind == 2;
    const bool ok = clip ? GetClip(request, n, info, name, &path, &written, &error)
                         : GetPicture(request, n, info, name, &path, &written, &error);
    if (!ok) {
      fail(n, info.name, target, "", error);
      continue;
    }
    progress.Wrote(path, written);
    if (clip && playable) {
      const std::string clipPath = path;
      const std::string copy =
          (std::filesystem::path(request.directory) / names[i].playable).string();
      if (!WritePlayable(request, names[i].playable, clipPath, &path, &written, &error)) {
        fail(n, info.name, copy, "playable copy: ", error);
        continue;
      }
      progress.Wrote(path, written, "playable");
    }
  }
  KLY_Close();
  progress.Finish();
  if (failed.empty()) return kExitOk;
  if (request.numbers.size() == 1) return kExitFailure;
  std::string list;
  for (int n : failed) list += (list.empty() ? "" : ", ") + std::to_string(n);
  return Fail(std::to_string(failed.size()) + " of " + CountOf(request.numbers.size(), "file") +
              " failed: " + list);
}

}  // namespace klycam
