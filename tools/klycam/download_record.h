// get --new: the record of the files downloaded into a folder, so that a later run
// writes only the camera's files not downloaded there before. The camera gives its files
// no lasting identity (names follow the file numbers, which move when a file before them
// is deleted), so a file is known by its content: its size and a 64-bit FNV-1a hash.
//
// The record is the text file .klycam-downloaded in the folder, one line per file,
// "HASH SIZE NAME" (the hash in 16 hex digits, NAME as it was written). It is updated
// under an exclusive lock and replaced whole through a new file, so two runs into one
// folder both keep their lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>

namespace klycam {

inline constexpr char kDownloadRecordName[] = ".klycam-downloaded";

struct ContentKey {
  std::uint64_t hash = 0;
  std::uint64_t size = 0;
  bool operator<(const ContentKey& o) const {
    return std::pair(hash, size) < std::pair(o.hash, o.size);
  }
};

ContentKey KeyOf(const void* data, std::size_t size);
// The key of a file's content; false when it cannot be read.
bool KeyOfFile(const std::string& path, ContentKey* key);

class DownloadRecord {
 public:
  explicit DownloadRecord(std::string directory) : directory_(std::move(directory)) {}
  // Reads the record; a folder without one has none. False with a message.
  bool Load(std::string* error);
  bool Contains(const ContentKey& key) const { return keys_.count(key) != 0; }
  // Adds a line for a file just written, merged with what other runs added meanwhile.
  bool Add(const ContentKey& key, const std::string& name, std::string* error);

 private:
  std::string directory_;
  std::set<ContentKey> keys_;
};

}  // namespace klycam
