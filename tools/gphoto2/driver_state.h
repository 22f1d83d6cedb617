// What every function of the driver shares: the camera's private state, the way a
// failed export becomes a gphoto2 error, and the guard that keeps C++ exceptions out of
// libgphoto2.
#pragma once

#include <gphoto2/gphoto2-camera.h>
#include <gphoto2/gphoto2-result.h>

#include <mutex>
#include <string>
#include <vector>

#include "camera_files.h"
#include "platform/usb/usb_camera_ids.h"
#include "port_device_bus.h"

struct _CameraPrivateLibrary {
  _CameraPrivateLibrary(GPPort* port, std::string path, kly::usb::RequestForm form)
      : bus(port, std::move(path), form) {}
  std::mutex mutex;  // frontends such as gphotofs may call from several threads
  kly::gphoto2::PortDeviceBus bus;
  kly::gphoto2::CameraFiles files;
  bool captureToReport = false;
  bool relistPending = false;  // the camera's names changed under libgphoto2's listing
  std::vector<int> foldersRead;  // listed with DCIM from one reading, their files not yet
};

namespace kly::gphoto2 {

inline constexpr char kModelName[] = "Kly4qzt camera";
inline constexpr char kLogDomain[] = "kly4qzt";

// Turns a failed export into a gphoto2 error with a message for the frontend.
int Report(Camera* camera, GPContext* context, const Failure& failure);

// libgphoto2 is C: nothing may unwind into it. Memory running out is the only thing
// that throws here.
template <auto F>
struct Guard;
template <typename... A, int (*F)(A...)>
struct Guard<F> {
  static int Call(A... a) noexcept {
    try {
      return F(a...);
    } catch (...) {
      return GP_ERROR_NO_MEMORY;
    }
  }
};

// libgphoto2's filesystem calls, and the camera's own (summary, capture, events, the
// step after each operation).
CameraFilesystemFuncs* FilesystemFunctions();
void SetCameraFunctions(Camera* camera);

}  // namespace kly::gphoto2
