#include "camera_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The name as the library wrote it: at most the 12 characters before the terminator,
// and only a name of the expected form, since the bytes come from the camera's records.
bool TakeName(const FileInfo& info, std::string* name) {
  const std::string_view raw(info.name, strnlen(info.name, sizeof info.name));
  if (raw.size() < 5 || raw.find('/') != std::string_view::npos) return false;
  *name = raw;
  return true;
}

}  // namespace

std::size_t JpegLength(const std::uint8_t* block, std::size_t size) {
  std::size_t n = size;
  while (n > 0 && block[n - 1] == 0) --n;
  if (n < 4 || block[0] != 0xFF || block[1] != 0xD8 || block[n - 2] != 0xFF || block[n - 1] != 0xD9)
    return 0;
  return n;
}

bool CameraFiles::Refresh(StorageMediaInfo* media, Failure* failure) {
  // Storage and summary queries read the directory again; a directory that reads the
  // same keeps what was downloaded from it, so that `ls -l; df; cp` reads nothing twice.
  const std::vector<FileInfo> before = std::move(infos_);
  const StorageMediaInfo mediaBefore = media_;
  auto kept = std::move(built_);
  Invalidate();
  StorageMediaInfo info{};
  std::int32_t r = KLY_GetStorageMediaInfo(&info);
  if (r != KLY_OK) return Failed(failure, r, "cannot read the camera's directory");
  if (info.fileCount < 0 || info.fileCount > 255)
    return Failed(failure, KLY_ERR_FAIL, "the camera reports an impossible file count");
  for (std::int32_t n = 1; n <= info.fileCount; ++n) {
    FileInfo fi{};
    r = KLY_GetFileInfo(n, &fi);
    if (r != KLY_OK) return Failed(failure, r, "cannot describe file " + std::to_string(n));
    CameraEntry e;
    e.number = n;
    if ((fi.kind != kPictureKind && fi.kind != kClipKind) || !TakeName(fi, &e.name))
      return Failed(failure, KLY_ERR_FAIL,
                    "the camera's directory describes file " + std::to_string(n) + " wrongly");
    e.clip = fi.kind == kClipKind;
    e.width = fi.width;
    e.height = fi.height;
    entries_.push_back(std::move(e));
    infos_.push_back(fi);
  }
  current_ = true;
  media_ = info;
  if (SameDirectory(before, mediaBefore)) built_ = std::move(kept);
  if (media != nullptr) *media = info;
  return true;
}

bool CameraFiles::SameDirectory(const std::vector<FileInfo>& before,
                                const StorageMediaInfo& mediaBefore) const {
  // Every file described alike, in the same places, and the memory figures unchanged:
  // nothing was taken, deleted or replaced meanwhile. (The descriptions are compared
  // whole; both readings start from zeroed records.)
  return !before.empty() && before.size() == infos_.size() &&
         std::memcmp(before.data(), infos_.data(), before.size() * sizeof(FileInfo)) == 0 &&
         mediaBefore.fileCount == media_.fileCount && mediaBefore.freeBytes == media_.freeBytes &&
         mediaBefore.usedBytes == media_.usedBytes;
}

bool CameraFiles::Ensure(Failure* failure) { return current_ || Refresh(nullptr, failure); }

void CameraFiles::Invalidate() {
  current_ = false;
  entries_.clear();
  infos_.clear();
  media_ = StorageMediaInfo{};
  built_.clear();
}

const CameraEntry* CameraFiles::Find(const std::string& name) const {
  for (const CameraEntry& e : entries_) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

bool CameraFiles::Contents(const CameraEntry& entry, const std::vector<std::uint8_t>** bytes,
                           Failure* failure) {
  auto it = built_.find(entry.number);
  if (it == built_.end()) {
    std::vector<std::uint8_t> made;
    if (!(entry.clip ? BuildClip(entry, &made, failure) : BuildPicture(entry, &made, failure)))
      return false;
    it = built_.emplace(entry.number, std::move(made)).first;
  }
  *bytes = &it->second;
  return true;
}

bool CameraFiles::Size(const CameraEntry& entry, std::uint64_t* size, Failure* failure) {
  if (entry.clip) {
    if (!host::ClipFileLength(entry.number, size))
      return Failed(failure, KLY_ERR_FAIL, "the records of " + entry.name + " describe no clip");
    return true;
  }
  const std::vector<std::uint8_t>* bytes = nullptr;
  if (!Contents(entry, &bytes, failure)) return false;
  *size = bytes->size();
  return true;
}

bool CameraFiles::BuildPicture(const CameraEntry& entry, std::vector<std::uint8_t>* bytes,
                               Failure* failure) {
  const FileInfo& info = infos_[static_cast<std::size_t>(entry.number - 1)];
  HostBlock block(std::size_t{info.fileSize} + kPictureSlack);
  if (block.get() == nullptr) return Failed(failure, KLY_ERR_FAIL, kOutOfMemory);
  const std::int32_t r = KLY_GetImage(entry.number, block.get());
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
  PrivateFolder folder;
  if (!folder.made())
    return Failed(failure, KLY_ERR_FAIL, "cannot make a temporary folder for " + entry.name);
  const std::int32_t r = KLY_GetAVIFile(entry.number, folder.File().c_str());
  if (r != KLY_OK) return Failed(failure, r, "cannot download " + entry.name);
  if (!ReadWholeFile(folder.File(), bytes))
    return Failed(failure, KLY_ERR_FAIL, "cannot read back the AVI file of " + entry.name);
  return true;
}

bool CameraFiles::Preview(const CameraEntry& entry, std::vector<std::uint8_t>* png,
                          Failure* failure) {
  HostBlock block(KLY_THUMBNAIL_SIZE);
  if (block.get() == nullptr) return Failed(failure, KLY_ERR_FAIL, kOutOfMemory);
  const std::int32_t r = KLY_GetThumbnail(entry.number, block.get());
  if (r != KLY_OK) return Failed(failure, r, "cannot get the thumbnail of " + entry.name);
  std::vector<std::uint8_t> rgb;
  const auto* data = static_cast<const std::uint8_t*>(KLY_HostLock(block.get()));
  const bool ok = BitmapToRgb(data, block.size(), kPreviewWidth, kPreviewHeight, &rgb);
  KLY_HostUnlock(block.get());
  // The library leaves the block untouched for a file whose record does not match its kind.
  if (!ok) return Failed(failure, KLY_ERR_FAIL, "the camera has no thumbnail for " + entry.name);
  *png = EncodePng(kPreviewWidth, kPreviewHeight, rgb);
  return true;
}

}  // namespace kly::gphoto2
