/*
 * Drives one USB device through blocking libusb calls. Open builds a client step by step: context,
 * endpoint, handle, then the claim; the destructor undoes only the steps that were reached.
 * Register and command calls are vendor control transfers, and ReadMemory strings them together
 * with bulk reads, stopping at the first failure. Results follow libusb, 0 or a negative code,
 * with 1 added by RegisterRead and ReadMemory for an answer of the wrong length.
 */
#include "usb/usb_client.h"

#include <algorithm>

namespace kly::test {
namespace {

// Vendor requests to the device.
constexpr std::uint8_t kOut = 0x40;
constexpr std::uint8_t kIn = 0xC0;
constexpr unsigned kControlTimeoutMs = 1000;
constexpr std::uint32_t kPacket = 64;

// A control transfer returns its byte count on success, so counts become 0 and only negative codes
// pass through.
int Check(int r) { return r < 0 ? r : 0; }

}  // namespace

std::unique_ptr<UsbClient> UsbClient::Open(std::uint16_t vendor, std::uint16_t product,
                                           std::string* error) {
  std::unique_ptr<UsbClient> c(new UsbClient);
  if (int r = libusb_init(&c->context_); r != 0) {
    *error = std::string("libusb_init: ") + libusb_error_name(r);
    return nullptr;
  }
  libusb_device** list = nullptr;
  // A failed listing gives a negative n: the loop is skipped and the result is
  // LIBUSB_ERROR_NOT_FOUND.
  const ssize_t n = libusb_get_device_list(c->context_, &list);
  libusb_device* found = nullptr;
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == vendor &&
        d.idProduct == product) {
      found = list[i];
      break;
    }
  }
  int r = LIBUSB_ERROR_NOT_FOUND;
  if (found != nullptr) {
    libusb_config_descriptor* config = nullptr;
    r = libusb_get_active_config_descriptor(found, &config);
    if (r == 0) {
      // Zero can stand for "none yet" because an IN address has bit 7 set, as in 0x81.
      for (int i = 0; i < config->bNumInterfaces && c->bulkIn_ == 0; ++i) {
        const libusb_interface_descriptor& alt = config->interface[i].altsetting[0];
        for (int e = 0; e < alt.bNumEndpoints; ++e) {
          const libusb_endpoint_descriptor& ep = alt.endpoint[e];
          if ((ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0 &&
              (ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_BULK) {
            c->bulkIn_ = ep.bEndpointAddress;
            c->maxPacket_ = ep.wMaxPacketSize;
            break;
          }
        }
      }
      libusb_free_config_descriptor(config);
      if (c->bulkIn_ == 0) r = LIBUSB_ERROR_NOT_FOUND;
    }
    if (r == 0) r = libusb_open(found, &c->handle_);
  }
  // Comes after libusb_open, whose handle keeps its own reference to the device.
  libusb_free_device_list(list, 1);
  if (r == 0) r = libusb_claim_interface(c->handle_, 0);
  if (r != 0) {
    *error = std::string("opening the camera: ") + libusb_error_name(r);
    return nullptr;
  }
  // Set only after the claim succeeded, so a client dropped on an earlier error closes its handle
  // without releasing anything.
  c->claimed_ = true;
  return c;
}

UsbClient::~UsbClient() {
  if (claimed_) libusb_release_interface(handle_, 0);
  if (handle_ != nullptr) libusb_close(handle_);
  if (context_ != nullptr) libusb_exit(context_);
}

int UsbClient::RegisterWrite(std::uint16_t reg, std::uint8_t value) {
  return Check(
      libusb_control_transfer(handle_, kOut, 0, value, reg, nullptr, 0, kControlTimeoutMs));
}

int UsbClient::RegisterRead(std::uint16_t reg, std::uint8_t* value) {
  const int r = libusb_control_transfer(handle_, kIn, 0, 0, reg, value, 1, kControlTimeoutMs);
  if (r < 0) return r;
  return r == 1 ? 0 : 1;
}

int UsbClient::Command(std::uint8_t request, std::uint16_t value, std::uint16_t index) {
  return Check(
      libusb_control_transfer(handle_, kOut, request, value, index, nullptr, 0, kControlTimeoutMs));
}

int UsbClient::BulkRead(std::uint8_t* buffer, int length, int* got, unsigned timeoutMs) {
  *got = 0;
  // `got` is zeroed first because libusb may refuse the transfer without writing it.
  return libusb_bulk_transfer(handle_, bulkIn_, buffer, length, got, timeoutMs);
}

int UsbClient::ReadMemory(std::uint32_t wordAddress, std::uint32_t count, std::uint32_t unit,
                          std::vector<std::uint8_t>* out, unsigned timeoutMs) {
  std::uint8_t mode = 0;
  if (int r = RegisterRead(0x2000, &mode); r != 0) return r;
  // Mode 3 passes through 0 on its way to 4, mode 0 goes straight to 4, and any other mode stays
  // as it is.
  if (mode == 3)
    if (int r = RegisterWrite(0x2000, 0); r != 0) return r;
  if (mode == 3 || mode == 0)
    if (int r = RegisterWrite(0x2000, 4); r != 0) return r;
  // Three registers hold 24 bits, so `count` must stay below 0x1000000.
  for (std::uint16_t i = 0; i < 3; ++i)
    if (int r = RegisterWrite(0x2710 + i, static_cast<std::uint8_t>(count >> (8 * i))); r != 0)
      return r;
  std::uint8_t saved[3];
  for (std::uint16_t i = 0; i < 3; ++i)
    if (int r = RegisterRead(0x2713 + i, &saved[i]); r != 0) return r;
  for (std::uint16_t i = 0; i < 3; ++i)
    if (int r = RegisterWrite(0x2713 + i, static_cast<std::uint8_t>(wordAddress >> (8 * i)));
        r != 0)
      return r;
  if (int r = RegisterWrite(0x2301, 0x13); r != 0) return r;
  if (int r = RegisterWrite(0x27A1, 2); r != 0) return r;

  // `unit` must not be zero. For 10000 bytes in units of 4096 the tail is 1808, rounded up to 29
  // packets or 1856, so `out` holds 10048 bytes read as 4096, 4096 and 1856.
  std::uint32_t tail = count % unit;
  if (tail % kPacket != 0) tail = (tail / kPacket + 1) * kPacket;
  out->assign(count / unit * unit + tail, 0);
  for (std::uint32_t at = 0; at < out->size();) {
    const std::uint32_t want = std::min<std::uint32_t>(unit, out->size() - at);
    int got = 0;
    const int r = BulkRead(out->data() + at, static_cast<int>(want), &got, timeoutMs);
    if (r != 0 || static_cast<std::uint32_t>(got) != want) {
      // This write's result is dropped so that the read's own error is returned. `out` keeps its
      // full size, with zeros where nothing arrived.
      RegisterWrite(0x2000, 0);
      return r != 0 ? r : 1;
    }
    at += want;
  }
  for (std::uint16_t i = 0; i < 3; ++i)
    if (int r = RegisterWrite(0x2713 + i, saved[i]); r != 0) return r;
  return RegisterWrite(0x2000, 0);
}

bool UsbDevicePresent(libusb_context* context, std::uint16_t vendor, std::uint16_t product) {
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(context, &list);
  bool present = false;
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == vendor &&
        d.idProduct == product)
      present = true;
  }
  if (n >= 0) libusb_free_device_list(list, 1);
  return present;
}

}  // namespace kly::test
