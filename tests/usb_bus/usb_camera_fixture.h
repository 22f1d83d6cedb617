// The library on the USB bus: the virtual USB camera (the emulator behind umockdev),
// real libusb, UsbDeviceBus attached below the library, and the test platform's virtual
// clock in front. The camera is made before libusb starts, as umockdev needs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/device_connection.h"
#include "kly4qzt/host.h"
#include "kly4qzt/kly4qzt.h"
#include "platform/usb/libusb_access.h"
#include "platform/usb/usb_device_bus.h"
#include "support/camera_fixture.h"
#include "support/test_platform.h"
#include "usb/virtual_usb_camera.h"

namespace kly::test {

// Bulk reads that never complete are cancelled after this instead of 5000 ms: while one
// pends, libusb polls the mock node busily.
inline constexpr std::uint32_t kTestBulkTimeoutMs = 150;

class UsbCameraTest : public ::testing::Test {
 protected:
  // The camera: `memory` in an emulator with default registers.
  void Start(const sim::CameraMemory& memory, usb::RequestForm form = {},
             std::uint8_t vcamForm = 0x40) {
    sim::CameraEmulator emulator(memory);
    emulator.pictureMaker = nullptr;
    std::string error;
    sim::usb::VirtualUsbCameraOptions options = vcamOptions;
    options.requestForm = vcamForm;
    vcam = sim::usb::VirtualUsbCamera::Create(std::move(emulator), options, &error);
    ASSERT_NE(vcam, nullptr) << error;
    access = usb::LibusbAccess::Create(&error);
    ASSERT_NE(access, nullptr) << error;
    usb::UsbCameraId id;
    id.vendor = vcam->ids().vendor;
    id.product = vcam->ids().product;
    id.form = form;
    Attach({id});
  }
  void Attach(std::vector<usb::UsbCameraId> cameras) {
    host::AttachDeviceBus(nullptr);
    bus = std::make_unique<usb::UsbDeviceBus>(*access, std::move(cameras),
                                              usb::UsbBusTimeouts{kTestBulkTimeoutMs, 1000});
    host::AttachDeviceBus(bus.get());
  }
  void TearDown() override {
    KLY_Close();
    host::AttachDeviceBus(nullptr);
    bus.reset();
    access.reset();
    if (vcam) {
      EXPECT_EQ(vcam->WaitForOpenFiles(0), 0u) << "a device handle left open";
    }
    vcam.reset();
  }
  // libusb learns of a device plugged in or pulled out from its udev monitor thread, in
  // its own time. True once the bus lists the camera's present node and nothing else
  // (no leftover of the device before), within `limit` of real time.
  bool WaitUntilListedAlone(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const std::vector<host::UsbCamera> listed = bus->Cameras();
      if (listed.size() == 1 && listed[0].path == vcam->devnode()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::vector<std::string> Transcript() {
    return vcam->WithCamera([](sim::CameraEmulator& c) { return c.Rendered(); });
  }

  sim::usb::VirtualUsbCameraOptions vcamOptions;  // for Start
  TestPlatform os;
  std::unique_ptr<sim::usb::VirtualUsbCamera> vcam;
  std::unique_ptr<usb::LibusbAccess> access;
  std::unique_ptr<usb::UsbDeviceBus> bus;
};

}  // namespace kly::test
