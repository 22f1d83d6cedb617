// The camera klycam talks to. On the host: the emulator, loaded from a camera image file
// or the built-in sample camera, attached below the library for the length of one
// command, and written back to its file when the command changed it and succeeded.
#pragma once

#include <memory>
#include <string>

namespace klycam {

class CameraSession {
 public:
  CameraSession();
  ~CameraSession();
  CameraSession(const CameraSession&) = delete;
  CameraSession& operator=(const CameraSession&) = delete;

  // imagePath empty: the built-in sample camera (read-only). With `forChange` the image
  // is locked from here to the end of the session, so that runs that change one image
  // take turns and none loses another's change.
  bool Open(const std::string& imagePath, bool forChange, std::string* error);
  // Writes the camera back to its file: to the file a symbolic link points to, with its
  // permissions and owner, as a new file renamed over the old one (a hard link to the
  // old file keeps the old camera).
  bool Save(std::string* error);
  bool readOnly() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace klycam
