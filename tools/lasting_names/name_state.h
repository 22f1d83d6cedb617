// The numbering of one camera's files as kept between runs: which number each file on
// the camera has, in the camera's order, and the next number to give. One small text
// file per user and camera under $XDG_STATE_HOME/kly4qzt (default ~/.local/state),
// replaced whole through a new file and read and written only under the camera's lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kly::names {

// What the camera's directory says of a file, as KLY_GetFileInfo gives it: a file whose
// description changed is another file.
struct FileRecord {
  std::int32_t kind = 0;
  std::uint32_t size = 0;
  std::uint16_t width = 0, height = 0, deliveredWidth = 0, deliveredHeight = 0;
  std::int32_t resolutionClass = 0;
  bool operator==(const FileRecord&) const = default;
};

struct NumberedRecord {
  int number = 0;
  FileRecord record;
  std::uint64_t length = 0;  // the file's exact length once a tool made it; 0: not known
};

struct NameState {
  std::string camera;                  // the camera's identity text
  int next = 1;                        // the number the next new file gets
  std::uint64_t generation = 0;        // bumped by every change our tools make
  int pendingDelete = 0;               // a delete sent whose outcome is not known yet
  std::vector<NumberedRecord> files;   // the camera's files in its order
};

std::string FormatNameState(const NameState& state);
// False with the reason when the text is not a state of this form.
bool ParseNameState(const std::string& text, NameState* state, std::string* why);

// The camera's state file and its lock, in a private folder. Everything here is done
// without following links; a folder that is not the user's own and private is not used.
class NameStateFile {
 public:
  NameStateFile() = default;
  ~NameStateFile();
  NameStateFile(const NameStateFile&) = delete;
  NameStateFile& operator=(const NameStateFile&) = delete;

  // Opens the state folder (made 0700 when missing) for `camera`; false with the reason
  // when there is no usable folder.
  bool Open(const std::string& camera, std::string* why);
  // Takes the camera's lock, waiting up to `waitSeconds` for other runs; *busy when
  // another run held it all that time.
  bool Lock(double waitSeconds, bool* busy, std::string* why);
  void Unlock();
  bool locked() const { return lockFd_ >= 0; }
  // The file's text; false with *missing when there is none, or with the reason.
  bool Read(std::string* text, bool* missing, std::string* why);
  // Replaces the file: a new file 0600, written, synced and renamed over it.
  bool Write(const std::string& text, std::string* why);
  std::string path() const;

 private:
  int dirFd_ = -1;
  int lockFd_ = -1;
  std::string folder_;
  std::string base_;  // the camera's file name without extension
};

// $XDG_STATE_HOME/kly4qzt when that is absolute, else ~/.local/state/kly4qzt.
std::string StateFolder();

}  // namespace kly::names
