#include "camera_files.h"

#include <fcntl.h>
#include <gphoto2/gphoto2-port-log.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "kly4qzt/host.h"
#include "png_preview.h"

namespace kly::gphoto2 {
namespace {

constexpr std::int32_t kPictureKind = 1;
constexpr std::int32_t kClipKind = 2;
// A picture's file image is 589 header bytes, the scan data rounded up to 64 bytes with
// every 0xFF stuffed, and FF D9; the reported size (twice the scan data) can fall short
// of that by up to 717 bytes.
constexpr std::size_t kPictureSlack = 1024;
// The AVI is read back whole; no clip of the 16 MiB camera memory comes near this.
constexpr off_t kLargestClip = 64 * 1024 * 1024;

// Frees a host block on every way out.
class HostBlock {
 public:
  explicit HostBlock(std::size_t bytes) : block_(KLY_HostAlloc(bytes)), size_(bytes) {}
  ~HostBlock() { KLY_HostFree(block_); }
  HostBlock(const HostBlock&) = delete;
  HostBlock& operator=(const HostBlock&) = delete;
  KLY_HGLOBAL get() const { return block_; }
  std::size_t size() const { return size_; }

 private:
  KLY_HGLOBAL block_;
  std::size_t size_;
};

// A folder of our own (0700) for the AVI the library writes, removed with its content.
class PrivateFolder {
 public:
  PrivateFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
    pattern += "/kly4qzt-gphoto2-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) != nullptr) path_ = name.data();
  }
  ~PrivateFolder() {
    if (path_.empty()) return;
    unlink(File().c_str());
    rmdir(path_.c_str());
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  bool made() const { return !path_.empty(); }
  std::string File() const { return path_ + "/clip.avi"; }

 private:
  std::string path_;
};

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>* bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kLargestClip;
  if (ok) {
    bytes->resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (ok && done < bytes->size()) {
      const ssize_t n = read(fd, bytes->data() + done, bytes->size() - done);
      if (n <= 0)
        ok = false;
      else
        done += static_cast<std::size_t>(n);
    }
  }
  close(fd);
  return ok;
}

bool Failed(Failure* failure, std::int32_t result, std::string what) {
  failure->result = result;
  failure->what = std::move(what);
  return false;
}

}  // namespace

std::size_t JpegLength(const std::uint8_t* block, std::size_t size) {
  std::size_t n = size;
  while (n > 0 && block[n - 1] == 0) --n;
  if (n < 4 || block[0] != 0xFF || block[1] != 0xD8 || block[n - 2] != 0xFF || block[n - 1] != 0xD9)
    return 0;
  return n;
}

void CameraFiles::UseNames(const std::string& camera) {
  names_ = std::make_unique<names::LastingNames>(camera, [](const std::string& problem) {
    // Every program that loads the driver would print it: the log is the place.
    gp_log(GP_LOG_ERROR, "kly4qzt", "%s", problem.c_str());
  });
}

void CameraFiles::TakeListing() {
  // The library caches thumbnails by position for as long as it is open: once a
  // position holds another file, the cache must go, and with it the library's table.
  bool moved = false;
  for (const names::NamedFile& f : names_->files()) {
    for (const auto& [number, position] : positions_)
      if (position == f.position && number != f.number) moved = true;
  }
  if (moved) {
    KLY_Close();
    KLY_Open();
    std::int32_t r = KLY_OK;
    std::string why;
    names_->List(&r, &why);
  }
  positions_.clear();
  entries_.clear();
  for (const names::NamedFile& f : names_->files()) {
    positions_[f.number] = f.position;
    CameraEntry e;
    e.number = f.number;
    e.name = f.name;
    e.clip = f.record.kind == kClipKind;
    e.width = f.record.width;
    e.height = f.record.height;
    e.downloaded = f.downloaded;
    e.length = f.length;
    entries_.push_back(std::move(e));
  }
  // Listed by number: a new file comes last, whatever the camera's order.
  std::sort(entries_.begin(), entries_.end(),
            [](const CameraEntry& a, const CameraEntry& b) { return a.number < b.number; });
}

bool CameraFiles::Refresh(StorageMediaInfo* media, Failure* failure) {
  // Storage and summary queries read the directory again; what was downloaded stays
  // for every file still listed (a lasting number never names another file), so that
  // `ls -l; df; cp` reads nothing twice.
  auto kept = std::move(built_);
  Invalidate();
  std::int32_t r = KLY_OK;
  std::string why;
  if (!names_->List(&r, &why)) return Failed(failure, r, why);
  for (const names::NamedFile& f : names_->files()) {
    if (f.record.kind != kPictureKind && f.record.kind != kClipKind)
      return Failed(
          failure, KLY_ERR_FAIL,
          "the camera's directory describes file " + std::to_string(f.position) + " wrongly");
  }
  TakeListing();
  current_ = true;
  for (auto& [number, bytes] : kept)
    if (positions_.count(number) != 0) built_.emplace(number, std::move(bytes));
  if (media != nullptr) *media = names_->media();
  return true;
}

bool CameraFiles::Ensure(Failure* failure) { return current_ || Refresh(nullptr, failure); }

void CameraFiles::Invalidate() {
  current_ = false;
  entries_.clear();
  built_.clear();
}

const CameraEntry* CameraFiles::Find(const std::string& name) const {
  for (const CameraEntry& e : entries_) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

bool CameraFiles::Locate(const CameraEntry& entry, int* position, FileInfo* info,
                         Failure* failure) {
  std::int32_t r = KLY_OK;
  std::string why;
  const int at = names_->Locate(entry.number, &r, &why);
  if (at < 0) return Failed(failure, r, why);
  const std::string name = entry.name;  // the entry goes with a new listing
  TakeListing();
  const names::NamedFile* f = names_->Find(entry.number);
  if (at == 0 || f == nullptr) {
    failure->gone = true;
    return Failed(failure, KLY_ERR_FAIL, "the camera has no file " + name);
  }
  *position = f->position;
  r = KLY_GetFileInfo(*position, info);
  if (r != KLY_OK) return Failed(failure, r, "cannot describe " + name);
  return true;
}

bool CameraFiles::Contents(const CameraEntry& entry, const std::vector<std::uint8_t>** bytes,
                           Failure* failure) {
  const std::int32_t number = entry.number;
  auto it = built_.find(number);
  if (it == built_.end()) {
    std::vector<std::uint8_t> made;
    const CameraEntry copy = entry;
    if (!(copy.clip ? BuildClip(copy, &made, failure) : BuildPicture(copy, &made, failure)))
      return false;
    if (!copy.clip) {
      names_->KeepLength(number, made.size());
      for (CameraEntry& e : entries_)
        if (e.number == number) e.length = made.size();
    }
    it = built_.emplace(number, std::move(made)).first;
  }
  *bytes = &it->second;
  return true;
}

bool CameraFiles::Size(const CameraEntry& entry, std::uint64_t* size, Failure* failure) {
  if (entry.clip) {
    // From the clip's records, which the library holds (its table is read with every
    // listing): nothing is sent to the camera. The name is checked first, as for a
    // download: the size told is that file's.
    const CameraEntry copy = entry;
    int position = 0;
    FileInfo info{};
    if (!Locate(copy, &position, &info, failure)) return false;
    if (!host::ClipFileLength(position, size))
      return Failed(failure, KLY_ERR_FAIL, "the records of " + copy.name + " describe no clip");
    return true;
  }
  // Its size as made before, in this run or an earlier one: the picture is not read for
  // it, but its name is checked as for a download.
  const auto made = built_.find(entry.number);
  if (made == built_.end() && entry.length != 0) {
    const CameraEntry copy = entry;
    int position = 0;
    FileInfo info{};
    if (!Locate(copy, &position, &info, failure)) return false;
    *size = copy.length;
    return true;
  }
  const std::vector<std::uint8_t>* bytes = nullptr;
  if (!Contents(entry, &bytes, failure)) return false;
  *size = bytes->size();
  return true;
}

bool CameraFiles::Delete(const CameraEntry& entry, Failure* failure) {
  const CameraEntry copy = entry;
  std::int32_t r = KLY_OK;
  std::string why;
  const int done = names_->Delete(copy.number, &r, &why);
  Invalidate();
  TakeListing();
  current_ = true;
  if (done == 0) {
    failure->gone = true;
    return Failed(failure, KLY_ERR_FAIL, "the camera has no file " + copy.name);
  }
  if (done < 0) return Failed(failure, r, "cannot delete " + copy.name);
  return true;
}

void CameraFiles::MarkDownloaded(const CameraEntry& entry) {
  const std::int32_t number = entry.number;
  if (!names_->MarkDownloaded(number)) return;
  for (CameraEntry& e : entries_)
    if (e.number == number) e.downloaded = true;
}

bool CameraFiles::Changed(Failure* failure) {
  Invalidate();
  names_->Changed();
  return Refresh(nullptr, failure);
}

bool CameraFiles::BuildPicture(const CameraEntry& entry, std::vector<std::uint8_t>* bytes,
                               Failure* failure) {
  int position = 0;
  FileInfo info{};
  if (!Locate(entry, &position, &info, failure)) return false;
  HostBlock block(std::size_t{info.fileSize} + kPictureSlack);
  if (block.get() == nullptr) return Failed(failure, KLY_ERR_FAIL, kOutOfMemory);
  const std::int32_t r = KLY_GetImage(position, block.get());
  if (r != KLY_OK) return Failed(failure, r, "cannot download " + entry.name);
  const auto* data = static_cast<const std::uint8_t*>(KLY_HostLock(block.get()));
  const std::size_t length = JpegLength(data, block.size());
  if (length != 0) bytes->assign(data, data + length);
  KLY_HostUnlock(block.get());
  if (length == 0)
    return Failed(failure, KLY_ERR_FAIL, "the camera delivered no complete JPEG for " + entry.name);
  return true;
}

bool CameraFiles::BuildClip(const CameraEntry& entry, std::vector<std::uint8_t>* bytes,
                            Failure* failure) {
  int position = 0;
  FileInfo info{};
  if (!Locate(entry, &position, &info, failure)) return false;
  PrivateFolder folder;
  if (!folder.made())
    return Failed(failure, KLY_ERR_FAIL, "cannot make a temporary folder for " + entry.name);
  const std::int32_t r = KLY_GetAVIFile(position, folder.File().c_str());
  if (r != KLY_OK) return Failed(failure, r, "cannot download " + entry.name);
  if (!ReadWholeFile(folder.File(), bytes))
    return Failed(failure, KLY_ERR_FAIL, "cannot read back the AVI file of " + entry.name);
  return true;
}

bool CameraFiles::Preview(const CameraEntry& entry, std::vector<std::uint8_t>* png,
                          Failure* failure) {
  int position = 0;
  FileInfo info{};
  const CameraEntry copy = entry;
  if (!Locate(copy, &position, &info, failure)) return false;
  HostBlock block(KLY_THUMBNAIL_SIZE);
  if (block.get() == nullptr) return Failed(failure, KLY_ERR_FAIL, kOutOfMemory);
  const std::int32_t r = KLY_GetThumbnail(position, block.get());
  if (r != KLY_OK) return Failed(failure, r, "cannot get the thumbnail of " + copy.name);
  std::vector<std::uint8_t> rgb;
  const auto* data = static_cast<const std::uint8_t*>(KLY_HostLock(block.get()));
  const bool ok = BitmapToRgb(data, block.size(), kPreviewWidth, kPreviewHeight, &rgb);
  KLY_HostUnlock(block.get());
  // The library leaves the block untouched for a file whose record does not match its kind.
  if (!ok) return Failed(failure, KLY_ERR_FAIL, "the camera has no thumbnail for " + copy.name);
  *png = EncodePng(kPreviewWidth, kPreviewHeight, rgb);
  return true;
}

}  // namespace kly::gphoto2
