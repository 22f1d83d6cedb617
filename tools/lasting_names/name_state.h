// The numbering of one camera's files as kept between runs: which number each file on
// the camera has, in the camera's order, and the next number to give. One small text
// file per user and camera under $XDG_STATE_HOME/kly4qzt (default ~/.local/state),
// replaced whole through a new file and read and written only under the camera's lock.
// Beside them, the user's mark: the highest number any camera's numbering has given, so
// that a numbering that starts again starts above every name handed out before.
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

// The largest number a name can have; past 9999 a name grows a digit (Pict10000.jpg).
inline constexpr int kLargestNumber = 999999999;

struct NumberedRecord {
  int number = 0;
  FileRecord record;
  std::uint64_t length = 0;  // the file's exact length once a tool made it; 0: not known
  bool downloaded = false;   // delivered to an application by the gphoto2 driver
  std::string more;          // fields of a later version, written back as they were read
};

struct NameState {
  std::string camera;                  // the camera's identity text
  std::string lineage;                 // made anew whenever the numbering starts again
  int next = 1;                        // the number the next new file gets
  std::uint64_t generation = 0;        // bumped by every change our tools make
  int pendingDelete = 0;               // a delete sent whose outcome is not known yet
  std::string medium;                  // a camera image file as our tools last left it
  std::vector<NumberedRecord> files;   // the camera's files in its order
};

// Version 2, one line per fact; a file line is named fields ("number=3 kind=1 ...").
// Readers ignore lines and fields they do not know (a file line's are kept and written
// back), so a later version can add one without making older tools start names again.
std::string FormatNameState(const NameState& state);
// False with the reason when the text is not a state of this form (version 1 is read
// too).
bool ParseNameState(const std::string& text, NameState* state, std::string* why);
// The built-in sample camera: read-only, its files never change, so its numbering may
// start again at 1 without giving a name another meaning; it takes no part in the mark.
inline constexpr char kSampleCamera[] = "the built-in sample camera";

// A new lineage text, different for every numbering that starts.
std::string NewLineage();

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

  // The highest number any numbering of this user has given: the mark, and the next
  // numbers of the camera states in the folder (a mark lost or never written, as
  // before the mark existed). Read from a folder open to others too, but only files of
  // this user. 0 when nothing was ever given.
  int HighestGiven();
  // The highest number this camera's numbering has given, as the mark keeps it: a
  // state whose next number is not above it was taken back to an earlier copy.
  int CameraMark();
  // Raises the mark, and this camera's, to `highest` (never lowers them), under the
  // mark's own lock.
  bool RaiseMark(int highest, std::string* why);

 private:
  bool WriteFile(const std::string& name, const std::string& text, std::string* why);
  bool ReadFile(const std::string& name, std::string* text, bool* missing, std::string* why);
  // The camera state files in the folder, by name; how a folder is listed is the system's.
  std::vector<std::string> CameraStateNames();
  // The highest number the camera state `name` gave; 0 when it cannot be read, or is the
  // sample camera's.
  int GivenIn(const std::string& name);
  // RaiseMark's read and write, with the mark's lock held.
  bool RaiseMarkHeld(int highest, std::string* why);

  int dirFd_ = -1;
  bool private_ = false;  // the folder is the user's alone: it may be written
  int lockFd_ = -1;  // on Windows 1 while lockHandle_ holds the lock
#if defined(_WIN32)
  void* lockHandle_ = nullptr;
#endif
  std::string folder_;
  std::string base_;  // the camera's file name without extension
};

// $XDG_STATE_HOME/kly4qzt when that is absolute, else ~/.local/state/kly4qzt; on Windows
// %LOCALAPPDATA%\kly4qzt.
std::string StateFolder();

}  // namespace kly::names
