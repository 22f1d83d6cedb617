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

/* The camera on USB, for C (and any C++): attaches the USB bus below the library in place
 * of any attached bus. `ids` NULL or "": the cameras of the id setting (described below);
 * else one entry in the setting's form, "VVVV:PPPP [type=..] [recipient=..] [interface=N]".
 * `port` NULL or "": the first of them present; else only the one at this device path
 * (/dev/bus/usb/BBB/DDD) or port path ("1-1.2"). KLY_OK, or KLY_ERR_FAIL when the
 * setting or `ids` is malformed or libusb cannot start, with the reason in `message`
 * (zero-terminated, cut to `capacity` bytes) unless it is NULL; nothing is attached then.
 * KLY_Open then opens the camera. */
KLY_API int32_t KLY_HostAttachUsb(const char* ids, const char* port, char* message,
                                  size_t capacity) KLY_NOEXCEPT;
/* Detaches the USB bus if it is attached and lets go of libusb. */
KLY_API void KLY_HostDetachUsb(void) KLY_NOEXCEPT;

/* The library's waits for the camera to settle (after opening it, after a picture) are
 * handed to `wait` instead of being slept, for a camera that needs none (an emulator);
 * NULL sleeps them again. */
KLY_API void KLY_HostSetWait(void (*wait)(uint32_t milliseconds, void* context),
                             void* context) KLY_NOEXCEPT;

#ifdef __cplusplus
}
#endif

/* The C++ side of the host functions needs C++17. */
#if defined(__cplusplus) && __cplusplus >= 201703L

#include <string>
#include <vector>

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

  /* The reads that follow on the connection: `units` of `unitBytes`, then one of `tail`
   * bytes when it is not 0. A bus may start several before they are asked for, but each
   * Read still gets exactly its own bytes, and a failed one fails on its own. A request
   * or a read of another size ends the plan. By default the reads come one at a time. */
  virtual void PlanReads(int connection, uint32_t units, uint32_t unitBytes, uint32_t tail) {
    (void)connection, (void)units, (void)unitBytes, (void)tail;
  }
};

/* Puts a bus below the library; null detaches it (no camera present). The bus must
 * outlive its attachment. */
KLY_API void AttachDeviceBus(DeviceBus* bus) noexcept;

/* The length in bytes of the AVI file KLY_GetAVIFile writes for clip `fileNumber` of the
 * file table that KLY_GetStorageMediaInfo built, from the clip's directory records alone:
 * nothing is read from the camera. False when there is no table, the number is not a
 * clip's, or its records describe a clip that KLY_GetAVIFile refuses. */
KLY_API bool ClipFileLength(int32_t fileNumber, uint64_t* length) noexcept;

/* Called once on the waiting thread when a call has waited a second for the library's
 * lock, which another process holds for the length of its call (a download may take
 * a minute on USB): the program can tell its user what it waits for. The wait itself
 * goes on as before. Null: no notice. */
KLY_API void SetApiLockWaitNotice(void (*notice)()) noexcept;

/* The camera on USB, through libusb. Which devices are cameras comes from the id setting:
 * the variable KLY4QZT_USB ("VVVV:PPPP", several separated by commas), then
 * $XDG_CONFIG_HOME/kly4qzt/usb.conf (default ~/.config), then /etc/kly4qzt/usb.conf, one
 * "VVVV:PPPP [type=vendor|class] [recipient=device|interface] [interface=N]" per line. */
struct UsbCamera {
  uint8_t bus = 0;
  uint8_t address = 0;
  uint16_t vendor = 0;
  uint16_t product = 0;
  std::string path; /* its device node and device path, /dev/bus/usb/BBB/DDD */
  std::string port; /* where it is plugged in, "1-1.2" (bus, hub ports); kept across replugs */
};

enum class UsbProblem {
  kNone,
  kNoCamera,      /* no configured camera is present */
  kNoAccess,      /* the user may not open the device node */
  kInUse,         /* another program has claimed the camera's interface */
  kNoBulkIn,      /* the interface has no bulk IN endpoint: not the camera */
  kGone,          /* the camera went away (unplugged) */
  kRequestFailed, /* a request or read failed: stalled, short, USB error */
  kNotAnswering,  /* a request or read timed out: the camera stopped answering */
};

/* Attaches the USB bus below the library, in place of any attached bus. `only` empty: the
 * cameras of the id setting; else one entry in the setting's form ("VVVV:PPPP", options
 * taken from the setting's entry for that id unless given). False with *message (one line
 * per problem) when the setting or `only` is malformed, libusb cannot start, or this build
 * has no USB; nothing is attached then. */
KLY_API bool AttachUsbBus(const std::string& only, std::string* message) noexcept;
/* Detaches the USB bus if it is attached and lets go of libusb. */
KLY_API void DetachUsbBus() noexcept;
/* The configured cameras present, in bus order; empty when no USB bus is attached or
 * none is present (LastUsbProblem then says why). */
KLY_API std::vector<UsbCamera> UsbCamerasPresent() noexcept;
/* Discovery (and UsbCamerasPresent) takes only the camera at this device path
 * (/dev/bus/usb/BBB/DDD) or port path ("1-1.2"); empty: every configured one. */
KLY_API void SelectUsbCamera(const std::string& path) noexcept;
/* The camera the library's connection is open on; false when none is. */
KLY_API bool CurrentUsbCamera(UsbCamera* camera) noexcept;
/* What last kept the USB camera from being used, with a line for the user. */
KLY_API UsbProblem LastUsbProblem(std::string* message) noexcept;
/* True when the camera of the latest discovery went away (unplugged) on its latest
 * connection; a new discovery or connection starts anew. */
KLY_API bool UsbCameraWentAway() noexcept;
/* True when a request or read to that camera on that connection timed out. */
KLY_API bool UsbCameraNotAnswering() noexcept;

}  // namespace kly::host
#endif

#endif
