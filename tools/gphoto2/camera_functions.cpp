// The camera's own functions: summary, about, capture, events, and the step after every
// operation that drops a listing whose names changed meaning.
#include <gphoto2/gphoto2-port-log.h>

#include <cstdio>

#include "dcf_folders.h"
#include "driver_clock.h"
#include "driver_state.h"

namespace kly::gphoto2 {
namespace {

int Summary(Camera* camera, CameraText* text, GPContext* context) {
  std::lock_guard<std::mutex> hold(camera->pl->mutex);
  char version[5] = {};
  const std::int32_t r = KLY_GetFWVersion(version);
  if (r != KLY_OK) return Report(camera, context, Failure{r, "cannot read the firmware version"});
  version[4] = '\0';
  StorageMediaInfo media{};
  Failure failure;
  if (!camera->pl->files.Refresh(&media, &failure)) return Report(camera, context, failure);
  int pictures = 0, clips = 0;
  for (const CameraEntry& e : camera->pl->files.entries()) (e.clip ? clips : pictures)++;
  std::snprintf(text->text, sizeof text->text,
                "%s\n"
                "Firmware version: %s\n"
                "Files: %d (%d pictures, %d clips)\n"
                "Free memory: %d bytes\n"
                "Used memory: %d bytes\n"
                "Date and time: none (the camera has no clock; its files carry no dates)\n",
                kModelName, version, media.fileCount, pictures, clips, media.freeBytes,
                media.usedBytes);
  return GP_OK;
}

int About(Camera*, CameraText* text, GPContext*) {
  std::snprintf(text->text, sizeof text->text,
                "Kly4qzt camera driver: pictures (JPEG), clips (AVI), previews (80 x 60 PNG),\n"
                "capture, delete and delete all, through the Kly4qzt library.\n"
                "The camera has no clock: its files have no date or time and no EXIF.\n");
  return GP_OK;
}

int Capture(Camera* camera, CameraCaptureType type, CameraFilePath* path, GPContext* context) {
  if (type != GP_CAPTURE_IMAGE) return GP_ERROR_NOT_SUPPORTED;
  std::lock_guard<std::mutex> hold(camera->pl->mutex);
  CameraFiles& files = camera->pl->files;
  Failure failure;
  if (!files.Refresh(nullptr, &failure)) return Report(camera, context, failure);
  const std::size_t before = files.names().files().size();
  const std::int32_t r = KLY_Snap();
  // Whatever fails from here, the camera may have taken a picture: libgphoto2's listing
  // is read again after the operation.
  camera->pl->relistPending = true;
  if (r != KLY_OK) return Report(camera, context, Failure{r, "cannot take a picture"});
  if (!files.Changed(&failure)) return Report(camera, context, failure);
  // The camera accepts the command even when its memory is full; then nothing was added.
  if (files.names().files().size() != before + 1) {
    gp_context_error(context, "The camera took no picture (is its memory full?).");
    return GP_ERROR_NO_SPACE;
  }
  // The new picture goes behind the camera's last file, under the next new name.
  const names::NamedFile& taken = files.names().files().back();
  std::snprintf(path->folder, sizeof path->folder, "%s",
                FolderPath(FolderNumberFor(taken.number)).c_str());
  std::snprintf(path->name, sizeof path->name, "%s", taken.name.c_str());
  camera->pl->captureToReport = true;
  return GP_OK;
}

int WaitForEvent(Camera* camera, int timeout, CameraEventType* type, void** data, GPContext*) {
  *data = nullptr;
  {
    std::lock_guard<std::mutex> hold(camera->pl->mutex);
    // The capture is complete when KLY_Snap returns; no event would ever say so.
    if (camera->pl->captureToReport) {
      camera->pl->captureToReport = false;
      *type = GP_EVENT_CAPTURE_COMPLETE;
      return GP_OK;
    }
  }
  // The camera sends no events of its own.
  if (timeout > 0) {
    gp_log(GP_LOG_DEBUG, kLogDomain, "waiting %d ms for events, of which there are none", timeout);
    DriverWait(static_cast<std::uint32_t>(timeout));
  }
  *type = GP_EVENT_TIMEOUT;
  return GP_OK;
}

// After every camera operation: a listing whose names have changed meaning is dropped,
// so that libgphoto2 asks for the folder again.
int AfterOperation(Camera* camera, GPContext*) {
  if (camera->pl == nullptr) return GP_OK;
  std::lock_guard<std::mutex> hold(camera->pl->mutex);
  if (camera->pl->relistPending) {
    camera->pl->relistPending = false;
    return gp_filesystem_reset(camera->fs);
  }
  return GP_OK;
}

}  // namespace

void SetCameraFunctions(Camera* camera) {
  camera->functions->summary = Guard<Summary>::Call;
  camera->functions->about = Guard<About>::Call;
  camera->functions->capture = Guard<Capture>::Call;
  camera->functions->wait_for_event = Guard<WaitForEvent>::Call;
  camera->functions->post_func = Guard<AfterOperation>::Call;
}

}  // namespace kly::gphoto2
