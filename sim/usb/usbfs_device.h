// The camera behind a usbfs device node: answers the ioctls that libusb's Linux backend
// sends (URBs submitted, reaped and discarded; interfaces claimed and released) from the
// camera emulator. umockdev calls it on its own worker thread, one ioctl at a time; the
// owner reaches the same state from other threads through the mutex.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "emulator/camera_emulator.h"
#include "usb/usb_link_model.h"
#include "usb/usb_traffic.h"

typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace kly::sim::usb {

// bmRequestType of the camera's requests without the direction bit: vendor, device.
inline constexpr std::uint8_t kVendorToDevice = 0x40;
inline constexpr std::uint8_t kDirectionIn = 0x80;

class UsbfsDevice {
 public:
  UsbfsDevice(CameraEmulator camera, std::uint8_t requestForm, std::uint32_t devnum);
  ~UsbfsDevice();
  UsbfsDevice(const UsbfsDevice&) = delete;
  UsbfsDevice& operator=(const UsbfsDevice&) = delete;

  // Answers one ioctl of `client`; false when it is not one of ours (umockdev then
  // passes it on).
  bool HandleIoctl(UMockdevIoctlClient* client);

  std::mutex& mutex() { return mutex_; }
  std::uint8_t requestForm() const { return requestForm_; }
  // Under mutex():
  CameraEmulator& camera() { return camera_; }
  const std::vector<UsbTransfer>& traffic() const { return traffic_; }
  void ClearTraffic() {
    cleared_ += traffic_.size();
    traffic_.clear();
  }
  bool recordTraffic = true;  // off for long runs that need no record
  std::optional<std::uint64_t> unplugAfterBytes;
  std::uint64_t bulkBytesSent() const { return bulkBytes_; }
  bool plugged() const { return plugged_; }
  // Another program holds interface 0: claims fail with EBUSY.
  bool claimedElsewhere = false;
  // Bytes a register read answers instead of the chip's one (virtual_usb_camera.h).
  std::optional<std::uint16_t> registerReadBytes;
  bool hasBulkIn = true;  // false: the broken descriptors' device, no endpoint 0x81
  // The device's descriptors, for the standard requests (usb_descriptors.h).
  std::vector<std::uint8_t> descriptors;
  // A kernel driver of the camera's interface exists, and is bound to it now: claims
  // fail with EBUSY until it is detached; attaching binds it again.
  bool kernelDriver = false;
  bool kernelDriverBound = false;
  // Claims that detached the kernel driver in one step (USBDEVFS_DISCONNECT_CLAIM);
  // false: a kernel without that ioctl.
  bool answersDisconnectClaim = true;
  std::size_t disconnectClaims = 0;
  // Files open on the node. umockdev notes a closed file on its worker thread without
  // telling the handler, so closed ones are found and ended (URBs, claim, camera
  // connection) here and before every ioctl.
  std::size_t clients();
  // The device goes away now: pending URBs fail with -ENODEV, later ioctls with ENODEV,
  // and `onUnplug` runs (the owner takes the device out of the testbed).
  void Unplug();
  std::function<void()> onUnplug;
  // Back on the bus with this address; only files opened from now on reach the camera.
  void Replug(std::uint32_t devnum);
  // The folder of the sockets umockdev connects the files of each node to (the node's
  // path below it); under mutex().
  std::string socketFolder;
  // The timing of the link (usb_link_model.h); off at first.
  UsbLinkModel& link() { return link_; }
  // The most bulk URBs one file had submitted and not yet reaped at once.
  std::size_t mostBulkInFlight() const { return mostBulkInFlight_; }
  void ResetMostBulkInFlight() { mostBulkInFlight_ = 0; }

 private:
  static constexpr std::size_t kNotRecorded = SIZE_MAX;
  struct Urb {
    UMockdevIoctlData* urb = nullptr;  // one reference held
    UMockdevIoctlData* buffer = nullptr;
    std::size_t traffic = kNotRecorded;  // its entry's number, cleared ones counted
    int status = 0;
    std::uint32_t actual = 0;
    bool bulk = false;
    // Submitted while a bulk URB before it waits: the endpoint serves it after that one.
    bool behind = false;
    UsbLinkModel::Ticks seen = 0;  // when the link model has its completion seen
  };
  struct Client {
    int connection = -1;  // the emulator's pipe for this file
    bool claimed = false;
    bool dead = false;  // opened before an unplug: ENODEV for good
    std::list<Urb> pending;
    std::deque<Urb> completed;
    std::size_t bulkInFlight = 0;  // submitted, not reaped
    // The last reap found nothing due: the next one is the client waiting for it.
    bool toldAgain = false;
    bool lost = false;  // its program died during an ioctl, or closed the file
    std::string socketPath;  // of the node it opened, which a replug leaves behind
    ino_t socket = 0;        // its connection there (socket_peers.h); 0: not told yet
  };

  Client& ClientOf(UMockdevIoctlClient* client);
  // Tells which connection is the file's: the one no other file has. Until that is one
  // connection, the file stays untold.
  void FindSocket(Client& c);
  void EndClosedClients();
  // Ends the files whose connection umockdev has not seen close (socket_peers.h).
  void EndVanishedClients();
  std::map<UMockdevIoctlClient*, Client>::iterator EndClient(
      std::map<UMockdevIoctlClient*, Client>::iterator it);
  int Connection(Client& c);
  bool InterfaceFree(const Client& c) const;
  int Submit(Client& c, UMockdevIoctlData* arg);
  int SubmitControl(Client& c, Urb& u);
  int SubmitBulk(Client& c, Urb& u);
  void ServeBulk(Client& c, Urb u);
  void ServeWaiting(Client& c);
  int Reap(Client& c, UMockdevIoctlData* arg);
  int Discard(Client& c, UMockdevIoctlData* arg);
  int Claim(UMockdevIoctlClient* who, UMockdevIoctlData* arg, bool claim);
  int GetDriver(UMockdevIoctlData* arg);
  int DriverIoctl(UMockdevIoctlData* arg);
  int DisconnectClaim(UMockdevIoctlClient* who, UMockdevIoctlData* arg);
  void Complete(Client& c, Urb u, int status, std::uint32_t actual, UsbTransfer::Status shown);
  static void Release(Urb& u);
  std::size_t Record(const UsbTransfer& t);
  void Show(const Urb& u, UsbTransfer::Status shown, std::uint32_t actual);

  std::mutex mutex_;
  CameraEmulator camera_;
  std::uint8_t requestForm_;
  std::uint32_t devnum_;
  std::vector<UsbTransfer> traffic_;
  std::size_t cleared_ = 0;  // entries cleared from the front of traffic_
  std::map<UMockdevIoctlClient*, Client> clients_;
  // Files ended here while umockdev still shows them open: a request of theirs it read
  // before the end may still come, and must not bring the file back. Held (with their
  // sockets) until umockdev closes them.
  std::map<UMockdevIoctlClient*, ino_t> ended_;
  std::uint64_t bulkBytes_ = 0;
  bool plugged_ = true;
  // A stalled bulk IN endpoint stays halted until the host clears the halt.
  bool bulkHalted_ = false;
  UsbLinkModel link_;
  std::size_t mostBulkInFlight_ = 0;
};

}  // namespace kly::sim::usb
