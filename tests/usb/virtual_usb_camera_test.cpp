// The virtual USB camera seen from a libusb client in this process: descriptors, the
// register requests and a memory transfer, the exact USB traffic and the emulator's
// transcript of the same exchange.
#include "usb/virtual_usb_camera.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/child_program.h"
#include "usb/memory_transfer_traffic.h"
#include "usb/usb_client.h"
#include "usb/vcam_fixture.h"

namespace kly::test {
namespace {

TEST_F(VirtualUsbCameraTest, DescriptorsShowOneVendorInterfaceWithABulkInEndpoint) {
  libusb_device* dev = libusb_get_device(client->handle());
  libusb_device_descriptor d{};
  ASSERT_EQ(libusb_get_device_descriptor(dev, &d), 0);
  EXPECT_EQ(d.idVendor, 0x0000);
  EXPECT_EQ(d.idProduct, 0x4B51);
  EXPECT_EQ(d.bNumConfigurations, 1);
  EXPECT_EQ(libusb_get_bus_number(dev), 1);
  EXPECT_EQ(libusb_get_device_address(dev), 2);
  // Full speed allows bulk packets of at most 64 bytes, the size checked on the endpoint below and
  // the one that the tail of a memory read is rounded up to.
  EXPECT_EQ(libusb_get_device_speed(dev), LIBUSB_SPEED_FULL);

  libusb_config_descriptor* config = nullptr;
  // libusb allocates this descriptor and the test frees it after the last check. The counts are
  // asserted, not just expected, because the lines after them index the arrays.
  ASSERT_EQ(libusb_get_active_config_descriptor(dev, &config), 0);
  ASSERT_EQ(config->bNumInterfaces, 1);
  ASSERT_EQ(config->interface[0].num_altsetting, 1);
  const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
  EXPECT_EQ(alt.bInterfaceNumber, 0);
  EXPECT_EQ(alt.bInterfaceClass, LIBUSB_CLASS_VENDOR_SPEC);
  ASSERT_EQ(alt.bNumEndpoints, 1);
  EXPECT_EQ(alt.endpoint[0].bEndpointAddress, 0x81);
  EXPECT_EQ(alt.endpoint[0].bmAttributes & LIBUSB_TRANSFER_TYPE_MASK, LIBUSB_TRANSFER_TYPE_BULK);
  EXPECT_EQ(alt.endpoint[0].wMaxPacketSize, 64);
  libusb_free_config_descriptor(config);
  EXPECT_EQ(client->bulkIn(), 0x81);
}

TEST_F(VirtualUsbCameraTest, AnswersTheStandardRequestsAsADeviceDoes) {
  struct Case {
    std::uint8_t type, request;
    std::uint16_t value, index, length;
    int result;  // bytes of the data stage, or the libusb error
    std::vector<std::uint8_t> data;
  };
  // The columns are request type, request, value, index, length, result and data. The low bits of
  // the type name the recipient: 0x80 the device, 0x81 the interface, 0x82 an endpoint. For
  // request 6 the high byte of the value is the descriptor type, so 0x0200 asks for the
  // configuration; its 25 bytes are 9 for the configuration, 9 for the interface and 7 for the one
  // endpoint.
  const Case cases[] = {
      {0x80, 0, 0, 0, 2, 2, {0, 0}},               // device status: bus powered
      {0x81, 0, 0, 0, 2, 2, {0, 0}},               // interface 0
      {0x82, 0, 0, 0x81, 2, 2, {0, 0}},            // the bulk endpoint, not halted
      {0x82, 0, 0, 0x82, 2, LIBUSB_ERROR_PIPE, {}},  // no such endpoint
      {0x80, 8, 0, 0, 1, 1, {1}},                  // configuration 1
      {0x81, 10, 0, 0, 1, 1, {0}},                 // alternate setting 0
      {0x80, 6, 0x0100, 0, 8, 8, {18, 1, 0x10, 0x01, 0, 0, 0, 64}},  // device descriptor head
      {0x80, 6, 0x0200, 0, 255, 25, {}},           // the whole configuration, 25 bytes
      {0x80, 6, 0x0300, 0, 255, LIBUSB_ERROR_PIPE, {}},  // no strings
      {0x00, 3, 1, 0, 0, LIBUSB_ERROR_PIPE, {}},   // no remote wake-up
  };
  for (const Case& c : cases) {
    std::uint8_t data[255] = {};
    const int r = libusb_control_transfer(client->handle(), c.type, c.request, c.value, c.index,
                                          data, c.length, 1000);
    EXPECT_EQ(r, c.result) << int{c.type} << " " << int{c.request} << " " << c.value;
    if (!c.data.empty()) {
      EXPECT_EQ(std::vector<std::uint8_t>(data, data + c.data.size()), c.data)
          << int{c.type} << " " << int{c.request} << " " << c.value;
    }
  }
  // These requests are answered at the USB level, so the emulator has logged nothing. Opening the
  // client in SetUp sent the chip nothing either.
  EXPECT_TRUE(Transcript().empty()) << "a standard request reached the chip";
}

TEST_F(VirtualUsbCameraTest, TheBulkEndpointsStatusShowsItsHaltUntilItIsCleared) {
  // A refused bulk read stalls, and a stalled bulk endpoint stays halted until the host clears it.
  vcam->WithCamera([](sim::CameraEmulator& c) { c.faults().FailRead(1, sim::ReadFault::kRefused); });
  std::vector<std::uint8_t> got;
  EXPECT_EQ(client->ReadMemory(kWordAddress, 256, 256, &got), LIBUSB_ERROR_PIPE);
  // Asks for the endpoint's status, two bytes with the halt in bit 0 of the first. The 0xEE they
  // start with cannot be taken for either answer.
  auto halted = [&] {
    std::uint8_t status[2] = {0xEE, 0xEE};
    EXPECT_EQ(libusb_control_transfer(client->handle(), 0x82, 0, 0, 0x81, status, 2, 1000), 2);
    return status[0] == 1;
  };
  EXPECT_TRUE(halted());
  ASSERT_EQ(libusb_clear_halt(client->handle(), 0x81), 0);
  EXPECT_FALSE(halted());
}

TEST_F(VirtualUsbCameraTest, RegisterReadIsOneVendorInRequestOfOneByte) {
  std::uint8_t configuration = 0xEE;
  ASSERT_EQ(client->RegisterRead(0x2705, &configuration), 0);
  EXPECT_EQ(configuration, 4);
  // The register number travels in the index field and the value field stays 0. The line lists
  // type, request, value, index and length, then the result.
  EXPECT_EQ(vcam->RenderedTraffic(), (std::vector<std::string>{"ctrl c0 00 0000 2705 0001 -> 1"}));
  EXPECT_EQ(Transcript(), (std::vector<std::string>{"R 2705->04"}));
}

TEST_F(VirtualUsbCameraTest, MemoryTransferGoesOverTheWireAsTheChipExpectsIt) {
  std::vector<std::uint8_t> got;
  // 100 bytes are less than one 4096-byte unit, so there is only a tail, read as 128 bytes. The
  // count registers still get the 100 asked for (0x64).
  ASSERT_EQ(client->ReadMemory(kWordAddress, 100, 4096, &got), 0);
  EXPECT_EQ(got, Expected(128));  // the tail rounded up to whole packets
  EXPECT_EQ(vcam->RenderedTraffic(), kHundredBytesAt140000Traffic);
  // The chip's own view, the same 18 steps as the USB traffic. The word address 0x140000 shows as
  // 00, 00 and 14, lowest byte first, and the 00 bytes read from those registers beforehand are
  // written back after the bulk read.
  EXPECT_EQ(Transcript(),
            (std::vector<std::string>{
                "R 2000->00", "W 2000=04", "W 2710=64", "W 2711=00", "W 2712=00", "R 2713->00",
                "R 2714->00", "R 2715->00", "W 2713=00", "W 2714=00", "W 2715=14", "W 2301=13",
                "W 27A1=02", "B 128/128", "W 2713=00", "W 2714=00", "W 2715=00", "W 2000=00"}));
}

TEST_F(VirtualUsbCameraTest, WholeUnitsAndTailEachTakeOneBulkTransfer) {
  std::vector<std::uint8_t> got;
  // 8392 bytes are two units of 4096 and a tail of 200, which rounds up to 256, four packets of
  // 64.
  ASSERT_EQ(client->ReadMemory(kWordAddress, 4096 + 4096 + 200, 4096, &got), 0);
  EXPECT_EQ(got, Expected(4096 + 4096 + 256));
  EXPECT_EQ(BulkTraffic(*vcam),
            (std::vector<std::string>{"bulk 81 4096 -> 4096", "bulk 81 4096 -> 4096",
                                      "bulk 81 256 -> 256"}));
}

TEST_F(VirtualUsbCameraTest, RequestsTheChipRefusesOrDoesNotKnowStall) {
  struct Case {
    std::uint8_t requestType;
    std::uint8_t request;
    std::uint16_t index;
    const char* line;
  };
  const Case cases[] = {
      {0x40, 9, 0, "ctrl 40 09 0000 0000 0000 -> stall"},       // unknown command
      {0x40, 5, 1, "ctrl 40 05 0000 0001 0000 -> stall"},       // unknown latch
      {0x41, 0, 0x2000, "ctrl 41 00 0000 2000 0000 -> stall"},  // to the interface
      {0x80, 6, 0, "ctrl 80 06 0000 0000 0002 -> stall"},       // no descriptor of type 0
  };
  for (const Case& c : cases) {
    vcam->ClearTraffic();
    std::uint8_t data[2] = {};
    // The top bit of the request type means device to host. Such a request asks for 2 bytes here;
    // the others have no data stage.
    const std::uint16_t length = (c.requestType & 0x80) != 0 ? 2 : 0;
    EXPECT_EQ(libusb_control_transfer(client->handle(), c.requestType, c.request, 0, c.index, data,
                                      length, 1000),
              LIBUSB_ERROR_PIPE)
        << c.line;
    EXPECT_EQ(vcam->RenderedTraffic(), std::vector<std::string>{c.line});
  }
  // The camera is still usable after a stall.
  std::uint8_t mode = 0xEE;
  // A stall on the control endpoint ends with the next request, so nothing has to be cleared
  // first, unlike a halted bulk endpoint.
  EXPECT_EQ(client->RegisterRead(0x2000, &mode), 0);
  EXPECT_EQ(mode, 0);
}

TEST(VirtualUsbCameraRequestForm, OnlyTheConfiguredRequestTypeReachesTheCamera) {
  struct Case {
    std::uint8_t form;      // what the camera answers
    std::uint8_t answered;  // register read in that form
    std::uint8_t other;     // the default form, refused
  };
  // Each answered type is the form with the device-to-host bit added: 0x41 | 0x80 = 0xC1. 0x41 is
  // a vendor request to the interface, 0x20 a class request to the device, 0x21 a class request to
  // the interface.
  const Case cases[] = {{0x41, 0xC1, 0xC0}, {0x20, 0xA0, 0xC0}, {0x21, 0xA1, 0xC0}};
  for (const Case& c : cases) {
    sim::usb::VirtualUsbCameraOptions options;
    options.requestForm = c.form;
    std::string error;
    auto vcam = VirtualUsbCamera::Create(sim::CameraEmulator{}, options, &error);
    ASSERT_NE(vcam, nullptr) << error;
    auto client = UsbClient::Open(vcam->ids().vendor, vcam->ids().product, &error);
    ASSERT_NE(client, nullptr) << error;
    std::uint8_t byte = 0;
    EXPECT_EQ(libusb_control_transfer(client->handle(), c.answered, 0, 0, 0x2705, &byte, 1, 1000),
              1);
    EXPECT_EQ(byte, 4);
    EXPECT_EQ(libusb_control_transfer(client->handle(), c.other, 0, 0, 0x2705, &byte, 1, 1000),
              LIBUSB_ERROR_PIPE);
    // Two requests were sent and the transcript has one register read: the request in the other
    // form stalled before it got to the chip.
    EXPECT_EQ(vcam->WithCamera([](sim::CameraEmulator& e) { return e.Rendered(); }),
              std::vector<std::string>{"R 2705->04"});
  }
}

TEST_F(VirtualUsbCameraTest, CommandsReachTheCameraAndChangeIt) {
  ASSERT_EQ(client->Command(6, 0, 3), 0);  // take a picture
  ASSERT_EQ(client->Command(5, 0, 0), 0);  // make the file count readable
  std::uint8_t files = 0;
  ASSERT_EQ(client->RegisterRead(0x0E15, &files), 0);
  EXPECT_EQ(files, 1);
  EXPECT_EQ(vcam->RenderedTraffic(), (std::vector<std::string>{"ctrl 40 06 0000 0003 0000 -> 0",
                                                               "ctrl 40 05 0000 0000 0000 -> 0",
                                                               "ctrl c0 00 0000 0e15 0001 -> 1"}));
}

TEST_F(VirtualUsbCameraTest, AChildProcessReachesTheCameraThroughItsEnvironment) {
  // The client in this process holds the interface, and the child's own claim would fail as busy
  // while it does.
  client.reset();
  const std::string file = ::testing::TempDir() + "vcam-child-read.bin";
  // The program takes the word address as hex, but the count here is decimal: 5000 bytes are one
  // unit of 4096 and 904 more, rounded up to 960.
  const ChildRun run = RunChild({VCAM_CLIENT_PATH, "read", "140000", "5000", "4096", file},
                                vcam->ChildEnvironment(), ".");
  ASSERT_EQ(run.status, 0) << run.all();
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> got{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(got, Expected(4096 + 960));
  std::filesystem::remove(file);
  EXPECT_EQ(BulkTraffic(*vcam),
            (std::vector<std::string>{"bulk 81 4096 -> 4096", "bulk 81 960 -> 960"}));
  // The child's file closed with it, and so did its connection to the camera.
  EXPECT_EQ(vcam->WaitForOpenFiles(0), 0u);
  EXPECT_EQ(vcam->WithCamera([](sim::CameraEmulator& c) { return c.openConnections(); }), 0u);
}

}  // namespace
}  // namespace kly::test
