// The libgphoto2 camera driver ("camlib"): the camera in gphoto2, gphotofs and the photo
// applications built on libgphoto2. It puts a device bus on the USB port that libgphoto2
// opened below the unchanged library and does everything through the KLY_ exports.
#include <gphoto2/gphoto2-library.h>
#include <gphoto2/gphoto2-port-log.h>
#include <gphoto2/gphoto2-port-result.h>
#include <gphoto2/gphoto2-result.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "driver_clock.h"
#include "driver_state.h"
#include "kly4qzt/host.h"
#include "kly4qzt/kly4qzt.h"
#include "platform/usb/usb_camera_ids.h"
#include "test_variables.h"

using kly::gphoto2::Failure;
using kly::gphoto2::Guard;
using kly::gphoto2::kLogDomain;
using kly::gphoto2::kModelName;

namespace {

constexpr char kDriverId[] = "kly4qzt";
// The library's time-out of every bulk read; also the port's for control transfers.
constexpr int kPortTimeoutMs = 5000;
// The library has one device bus at a time, so one camera per process.
Camera* attachedCamera = nullptr;

// Abilities are read before any context exists to show an error in, and by every
// program that loads the drivers, so the log is the place: `gphoto2 --debug` shows it.
void Complain(const std::string& problem) {
  gp_log(GP_LOG_ERROR, kLogDomain, "%s", problem.c_str());
}

kly::usb::UsbIdSetting LoadSetting() {
  kly::usb::UsbIdSetting setting =
      kly::usb::LoadUsbIdSetting(kly::usb::UsbIdSources::FromEnvironment());
  for (const std::string& problem : setting.problems) Complain(problem);
  return setting;
}

void Detach(Camera* camera) {
  if (attachedCamera == camera) {
    KLY_Close();
    kly::host::AttachDeviceBus(nullptr);
    kly::gphoto2::RemoveDriverClock();
    attachedCamera = nullptr;
  }
  delete camera->pl;
  camera->pl = nullptr;
}

int Exit(Camera* camera, GPContext*) {
  if (camera->pl != nullptr) Detach(camera);
  return GP_OK;
}

CameraAbilities AbilitiesFor(const kly::usb::UsbCameraId& id, bool first) {
  CameraAbilities a;
  std::memset(&a, 0, sizeof a);
  // libgphoto2 finds a detected camera's entry again by its model name, so every entry
  // needs a name of its own. The first id keeps the plain name: frontends remember a
  // camera by it, and adding an id must not rename it.
  if (first)
    std::snprintf(a.model, sizeof a.model, "%s", kModelName);
  else
    // (libgphoto2 turns a colon in a model name into a space.)
    std::snprintf(a.model, sizeof a.model, "%s (%04x %04x)", kModelName, id.vendor, id.product);
  // Tried on the virtual camera only until someone has a physical one.
  a.status = GP_DRIVER_STATUS_TESTING;
  a.port = GP_PORT_USB;
  a.operations = GP_OPERATION_CAPTURE_IMAGE;
  a.file_operations =
      static_cast<CameraFileOperation>(GP_FILE_OPERATION_DELETE | GP_FILE_OPERATION_PREVIEW);
  a.folder_operations = GP_FOLDER_OPERATION_DELETE_ALL;
  a.usb_vendor = id.vendor;
  a.usb_product = id.product;
  a.device_type = GP_DEVICE_STILL_CAMERA;
  return a;
}

int AppendAbilities(CameraAbilitiesList* list) {
  const kly::usb::UsbIdSetting setting = LoadSetting();
  bool first = true;
  for (const kly::usb::UsbCameraId& id : setting.cameras) {
    // libgphoto2 takes vendor 0 for "match by class" and would never find the camera.
    if (id.vendor == 0) {
      Complain(id.origin + ": vendor 0000 cannot be matched by libgphoto2; this entry is not used");
      continue;
    }
    const int r = gp_abilities_list_append(list, AbilitiesFor(id, first));
    if (r < GP_OK) return r;
    first = false;
  }
  return GP_OK;
}

int InitCamera(Camera* camera, GPContext* context) {
  if (attachedCamera != nullptr) {
    gp_context_error(context, "Only one Kly4qzt camera can be used at a time in one program.");
    return GP_ERROR_CAMERA_BUSY;
  }
  CameraAbilities abilities;
  int r = gp_camera_get_abilities(camera, &abilities);
  if (r < GP_OK) return r;
  const kly::usb::UsbIdSetting setting = LoadSetting();
  gp_log(GP_LOG_DEBUG, kLogDomain, "camera with ids %04x:%04x", abilities.usb_vendor,
         abilities.usb_product);
  const kly::usb::UsbCameraId* id = setting.Find(static_cast<std::uint16_t>(abilities.usb_vendor),
                                                 static_cast<std::uint16_t>(abilities.usb_product));
  if (camera->port->type != GP_PORT_USB || id == nullptr) {
    gp_context_error(context,
                     "The Kly4qzt camera driver drives only the USB cameras set in %s "
                     "or usb.conf.",
                     kly::usb::kUsbIdVariable);
    return GP_ERROR_MODEL_NOT_FOUND;
  }
  if (!kly::gphoto2::PortCanSend(id->form)) {
    gp_context_error(context,
                     "%s: libgphoto2's USB port cannot send class requests to the "
                     "device; use the libusb access of klycam for this camera.",
                     id->origin.c_str());
    return GP_ERROR_NOT_SUPPORTED;
  }
  // The port's settings are read, never set: setting them while the interface is claimed
  // makes the port try to change the configuration, which the kernel refuses.
  GPPortSettings settings;
  r = gp_port_get_settings(camera->port, &settings);
  if (r < GP_OK) return r;
  if (settings.usb.interface != id->interfaceNumber) {
    gp_context_error(context, "%s asks for interface %d, but libgphoto2 opened interface %d.",
                     id->origin.c_str(), id->interfaceNumber, settings.usb.interface);
    return GP_ERROR_NOT_SUPPORTED;
  }
  // libgphoto2 found the endpoints from the descriptors; the camera streams on bulk IN.
  if (settings.usb.inep < 0 || (settings.usb.inep & 0x80) == 0) {
    gp_context_error(context, "The camera's interface %d has no bulk IN endpoint.",
                     settings.usb.interface);
    return GP_ERROR_IO_USB_FIND;
  }
  for (const std::string& name : kly::gphoto2::IgnoredTestVariables())
    Complain(name + " counts only on the virtual USB camera; ignored");
  r = gp_port_set_timeout(camera->port, kly::gphoto2::PortTimeoutMs(kPortTimeoutMs));
  if (r < GP_OK) return r;
  GPPortInfo info;
  char* portPath = nullptr;
  if (gp_camera_get_port_info(camera, &info) < GP_OK ||
      gp_port_info_get_path(info, &portPath) < GP_OK || portPath == nullptr)
    return GP_ERROR_UNKNOWN_PORT;

  camera->pl = new (std::nothrow) _CameraPrivateLibrary(camera->port, portPath, id->form);
  if (camera->pl == nullptr) return GP_ERROR_NO_MEMORY;
  // The camera's lasting names are kept by its ids (and serial number), as klycam keeps
  // them, so that both give a file the same name.
  unsigned bus = 0, address = 0;
  std::sscanf(portPath, "usb:%u,%u", &bus, &address);
  camera->pl->files.UseNames(
      kly::names::UsbCameraId(static_cast<std::uint16_t>(abilities.usb_vendor),
                              static_cast<std::uint16_t>(abilities.usb_product),
                              static_cast<std::uint8_t>(bus), static_cast<std::uint8_t>(address)));
  kly::gphoto2::SetCameraFunctions(camera);
  camera->functions->exit = Guard<Exit>::Call;
  r = gp_filesystem_set_funcs(camera->fs, kly::gphoto2::FilesystemFunctions(), camera);
  if (r < GP_OK) {
    Detach(camera);
    return r;
  }
  kly::gphoto2::InstallDriverClock();
  kly::host::AttachDeviceBus(&camera->pl->bus);
  attachedCamera = camera;
  const std::int32_t opened = KLY_Open();
  if (opened != KLY_OK) {
    r = kly::gphoto2::Report(camera, context, Failure{opened, "cannot open the camera"});
    Detach(camera);
    return r;
  }
  return GP_OK;
}

}  // namespace

extern "C" {

// The three entry points libgphoto2 looks up in every camlib.
__attribute__((visibility("default"))) int camera_id(CameraText* id) {
  std::snprintf(id->text, sizeof id->text, "%s", kDriverId);
  return GP_OK;
}

__attribute__((visibility("default"))) int camera_abilities(CameraAbilitiesList* list) {
  // Read on every call: libgphoto2 keeps no cache, so a changed setting counts at once.
  return Guard<AppendAbilities>::Call(list);
}

__attribute__((visibility("default"))) int camera_init(Camera* camera, GPContext* context) {
  return Guard<InitCamera>::Call(camera, context);
}
}
