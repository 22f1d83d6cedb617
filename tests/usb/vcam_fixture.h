// A virtual USB camera with a known pattern in its first file's memory, and a libusb
// client of it in this process.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "usb/usb_client.h"
#include "usb/virtual_usb_camera.h"

namespace kly::test {

using sim::usb::VirtualUsbCamera;

inline constexpr std::uint32_t kWordAddress = 0x140000;  // byte 0x280000, the first file

class VirtualUsbCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::CameraEmulator emulator;
    auto& bytes = emulator.memory().bytes();
    for (std::uint32_t i = 0; i < kPatternBytes; ++i)
      bytes[kWordAddress * 2 + i] = static_cast<std::uint8_t>(i * 7 + 3);
    std::string error;
    vcam = VirtualUsbCamera::Create(std::move(emulator), {}, &error);
    ASSERT_NE(vcam, nullptr) << error;
    client = UsbClient::Open(vcam->ids().vendor, vcam->ids().product, &error);
    ASSERT_NE(client, nullptr) << error;
  }
  void TearDown() override {
    client.reset();
    vcam.reset();
  }

  std::vector<std::uint8_t> Expected(std::uint32_t bytes) {
    return vcam->WithCamera([&](sim::CameraEmulator& c) {
      const auto* at = c.memory().bytes().data() + kWordAddress * 2;
      return std::vector<std::uint8_t>(at, at + bytes);
    });
  }
  std::vector<std::string> Transcript() {
    return vcam->WithCamera([](sim::CameraEmulator& c) { return c.Rendered(); });
  }

  static constexpr std::uint32_t kPatternBytes = 16384;
  std::unique_ptr<VirtualUsbCamera> vcam;
  std::unique_ptr<UsbClient> client;
};

// Only the bulk lines of the traffic.
inline std::vector<std::string> BulkTraffic(VirtualUsbCamera& vcam) {
  std::vector<std::string> bulk;
  for (const std::string& line : vcam.RenderedTraffic())
    if (line.starts_with("bulk")) bulk.push_back(line);
  return bulk;
}

}  // namespace kly::test
