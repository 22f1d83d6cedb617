// A small libusb client of the camera, written the way an application developer would
// write one against the virtual camera: it finds the device by its ids, takes the bulk
// IN endpoint from the descriptors, and speaks the bridge chip's requests. Test code,
// independent of the library's own USB bus.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kly::test {

class UsbClient {
 public:
  // libusb_init, the first device with these ids, opened, interface 0 claimed. Null
  // with `error` set when any step fails.
  static std::unique_ptr<UsbClient> Open(std::uint16_t vendor, std::uint16_t product,
                                         std::string* error);
  ~UsbClient();

  libusb_context* context() const { return context_; }
  libusb_device_handle* handle() const { return handle_; }
  std::uint8_t bulkIn() const { return bulkIn_; }
  std::uint16_t maxPacket() const { return maxPacket_; }

  // The libusb result of each (0 or a LIBUSB_ERROR_ code).
  int RegisterWrite(std::uint16_t reg, std::uint8_t value);
  int RegisterRead(std::uint16_t reg, std::uint8_t* value);
  int Command(std::uint8_t request, std::uint16_t value, std::uint16_t index);
  int BulkRead(std::uint8_t* buffer, int length, int* got, unsigned timeoutMs);

  // The camera's memory transfer: count and address registers set (the address saved
  // and restored), the stream started, then bulk reads of `unit` bytes and a tail
  // rounded up to 64. Returns the first failing libusb result, or 1 when a read came
  // back short, else 0 with `out` holding the bytes.
  int ReadMemory(std::uint32_t wordAddress, std::uint32_t count, std::uint32_t unit,
                 std::vector<std::uint8_t>* out, unsigned timeoutMs = 1000);

 private:
  UsbClient() = default;
  libusb_context* context_ = nullptr;
  libusb_device_handle* handle_ = nullptr;
  bool claimed_ = false;
  std::uint8_t bulkIn_ = 0;
  std::uint16_t maxPacket_ = 0;
};

// Whether a device with these ids is on the bus now (a fresh device list).
bool UsbDevicePresent(libusb_context* context, std::uint16_t vendor, std::uint16_t product);

}  // namespace kly::test
