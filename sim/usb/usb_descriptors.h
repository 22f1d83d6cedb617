// The virtual camera's USB descriptors: a full-speed device with one configuration, one
// vendor-class interface 0 and one bulk IN endpoint of 64-byte packets, laid out as the
// kernel shows them in the binary sysfs attribute "descriptors" (the device descriptor,
// then the whole configuration), which is where libusb reads them from.
#pragma once

#include <cstdint>
#include <vector>

namespace kly::sim::usb {

// Descriptor types, as GET_DESCRIPTOR asks for them and each descriptor names itself.
inline constexpr std::uint8_t kDeviceDescriptorType = 1;
inline constexpr std::uint8_t kConfigurationDescriptorType = 2;
inline constexpr std::uint8_t kDeviceDescriptorLength = 18;
inline constexpr std::uint8_t kConfigurationValue = 1;
inline constexpr std::uint8_t kInterfaceNumber = 0;
inline constexpr std::uint8_t kBulkInEndpoint = 0x81;
inline constexpr std::uint8_t kBulkOutEndpoint = 0x02;  // only in the broken variant
inline constexpr std::uint16_t kMaxPacketSize = 64;     // full speed bulk
inline constexpr std::uint8_t kVendorClass = 0xFF;
inline constexpr std::uint16_t kDeviceRelease = 0x0100;

// bulkIn false: a broken camera whose one endpoint is bulk OUT, so that there is no
// bulk IN endpoint to find.
std::vector<std::uint8_t> CameraDescriptors(std::uint16_t vendor, std::uint16_t product,
                                            bool bulkIn = true);

}  // namespace kly::sim::usb
