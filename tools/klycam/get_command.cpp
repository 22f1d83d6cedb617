// klycam get: pictures as JPEG files and clips as AVI files, named as the camera names
// them (Pict0001.jpg, Pict0002.avi, ...).
#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "camera_names.h"
#include "camera_session.h"
#include "command.h"
#include "download_files.h"
#include "download_record.h"
#include "kly4qzt/host.h"
#include "kly4qzt/kly4qzt.h"
#include "output_names.h"
#include "playable_clip.h"
#include "progress.h"
#include "safe_output_file.h"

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

bool GetPicture(int n, const FileInfo& info, std::vector<std::uint8_t>* jpeg, std::string* error) {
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
      jpeg->assign(data, data + length);
      ok = true;
    }
    KLY_HostUnlock(block);
  }
  KLY_HostFree(block);
  return ok;
}

std::string NotWritten(const std::string& path, const std::string& why) {
  return "file not written: cannot write " + path + ": " + why;
}

// Why the library's clip export failed. It creates and writes the file only after the
// whole clip has come from the camera, so a file it began is a folder that stopped
// taking data; an untouched one that still takes a small write is a clip the library
// would not export (records it refuses, or a failed transfer). Nothing is written to
// find out but that small probe.
std::string ClipFailure(std::int32_t result, SafeOutputFile& file) {
  if (result != KLY_ERR_FAIL) return DescribeResult(result, Operation::kClip);
  const std::uint64_t begun = file.Size();
  const std::string refused = file.ProbeWrite();
  if (!refused.empty()) return NotWritten(file.path(), refused);
  if (begun > 0)
    return NotWritten(file.path(), "the write stopped after " + std::to_string(begun) + " bytes (" +
                                       std::to_string(file.FreeBytes()) + " bytes free)");
  // A camera on USB knows why its transfer failed (gone, in use, no access).
  if (std::string usb = UsbFailureDetail(); !usb.empty()) return usb;
  return "the library refused the clip's records or the transfer from the camera failed "
         "(nothing written; the folder takes data)";
}

// What makes two downloads of one camera file the same. A picture's JPEG is the same
// bytes every time; the camera's AVI pads each frame to 512 bytes with whatever the
// library's buffer held before, so a clip is known by its frames, cut where their scans
// end, and its size and rate.
bool DownloadKey(const std::string& path, bool clip, ContentKey* key) {
  MjpegClip frames;
  std::string unreadable;
  if (!clip || !ReadPlayableClip(path, &frames, &unreadable)) return KeyOfFile(path, key);
  std::vector<std::uint8_t> all;
  for (std::uint32_t v : {frames.width, frames.height, frames.rate, frames.scale})
    for (int b = 0; b < 4; ++b) all.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
  for (const std::vector<std::uint8_t>& f : frames.frames)
    all.insert(all.end(), f.begin(), f.end());
  *key = KeyOf(all.data(), all.size());
  return true;
}

bool IsRegularFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec));
}

// A JPEG or an AVI in the way may well be another picture of the camera, one that had
// this name before the names were lost: replacing it could destroy its only copy, so only
// a file of another kind gets the hint to replace it.
std::string InTheWay(const std::string& path) {
  std::uint8_t head[12] = {};
#if defined(_WIN32)
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    if (std::fread(head, 1, sizeof head, f) != sizeof head) head[0] = 0;
    std::fclose(f);
  }
#else
  if (const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
    if (read(fd, head, sizeof head) != static_cast<ssize_t>(sizeof head)) head[0] = 0;
    close(fd);
  }
#endif
  const bool jpeg = head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
  const bool avi = std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "AVI ", 4) == 0;
  if (jpeg || avi)
    return path + " exists and holds another " + (jpeg ? "picture" : "clip") +
           "; nothing replaced (move it away, or download into another folder)";
  return path + " exists (use --force to replace it)";
}

class GetRun {
 public:
  GetRun(const Invocation& inv, const DownloadRequest& request, const GetOptions& options)
      : request_(request),
        options_(options),
        record_(request.directory),
        progress_(inv, request.numbers.size(), options.json) {}

  bool LoadRecord(std::string* error) { return !options_.onlyNew || record_.Load(error); }

  // One camera file: its download and, for a clip, its playable copy. On failure,
  // `error` is the message after "file N (NAME): " and `path` the file it concerns.
  bool Get(std::size_t index, int n, int position, const FileInfo& info,
           const OutputName& names, std::string* path, std::string* error) {
    progress_.Begin(index, info.name, n);
    const bool clip = info.kind == 2;
    const bool wantPlayable = clip && options_.playable;
    *path = Path(names.name);
    if (options_.skipExisting && Taken(names.name) && (!wantPlayable || Taken(names.playable))) {
      progress_.Skipped(*path, "exists");
      if (wantPlayable) progress_.Skipped(Path(names.playable), "exists", "playable");
      return true;
    }
    SafeOutputFile file;
    std::string why;
    if (!file.Create(request_.directory, names.name, &why)) {
      *error = NotWritten(*path, why);
      return false;
    }
    if (clip) {
      const std::int32_t got = KLY_GetAVIFile(position, file.WriterPath().c_str());
      if (got != KLY_OK) {
        *error = ClipFailure(got, file);
        return false;
      }
    } else {
      std::vector<std::uint8_t> jpeg;
      if (!GetPicture(position, info, &jpeg, error)) return false;
      if (!file.Write(jpeg.data(), jpeg.size(), &why)) {
        *error = NotWritten(*path, why);
        return false;
      }
    }
    // The playable copy comes from the camera's AVI as just delivered, whether or not
    // that one is then written.
    std::vector<std::uint8_t> playable;
    if (wantPlayable) {
      MjpegClip frames;
      if (!ReadPlayableClip(file.WriterPath(), &frames, error)) {
        *error = "playable copy: " + *error;
        return false;
      }
      playable = BuildMjpegAvi(frames);
    }
    if (!Deliver(file, clip, nullptr, error)) return false;
    if (!wantPlayable) return true;
    *path = Path(names.playable);
    SafeOutputFile copy;
    if (!copy.Create(request_.directory, names.playable, &why) ||
        !copy.Write(playable.data(), playable.size(), &why)) {
      *error = "playable copy: " + NotWritten(*path, why);
      return false;
    }
    if (!Deliver(copy, false, "playable", error)) {
      *error = "playable copy: " + *error;
      return false;
    }
    return true;
  }

  Progress& progress() { return progress_; }

 private:
  std::string Path(const std::string& name) const {
    return (std::filesystem::path(request_.directory) / name).string();
  }
  bool Taken(const std::string& name) const { return OutputNameTaken(request_.directory, name); }

  // Puts a complete temporary in place under get's rules: never over another file
  // without --force; a file that already holds this very download is left as it is.
  bool Deliver(SafeOutputFile& file, bool clip, const char* copy, std::string* error) {
    const std::string path = file.path();
    const std::string name = std::filesystem::path(path).filename().string();
    const std::uint64_t bytes = file.Size();
    std::optional<ContentKey> key;
    if (options_.onlyNew) {
      ContentKey k;
      if (!DownloadKey(file.WriterPath(), clip, &k)) {
        *error = "cannot read back " + path;
        return false;
      }
      key = k;
      if (record_.Contains(k)) {
        file.Discard();
        progress_.Skipped(path, "downloaded before", copy);
        return true;
      }
    }
    ContentKey ours, theirs;
    bool recorded = true;
    if (!request_.force && Taken(name) && IsRegularFile(path) &&
        DownloadKey(file.WriterPath(), clip, &ours) && DownloadKey(path, clip, &theirs) &&
        !(ours < theirs) && !(theirs < ours)) {
      file.Discard();
      progress_.Skipped(path, "already there, the same " + std::to_string(bytes) + " bytes", copy);
    } else if (options_.skipExisting && !request_.force && Taken(name)) {
      file.Discard();
      progress_.Skipped(path, "exists", copy);
      recorded = false;
    } else {
      std::string why;
      const Placement placed = file.Place(request_.force, &why);
      if (placed == Placement::kExists && options_.skipExisting) {
        progress_.Skipped(path, "exists", copy);  // another run was first
        recorded = false;
      } else if (placed == Placement::kExists) {
        *error = InTheWay(path);
        return false;
      } else if (placed != Placement::kPlaced) {
        *error = NotWritten(path, why);
        return false;
      } else {
        progress_.Wrote(path, bytes, copy);
      }
    }
    return !key || !recorded || record_.Add(*key, name, error);
  }

  const DownloadRequest& request_;
  const GetOptions& options_;
  DownloadRecord record_;
  Progress progress_;
};

}  // namespace

int GetFiles(const Invocation& inv, const DownloadRequest& request, const GetOptions& options) {
  std::vector<OutputName> names;
  std::string error;
  if (!NameOutputFiles(options.pattern, request.numbers, options.playable, LocalTimeNow(), &names,
                       &error))
    return UsageError(inv, error);
  GetRun run(inv, request, options);
  if (!run.LoadRecord(&error)) return Fail(error);
  std::vector<int> failed;
  for (std::size_t i = 0; i < request.numbers.size(); ++i) {
    const int n = request.numbers[i];
    FileInfo info{};
    int position = 0;
    const bool described = DescribeNamedFile(n, &position, &info, &error);
    std::string path;
    if (described && run.Get(i + 1, n, position, info, names[i], &path, &error)) continue;
    run.progress().Failed(n, described ? info.name : "", path, error);
    const std::size_t untried = request.numbers.size() - i - 1;
    if (UsbCameraLost() && untried > 0)
      error += "; " + CountOf(untried, "more file") + " not tried";
    Fail("file " + std::to_string(n) + (described ? " (" + std::string(info.name) + ")" : "") +
         ": " + error);
    if (failed.empty() || failed.back() != n) failed.push_back(n);
    if (UsbCameraLost()) {
      run.progress().Finish();
      return kExitFailure;
    }
  }
  run.progress().Finish();
  if (failed.empty()) return kExitOk;
  if (request.numbers.size() == 1) return kExitFailure;
  std::string list;
  for (int n : failed) list += (list.empty() ? "" : ", ") + std::to_string(n);
  return Fail(std::to_string(failed.size()) + " of " + CountOf(request.numbers.size(), "file") +
              " failed: " + list);
}

int RunGet(Invocation& inv) {
  DownloadRequest request;
  GetOptions get;
  std::string error;
  Options options;
  if (!options.Parse(inv,
                     {kAllOption,
                      kForceOption,
                      kOutputOption,
                      kFileNameOption,
                      kJsonOption,
                      {"playable", 0, false},
                      {"skip-existing", 0, false},
                      {"new", 0, false}},
                     &error) ||
      !ParseDownloadRequest(options, "get", &request, &error) ||
      !ParseFileNamePattern(options, "%f.%C", &get.pattern, &error))
    return UsageError(inv, error);
  get.playable = options.Has("playable");
  get.json = options.Has("json");
  get.skipExisting = options.Has("skip-existing");
  get.onlyNew = options.Has("new");
  if (request.force && get.skipExisting)
    return UsageError(inv, "get: give --force or --skip-existing, not both");
  if (!MakeOutputDirectory(request.directory, &error)) return Fail(error);
  if (!OpenCameraFiles(&request, &error)) {
    KLY_Close();
    return Fail(error);
  }
  if (request.numbers.empty() && !inv.quiet && !get.json)
    std::printf("the camera holds no files\n");
  const int status = GetFiles(inv, request, get);
  KLY_Close();
  return status;
}

}  // namespace klycam
