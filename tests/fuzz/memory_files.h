// Files and folders in memory, under one root folder: what a fuzzer's platform keeps
// instead of the system's files, so that the thumbnail cache and the AVI export cost no
// system call per input. It behaves as the host backend does where the library relies
// on it: an existing folder may be created again; creating a file truncates one of that
// name; a missing file cannot be deleted, a folder is not deleted as a file nor removed
// while it holds entries; a handle holds its file, not its name, so a file deleted while
// open stays readable and a new file of the name is another file with another number.
//
// Names are as the library builds them: absolute, one separator between parts, none at
// the end. Names outside the root are in no folder, so nothing there can be made. A
// folder does not open for reading (the host opens one and fails its reads: to the
// cache either is a file it cannot use).
//
// It also keeps account of what the library holds: handles and searches open now, and
// calls made with a handle that is not open (a double close, a use after close).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace kly::fuzz {

class MemoryFiles {
 public:
  explicit MemoryFiles(std::string root) : root_(std::move(root)) { tree_[root_] = Node{}; }
  MemoryFiles(const MemoryFiles&) = delete;
  MemoryFiles& operator=(const MemoryFiles&) = delete;

  const std::string& root() const { return root_; }

  bool CreateCacheDirectory(const char* path) {
    const auto it = tree_.find(std::string_view(path));
    if (it != tree_.end()) return it->second.file == nullptr;
    if (!InFolder(path)) return false;
    tree_.emplace(path, Node{});
    return true;
  }

  bool RemoveDirectory(const char* path) {
    const auto it = tree_.find(std::string_view(path));
    if (it == tree_.end() || it->second.file != nullptr || HasEntries(it->first)) return false;
    tree_.erase(it);
    return true;
  }

  // "<folder><sep>*.*": every entry of the folder, "." and ".." first, then the names as
  // they were when the search began; names longer than `capacity` allows are passed over.
  FindHandle FindFirstFile(const char* pattern, char* name, std::size_t capacity) {
    const std::string_view p(pattern);
    const std::size_t slash = p.rfind(kPathSeparator);
    if (slash == std::string_view::npos) return 0;
    const auto folder = tree_.find(p.substr(0, slash));
    if (folder == tree_.end() || folder->second.file != nullptr) return 0;
    Search search;
    search.names = {".", ".."};
    const std::string prefix = folder->first + kPathSeparator;
    for (auto it = tree_.upper_bound(prefix); it != tree_.end() && IsBelow(it->first, prefix);
         ++it) {
      if (it->first.find(kPathSeparator, prefix.size()) == std::string::npos)
        search.names.push_back(it->first.substr(prefix.size()));
    }
    const FindHandle handle = nextHandle_++;
    searches_.emplace(handle, std::move(search));
    if (!FindNextFile(handle, name, capacity)) {
      searches_.erase(handle);
      return 0;
    }
    return handle;
  }

  bool FindNextFile(FindHandle search, char* name, std::size_t capacity) {
    const auto it = searches_.find(search);
    if (it == searches_.end()) return Misused();
    Search& s = it->second;
    while (s.next < s.names.size()) {
      const std::string& entry = s.names[s.next++];
      if (entry.size() + 1 <= capacity) {
        std::memcpy(name, entry.c_str(), entry.size() + 1);
        return true;
      }
    }
    return false;
  }

  void FindClose(FindHandle search) {
    if (search != 0 && searches_.erase(search) == 0) Misused();
  }

  // Cache files and output files alike: created or truncated, for writing only.
  OsHandle CreateCacheFile(const char* path) { return Create(path); }
  OsHandle CreateOutputFile(const char* path) { return Create(path); }

  OsHandle OpenCacheFile(const char* path) {
    const auto it = tree_.find(std::string_view(path));
    if (it == tree_.end() || it->second.file == nullptr) return kInvalidHandle;
    return Hand(it->second.file, Access::kRead);
  }

  bool WriteFile(OsHandle file, const void* data, std::uint32_t bytes, std::uint32_t* written) {
    *written = 0;
    Open* open = Find(file);
    if (open == nullptr) return Misused();
    if (open->access != Access::kWrite) return false;
    if (bytes == 0) return true;
    std::vector<std::uint8_t>& b = open->file->bytes;
    if (open->position + bytes > b.size()) b.resize(open->position + bytes);
    std::memcpy(b.data() + open->position, data, bytes);
    open->position += bytes;
    open->file->writeTime = ++clock_;
    *written = bytes;
    return true;
  }

  bool ReadFile(OsHandle file, void* data, std::uint32_t bytes, std::uint32_t* got) {
    *got = 0;
    Open* open = Find(file);
    if (open == nullptr) return Misused();
    if (open->access != Access::kRead) return false;
    const std::vector<std::uint8_t>& b = open->file->bytes;
    // Another handle may have truncated the file behind this one's position.
    const std::size_t left = open->position < b.size() ? b.size() - open->position : 0;
    const std::size_t n = std::min<std::size_t>(bytes, left);
    if (n > 0) std::memcpy(data, b.data() + open->position, n);
    open->position += n;
    *got = static_cast<std::uint32_t>(n);
    return true;
  }

  bool SeekToStart(OsHandle file) {
    Open* open = Find(file);
    if (open == nullptr) return Misused();
    open->position = 0;
    return true;
  }

  void CloseFile(OsHandle file) {
    if (file != kInvalidHandle && open_.erase(file) == 0) Misused();
  }

  bool IdentifyFile(OsHandle file, FileIdentity* identity) {
    const Open* open = Find(file);
    if (open == nullptr) return Misused();
    identity->volume = kVolume;
    identity->index = open->file->number;
    identity->size = open->file->bytes.size();
    identity->writeTime = open->file->writeTime;
    return true;
  }

  bool DeleteFile(const char* path) {
    const auto it = tree_.find(std::string_view(path));
    if (it == tree_.end() || it->second.file == nullptr) return false;
    tree_.erase(it);
    return true;
  }

  // What a file holds now; null for a folder or a missing name.
  const std::vector<std::uint8_t>* Contents(std::string_view path) const {
    const auto it = tree_.find(path);
    return it == tree_.end() || it->second.file == nullptr ? nullptr : &it->second.file->bytes;
  }
  // Files and folders below the root.
  std::size_t Entries() const { return tree_.size() - (tree_.count(root_) != 0 ? 1 : 0); }
  // Files and searches the library has open.
  std::size_t OpenHandles() const { return open_.size() + searches_.size(); }
  // Calls made with a handle that was not open.
  std::size_t misuses() const { return misuses_; }

 private:
  // Any number not 0; a device's number tells nothing about these files.
  static constexpr std::uint64_t kVolume = 0x6B6C79;
  enum class Access { kRead, kWrite };

  struct File {
    std::vector<std::uint8_t> bytes;
    std::uint64_t number;
    std::uint64_t writeTime;
  };
  struct Node {
    std::shared_ptr<File> file;  // none for a folder
  };
  struct Open {
    std::shared_ptr<File> file;
    Access access;
    std::size_t position = 0;
  };
  struct Search {
    std::vector<std::string> names;
    std::size_t next = 0;
  };

  static bool IsBelow(const std::string& name, const std::string& prefix) {
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0;
  }
  bool HasEntries(const std::string& folder) const {
    const std::string prefix = folder + kPathSeparator;
    const auto it = tree_.upper_bound(prefix);
    return it != tree_.end() && IsBelow(it->first, prefix);
  }
  // Whether the folder that would hold `path` exists.
  bool InFolder(std::string_view path) const {
    const std::size_t slash = path.rfind(kPathSeparator);
    if (slash == std::string_view::npos || slash + 1 == path.size()) return false;
    const auto it = tree_.find(path.substr(0, slash));
    return it != tree_.end() && it->second.file == nullptr;
  }

  OsHandle Create(const char* path) {
    const auto it = tree_.find(std::string_view(path));
    if (it != tree_.end()) {
      if (it->second.file == nullptr) return kInvalidHandle;  // a folder
      it->second.file->bytes.clear();
      it->second.file->writeTime = ++clock_;
      return Hand(it->second.file, Access::kWrite);
    }
    if (!InFolder(path)) return kInvalidHandle;
    auto file = std::make_shared<File>(File{{}, ++fileNumber_, ++clock_});
    tree_.emplace(path, Node{file});
    return Hand(std::move(file), Access::kWrite);
  }
  OsHandle Hand(std::shared_ptr<File> file, Access access) {
    const OsHandle handle = nextHandle_++;
    open_.emplace(handle, Open{std::move(file), access});
    return handle;
  }
  Open* Find(OsHandle file) {
    const auto it = open_.find(file);
    return it == open_.end() ? nullptr : &it->second;
  }
  // Counts a call with a handle that is not open; the call fails.
  bool Misused() {
    ++misuses_;
    return false;
  }

  std::string root_;
  std::map<std::string, Node, std::less<>> tree_;
  std::map<OsHandle, Open> open_;
  std::map<FindHandle, Search> searches_;
  std::uint64_t nextHandle_ = 3;  // handles are never given out twice
  std::uint64_t fileNumber_ = 0;
  std::uint64_t clock_ = 0;
  std::size_t misuses_ = 0;
};

}  // namespace kly::fuzz
