// The libgphoto2 camera driver ("camlib"): the camera in gphoto2, gphotofs and the photo
// applications built on libgphoto2. It puts a device bus on the USB port that libgphoto2
// opened below the unchanged library and does everything through the KLY_ exports.
#include <gphoto2/gphoto2-library.h>
#include <gphoto2/gphoto2-port-log.h>
#include <gphoto2/gphoto2-port-result.h>
#include <gphoto2/gphoto2-result.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "camera_files.h"
#include "driver_clock.h"
#include "kly4qzt/host.h"
#include "kly4qzt/kly4qzt.h"
#include "platform/usb/usb_camera_ids.h"
#include "port_device_bus.h"

using kly::gphoto2::CameraEntry;
using kly::gphoto2::CameraFiles;
using kly::gphoto2::Failure;
using kly::gphoto2::PortDeviceBus;

struct _CameraPrivateLibrary {
  _CameraPrivateLibrary(GPPort* port, std::string path, kly::usb::RequestForm form)
      : bus(port, std::move(path), form) {}
  std::mutex mutex;  // frontends such as gphotofs may call from several threads
  PortDeviceBus bus;
  CameraFiles files;
  bool captureToReport = false;
  bool relistPending = false;  // the camera's names changed under libgphoto2's listing
};

namespace {

constexpr char kDriverId[] = "kly4qzt";
constexpr char kModelName[] = "Kly4qzt camera";
constexpr char kFolder[] = "/";
constexpr char kLogDomain[] = "kly4qzt";
// The library's time-out of every bulk read; also the port's for control transfers.
constexpr int kPortTimeoutMs = 5000;
// A shorter time-out for tests of a read that never completes.
constexpr char kTimeoutVariable[] = "KLY4QZT_USB_TIMEOUT_MS";
// The camera memory that holds files, 0xD80000 bytes.
constexpr std::uint64_t kFileMemoryBytes = 0xD80000;

// The library has one device bus at a time, so one camera per process.
Camera* attachedCamera = nullptr;

int PortTimeout() {
  if (const char* v = std::getenv(kTimeoutVariable); v != nullptr) {
    char* end = nullptr;
    const long ms = std::strtol(v, &end, 10);
    if (end != v && *end == '\0' && ms > 0 && ms <= kPortTimeoutMs) return static_cast<int>(ms);
  }
  return kPortTimeoutMs;
}

// Abilities are read before any context exists to show an error in; the log and the
// terminal are the places a user looks.
void Complain(const std::string& problem) {
  gp_log(GP_LOG_ERROR, kLogDomain, "%s", problem.c_str());
  std::fprintf(stderr, "kly4qzt camera driver: %s\n", problem.c_str());
}

kly::usb::UsbIdSetting LoadSetting() {
  kly::usb::UsbIdSetting setting =
      kly::usb::LoadUsbIdSetting(kly::usb::UsbIdSources::FromEnvironment());
  for (const std::string& problem : setting.problems) Complain(problem);
  return setting;
}

// Turns a failed export into a gphoto2 error with a message for the frontend.
int Report(Camera* camera, GPContext* context, const Failure& failure) {
  PortDeviceBus& bus = camera->pl->bus;
  const int port = bus.lastError();
  bus.ClearError();
  int code = GP_ERROR;
  std::string why;
  if (failure.result == KLY_ERR_WRONG_KIND) {
    code = GP_ERROR_CORRUPTED_DATA;
    why = "the camera's directory changed";
  } else if (port == GP_ERROR_TIMEOUT) {
    code = GP_ERROR_TIMEOUT;
    why = "the camera did not answer in time";
  } else if (port < 0) {
    code = GP_ERROR_IO;
    why = std::string("the camera refused a request or went away (") +
          gp_port_result_as_string(port) + ")";
  } else if (failure.result == KLY_ERR_FAIL) {
    // Every request went through: the camera's records describe something that cannot
    // be made into the file, or memory ran short.
    if (failure.what == kly::gphoto2::kOutOfMemory) {
      code = GP_ERROR_NO_MEMORY;
    } else {
      code = GP_ERROR_CORRUPTED_DATA;
      why = "the camera answered, but its data could not be made into the file";
    }
  }
  // Whatever failed, the library closed its connection; the directory is read again.
  camera->pl->files.Invalidate();
  if (why.empty())
    gp_context_error(context, "%s", failure.what.c_str());
  else
    gp_context_error(context, "%s: %s", failure.what.c_str(), why.c_str());
  return code;
}

Camera* CameraOf(void* data) { return static_cast<Camera*>(data); }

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

// The entry of a file in our one folder, or a gphoto2 error.
int Lookup(Camera* camera, const char* folder, const char* name, GPContext* context,
           const CameraEntry** entry) {
  if (std::strcmp(folder, kFolder) != 0) return GP_ERROR_DIRECTORY_NOT_FOUND;
  Failure failure;
  if (!camera->pl->files.Ensure(&failure)) return Report(camera, context, failure);
  *entry = camera->pl->files.Find(name);
  if (*entry == nullptr) {
    gp_context_error(context, "The camera has no file %s.", name);
    return GP_ERROR_FILE_NOT_FOUND;
  }
  return GP_OK;
}

// -- filesystem

int ListFiles(CameraFilesystem*, const char* folder, CameraList* list, void* data,
              GPContext* context) {
  Camera* camera = CameraOf(data);
  std::lock_guard<std::mutex> hold(camera->pl->mutex);
  if (std::strcmp(folder, kFolder) != 0) return GP_ERROR_DIRECTORY_NOT_FOUND;
  Failure failure;
  // libgphoto2 asks only when its own copy is gone: always the camera's present state.
  if (!camera->pl->files.Refresh(nullptr, &failure)) return Report(camera, context, failure);
  for (const CameraEntry& e : camera->pl->files.entries()) {
    const int r = gp_list_append(list, e.name.c_str(), nullptr);
    if (r < GP_OK) return r;
  }
  return GP_OK;
}

int GetInfo(CameraFilesystem*, const char* folder, const char* name, CameraFileInfo* info,
            void* data, GPContext* context) {
  Camera* camera = CameraOf(data);
  std::lock_guard<std::mutex> hold(camera->pl->mutex);
  const CameraEntry* entry = nullptr;
  int r = Lookup(camera, folder, name, context, &entry);
  if (r < GP_OK) return r;
  // The exact size needs the file itself (the JPEG's stuffing, the AVI's layout); it is
  // kept, so the download that usually follows costs no second transfer.
  const std::vector<std::uint8_t>* bytes = nullptr;
  Failure failure;
  if (!camera->pl->files.Contents(*entry, &bytes, &failure))
    return Report(camera, context, failure);
  std::memset(info, 0, sizeof *info);
  info->file.fields =
      static_cast<CameraFileInfoFields>(GP_FILE_INFO_TYPE | GP_FILE_INFO_SIZE | GP_FILE_INFO_WIDTH |
                                        GP_FILE_INFO_HEIGHT | GP_FILE_INFO_PERMISSIONS);
  std::snprintf(info->file.type, sizeof info->file.type, "%s",
                entry->clip ? kly::gphoto2::kClipMime : kly::gphoto2::kPictureMime);
  info->file.size = bytes->size();
  info->file.width = entry->width;
  info->file.height = entry->height;
  info->file.permissions =
      static_cast<CameraFilePermissions>(GP_FILE_PERM_READ | GP_FILE_PERM_DELETE);
  info->preview.fields = static_cast<CameraFileInfoFields>(GP_FILE_INFO_TYPE | GP_FILE_INFO_WIDTH |
                                                           GP_FILE_INFO_HEIGHT);
  std::snprintf(info->preview.type, sizeof info->preview.type, "%s", kly::gphoto2::kPreviewMime);
  info->preview.width = kly::gphoto2::kPreviewWidth;
  info->preview.height = kly::gphoto2::kPreviewHeight;
  return GP_OK;
}

int GetFile(CameraFilesystem*, const char* folder, const char* name, CameraFileType type,
            CameraFile* file, void* data, GPContext* context) {
  Camera* camera = CameraOf(data);
  std::lock_guard<std::mutex> hold(camera->pl->mutex);
  const CameraEntry* entry = nullptr;
  int r = Lookup(camera, folder, name, context, &entry);
  if (r < GP_OK) return r;
  Failure failure;
  switch (type) {
    case GP_FILE_TYPE_NORMAL: {
      const std::vector<std::uint8_t>* bytes = nullptr;
      if (!camera->pl->files.Contents(*entry, &bytes, &failure))
        return Report(camera, context, failure);
      r = gp_file_set_mime_type(file,
                                entry->clip ? kly::gphoto2::kClipMime : kly::gphoto2::kPictureMime);
      if (r < GP_OK) return r;
      return gp_file_append(file, reinterpret_cast<const char*>(bytes->data()),
                            static_cast<unsigned long>(bytes->size()));
    }
    case GP_FILE_TYPE_PREVIEW: {
      std::vector<std::uint8_t> png;
      if (!camera->pl->files.Preview(*entry, &png, &failure))
        return Report(camera, context, failure);
      r = gp_file_set_mime_type(file, kly::gphoto2::kPreviewMime);
      if (r < GP_OK) return r;
      return gp_file_append(file, reinterpret_cast<const char*>(png.data()),
                            static_cast<unsigned long>(png.size()));
    }
    default:
      return GP_ERROR_NOT_SUPPORTED;
  }
}

int DeleteFile(CameraFilesystem* fs, const char* folder, const char* name, void* data,
               GPContext* context) {
  Camera* camera = CameraOf(data);
  std::lock_guard<std::mutex> hold(camera->pl->mutex);
  const CameraEntry* entry = nullptr;
  int r = Lookup(camera, folder, name, context, &entry);
  if (r < GP_OK) return r;
  const std::int32_t result = KLY_DeleteFile(entry->number);
  if (result != KLY_OK)
    return Report(camera, context, Failure{result, std::string("cannot delete ") + name});
  // Names follow positions: every file behind this one now has another name.
  camera->pl->files.Invalidate();
  // libgphoto2 still takes the name out of its listing after this returns; the whole
  // listing goes when the operation is over.
  camera->pl->relistPending = true;
  (void)fs;
  return GP_OK;
}

int DeleteAll(CameraFilesystem*, const char* folder, void* data, GPContext* context) {
  Camera* camera = CameraOf(data);
  std::lock_guard<std::mutex> hold(camera->pl->mutex);
  if (std::strcmp(folder, kFolder) != 0) return GP_ERROR_DIRECTORY_NOT_FOUND;
  const std::int32_t result = KLY_DeleteAllFiles();
  if (result != KLY_OK) return Report(camera, context, Failure{result, "cannot delete the files"});
  camera->pl->files.Invalidate();
  return GP_OK;
}

int StorageInfo(CameraFilesystem*, CameraStorageInformation** storages, int* count, void* data,
                GPContext* context) {
  Camera* camera = CameraOf(data);
  std::lock_guard<std::mutex> hold(camera->pl->mutex);
  StorageMediaInfo media{};
  Failure failure;
  if (!camera->pl->files.Refresh(&media, &failure)) return Report(camera, context, failure);
  // libgphoto2 frees the array with free().
  auto* s =
      static_cast<CameraStorageInformation*>(std::calloc(1, sizeof(CameraStorageInformation)));
  if (s == nullptr) return GP_ERROR_NO_MEMORY;
  s->fields = static_cast<CameraStorageInfoFields>(
      GP_STORAGEINFO_BASE | GP_STORAGEINFO_DESCRIPTION | GP_STORAGEINFO_ACCESS |
      GP_STORAGEINFO_STORAGETYPE | GP_STORAGEINFO_FILESYSTEMTYPE | GP_STORAGEINFO_MAXCAPACITY |
      GP_STORAGEINFO_FREESPACEKBYTES);
  std::snprintf(s->basedir, sizeof s->basedir, "%s", kFolder);
  std::snprintf(s->description, sizeof s->description, "camera memory");
  s->type = GP_STORAGEINFO_ST_FIXED_RAM;
  s->fstype = GP_STORAGEINFO_FST_GENERICFLAT;
  s->access = GP_STORAGEINFO_AC_READONLY_WITH_DELETE;
  s->capacitykbytes = kFileMemoryBytes / 1024;
  s->freekbytes = media.freeBytes > 0 ? static_cast<std::uint64_t>(media.freeBytes) / 1024 : 0;
  *storages = s;
  *count = 1;
  return GP_OK;
}

CameraFilesystemFuncs filesystemFuncs = [] {
  CameraFilesystemFuncs f{};
  f.file_list_func = Guard<ListFiles>::Call;
  f.get_info_func = Guard<GetInfo>::Call;
  f.get_file_func = Guard<GetFile>::Call;
  f.del_file_func = Guard<DeleteFile>::Call;
  f.delete_all_func = Guard<DeleteAll>::Call;
  f.storage_info_func = Guard<StorageInfo>::Call;
  return f;
}();

// -- camera functions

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
                "Used memory: %d bytes\n",
                kModelName, version, media.fileCount, pictures, clips, media.freeBytes,
                media.usedBytes);
  return GP_OK;
}

int About(Camera*, CameraText* text, GPContext*) {
  std::snprintf(text->text, sizeof text->text,
                "Kly4qzt camera driver: pictures (JPEG), clips (AVI), previews (80 x 60 PNG),\n"
                "capture, delete and delete all, through the Kly4qzt library.\n");
  return GP_OK;
}

int Capture(Camera* camera, CameraCaptureType type, CameraFilePath* path, GPContext* context) {
  if (type != GP_CAPTURE_IMAGE) return GP_ERROR_NOT_SUPPORTED;
  std::lock_guard<std::mutex> hold(camera->pl->mutex);
  CameraFiles& files = camera->pl->files;
  Failure failure;
  if (!files.Ensure(&failure)) return Report(camera, context, failure);
  const std::size_t before = files.entries().size();
  const std::int32_t r = KLY_Snap();
  if (r != KLY_OK) return Report(camera, context, Failure{r, "cannot take a picture"});
  if (!files.Refresh(nullptr, &failure)) return Report(camera, context, failure);
  // The camera accepts the command even when its memory is full; then nothing was added.
  if (files.entries().size() != before + 1) {
    gp_context_error(context, "The camera took no picture (is its memory full?).");
    return GP_ERROR_NO_SPACE;
  }
  // The new picture goes behind the last file.
  std::snprintf(path->folder, sizeof path->folder, "%s", kFolder);
  std::snprintf(path->name, sizeof path->name, "%s", files.entries().back().name.c_str());
  camera->pl->relistPending = true;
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
  if (timeout > 0) kly::gphoto2::DriverWait(static_cast<std::uint32_t>(timeout));
  *type = GP_EVENT_TIMEOUT;
  return GP_OK;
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

int Exit(Camera* camera, GPContext*) {
  if (camera->pl != nullptr) Detach(camera);
  return GP_OK;
}

CameraAbilities AbilitiesFor(const kly::usb::UsbCameraId& id, bool several) {
  CameraAbilities a;
  std::memset(&a, 0, sizeof a);
  if (several)
    std::snprintf(a.model, sizeof a.model, "%s (%s)", kModelName,
                  kly::usb::FormatUsbId(id.vendor, id.product).c_str());
  else
    std::snprintf(a.model, sizeof a.model, "%s", kModelName);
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
  for (const kly::usb::UsbCameraId& id : setting.cameras) {
    // libgphoto2 takes vendor 0 for "match by class" and would never find the camera.
    if (id.vendor == 0) {
      Complain(id.origin + ": vendor 0000 cannot be matched by libgphoto2; this entry is not used");
      continue;
    }
    const int r = gp_abilities_list_append(list, AbilitiesFor(id, setting.cameras.size() > 1));
    if (r < GP_OK) return r;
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
  r = gp_port_set_timeout(camera->port, PortTimeout());
  if (r < GP_OK) return r;
  GPPortInfo info;
  char* portPath = nullptr;
  if (gp_camera_get_port_info(camera, &info) < GP_OK ||
      gp_port_info_get_path(info, &portPath) < GP_OK || portPath == nullptr)
    return GP_ERROR_UNKNOWN_PORT;

  camera->pl = new (std::nothrow) _CameraPrivateLibrary(camera->port, portPath, id->form);
  if (camera->pl == nullptr) return GP_ERROR_NO_MEMORY;
  camera->functions->summary = Guard<Summary>::Call;
  camera->functions->about = Guard<About>::Call;
  camera->functions->capture = Guard<Capture>::Call;
  camera->functions->wait_for_event = Guard<WaitForEvent>::Call;
  camera->functions->exit = Guard<Exit>::Call;
  camera->functions->post_func = Guard<AfterOperation>::Call;
  r = gp_filesystem_set_funcs(camera->fs, &filesystemFuncs, camera);
  if (r < GP_OK) {
    Detach(camera);
    return r;
  }
  kly::gphoto2::InstallDriverClock();
  kly::host::AttachDeviceBus(&camera->pl->bus);
  attachedCamera = camera;
  const std::int32_t opened = KLY_Open();
  if (opened != KLY_OK) {
    r = Report(camera, context, Failure{opened, "cannot open the camera"});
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
