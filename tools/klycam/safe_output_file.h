// A file that klycam writes for the user: a download, a thumbnail, a contact sheet, a
// camera image. It is written under a fresh temporary name in the target folder,
// created exclusively (a file or link planted there is never opened), and only put
// under its final name when complete; an existing file of that name is replaced only
// when asked. An interrupted or failed write removes the temporary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace klycam {

enum class Placement { kPlaced, kExists, kFailed };

// Errors below are the system's reason alone ("Permission denied"); callers say which
// file. A name taken when it may not be replaced gives this one.
inline constexpr char kExistsReason[] = "exists";

class SafeOutputFile {
 public:
  SafeOutputFile() = default;
  ~SafeOutputFile();
  SafeOutputFile(const SafeOutputFile&) = delete;
  SafeOutputFile& operator=(const SafeOutputFile&) = delete;

  // A new temporary for `name` in `directory`. False with the system's reason.
  bool Create(const std::string& directory, const std::string& name, std::string* error);
  // Gives the temporary the permissions (and, where permitted, the owner) of the
  // regular file at `path`, which it is to replace; nothing for a link or a missing file.
  void MatchModeAndOwner(const std::string& path);
  bool Write(const void* data, std::size_t size, std::string* error);
  // A name under which another writer (the library) opens the temporary itself.
  std::string WriterPath() const;
  // Why a write to the temporary fails now: a small probe write at its end, without
  // filling the disk. Empty when it succeeds.
  std::string ProbeWrite();
  std::uint64_t Size() const;
  // Free bytes for an ordinary user in the target folder.
  std::uint64_t FreeBytes() const;

  // Flushes the file to the disk, gives it its final name and flushes the folder. kExists: a file of that
  // name is there and `replace` was not given; the temporary stays until Discard (or the
  // object's end), readable at WriterPath(). kFailed: the temporary is removed.
  // `placed` is called once the file has its name, before an interruption may end the run.
  Placement Place(bool replace, std::string* error, void (*placed)() = nullptr);
  // Removes the temporary (also done when the object goes unplaced).
  void Discard();

  const std::string& path() const { return path_; }  // the final name, as shown to the user

 private:
  std::string directory_;
  std::string name_;
  std::string temporary_;  // the name within the folder
  std::string path_;
  int directoryFd_ = -1;
  int fd_ = -1;
  void* handle_ = nullptr;  // Windows
  int slot_ = -1;
};

// Whether anything (a file, a folder, a link, dangling or not) has this name.
bool OutputNameTaken(const std::string& directory, const std::string& name);

// Writes `data` as `name` in `directory` through a SafeOutputFile; a file it replaces
// keeps its permissions.
Placement WriteOutputFileSafely(const std::string& directory, const std::string& name,
                                const void* data, std::size_t size, bool replace, std::string* path,
                                std::string* error);

}  // namespace klycam
