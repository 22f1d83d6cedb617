/* Host build only: what a caller on Linux needs besides the thirteen exports.
 *
 * - Moveable blocks for KLY_GetImage and KLY_GetThumbnail, the host's GlobalAlloc.
 * - Attaching a camera: the host has no camera driver, so a device bus (the camera
 *   emulator, or anything else that speaks the bridge chip's protocol) is plugged in
 *   below the library's device I/O. */
#ifndef KLY4QZT_HOST_H
#define KLY4QZT_HOST_H

#include <stddef.h>
#include <stdint.h>

#include "kly4qzt/kly4qzt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A zero-filled moveable block of the given size; null when memory is short. */
KLY_API KLY_HGLOBAL KLY_HostAlloc(size_t bytes) KLY_NOEXCEPT;
/* The block's address while locked; null for a null block. Locks nest. */
KLY_API void* KLY_HostLock(KLY_HGLOBAL block) KLY_NOEXCEPT;
KLY_API void KLY_HostUnlock(KLY_HGLOBAL block) KLY_NOEXCEPT;
KLY_API size_t KLY_HostSize(KLY_HGLOBAL block) KLY_NOEXCEPT;
KLY_API void KLY_HostFree(KLY_HGLOBAL block) KLY_NOEXCEPT;

#ifdef __cplusplus
}

#include <string>

namespace kly::host {

/* The camera side of the driver interface. The library finds interfaces of the camera
 * class in this bus's order, opens them by path and sends control requests and bulk
 * reads to what it opened. All calls arrive on the caller's thread under the library's
 * lock. */
class DeviceBus {
 public:
  virtual ~DeviceBus() = default;

  enum class Enumerated { kFound, kNoMoreItems, kError };
  /* Interface number `index` of the camera class: its device path. */
  virtual Enumerated Interface(uint32_t index, std::string* path) = 0;

  /* Opens a device path (an interface or an interface's pipe); -1 when it refuses. */
  virtual int Open(const std::string& path) = 0;
  virtual void Close(int connection) = 0;

  /* One control request: request code, value, index, the data stage's direction
   * (0 to the camera, 1 from it), its buffer and length. True when accepted. */
  virtual bool Control(int connection, uint8_t request, uint16_t value, uint16_t index,
                       uint8_t direction, uint8_t* data, uint32_t length) = 0;

  enum class ReadOutcome {
    kCompleted, /* the read finished at once */
    kPending,   /* the read pends and then finishes with *got bytes */
    kNever,     /* the read pends and never finishes */
    kFailed,    /* the read was refused */
  };
  virtual ReadOutcome Read(int connection, uint8_t* buffer, uint32_t length, uint32_t* got) = 0;
};

/* Puts a bus below the library; null detaches it (no camera present). The bus must
 * outlive its attachment. */
KLY_API void AttachDeviceBus(DeviceBus* bus) noexcept;

}  // namespace kly::host
#endif

#endif
