// libgphoto2's filesystem on the camera: the DCF folders, the files in them under their
// lasting names, downloads, previews, deletes and the storage figures.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/directory_record.h"
#include "dcf_folders.h"
#include "driver_state.h"
#include "png_preview.h"

namespace kly::gphoto2 {
namespace {

Camera* CameraOf(void* data) { return static_cast<Camera*>(data); }

std::vector<int> LastingNumbers(const CameraFiles& files) {
  std::vector<int> numbers;
  for (const CameraEntry& e : files.entries()) numbers.push_back(e.number);
  return numbers;
}

// The folder `path` names on the camera as last listed, or a gphoto2 error.
int Resolve(Camera* camera, const char* path, Folder* folder) {
  return FindFolder(path, LastingNumbers(camera->pl->files), folder);
}

// The entry of a file in `folder`, or a gphoto2 error.
// A copy: checking the file before an action may list the camera again.
int Lookup(Camera* camera, const char* folder, const char* name, GPContext* context,
           CameraEntry* entry) {
  Failure failure;
  if (!camera->pl->files.Ensure(&failure)) return Report(camera, context, failure);
  Folder where;
  const int r = Resolve(camera, folder, &where);
  if (r < GP_OK) return r;
  const CameraEntry* found = camera->pl->files.Find(name);
  if (found == nullptr || !HoldsFile(where, found->number)) {
    gp_context_error(context, "The camera has no file %s.", name);
    // A name of libgphoto2's listing that is not ours (the names started again since):
    // that listing goes.
    camera->pl->relistPending = true;
    return GP_ERROR_FILE_NOT_FOUND;
  }
  *entry = *found;
  return GP_OK;
}

// A file that is no longer the one its name was given to: "no such file".
int ReportFile(Camera* camera, GPContext* context, const Failure& failure) {
  if (!failure.gone) return Report(camera, context, failure);
  gp_context_error(context, "%s.", failure.what.c_str());
  camera->pl->relistPending = true;
  return GP_ERROR_FILE_NOT_FOUND;
}

// libgphoto2 asks for a listing only when its own copy is gone: always the camera's
// present state. A frontend walks the tree, /DCIM's folders and then each one's files:
// the reading of the first serves the others, so the walk reads the directory once.
int ListFolders(CameraFilesystem*, const char* folder, CameraList* list, void* data,
                GPContext* context) {
  Camera* camera = CameraOf(data);
  std::lock_guard<std::mutex> hold(camera->pl->mutex);
  Folder where;
  int r = FindFolder(folder, {}, &where);
  if (r == GP_OK && where.kind == FolderKind::kRoot)
    return gp_list_append(list, kDcimName, nullptr);
  if (r == GP_OK && where.kind == FolderKind::kNumbered) return GP_OK;  // no folders inside
  // DCIM's folders follow from the files now; any other folder must be found in them.
  const bool dcim = r == GP_OK;
  Failure failure;
  CameraFiles& files = camera->pl->files;
  if (!(dcim ? files.Refresh(nullptr, &failure) : files.Ensure(&failure)))
    return Report(camera, context, failure);
  r = Resolve(camera, folder, &where);
  if (r < GP_OK || where.kind != FolderKind::kDcim) return r;
  camera->pl->foldersRead = ShownFolders(LastingNumbers(camera->pl->files));
  for (int number : camera->pl->foldersRead) {
    r = gp_list_append(list, FolderName(number).c_str(), nullptr);
    if (r < GP_OK) return r;
  }
  return GP_OK;
}

int ListFiles(CameraFilesystem*, const char* folder, CameraList* list, void* data,
              GPContext* context) {
  Camera* camera = CameraOf(data);
  std::lock_guard<std::mutex> hold(camera->pl->mutex);
  Folder where;
  // On the listing last read: "/" and DCIM hold no files.
  int r = Resolve(camera, folder, &where);
  if (r == GP_OK && where.kind != FolderKind::kNumbered) return GP_OK;
  std::vector<int>& read = camera->pl->foldersRead;
  auto unlisted = read.end();
  if (r == GP_OK) unlisted = std::find(read.begin(), read.end(), where.number);
  const bool walked = unlisted != read.end();
  if (walked)
    read.erase(unlisted);
  else
    read.clear();
  Failure failure;
  CameraFiles& files = camera->pl->files;
  if (!(walked ? files.Ensure(&failure) : files.Refresh(nullptr, &failure)))
    return Report(camera, context, failure);
  r = Resolve(camera, folder, &where);
  if (r < GP_OK) return r;
  for (const CameraEntry& e : files.entries()) {
    if (!HoldsFile(where, e.number)) continue;
    r = gp_list_append(list, e.name.c_str(), nullptr);
    if (r < GP_OK) return r;
  }
  return GP_OK;
}

int GetInfo(CameraFilesystem*, const char* folder, const char* name, CameraFileInfo* info,
            void* data, GPContext* context) {
  Camera* camera = CameraOf(data);
  std::lock_guard<std::mutex> hold(camera->pl->mutex);
  CameraEntry entry;
  int r = Lookup(camera, folder, name, context, &entry);
  if (r < GP_OK) return r;
  // A picture's exact size needs the picture (kept for the download that usually
  // follows); a clip's comes from its records. A file that cannot be made is still
  // described, without a size, so that one damaged file does not hide the folder;
  // only its download fails. A camera that stopped answering fails the call.
  std::uint64_t size = 0;
  Failure failure;
  camera->pl->bus.ClearError();
  const bool sized = camera->pl->files.Size(entry, &size, &failure);
  if (!sized) {
    if (failure.gone || camera->pl->bus.lastError() < 0)
      return ReportFile(camera, context, failure);
    gp_log(GP_LOG_ERROR, kLogDomain, "%s: no size (%s)", name, failure.what.c_str());
  }
  std::memset(info, 0, sizeof *info);
  info->file.fields = static_cast<CameraFileInfoFields>(
      GP_FILE_INFO_TYPE | (sized ? GP_FILE_INFO_SIZE : 0) | GP_FILE_INFO_WIDTH |
      GP_FILE_INFO_HEIGHT | GP_FILE_INFO_PERMISSIONS | GP_FILE_INFO_STATUS);
  std::snprintf(info->file.type, sizeof info->file.type, "%s",
                entry.clip ? kClipMime : kPictureMime);
  info->file.size = size;
  info->file.width = entry.width;
  info->file.height = entry.height;
  info->file.permissions =
      static_cast<CameraFilePermissions>(GP_FILE_PERM_READ | GP_FILE_PERM_DELETE);
  // Kept with the file's lasting name, so that `gphoto2 --new` and importers that ask
  // for new files fetch each file once, whichever program fetched it.
  info->file.status = entry.downloaded ? GP_FILE_STATUS_DOWNLOADED : GP_FILE_STATUS_NOT_DOWNLOADED;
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
  CameraEntry entry;
  int r = Lookup(camera, folder, name, context, &entry);
  if (r < GP_OK) return r;
  Failure failure;
  switch (type) {
    case GP_FILE_TYPE_NORMAL: {
      const std::vector<std::uint8_t>* bytes = nullptr;
      if (!camera->pl->files.Contents(entry, &bytes, &failure))
        return ReportFile(camera, context, failure);
      r = gp_file_set_mime_type(file, entry.clip ? kClipMime : kPictureMime);
      if (r < GP_OK) return r;
      r = gp_file_append(file, reinterpret_cast<const char*>(bytes->data()),
                         static_cast<unsigned long>(bytes->size()));
      if (r < GP_OK) return r;
      camera->pl->files.MarkDownloaded(entry);
      return GP_OK;
    }
    case GP_FILE_TYPE_PREVIEW: {
      std::vector<std::uint8_t> png;
      if (!camera->pl->files.Preview(entry, &png, &failure))
        return ReportFile(camera, context, failure);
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

// A part of a file, as importers read the start of each for its metadata and then copy
// it in pieces: from the file kept after its first download.
int ReadFile(CameraFilesystem*, const char* folder, const char* name, CameraFileType type,
             std::uint64_t offset, char* buf, std::uint64_t* size, void* data, GPContext* context) {
  Camera* camera = CameraOf(data);
  std::lock_guard<std::mutex> hold(camera->pl->mutex);
  CameraEntry entry;
  const int r = Lookup(camera, folder, name, context, &entry);
  if (r < GP_OK) return r;
  Failure failure;
  std::vector<std::uint8_t> png;
  const std::vector<std::uint8_t>* bytes = &png;
  if (type == GP_FILE_TYPE_NORMAL) {
    if (!camera->pl->files.Contents(entry, &bytes, &failure))
      return ReportFile(camera, context, failure);
  } else if (type == GP_FILE_TYPE_PREVIEW) {
    if (!camera->pl->files.Preview(entry, &png, &failure))
      return ReportFile(camera, context, failure);
  } else {
    return type == GP_FILE_TYPE_EXIF ? GP_ERROR_FILE_NOT_FOUND : GP_ERROR_NOT_SUPPORTED;
  }
  const std::uint64_t left = offset < bytes->size() ? bytes->size() - offset : 0;
  *size = std::min(*size, left);
  if (*size > 0) std::memcpy(buf, bytes->data() + offset, static_cast<std::size_t>(*size));
  // The piece that ends the file completes a copy; the start alone, read for metadata,
  // does not.
  if (type == GP_FILE_TYPE_NORMAL && *size > 0 && *size == left)
    camera->pl->files.MarkDownloaded(entry);
  return GP_OK;
}

int DeleteFile(CameraFilesystem* fs, const char* folder, const char* name, void* data,
               GPContext* context) {
  Camera* camera = CameraOf(data);
  std::lock_guard<std::mutex> hold(camera->pl->mutex);
  CameraEntry entry;
  int r = Lookup(camera, folder, name, context, &entry);
  if (r < GP_OK) return r;
  Failure failure;
  const bool deleted = camera->pl->files.Delete(entry, &failure);
  // libgphoto2 still takes the name out of its listing after this returns; the whole
  // listing goes when the operation is over, so that no size or file stays behind.
  camera->pl->relistPending = true;
  (void)fs;
  if (!deleted) return ReportFile(camera, context, failure);
  return GP_OK;
}

// The files of one numbered folder; the camera's own command when that is all of them.
int DeleteAll(CameraFilesystem*, const char* folder, void* data, GPContext* context) {
  Camera* camera = CameraOf(data);
  std::lock_guard<std::mutex> hold(camera->pl->mutex);
  CameraFiles& files = camera->pl->files;
  Failure failure;
  // The camera as it is now: its own command takes every file, also one just taken.
  if (!files.Refresh(nullptr, &failure)) return Report(camera, context, failure);
  Folder where;
  const int found = Resolve(camera, folder, &where);
  if (found < GP_OK) return found;
  std::vector<CameraEntry> doomed;
  for (const CameraEntry& e : files.entries())
    if (HoldsFile(where, e.number)) doomed.push_back(e);
  if (doomed.empty()) return GP_OK;
  if (doomed.size() != files.entries().size()) {
    camera->pl->relistPending = true;
    for (const CameraEntry& e : doomed)
      if (!files.Delete(e, &failure)) return ReportFile(camera, context, failure);
    return GP_OK;
  }
  const std::int32_t result = KLY_DeleteAllFiles();
  const bool listed = files.Changed(&failure);
  camera->pl->relistPending = true;
  if (result != KLY_OK) return Report(camera, context, Failure{result, "cannot delete the files"});
  if (!listed) return Report(camera, context, failure);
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
  std::snprintf(s->basedir, sizeof s->basedir, "/");
  std::snprintf(s->description, sizeof s->description, "camera memory");
  s->type = GP_STORAGEINFO_ST_FIXED_RAM;
  s->fstype = GP_STORAGEINFO_FST_DCF;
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
  f.folder_list_func = Guard<ListFolders>::Call;
  f.get_info_func = Guard<GetInfo>::Call;
  f.get_file_func = Guard<GetFile>::Call;
  f.read_file_func = Guard<ReadFile>::Call;
  f.del_file_func = Guard<DeleteFile>::Call;
  f.delete_all_func = Guard<DeleteAll>::Call;
  f.storage_info_func = Guard<StorageInfo>::Call;
  return f;
}();
}  // namespace

CameraFilesystemFuncs* FilesystemFunctions() { return &filesystemFuncs; }

}  // namespace kly::gphoto2
