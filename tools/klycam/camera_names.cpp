/*
 * Keeps one set of lasting file names for the whole run and does klycam's lookups through it. A
 * camera image's session starts the set itself; otherwise the first lookup does, from the current
 * USB camera. A lasting number is turned into the library's position before the library is asked
 * about the file.
 */
#include "camera_names.h"

#include <cstdio>
#include <memory>

#include "command.h"
#include "exclusive_file_lock.h"
#include "kly4qzt/kly4qzt.h"
#if !defined(_WIN32)
#include "kly4qzt/host.h"
#endif

namespace klycam {
namespace {

std::unique_ptr<kly::names::LastingNames> names;

void Warn(const std::string& message) {
  std::fprintf(stderr, "klycam: warning: %s\n", message.c_str());
}

}  // namespace

// A second call destroys the earlier object, so no reference from CameraNames() may be kept across
// it.
void StartCameraNames(const std::string& camera) {
  names = std::make_unique<kly::names::LastingNames>(camera, Warn);
  names->SetWaitSeconds(LockWaitSeconds());
  names->Hold();
}

kly::names::LastingNames& CameraNames() {
  if (names == nullptr) {
    // Stays the id on Windows, or when no USB camera is current.
    std::string camera = "the camera behind its driver";
#if !defined(_WIN32)
    kly::host::UsbCamera usb;
    if (kly::host::CurrentUsbCamera(&usb))
      camera = kly::names::UsbCameraId(usb.vendor, usb.product, usb.bus, usb.address, usb.port);
#endif
    StartCameraNames(camera);
  }
  return *names;
}

bool ListNamedFiles(std::string* error) {
  std::int32_t r = KLY_OK;
  std::string why;
  if (CameraNames().List(&r, &why)) return true;
  *error = why + ": " + DescribeResult(r, Operation::kDirectory);
  return false;
}

}  // namespace klycam

namespace klycam {

bool DescribeNamedFile(int number, int* position, FileInfo* info, std::string* error) {
  std::int32_t r = KLY_OK;
  std::string why;
  const int at = CameraNames().Locate(number, &r, &why);
  if (at < 0) {
    *error = why + ": " + DescribeResult(r, Operation::kDirectory);
    return false;
  }
  // Negative was a failed lookup, 0 is a number with no file now, and above 0 is a position.
  if (at == 0) {
    *error = "no such file";
    return false;
  }
  r = KLY_GetFileInfo(at, info);
  if (r != KLY_OK) {
    *error = "cannot describe it: " + DescribeResult(r, Operation::kDirectory);
    return false;
  }
  const kly::names::NamedFile* f = CameraNames().Find(number);
  // Replaces the library's name for that position, cut to fit the field.
  std::snprintf(info->name, sizeof info->name, "%s", f->name.c_str());
  *position = at;
  return true;
}

}  // namespace klycam
