// The camera's files as libgphoto2 shows them: one folder, files named as the library
// names them (Pict0001.jpg, Pict0002.avi, ...), which follow positions, so any change on
// the camera means reading the directory again. Every operation is a KLY_ export.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kly4qzt/kly4qzt.h"

namespace kly::gphoto2 {

struct CameraEntry {
  std::int32_t number = 0;  // the library's file number
  std::string name;
  bool clip = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A failed export, said in words for the frontend; `result` is the export's code.
struct Failure {
  std::int32_t result = KLY_OK;
  std::string what;
};

inline constexpr char kOutOfMemory[] = "out of memory";
inline constexpr char kPictureMime[] = "image/jpeg";
inline constexpr char kClipMime[] = "video/x-msvideo";
inline constexpr char kPreviewMime[] = "image/png";
inline constexpr std::uint32_t kPreviewWidth = 80;
inline constexpr std::uint32_t kPreviewHeight = 60;

class CameraFiles {
 public:
  // Reads the camera's directory again; the media figures of that reading.
  bool Refresh(StorageMediaInfo* media, Failure* failure);
  // Read the directory unless it is current.
  bool Ensure(Failure* failure);
  // Forgets the directory and every file kept (after the camera changed).
  void Invalidate();
  // The directory is read again before the next use (the library closed its connection
  // after a failure); what was downloaded stays while the directory reads the same.
  void Recheck() { current_ = false; }

  const std::vector<CameraEntry>& entries() const { return entries_; }
  const CameraEntry* Find(const std::string& name) const;

  // The file as KLY_GetImage or KLY_GetAVIFile makes it; kept until the directory
  // changes, so that a size asked for before a download costs no second transfer.
  bool Contents(const CameraEntry& entry, const std::vector<std::uint8_t>** bytes,
                Failure* failure);
  // The file's exact size, as few bytes read as can give it: a clip's follows from its
  // records, a picture's needs the picture (its stuffing), which is then kept.
  bool Size(const CameraEntry& entry, std::uint64_t* size, Failure* failure);
  // The 80 x 60 thumbnail as a PNG file.
  bool Preview(const CameraEntry& entry, std::vector<std::uint8_t>* png, Failure* failure);

 private:
  bool BuildPicture(const CameraEntry& entry, std::vector<std::uint8_t>* bytes, Failure* failure);
  bool BuildClip(const CameraEntry& entry, std::vector<std::uint8_t>* bytes, Failure* failure);

  // Whether the directory just read is the one the kept files were made from.
  bool SameDirectory(const std::vector<FileInfo>& before, const StorageMediaInfo& mediaBefore) const;

  bool current_ = false;
  std::vector<CameraEntry> entries_;
  std::vector<FileInfo> infos_;  // by position, as the library described each file
  StorageMediaInfo media_{};     // the figures of the same reading
  std::map<std::int32_t, std::vector<std::uint8_t>> built_;
};

// The length of a JPEG file image in a zero-filled block: it ends with FF D9, so at the
// last byte that is not zero. 0 when the block holds no complete image.
std::size_t JpegLength(const std::uint8_t* block, std::size_t size);

}  // namespace kly::gphoto2
