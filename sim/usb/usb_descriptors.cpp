/*
 * Builds the device, configuration, interface and endpoint descriptors back to back in one buffer,
 * moving a pointer past each one when its fields are set. The offsets written through that pointer
 * are therefore relative to the current descriptor.
 */
#include "usb/usb_descriptors.h"

#include "byte_order.h"

namespace kly::sim::usb {
namespace {

constexpr std::uint8_t kInterfaceDescriptorType = 4;
constexpr std::uint8_t kEndpointDescriptorType = 5;
constexpr std::uint8_t kConfigurationLength = 9;
constexpr std::uint8_t kInterfaceLength = 9;
constexpr std::uint8_t kEndpointLength = 7;
constexpr std::uint16_t kUsb11 = 0x0110;
constexpr std::uint8_t kEndpoint0Packet = 64;
constexpr std::uint8_t kBusPowered = 0x80;
constexpr std::uint8_t kMaxPower100mA = 50;  // units of 2 mA
constexpr std::uint8_t kBulkTransfer = 2;

}  // namespace

std::vector<std::uint8_t> CameraDescriptors(std::uint16_t vendor, std::uint16_t product,
                                            bool bulkIn) {
  // 9 + 9 + 7 = 25 bytes: the total covers the configuration with its interface and endpoint but
  // not the 18-byte device descriptor, so the buffer holds 43.
  constexpr std::uint16_t total = kConfigurationLength + kInterfaceLength + kEndpointLength;
  // Fields not assigned below rely on this zero fill, among them the device's class bytes 4 to 6
  // and its string indexes 14 to 16.
  std::vector<std::uint8_t> d(kDeviceDescriptorLength + total, 0);
  std::uint8_t* p = d.data();
  // Device: class per interface, no strings.
  p[0] = kDeviceDescriptorLength;
  p[1] = kDeviceDescriptorType;
  StoreLe16(p + 2, kUsb11);
  p[7] = kEndpoint0Packet;
  StoreLe16(p + 8, vendor);
  StoreLe16(p + 10, product);
  StoreLe16(p + 12, kDeviceRelease);
  p[17] = 1;  // bNumConfigurations
  p += kDeviceDescriptorLength;
  // Configuration.
  p[0] = kConfigurationLength;
  p[1] = kConfigurationDescriptorType;
  StoreLe16(p + 2, total);
  p[4] = 1;  // bNumInterfaces
  p[5] = kConfigurationValue;
  p[7] = kBusPowered;
  p[8] = kMaxPower100mA;
  p += kConfigurationLength;
  // Interface 0, alternate setting 0, one endpoint, vendor class.
  p[0] = kInterfaceLength;
  p[1] = kInterfaceDescriptorType;
  p[2] = kInterfaceNumber;
  p[4] = 1;  // bNumEndpoints
  p[5] = kVendorClass;
  p[6] = kVendorClass;
  p[7] = kVendorClass;
  p += kInterfaceLength;
  // The bulk IN endpoint.
  p[0] = kEndpointLength;
  p[1] = kEndpointDescriptorType;
  // Bit 7 of the address gives the direction: set in 0x81 for IN, clear in 0x02 for OUT.
  p[2] = bulkIn ? kBulkInEndpoint : kBulkOutEndpoint;
  p[3] = kBulkTransfer;
  StoreLe16(p + 4, kMaxPacketSize);
  return d;
}

}  // namespace kly::sim::usb
