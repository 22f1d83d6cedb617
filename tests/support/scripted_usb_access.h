// A UsbAccess without libusb: devices and their answers are scripted by the test, and
// every handle and claim is counted, so that tests and the fuzzer can drive the USB bus
// with a device that misbehaves in any way.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "platform/usb/usb_access.h"

namespace kly::test {

struct ScriptedUsbDevice {
  usb::UsbDeviceEntry entry;
  int openResult = 0;  // LIBUSB_SUCCESS
  int descriptorResult = 0;
  int claimResult = 0;
  std::vector<usb::UsbInterfaceSetting> interfaces;
};

// What a bulk IN transfer submitted asynchronously completes with.
struct ScriptedBulkUnit {
  int status = 0;                  // LIBUSB_SUCCESS or the transfer's error
  std::vector<std::uint8_t> data;  // the bytes it brought back (more than asked: babble)
  bool never = false;              // not back within any time-out (until cancelled)
};

class ScriptedUsbAccess final : public usb::UsbAccess {
 public:
  std::vector<ScriptedUsbDevice> devices;
  int listResult = 0;
  // Answers a control request: the bytes of the data stage, or an error code.
  std::function<int(const usb::UsbSetupPacket&, std::uint8_t* data)> control;
  // Answers a bulk read: its result code, with *transferred set.
  std::function<int(std::uint8_t endpoint, std::uint8_t* data, int length, int* transferred,
                    std::uint32_t timeoutMs)>
      bulk;

  // Answers a bulk IN transfer submitted to run beside others: the submission's result,
  // with *unit filled when it is 0. The transfers complete in the order they were
  // submitted, as on one endpoint. Unset: no asynchronous transfers (kUsbNotSupported).
  std::function<int(std::uint8_t endpoint, std::uint32_t length, ScriptedBulkUnit* unit)> submit;

  // What happened.
  std::vector<usb::UsbSetupPacket> setups;
  std::vector<std::uint32_t> controlTimeouts;  // of each control request
  std::vector<std::size_t> opened;             // device index of each Open
  int openHandles = 0;
  int claims = 0;             // claimed and not released
  int halts = 0;              // ClearHalt calls
  int calls = 0;              // every call but the listing
  int inFlight = 0;           // asynchronous transfers submitted and not ended
  int awaitedOutOfOrder = 0;  // a transfer awaited while an older one was still out
  // The transfer that completed in the last AwaitBulk, until taken.
  std::optional<std::vector<std::uint8_t>> completed;

  int ListDevices(std::vector<usb::UsbDeviceEntry>* out) override;
  int Open(const usb::UsbDeviceEntry& device, usb::UsbHandle* handle) override;
  void Close(usb::UsbHandle handle) override;
  int ActiveInterfaces(usb::UsbHandle handle,
                       std::vector<usb::UsbInterfaceSetting>* interfaces) override;
  int ClaimInterface(usb::UsbHandle handle, std::uint8_t number) override;
  int ReleaseInterface(usb::UsbHandle handle, std::uint8_t number) override;
  int Control(usb::UsbHandle handle, const usb::UsbSetupPacket& setup, std::uint8_t* data,
              std::uint32_t timeoutMs) override;
  int Bulk(usb::UsbHandle handle, std::uint8_t endpoint, std::uint8_t* data, int length,
           int* transferred, std::uint32_t timeoutMs) override;
  int ClearHalt(usb::UsbHandle handle, std::uint8_t endpoint) override;
  int SubmitBulk(usb::UsbHandle handle, std::uint8_t endpoint, std::uint32_t length,
                 usb::UsbTransferHandle* transfer) override;
  int AwaitBulk(usb::UsbTransferHandle transfer, std::uint32_t timeoutMs, int* status,
                int* transferred) override;
  const std::uint8_t* BulkData(usb::UsbTransferHandle transfer) override;
  void CancelBulk(usb::UsbTransferHandle transfer) override;
  void EndBulk(usb::UsbTransferHandle transfer) override;

 private:
  std::map<usb::UsbHandle, std::size_t> handles_;  // handle -> device index
  usb::UsbHandle next_ = 0x100;
  struct Transfer {
    ScriptedBulkUnit unit;
    bool done = false;  // completed (or cancelled)
  };
  std::map<usb::UsbTransferHandle, Transfer> transfers_;  // in submission order
  usb::UsbTransferHandle nextTransfer_ = 1;
};

// A camera's interface 0: bulk OUT 0x01, bulk IN 0x82 with 64-byte packets.
usb::UsbInterfaceSetting CameraInterface(std::uint8_t number = 0);

}  // namespace kly::test
