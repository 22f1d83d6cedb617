/*
 * Plays the part of a USB bus from answers a test sets beforehand. ListDevices hands out slots,
 * Open turns a slot into a handle, and later calls look that handle up, so a stale one throws
 * instead of passing unnoticed. An asynchronous transfer goes through SubmitBulk, then AwaitBulk
 * or CancelBulk, and stays in the transfer map until EndBulk erases it.
 */
#include "support/scripted_usb_access.h"

#include <libusb.h>

#include <cstdlib>
#include <stdexcept>

namespace kly::test {

usb::UsbInterfaceSetting CameraInterface(std::uint8_t number) {
  return {
      number, 0, {{0x01, LIBUSB_TRANSFER_TYPE_BULK, 64}, {0x82, LIBUSB_TRANSFER_TYPE_BULK, 64}}};
}

int ScriptedUsbAccess::ListDevices(std::vector<usb::UsbDeviceEntry>* out) {
  out->clear();
  if (listResult != LIBUSB_SUCCESS) return listResult;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    out->push_back(devices[i].entry);
    // The slot is the index into devices, whatever the scripted entry held, because Open uses it
    // to find the device again.
    out->back().slot = i;
  }
  return LIBUSB_SUCCESS;
}

int ScriptedUsbAccess::Open(const usb::UsbDeviceEntry& device, usb::UsbHandle* handle) {
  ++calls;
  if (device.slot >= devices.size()) throw std::logic_error("open of a device never listed");
  // Recorded before the scripted result is looked at, so refused opens appear here too, though
  // they produce no handle.
  opened.push_back(device.slot);
  if (devices[device.slot].openResult != LIBUSB_SUCCESS) return devices[device.slot].openResult;
  *handle = next_++;
  handles_[*handle] = device.slot;
  ++openHandles;
  return LIBUSB_SUCCESS;
}

void ScriptedUsbAccess::Close(usb::UsbHandle handle) {
  ++calls;
  if (handles_.erase(handle) != 1) throw std::logic_error("close of a handle not open");
  --openHandles;
}

int ScriptedUsbAccess::ActiveInterfaces(usb::UsbHandle handle,
                                        std::vector<usb::UsbInterfaceSetting>* interfaces) {
  ++calls;
  const ScriptedUsbDevice& d = devices.at(handles_.at(handle));
  if (d.descriptorResult != LIBUSB_SUCCESS) return d.descriptorResult;
  *interfaces = d.interfaces;
  return LIBUSB_SUCCESS;
}

int ScriptedUsbAccess::ClaimInterface(usb::UsbHandle handle, std::uint8_t) {
  ++calls;
  const ScriptedUsbDevice& d = devices.at(handles_.at(handle));
  if (d.claimResult != LIBUSB_SUCCESS) return d.claimResult;
  ++claims;
  return LIBUSB_SUCCESS;
}

int ScriptedUsbAccess::ReleaseInterface(usb::UsbHandle handle, std::uint8_t) {
  ++calls;
  // The lookup is made only for its exception: at() throws when the handle is not open.
  handles_.at(handle);
  --claims;
  return LIBUSB_SUCCESS;
}

int ScriptedUsbAccess::Control(usb::UsbHandle handle, const usb::UsbSetupPacket& setup,
                               std::uint8_t* data, std::uint32_t timeoutMs) {
  ++calls;
  handles_.at(handle);
  setups.push_back(setup);
  controlTimeouts.push_back(timeoutMs);
  // Without a script the whole data stage counts as moved, and data is left untouched.
  return control ? control(setup, data) : static_cast<int>(setup.length);
}

int ScriptedUsbAccess::Bulk(usb::UsbHandle handle, std::uint8_t endpoint, std::uint8_t* data,
                            int length, int* transferred, std::uint32_t timeoutMs) {
  ++calls;
  handles_.at(handle);
  *transferred = 0;
  if (!bulk) return LIBUSB_ERROR_TIMEOUT;
  return bulk(endpoint, data, length, transferred, timeoutMs);
}

int ScriptedUsbAccess::ClearHalt(usb::UsbHandle handle, std::uint8_t) {
  ++calls;
  handles_.at(handle);
  ++halts;
  return LIBUSB_SUCCESS;
}

int ScriptedUsbAccess::SubmitBulk(usb::UsbHandle handle, std::uint8_t endpoint,
                                  std::uint32_t length, usb::UsbTransferHandle* transfer) {
  // Returns before the count, so an unsupported submission does not show in calls.
  if (!submit) return usb::kUsbNotSupported;
  ++calls;
  handles_.at(handle);
  ScriptedBulkUnit unit;
  const int r = submit(endpoint, length, &unit);
  if (r != LIBUSB_SUCCESS) return r;
  *transfer = nextTransfer_++;
  transfers_[*transfer] = {std::move(unit), false};
  ++inFlight;
  return LIBUSB_SUCCESS;
}

int ScriptedUsbAccess::AwaitBulk(usb::UsbTransferHandle transfer, std::uint32_t, int* status,
                                 int* transferred) {
  ++calls;
  Transfer& t = transfers_.at(transfer);
  // Handles are given out in rising order and the map is sorted by them, so this visits older
  // transfers first. With 1, 2 and 3 all out, awaiting 3 adds two to the counter.
  for (const auto& [handle, other] : transfers_) {
    if (handle == transfer) break;
    if (!other.done) ++awaitedOutOfOrder;
  }
  // The outputs stay unset on a time-out. After CancelBulk has set done, the same transfer
  // completes with its scripted status and data.
  if (t.unit.never && !t.done) return usb::kUsbTimeout;
  t.done = true;
  *status = t.unit.status;
  *transferred = static_cast<int>(t.unit.data.size());
  completed = t.unit.data;
  return LIBUSB_SUCCESS;
}

const std::uint8_t* ScriptedUsbAccess::BulkData(usb::UsbTransferHandle transfer) {
  // A transfer always has its buffer, whatever came back into it.
  static const std::uint8_t kNothing = 0;
  const std::vector<std::uint8_t>& data = transfers_.at(transfer).unit.data;
  // The pointer is into the stored transfer, so it is good only until EndBulk.
  return data.empty() ? &kNothing : data.data();
}

void ScriptedUsbAccess::CancelBulk(usb::UsbTransferHandle transfer) {
  ++calls;
  // Cancelling only marks the transfer; it still counts as in flight until EndBulk.
  transfers_.at(transfer).done = true;
}

void ScriptedUsbAccess::EndBulk(usb::UsbTransferHandle transfer) {
  ++calls;
  if (transfers_.erase(transfer) != 1) std::abort();  // ended twice, or never submitted
  --inFlight;
}

}  // namespace kly::test
