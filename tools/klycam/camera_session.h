// The camera klycam talks to. On the host: the emulator, loaded from a camera image file
// or the built-in sample camera, attached below the library for the length of one
// command, and written back to its file when the command changed it and succeeded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace klycam {

struct Invocation;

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
  // The camera the command line chose: --camera IMAGE, --usb, else a USB camera when the
  // id setting names one, else the built-in sample camera.
  bool OpenChosen(const Invocation& inv, bool forChange, std::string* error);
  // given: one "VVVV:PPPP" entry; a device (BUS:DEV, /dev/bus/usb/BBB/DDD) or port path
  // ("1-1.2") among the id setting's cameras; or empty for the id setting's cameras.
  bool OpenUsb(const std::string& given, std::string* error);
  // Writes the camera back to its file: to the file a symbolic link points to, with its
  // permissions and owner, as a new file renamed over the old one (a hard link to the
  // old file keeps the old camera).
  bool Save(std::string* error);
  bool readOnly() const;
  bool usb() const;
  std::string imageDescription() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A run that waits for another program's call to the library says so once on stderr,
// unless quiet.
void SayWhileWaiting(bool quiet);

// KLY_Open, and once the camera has answered, the note of which USB camera it is when
// the command line did not name it.
std::int32_t OpenCamera();

// Which camera the library talks to now, for 'info': the USB camera of the open
// connection, the camera image or the sample camera.
std::string DescribeCamera();

// For a failure on USB: what kept the camera from being used (no permission, in use by
// another program, gone), or empty when there is nothing to add.
std::string UsbFailureDetail();

// After a failure on USB: the camera went away or stopped answering, so the files that
// remain would fail too (each after a time-out of its own).
bool UsbCameraLost();

}  // namespace klycam
