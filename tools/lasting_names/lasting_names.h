// Names that last. The camera numbers its files by position and renumbers every file
// behind a deleted one, and the library's names follow those numbers. Our tools give
// each file a number of its own instead, like a camera's running file counter: a file
// keeps its name (Pict0012.jpg) while it is on the camera, whatever is deleted or taken
// meanwhile, and a new file gets a number no earlier file of that camera had.
//
// A file is known by its description (kind, size, dimensions), read through the
// exports. The camera keeps its files in order and adds new ones at the end, so the
// files of the last listing that are still there come first, in order; a delete our
// tools send is noted beforehand, so that a delete whose outcome was not reported is
// settled by the next listing. What cannot be told apart gets new numbers: a name never
// moves to another file.
//
// A number is never given twice on one camera. When a camera's numbering has to start
// again (its state lost, damaged, replaced or never kept), it starts above every number
// any camera of this user was given (the user's mark), so a new picture never takes the
// name of an earlier download; and an action by a name checks it against the listing
// the name came from, so that a restarted numbering never makes an old name act on
// another file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kly4qzt/kly4qzt.h"
#include "name_state.h"

namespace kly::names {

struct NamedFile {
  int position = 0;  // the library's file number now
  int number = 0;    // the lasting number
  FileRecord record;
  std::string name;  // Pict0012.jpg
  std::uint64_t length = 0;  // the file's exact length as made before, 0: not known
  bool downloaded = false;   // the driver delivered it to an application
};

// "Pict" + the number in at least four digits + ".jpg" (kind 1) or ".avi" (kind 2).
std::string NameFor(int number, std::int32_t kind);
// The number in a name of that form, 0 when it is not one.
int NumberIn(const std::string& name);

// Which camera: these give the identity text for the state.
std::string ImageCameraId(const std::string& canonicalPath);
std::string SampleCameraId();
// A USB camera by its ids, and its serial number when the device has one, else its port
// path (both read from sysfs by bus and address; `port` when sysfs has no such device):
// two cameras of one model without serial numbers never share one numbering.
std::string UsbCameraId(std::uint16_t vendor, std::uint16_t product, std::uint8_t bus,
                        std::uint8_t address, const std::string& port = "");

// The state of the camera's numbering that these matchers work on, exposed for tests.
// Numbers the files `now` given the state of the last listing; updates `state`.
std::vector<int> MatchFiles(NameState* state, const std::vector<FileRecord>& now);

class LastingNames {
 public:
  using Warn = std::function<void(const std::string&)>;
  // `warn` is told each problem with the state once (it does not end the run).
  LastingNames(std::string camera, Warn warn);
  ~LastingNames();
  LastingNames(const LastingNames&) = delete;
  LastingNames& operator=(const LastingNames&) = delete;

  // Holds the camera's numbering until Release: other runs' listings and changes wait
  // (up to the wait; then List, Locate and Delete fail while held by this call).
  // Holding is optional: List, Locate and Delete hold it for their own length.
  void Hold();
  void SetWaitSeconds(double seconds) { waitSeconds_ = seconds; }
  void Release();

  // Reads the camera's directory (KLY_GetStorageMediaInfo, KLY_GetFileInfo) and names
  // its files: the listing the caller acts on, which Locate and Delete check names
  // against. False with the export's result and a message.
  bool List(std::int32_t* result, std::string* error);
  const std::vector<NamedFile>& files() const { return files_; }
  // The camera's memory figures of the last listing.
  const StorageMediaInfo& media() const { return media_; }
  const NamedFile* Find(int number) const;

  // Before acting on the file named `number`: its position now, checked to be the file
  // that name had in the caller's last List (the directory is read again unless this
  // hold's listing is current); 0 when that file is no longer on the camera under that
  // name ("no such file"; also when the numbering started again since), -1 when the
  // camera cannot be read.
  int Locate(int number, std::int32_t* result, std::string* error);

  // Deletes the file named `number`: 1 deleted, 0 no such file, -1 failed (result and
  // message set). The directory is read again afterwards.
  int Delete(int number, std::int32_t* result, std::string* error);

  // A camera image file as found now (its device, inode, time and size): a state that
  // our tools left with another one was made for other contents (a copy put back, an
  // image made anew), and the numbering starts again. Given before the first listing.
  void SetMedium(const std::string& stamp) { medium_ = stamp; }
  // The camera image was written back by this run: the state goes with it.
  void MediumWritten(const std::string& stamp);

  // Notes that the file named `number` (checked as Locate does) was delivered to an
  // application; false when it is not that file.
  bool MarkDownloaded(int number);

  // Keeps the exact length of the file named `number` with its name, so that later runs
  // need not make the file to learn it.
  void KeepLength(int number, std::uint64_t length);

  // The camera was changed by other means (a picture taken, all files deleted): the
  // directory is read again, and other programs are told to read it again too.
  void Changed();

 private:
  // The listing the caller acted on: which file each name meant.
  struct Seen {
    bool valid = false;
    std::string lineage;
    std::uint64_t generation = 0;
    std::vector<NumberedRecord> files;
  };

  bool Read(std::int32_t* result, std::string* error);  // List, for our own steps
  bool Load();
  void StartAgain(const std::string& why);
  void Save();
  void WarnOnce(const std::string& message);
  bool SeenAs(int number, const FileRecord& record) const;

  std::string camera_;
  Warn warn_;
  NameStateFile file_;
  bool stateUsable_ = false;
  bool stored_ = false;  // the state file holds state_
  bool warned_ = false;
  bool restartTold_ = false;
  int markKnown_ = 0;  // the user's mark is at least this
  std::string medium_;
  int holds_ = 0;
  double waitSeconds_ = 30;
  bool busy_ = false;  // the present hold could not be had: another run has the camera
  std::string busyWhy_;
  NameState state_;           // as last loaded or saved
  std::vector<NamedFile> files_;
  StorageMediaInfo media_{};
  bool listed_ = false;        // files_ come from a listing made in the present hold
  std::uint64_t listedGeneration_ = 0;
  std::string listedLineage_;
  bool haveListing_ = false;
  Seen seen_;
};

}  // namespace kly::names
