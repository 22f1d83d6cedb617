/*
 * Judges whether a file on disk could be a downloaded picture or clip, and whether two files hold
 * the same download. CouldBeCameraFile looks only at the type, the size and a few bytes;
 * SameDownload compares sizes first and then content keys. For clips DownloadKey prefers the
 * frames and their parameters to the bytes of the file, so differences elsewhere in the container
 * do not count.
 */
#include "existing_download.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "download_record.h"
#include "mjpeg_avi.h"
#include "playable_clip.h"

namespace klycam {
namespace {

constexpr std::uintmax_t kRiffHeaderBytes = 12;  // "RIFF", its length, "AVI "

// `follow`: a name of our own that may be a link to the file (/proc/self/fd/N).
bool RegularFileSize(const std::string& path, std::uintmax_t* size, bool follow = false) {
  std::error_code ec;
  const std::filesystem::file_status status =
      follow ? std::filesystem::status(path, ec) : std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return false;
  *size = std::filesystem::file_size(path, ec);
  return !ec;
}

bool ReadAt(std::ifstream& in, std::streamoff at, std::uint8_t* bytes, std::size_t count) {
  // A negative offset counts from the end, so -2 with a count of 2 reads the last two bytes. A
  // file too short for the request fails the gcount test.
  in.seekg(at, at < 0 ? std::ios::end : std::ios::beg);
  in.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(count));
  return in.gcount() == static_cast<std::streamsize>(count);
}

// A RIFF AVI form whose header gives the file's own length.
bool WholeAvi(const std::string& path, std::uintmax_t size) {
  std::ifstream in(path, std::ios::binary);
  std::uint8_t h[kRiffHeaderBytes];
  if (size < kRiffHeaderBytes || !ReadAt(in, 0, h, sizeof h)) return false;
  // Little-endian. The top byte is widened to unsigned first, as shifting it by 24 in an int could
  // reach the sign bit.
  const std::uint32_t length = h[4] | (h[5] << 8) | (h[6] << 16) | (std::uint32_t{h[7]} << 24);
  // A RIFF length leaves out the tag and the length field themselves: a whole file of 1000 bytes
  // states 992. A clip cut short fails here.
  return std::equal(h, h + 4, "RIFF") && std::equal(h + 8, h + 12, "AVI ") &&
         std::uintmax_t{length} + 8 == size;
}

bool WholeJpeg(const std::string& path, std::uintmax_t size) {
  std::ifstream in(path, std::ios::binary);
  std::uint8_t start[3], end[2];
  // Five bytes keep the three at the start (FF D8 FF) and the end marker (FF D9) from overlapping.
  // A picture cut short normally lacks the marker.
  return size >= 5 && ReadAt(in, 0, start, 3) && ReadAt(in, -2, end, 2) && start[0] == 0xFF &&
         start[1] == 0xD8 && start[2] == 0xFF && end[0] == 0xFF && end[1] == 0xD9;
}

}  // namespace

bool DownloadKey(const std::string& path, bool clip, ContentKey* key) {
  MjpegClip frames;
  std::string unreadable;
  // A clip that cannot be read as frames gets the key of its plain bytes, like a picture.
  if (!clip || !ReadPlayableClip(path, &frames, &unreadable)) return KeyOfFile(path, key);
  std::vector<std::uint8_t> all;
  // Size and rate go in ahead of the frames, so equal frames at another speed give another key.
  // Writing the low byte first makes the key independent of the machine's byte order.
  for (std::uint32_t v : {frames.width, frames.height, frames.rate, frames.scale})
    for (int b = 0; b < 4; ++b) all.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
  for (const std::vector<std::uint8_t>& f : frames.frames)
    all.insert(all.end(), f.begin(), f.end());
  *key = KeyOf(all.data(), all.size());
  return true;
}

bool CouldBeCameraFile(const std::string& path, bool clip) {
  std::uintmax_t size = 0;
  // Links are not followed here, so one under this name is never taken for a download.
  if (!RegularFileSize(path, &size)) return false;
  return clip ? WholeAvi(path, size) : WholeJpeg(path, size);
}

bool SameDownload(const std::string& ours, const std::string& theirs, bool clip) {
  std::uintmax_t ourSize = 0, theirSize = 0;
  // Only our own name may be a link; theirs must be a regular file itself. Unequal sizes settle
  // the answer before any content is read.
  if (!RegularFileSize(ours, &ourSize, true) || !RegularFileSize(theirs, &theirSize) ||
      ourSize != theirSize)
    return false;
  ContentKey a, b;
  // ContentKey defines only operator<, so equality is written as neither key being less than the
  // other.
  if (!clip) return KeyOfFile(ours, &a) && KeyOfFile(theirs, &b) && !(a < b) && !(b < a);
  // Both clips must be whole before their keys are compared, and the cheap header checks run
  // before either file is read in full.
  return WholeAvi(ours, ourSize) && WholeAvi(theirs, theirSize) && DownloadKey(ours, true, &a) &&
         DownloadKey(theirs, true, &b) && !(a < b) && !(b < a);
}

}  // namespace klycam
