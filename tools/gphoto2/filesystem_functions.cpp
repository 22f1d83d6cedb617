// libgphoto2's filesystem on the camera: one folder, the files under the library's
// names, downloads, previews, deletes and the storage figures.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/directory_record.h"
#include "driver_state.h"
#include "png_preview.h"
#include "root_folder.h"

namespace kly::gphoto2 {
namespace {

Camera* CameraOf(void* data) { return static_cast<Camera*>(data); }

// The entry of a file in our one folder, or a gphoto2 error.
int Lookup(Camera* camera, const char* folder, const char* name, GPContext* context,
           const CameraEntry** entry) {
  if (!IsRootFolder(folder)) return GP_ERROR_DIRECTORY_NOT_FOUND;
  Failure failure;
  if (!camera->pl->files.Ensure(&failure)) return Report(camera, context, failure);
  *entry = camera->pl->files.Find(name);
  if (*entry == nullptr) {
    gp_context_error(context, "The camera has no file %s.", name);
    return GP_ERROR_FILE_NOT_FOUND;
  }
  return GP_OK;
}

int ListFiles(CameraFilesystem*, const char* folder, CameraList* list, void* data,
              GPContext* context) {
  Camera* camera = CameraOf(data);
  std::lock_guard<std::mutex> hold(camera->pl->mutex);
  if (!IsRootFolder(folder)) return GP_ERROR_DIRECTORY_NOT_FOUND;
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
  // A picture's exact size needs the picture (kept for the download that usually
  // follows); a clip's comes from its records. A file that cannot be made is still
  // described, without a size, so that one damaged file does not hide the folder;
  // only its download fails. A camera that stopped answering fails the call.
  std::uint64_t size = 0;
  Failure failure;
  camera->pl->bus.ClearError();
  const bool sized = camera->pl->files.Size(*entry, &size, &failure);
  if (!sized) {
    if (camera->pl->bus.lastError() < 0) return Report(camera, context, failure);
    gp_log(GP_LOG_ERROR, kLogDomain, "%s: no size (%s)", name, failure.what.c_str());
  }
  std::memset(info, 0, sizeof *info);
  info->file.fields = static_cast<CameraFileInfoFields>(
      GP_FILE_INFO_TYPE | (sized ? GP_FILE_INFO_SIZE : 0) | GP_FILE_INFO_WIDTH |
      GP_FILE_INFO_HEIGHT | GP_FILE_INFO_PERMISSIONS);
  std::snprintf(info->file.type, sizeof info->file.type, "%s",
                entry->clip ? kClipMime : kPictureMime);
  info->file.size = size;
  info->file.width = entry->width;
  info->file.height = entry->height;
  info->file.permissions =
      static_cast<CameraFilePermissions>(GP_FILE_PERM_READ | GP_FILE_PERM_DELETE);
  info->preview.fields = static_cast<CameraFileInfoFields>(
      GP_FILE_INFO_TYPE | GP_FILE_INFO_SIZE | GP_FILE_INFO_WIDTH | GP_FILE_INFO_HEIGHT);
  info->preview.size = PngFileSize(kPreviewWidth, kPreviewHeight);
  std::snprintf(info->preview.type, sizeof info->preview.type, "%s", kPreviewMime);
  info->preview.width = kPreviewWidth;
  info->preview.height = kPreviewHeight;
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
      r = gp_file_set_mime_type(file, entry->clip ? kClipMime : kPictureMime);
      if (r < GP_OK) return r;
      return gp_file_append(file, reinterpret_cast<const char*>(bytes->data()),
                            static_cast<unsigned long>(bytes->size()));
    }
    case GP_FILE_TYPE_PREVIEW: {
      std::vector<std::uint8_t> png;
      if (!camera->pl->files.Preview(*entry, &png, &failure))
        return Report(camera, context, failure);
      r = gp_file_set_mime_type(file, kPreviewMime);
      if (r < GP_OK) return r;
      return gp_file_append(file, reinterpret_cast<const char*>(png.data()),
                            static_cast<unsigned long>(png.size()));
    }
    case GP_FILE_TYPE_EXIF:
      // The camera writes no EXIF and has no clock. "Not supported" would make
      // libgphoto2 fetch the preview of every file it lists, looking for a date in it;
      // "no such data" ends the search without a transfer.
      return GP_ERROR_FILE_NOT_FOUND;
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
  // Names follow positions: every file behind this one now has another name. Also when
  // the call failed: the camera may have deleted the file before the failure, and a
  // listing read again costs less than one that names the wrong files.
  camera->pl->files.Invalidate();
  // libgphoto2 still takes the name out of its listing after this returns; the whole
  // listing goes when the operation is over.
  camera->pl->relistPending = true;
  if (result != KLY_OK)
    return Report(camera, context, Failure{result, std::string("cannot delete ") + name});
  (void)fs;
  return GP_OK;
}

int DeleteAll(CameraFilesystem*, const char* folder, void* data, GPContext* context) {
  Camera* camera = CameraOf(data);
  std::lock_guard<std::mutex> hold(camera->pl->mutex);
  if (!IsRootFolder(folder)) return GP_ERROR_DIRECTORY_NOT_FOUND;
  const std::int32_t result = KLY_DeleteAllFiles();
  camera->pl->files.Invalidate();
  if (result != KLY_OK) {
    // Some files may be gone: libgphoto2's listing goes too.
    camera->pl->relistPending = true;
    return Report(camera, context, Failure{result, "cannot delete the files"});
  }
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
}  // namespace

CameraFilesystemFuncs* FilesystemFunctions() { return &filesystemFuncs; }

}  // namespace kly::gphoto2
