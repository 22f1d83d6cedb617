/* Kly4qzt: access to the small USB still-and-clip camera.
 *
 * Thirteen exports, each returning a 32-bit result code. Every call runs under one
 * system-wide lock; the camera is opened on demand and closed after any failure, so a
 * caller may simply call again. Output blocks are moveable global memory that the
 * caller allocates (sizes from KLY_GetFileInfo) and keeps owning. */
#ifndef KLY4QZT_KLY4QZT_H
#define KLY4QZT_KLY4QZT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define KLY_CALL __cdecl
#else
#define KLY_CALL
#endif

#if defined(KLY_BUILDING_LIBRARY) && !defined(_WIN32)
#define KLY_API __attribute__((visibility("default")))
#else
#define KLY_API
#endif

#if defined(__cplusplus) && __cplusplus >= 201103L
#define KLY_NOEXCEPT noexcept
#else
#define KLY_NOEXCEPT
#endif

/* Result codes. */
#define KLY_OK 0
#define KLY_ERR_FAIL 0xFF01
#define KLY_ERR_NOT_SUPPORTED 0xFF04
#define KLY_ERR_WRONG_KIND 0xFF05

/* A moveable global memory block: HGLOBAL on Windows; on the host, a block made with
 * KLY_HostAlloc (kly4qzt/host.h). */
typedef void* KLY_HGLOBAL;

typedef struct StorageMediaInfo {
  int32_t fileCount;
  int32_t freeBytes; /* camera memory left for files */
  int32_t usedBytes; /* camera memory the files take */
} StorageMediaInfo;

/* The 88-byte file description. Integers are little-endian, as on every platform the
 * library is built for. */
typedef struct FileInfo {
  char name[13];          /* "Pict0001.jpg" or "Pict0001.avi", zero-terminated */
  uint8_t gap[3];         /* not written */
  int32_t kind;           /* 1 picture, 2 clip */
  int32_t unused[11];     /* each -1 */
  int32_t resolutionClass;
  uint16_t thumbWidth;    /* 80 */
  uint16_t thumbHeight;   /* 60 */
  uint16_t width;
  uint16_t height;
  uint16_t deliveredWidth;
  uint16_t deliveredHeight;
  uint32_t thumbnailSize; /* 14454, the block size KLY_GetThumbnail needs */
  uint32_t fileSize;      /* block size for KLY_GetImage, or the clip's stored bytes */
} FileInfo;

#define KLY_FILEINFO_SIZE 88
#define KLY_THUMBNAIL_SIZE 14454

KLY_API int32_t KLY_CALL KLY_Close(void) KLY_NOEXCEPT;
KLY_API int32_t KLY_CALL KLY_DeleteAllFiles(void) KLY_NOEXCEPT;
KLY_API int32_t KLY_CALL KLY_DeleteFile(int32_t fileNumber) KLY_NOEXCEPT;
KLY_API int32_t KLY_CALL KLY_GetAVIFile(int32_t fileNumber, const char* fileName) KLY_NOEXCEPT;
KLY_API int32_t KLY_CALL KLY_GetConnectModel(void) KLY_NOEXCEPT;
KLY_API int32_t KLY_CALL KLY_GetFWVersion(char* version) KLY_NOEXCEPT;
KLY_API int32_t KLY_CALL KLY_GetFileInfo(int32_t fileNumber, FileInfo* info) KLY_NOEXCEPT;
KLY_API int32_t KLY_CALL KLY_GetImage(int32_t fileNumber, KLY_HGLOBAL image) KLY_NOEXCEPT;
KLY_API int32_t KLY_CALL KLY_GetStorageMediaInfo(StorageMediaInfo* info) KLY_NOEXCEPT;
KLY_API int32_t KLY_CALL KLY_GetStorageMediaType(int32_t* type) KLY_NOEXCEPT;
KLY_API int32_t KLY_CALL KLY_GetThumbnail(int32_t fileNumber, KLY_HGLOBAL thumbnail) KLY_NOEXCEPT;
KLY_API int32_t KLY_CALL KLY_Open(void) KLY_NOEXCEPT;
KLY_API int32_t KLY_CALL KLY_Snap(void) KLY_NOEXCEPT;

#ifdef __cplusplus
}
#endif
#if defined(__cplusplus) && __cplusplus >= 201103L
static_assert(sizeof(FileInfo) == KLY_FILEINFO_SIZE, "FileInfo is 88 bytes");
static_assert(sizeof(StorageMediaInfo) == 12, "StorageMediaInfo is 12 bytes");
#endif

#endif
