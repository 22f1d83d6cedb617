// The camera on USB: a device bus below the POSIX backend that reaches the configured
// cameras through libusb (or any UsbAccess). Each camera is one device interface whose
// path is its device node, /dev/bus/usb/BBB/DDD; its pipe is the same device with its
// interface claimed and its bulk IN endpoint found from the descriptors.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "device/bulk_read.h"
#include "kly4qzt/host.h"
#include "platform/usb/bulk_read_queue.h"
#include "platform/usb/usb_access.h"
#include "platform/usb/usb_camera_ids.h"

namespace kly::usb {

// Control requests get the same limit as bulk reads: the camera answers them at once, and
// one that does not must not hang the caller.
inline constexpr std::uint32_t kDefaultControlTimeoutMs = kDefaultBulkTimeoutMs;

// Once a transfer of a connection timed out, the camera is taken for not answering: the
// requests that follow on it (setting the chip idle) get a short limit, so that a camera
// that stopped answering costs one time-out, not one per request.
inline constexpr std::uint32_t kNotAnsweringControlTimeoutMs = 500;

struct UsbBusTimeouts {
  std::uint32_t bulkMs = kDefaultBulkTimeoutMs;
  std::uint32_t controlMs = kDefaultControlTimeoutMs;
  std::uint32_t notAnsweringMs = kNotAnsweringControlTimeoutMs;
};

class UsbDeviceBus final : public host::DeviceBus {
 public:
  UsbDeviceBus(UsbAccess& access, std::vector<UsbCameraId> cameras, UsbBusTimeouts timeouts = {});
  ~UsbDeviceBus() override;
  UsbDeviceBus(const UsbDeviceBus&) = delete;
  UsbDeviceBus& operator=(const UsbDeviceBus&) = delete;

  Enumerated Interface(std::uint32_t index, std::string* path) override;
  int Open(const std::string& path) override;
  void Close(int connection) override;
  bool Control(int connection, std::uint8_t request, std::uint16_t value, std::uint16_t index,
               std::uint8_t direction, std::uint8_t* data, std::uint32_t length) override;
  ReadOutcome Read(int connection, std::uint8_t* buffer, std::uint32_t length,
                   std::uint32_t* got) override;
  // The units of a memory transfer go out ahead of the reads (bulk_read_queue.h).
  void PlanReads(int connection, std::uint32_t units, std::uint32_t unitBytes,
                 std::uint32_t tail) override;

  // Replaces the cameras of the setting; false (nothing changed) while a connection is
  // open.
  bool SetCameras(std::vector<UsbCameraId> cameras);
  // The configured cameras present (the selected one only), in bus order (lists the
  // devices anew); none: the problem says why.
  std::vector<host::UsbCamera> Cameras();
  // Only the camera at this device path or port path is enumerated; empty: all of them.
  void Select(const std::string& path) { selected_ = path; }
  // The camera of the open pipe, when one is open.
  bool Current(host::UsbCamera* camera) const;
  // What last kept the camera from being used, for the user.
  host::UsbProblem problem() const { return problem_; }
  const std::string& problemText() const { return problemText_; }
  void ClearProblem();
  // What became of the camera of the latest discovery on its latest connection: it went
  // away (unplugged), or a transfer timed out. A new discovery or connection starts anew,
  // so another camera's failure is never this one's.
  bool wentAway() const { return Latest().wentAway; }
  bool notAnswering() const { return Latest().notAnswering; }
  // The most bulk reads that were out at once (for tests).
  std::size_t mostReadsInFlight() const { return queue_.mostInFlight(); }

 private:
  struct Found {
    UsbDeviceEntry entry;
    const UsbCameraId* id;
    std::string path;
  };
  struct Connection {
    UsbHandle handle;
    Found device;
    bool pipe;
    bool claimed;
    std::uint8_t endpoint;
    bool gone;
    bool notAnswering = false;
  };
  struct CameraFacts {
    bool wentAway = false;
    bool notAnswering = false;
  };

  bool Refresh();
  bool Chosen(const Found& f) const;
  bool ClaimIsFree(const Found& device, UsbHandle handle);
  const Found* FindPath(const std::string& path) const;
  Connection* Get(int connection);
  void Report(host::UsbProblem problem, std::string text);
  void ReportNoCamera(const std::string& at);
  void ReportFailure(const Found& device, const char* what, int code);
  void NoteFailure(Connection& c, int code);
  void NoteShortRead(const Connection& c, std::uint32_t got, std::uint32_t length);
  const CameraFacts& Latest() const;
  int OpenPipe(const Found& device, UsbHandle handle, Connection* c);
  void ReadFailed(Connection& c, int code);
  void DropQueue();

  UsbAccess& access_;
  std::vector<UsbCameraId> cameras_;
  // For a device bound as the camera whose ids the setting does not name.
  UsbCameraId boundCamera_{0, 0, {}, 0, "the camera's interface class"};
  UsbBusTimeouts timeouts_;
  std::vector<Found> found_;
  std::string selected_;
  std::map<int, Connection> connections_;
  int nextConnection_ = 1;
  host::UsbProblem problem_ = host::UsbProblem::kNone;
  std::string problemText_;
  std::map<std::string, CameraFacts> facts_;  // by device path
  std::string latest_;                        // the camera the latest Open concerned
  BulkReadQueue queue_{access_};
  int queueConnection_ = 0;  // the connection the queue's plan is for
};

// "/dev/bus/usb/001/004", the device node libusb opens on Linux.
std::string UsbDevicePath(std::uint8_t bus, std::uint8_t address);

}  // namespace kly::usb
