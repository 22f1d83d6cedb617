/*
 * Drives the exports in one fixed sequence and records everything they deliver, so that two runs
 * can be compared as files. RunScenario opens the library, reads every file on the camera, takes a
 * picture, deletes one file and then all of them, and closes. Run wraps the calls: each wrapper
 * logs the result and saves what was delivered, and Finish writes the log last. Buffers are filled
 * with known bytes before the calls, because leftover memory would otherwise show up as a
 * difference between the builds.
 */
#include "scenario.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace wt {
namespace {

// Names from the latest run, shared by the whole process. RunScenario clears it, so a reference
// from ScenarioFiles changes with the next run.
std::vector<std::string> written;

std::string Hex(const void* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::string s;
  for (std::size_t i = 0; i < size; ++i) {
    // High digit first, bytes in memory order: the bytes 4D 5A give "4d5a".
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}

class Run {
 public:
  Run(const ScenarioApi& api, const std::string& folder) : api_(api), folder_(folder) {}

  void Log(const std::string& line) { log_.push_back(line); }
  void Call(const std::string& what, std::int32_t result) {
    Log(what + " -> " + std::to_string(result));
  }

  // A block of `size` bytes filled by `fill`, saved as `name` when the call succeeded.
  template <typename F>
  std::int32_t IntoBlock(std::size_t size, const std::string& name, F fill) {
    // The callback gets the handle unlocked, and the block is locked only to save it. After a
    // failed call nothing is saved, so the result in the log is the only trace; the block is freed
    // either way.
    KLY_HGLOBAL block = api_.Alloc(size);
    if (block == nullptr) {
      Log("no memory for " + name);
      return -1;
    }
    const std::int32_t r = fill(block);
    if (r == KLY_OK) {
      void* p = api_.Lock(block);
      Save(name, p, size);
      api_.Unlock(block);
    }
    api_.Free(block);
    return r;
  }

  void Save(const std::string& name, const void* data, std::size_t size) {
    // A failed write is remembered for Finish rather than stopping the run. The name is listed in
    // both cases.
    if (!WriteBytesFile(folder_ + name, data, size)) ok_ = false;
    written.push_back(name);
  }

  StorageMediaInfo Media(const std::string& when) {
    StorageMediaInfo media;
    // Zeroed so that fields a failed call leaves alone log as 0, and a file count of 0 makes the
    // caller's loops do nothing.
    std::memset(&media, 0, sizeof media);
    const std::int32_t r = api_.GetStorageMediaInfo(&media);
    Call("GetStorageMediaInfo " + when, r);
    Log("  files " + std::to_string(media.fileCount) + " free " + std::to_string(media.freeBytes) +
        " used " + std::to_string(media.usedBytes));
    return media;
  }

  FileInfo Info(std::int32_t n) {
    FileInfo info;
    std::memset(&info, 0xCC, sizeof info);  // the gap is not written: the same fill on both
    Call("GetFileInfo " + std::to_string(n), api_.GetFileInfo(n, &info));
    Log("  " + Hex(&info, sizeof info));
    return info;
  }

  void Thumbnail(std::int32_t n, const std::string& name) {
    Call("GetThumbnail " + std::to_string(n),
         IntoBlock(KLY_THUMBNAIL_SIZE, name,
                   [&](KLY_HGLOBAL b) { return api_.GetThumbnail(n, b); }));
  }

  void Picture(std::int32_t n, std::uint32_t size, const std::string& name) {
    // A block of at least one byte even for a size of 0 (a clip asked for as a picture).
    Call("GetImage " + std::to_string(n),
         IntoBlock(size != 0 ? size : 1, name, [&](KLY_HGLOBAL b) { return api_.GetImage(n, b); }));
  }

  bool Clip(std::int32_t n, const std::string& name) {
    const std::string path = folder_ + name;
    // Removes what an earlier run left, so that a file found here afterwards comes from this call.
    std::remove(path.c_str());
    const std::int32_t r = api_.GetAVIFile(n, path.c_str());
    Call("GetAVIFile " + std::to_string(n), r);
    if (r == KLY_OK) written.push_back(name);
    return r == KLY_OK;
  }

  // Whether two files of the output folder hold the same bytes.
  bool SameFiles(const std::string& a, const std::string& b) const {
    std::ifstream fa(folder_ + a, std::ios::binary), fb(folder_ + b, std::ios::binary);
    const std::string ba((std::istreambuf_iterator<char>(fa)), std::istreambuf_iterator<char>());
    const std::string bb((std::istreambuf_iterator<char>(fb)), std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as empty, so two missing files do not count as equal.
    return !ba.empty() && ba == bb;
  }

  void Fail(const std::string& why) {
    Log("FAILED: " + why);
    ok_ = false;
  }

  bool Finish() {
    written.push_back("results.txt");
    // The log is written before ok_ is looked at, so a failed run still leaves its results.txt.
    return WriteLinesFile(folder_ + "results.txt", log_) && ok_;
  }

  // Held by reference: the table must outlive the Run.
  const ScenarioApi& api_;
  std::string folder_;
  std::vector<std::string> log_;
  bool ok_ = true;
};

}  // namespace

bool WriteLinesFile(const std::string& path, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return WriteBytesFile(path, text.data(), text.size());
}

bool WriteBytesFile(const std::string& path, const void* data, std::size_t size) {
  // Binary mode keeps "\n" from becoming "\r\n" on Windows, which would make the two builds' text
  // files differ.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

const std::vector<std::string>& ScenarioFiles() { return written; }

bool RunScenario(const ScenarioApi& api, const std::string& folder) {
  written.clear();
  Run run(api, folder);
  run.Call("Open", api.Open());

  char version[8];
  // All eight bytes are logged, so those the call does not write need a fixed value.
  std::memset(version, 0xCC, sizeof version);
  run.Call("GetFWVersion", api.GetFWVersion(version));
  run.Log("  " + Hex(version, sizeof version));
  run.Call("GetConnectModel", api.GetConnectModel());
  std::int32_t type = -1;
  run.Call("GetStorageMediaType", api.GetStorageMediaType(&type));
  run.Log("  type " + std::to_string(type));

  const StorageMediaInfo media = run.Media("first");
  // The first clip once on its own, before anything else was read into the library's
  // buffers; the same clip downloaded again among the other files must not differ.
  std::int32_t firstClip = 0;
  // Looks for the first file of kind 2, the kind treated as a clip here. These calls go straight
  // to the API and leave no line in the log. firstClip stays 0 when there is no clip, since file
  // numbers start at 1.
  for (std::int32_t n = 1; n <= media.fileCount && firstClip == 0; ++n) {
    FileInfo info;
    std::memset(&info, 0, sizeof info);
    if (api.GetFileInfo(n, &info) == KLY_OK && info.kind == 2) firstClip = n;
  }
  if (firstClip != 0 && !run.Clip(firstClip, "clip-alone.avi")) run.Fail("the clip alone");
  for (std::int32_t n = 1; n <= media.fileCount; ++n) {
    const std::string tag = std::to_string(n);
    const FileInfo info = run.Info(n);
    run.Thumbnail(n, "thumb" + tag + ".bmp");
    if (info.kind == 2) {
      run.Clip(n, "clip" + tag + ".avi");
      run.Picture(n, info.fileSize, "clip-as-picture" + tag + ".bin");  // wrong kind
    } else {
      run.Picture(n, info.fileSize, "picture" + tag + ".jpg");
      run.Clip(n, "picture-as-clip" + tag + ".avi");  // wrong kind
    }
  }
  // The loop above has downloaded the same clip again under its number: for file 3, clip-alone.avi
  // is compared with clip3.avi.
  if (firstClip != 0 &&
      !run.SameFiles("clip-alone.avi", "clip" + std::to_string(firstClip) + ".avi"))
    run.Fail("clip " + std::to_string(firstClip) + " differs from its download alone");
  // From the thumbnail cache this time.
  run.Thumbnail(1, "thumb1-cached.bmp");
  // One number past the last file, to record how the call answers.
  run.Info(media.fileCount + 1);

  run.Call("Snap", api.Snap());
  const StorageMediaInfo snapped = run.Media("after Snap");
  // The new picture is looked up under the highest number, taken from the count read again after
  // Snap.
  const FileInfo snap = run.Info(snapped.fileCount);
  run.Picture(snapped.fileCount, snap.fileSize, "snapped.jpg");
  run.Thumbnail(snapped.fileCount, "snapped-thumb.bmp");

  run.Call("DeleteFile 1", api.DeleteFile(1));
  const StorageMediaInfo deleted = run.Media("after DeleteFile");
  // With a single file on the camera nothing is left to ask for after the delete.
  if (deleted.fileCount >= 1) {
    run.Info(1);
    run.Thumbnail(1, "thumb1-after-delete.bmp");
  }

  run.Call("DeleteAllFiles", api.DeleteAllFiles());
  run.Media("after DeleteAllFiles");
  run.Call("Close", api.Close());
  // Asks for a picture from the closed library. The result is logged, and after-close.bin appears
  // only if the call reports success.
  run.Picture(1, 16, "after-close.bin");
  return run.Finish();
}

}  // namespace wt
