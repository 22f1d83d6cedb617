// The camera emulator as a USB device that libusb finds and drives through its real
// Linux code path: a umockdev testbed with one full-speed device (the given ids, one
// configuration, vendor-class interface 0, bulk IN endpoint 0x81 of 64-byte packets)
// whose usbfs ioctls the emulator answers. Control transfers of the camera's request
// form (vendor, to the device: bmRequestType 0x40 out, 0xc0 in) become emulator
// requests (bRequest = request code, wValue, wIndex, wLength = data stage); anything
// the chip refuses stalls (-EPIPE). Bulk IN transfers take the emulator's stream; when
// it has nothing to send the URB waits until discarded. A refused bulk read halts the
// endpoint, which stalls every bulk read until the host clears the halt.
//
// The testbed is set up in this process. Programs that use libusb here need
// libumockdev-preload loaded from the start (LD_PRELOAD) and must create the camera
// before libusb_init; children see it through ChildEnvironment(). One camera per process
// at a time: umockdev finds its testbed through the process's UMOCKDEV_DIR.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "emulator/camera_emulator.h"
#include "usb/usb_ids.h"
#include "usb/usb_link_model.h"
#include "usb/usb_traffic.h"

namespace kly::sim::usb {

// Other users' access to the camera, as udev would give it on a real system.
enum class OtherUsers {
  kNone,  // they do not see the camera
  kSee,   // they list it, but opening the device node fails (EACCES): no udev rule
  kOpen,  // they may open it too, as the udev rule's uaccess tag allows
};

struct VirtualUsbCameraOptions {
  UsbIds ids = kTestIds;
  // bmRequestType without the direction bit that the camera answers: 0x40 vendor to
  // the device; 0x41 vendor to the interface, 0x20/0x21 class, for cameras whose
  // driver chose otherwise.
  std::uint8_t requestForm = 0x40;
  // False: descriptors whose one endpoint is bulk OUT 0x02, no bulk IN to be found.
  bool bulkIn = true;
  // A kernel driver is bound to interface 0, as on a system where one claims the camera:
  // a program must detach it to claim the interface (libusb's auto-detach does).
  bool kernelDriver = false;
  // False: a kernel before 3.8, without USBDEVFS_DISCONNECT_CLAIM; libusb then detaches
  // the driver first and claims after.
  bool disconnectClaim = true;
  // What programs of other users may do: by default the testbed is its owner's alone.
  OtherUsers otherUsers = OtherUsers::kNone;
};

class UsbfsDevice;

class VirtualUsbCamera {
 public:
  // Null with `error` set when the testbed cannot be made.
  static std::unique_ptr<VirtualUsbCamera> Create(CameraEmulator camera,
                                                  const VirtualUsbCameraOptions& options,
                                                  std::string* error);
  ~VirtualUsbCamera();
  VirtualUsbCamera(const VirtualUsbCamera&) = delete;
  VirtualUsbCamera& operator=(const VirtualUsbCamera&) = delete;

  // Runs `f` on the emulator under the lock the ioctl handler takes: for fault plans,
  // the transcript and the memory.
  template <typename F>
  decltype(auto) WithCamera(F&& f) {
    std::lock_guard lock(Mutex());
    return f(Camera());
  }

  // Every USB transfer so far (usb_traffic.h), and the same rendered.
  std::vector<UsbTransfer> Traffic();
  std::vector<std::string> RenderedTraffic();
  void ClearTraffic();
  void SetRecordTraffic(bool record);  // on at first

  // The device is unplugged once it has sent this many bytes on the bulk pipe (counted
  // from the start); the transfer during which that happens keeps the bytes up to the
  // limit and fails with -ENODEV, and so does every URB after it.
  void UnplugAfterBytes(std::uint64_t bytes);
  // Unplugs now: pending URBs fail with -ENODEV, the device leaves the testbed.
  void Unplug();
  bool plugged();
  // A second camera of the same ids beside the first (its own port, 1-2, and address),
  // holding `camera`: for a user with two cameras of one model. It stays plugged in.
  bool AddTwin(CameraEmulator camera, std::string* error);
  std::string twinDevnode() const { return twinDevnode_; }
  // As SetClaimedElsewhere, for the twin.
  void SetTwinClaimedElsewhere(bool claimed);
  // Plugs an unplugged camera in again, as a new device on the bus (the next address,
  // so a new device node); files of the old one stay dead. Limits on bytes are cleared.
  bool Replug(std::string* error);
  // Another program has claimed interface 0: claims (and bulk transfers) fail with EBUSY.
  void SetClaimedElsewhere(bool claimed);
  // Register reads answer this many bytes instead of one: 0 is an empty data stage,
  // more than wLength overflows (-EOVERFLOW). Empty: the chip's one byte.
  void SetRegisterReadBytes(std::optional<std::uint16_t> bytes);
  // Whether the kernel driver (options.kernelDriver) is bound to interface 0 now.
  bool kernelDriverBound();
  // How often a claim detached the kernel driver in the same step, as current kernels
  // let libusb do (USBDEVFS_DISCONNECT_CLAIM), rather than by a detach before the claim.
  std::size_t kernelDriverDetachedByClaims();
  // Open files of the device node (libusb device handles, here or in children).
  std::size_t openFiles();
  // A file closed in a child is seen a moment later: waits until at most `files` are
  // open, or `limit` has passed; the count then. The limit only ends a wait for a file
  // that stays open; a busy machine under sanitizers takes a while to close one.
  static constexpr std::chrono::milliseconds kFilesCloseWithin{30000};
  std::size_t WaitForOpenFiles(std::size_t files,
                               std::chrono::milliseconds limit = kFilesCloseWithin);

  // The link's timing (usb_link_model.h): setting it starts its clocks again.
  void SetLinkTiming(LinkTiming timing);
  LinkTimes linkTimes();
  // The most bulk transfers one program had in flight at once, since the last reset.
  std::size_t mostBulkInFlight();
  void ResetMostBulkInFlight();

  UsbIds ids() const { return ids_; }
  std::string idsText() const { return FormatUsbIds(ids_); }  // "vvvv:pppp"
  std::string devnode() const { return devnode_; }            // /dev/bus/usb/001/002 at first
  const std::string& sysfsPath() const { return syspath_; }
  const std::string& rootDir() const { return rootDir_; }  // the testbed's folder

  // What a child process needs to see the camera: UMOCKDEV_DIR, LD_PRELOAD with the
  // umockdev preload, KLY4QZT_USB with the ids, and ASAN_OPTIONS allowing the preload
  // in front of a sanitizer runtime.
  std::vector<std::pair<std::string, std::string>> ChildEnvironment() const;
  // The umockdev preload library this build uses.
  static std::string PreloadLibrary();

 private:
  VirtualUsbCamera() = default;
  std::mutex& Mutex();
  CameraEmulator& Camera();
  void RemoveDevice();

  struct Testbed;
  std::unique_ptr<Testbed> testbed_;
  std::unique_ptr<UsbfsDevice> device_;
  std::unique_ptr<UsbfsDevice> twin_;
  std::string twinDevnode_;
  UsbIds ids_;
  std::uint32_t devnum_ = 0;
  std::string devnode_;
  std::string syspath_;
  std::string rootDir_;
};

}  // namespace kly::sim::usb
