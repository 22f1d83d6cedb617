// The camera's files as libgphoto2 shows them: files under their lasting names
// (Pict0001.jpg, Pict0002.avi, ...), which stay with their files whatever the camera
// renumbers, listed by number, in the folders of dcf_folders.h. Every operation is a
// KLY_ export on the file's position now, checked before it is used.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kly4qzt/kly4qzt.h"
#include "lasting_names.h"

namespace kly::gphoto2 {

struct CameraEntry {
  std::int32_t number = 0;  // the lasting number
  std::string name;
  bool clip = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t length = 0;  // a picture's exact size, once made in this run or an earlier one
  bool downloaded = false;   // delivered to an application before (kept in the state)
};

// A failed export, said in words for the frontend; `result` is the export's code.
struct Failure {
  std::int32_t result = KLY_OK;
  std::string what;
  bool gone = false;  // the file is no longer on the camera
};

inline constexpr char kOutOfMemory[] = "out of memory";
inline constexpr char kPictureMime[] = "image/jpeg";
inline constexpr char kClipMime[] = "video/x-msvideo";
inline constexpr char kPreviewMime[] = "image/png";
inline constexpr std::uint32_t kPreviewWidth = 80;
inline constexpr std::uint32_t kPreviewHeight = 60;

class CameraFiles {
 public:
  // The names of the camera with this identity (names::UsbCameraId).
  void UseNames(const std::string& camera);
  names::LastingNames& names() { return *names_; }

  // Reads the camera's directory again; the media figures of that reading.
  bool Refresh(StorageMediaInfo* media, Failure* failure);
  // Read the directory unless it is current.
  bool Ensure(Failure* failure);
  // Forgets the directory and every file kept (after the camera changed).
  void Invalidate();
  // The directory is read again before the next use (the library closed its connection
  // after a failure); what was downloaded stays for the files still listed.
  void Recheck() { current_ = false; }

  const std::vector<CameraEntry>& entries() const { return entries_; }
  const CameraEntry* Find(const std::string& name) const;

  // The file as KLY_GetImage or KLY_GetAVIFile makes it; kept until the directory
  // changes, so that a size asked for before a download costs no second transfer.
  bool Contents(const CameraEntry& entry, const std::vector<std::uint8_t>** bytes,
                Failure* failure);
  // The file's exact size, as few bytes read as can give it: a clip's follows from its
  // records, a picture's needs the picture (its stuffing), which is then kept, and its
  // size with its lasting name, for later runs.
  bool Size(const CameraEntry& entry, std::uint64_t* size, Failure* failure);
  // The 80 x 60 thumbnail as a PNG file.
  bool Preview(const CameraEntry& entry, std::vector<std::uint8_t>* png, Failure* failure);
  // Notes that the file was delivered to an application.
  void MarkDownloaded(const CameraEntry& entry);
  // Deletes the file; false with the failure (gone: no such file).
  bool Delete(const CameraEntry& entry, Failure* failure);
  // After a picture was taken or all files deleted: the new listing.
  bool Changed(Failure* failure);

 private:
  // The file's position now, checked to be that file, and its description.
  bool Locate(const CameraEntry& entry, int* position, FileInfo* info, Failure* failure);
  void TakeListing();
  bool BuildPicture(const CameraEntry& entry, std::vector<std::uint8_t>* bytes, Failure* failure);
  bool BuildClip(const CameraEntry& entry, std::vector<std::uint8_t>* bytes, Failure* failure);

  std::unique_ptr<names::LastingNames> names_;
  bool current_ = false;
  std::vector<CameraEntry> entries_;
  std::map<int, int> positions_;  // number -> position when the library last cached
  std::map<std::int32_t, std::vector<std::uint8_t>> built_;
};

// The length of a JPEG file image in a zero-filled block: it ends with FF D9, so at the
// last byte that is not zero. 0 when the block holds no complete image.
std::size_t JpegLength(const std::uint8_t* block, std::size_t size);

}  // namespace kly::gphoto2
