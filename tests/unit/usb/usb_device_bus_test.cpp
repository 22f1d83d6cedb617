// The USB bus over a scripted device: which devices it presents, how it opens and closes
// them, and what each kind of misbehaviour turns into.
#include "platform/usb/usb_device_bus.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include "support/scripted_usb_access.h"

namespace kly::usb {
namespace {

using Enumerated = host::DeviceBus::Enumerated;
using ReadOutcome = host::DeviceBus::ReadOutcome;
using test::CameraInterface;
using test::ScriptedUsbDevice;

// Builds one configured-id entry for the bus. The default form is a vendor request to the device,
// so only tests about request forms need to pass one, and interface 0 is assumed unless a test
// names another.
UsbCameraId Camera(std::uint16_t vendor, std::uint16_t product, std::uint8_t interfaceNumber = 0,
                   RequestForm form = {}) {
  UsbCameraId id;
  id.vendor = vendor;
  id.product = product;
  id.interfaceNumber = interfaceNumber;
  id.form = form;
  return id;
}

// A device with working results and a single default camera interface. Tests change the returned
// copy before putting it in usb.devices, so any fault has to be set by then.
ScriptedUsbDevice Device(std::uint8_t bus, std::uint8_t address, std::uint16_t vendor,
                         std::uint16_t product) {
  ScriptedUsbDevice d;
  d.entry = {bus, address, vendor, product, 0};
  d.interfaces = {CameraInterface()};
  return d;
}

class UsbBusTest : public ::testing::Test {
 protected:
  // Walks the indexes from 0 and stops at the first answer that is not kFound, so the list keeps
  // the bus's own order. An end of list and any other answer look the same here.
  std::vector<std::string> Paths(UsbDeviceBus& bus) {
    std::vector<std::string> paths;
    std::string path;
    for (std::uint32_t i = 0; bus.Interface(i, &path) == Enumerated::kFound; ++i)
      paths.push_back(path);
    return paths;
  }
  // Opens the camera as the library does: the interface, then its pipe.
  int OpenPipe(UsbDeviceBus& bus) {
    std::string path;
    if (bus.Interface(0, &path) != Enumerated::kFound) return -1;
    // The first open only proves that the interface can be opened and is closed again at once. A
    // successful call therefore opens the device twice but leaves one connection, which the caller
    // must close. Any negative result means failure, and bus.problem() then holds the reason.
    const int probe = bus.Open(path);
    if (probe < 0) return -1;
    bus.Close(probe);
    return bus.Open(path + "\\PIPE00");
  }
  // Each test gets a fresh script, and the bus is a local of the test body, so the script outlives
  // it. The bus works on this object itself: callbacks replaced after the bus was built still take
  // effect.
  test::ScriptedUsbAccess usb;
};

TEST_F(UsbBusTest, PresentsOnlyConfiguredDevicesInBusOrderAndOpensNoOther) {
  // Listed out of order on purpose. Indexes 0 to 3 are 002/007, 001/009, 001/003 and 001/005;
  // sorted by bus and then address, the configured ones come out as index 2, 1, 0. Index 3 differs
  // from a configured id only in the last digit of its product.
  usb.devices = {Device(2, 7, 0x1234, 0x5678), Device(1, 9, 0xAAAA, 0xBBBB),
                 Device(1, 3, 0x1234, 0x5678), Device(1, 5, 0x1234, 0x5679)};
  UsbDeviceBus bus(usb, {Camera(0x1234, 0x5678), Camera(0xAAAA, 0xBBBB)});
  EXPECT_EQ(Paths(bus), (std::vector<std::string>{"/dev/bus/usb/001/003", "/dev/bus/usb/001/009",
                                                  "/dev/bus/usb/002/007"}));
  const int c = OpenPipe(bus);
  ASSERT_GE(c, 0);
  // The script records positions in usb.devices, not positions in the bus's listing: the first
  // listed camera, 001/003, is index 2.
  EXPECT_EQ(usb.opened, (std::vector<std::size_t>{2, 2}));  // the interface, then the pipe
  // Selecting narrows the listing from three cameras to one while connection c is still open; c is
  // closed normally afterwards.
  bus.Select("/dev/bus/usb/002/007");
  EXPECT_EQ(Paths(bus), std::vector<std::string>{"/dev/bus/usb/002/007"});
  for (std::size_t d : usb.opened) EXPECT_NE(d, 3u) << "a device of no configured id";
  bus.Close(c);
}

// Two cameras of one model: the library takes the first interface that opens, so one
// that another program has claimed must refuse to open for the search to go on.
TEST_F(UsbBusTest, ACameraInUseElsewhereIsPassedOverForTheNextOfTheSameIds) {
  ScriptedUsbDevice first = Device(1, 2, 0x1234, 0x5678);
  // The device itself still opens; only claiming its interface fails. The refusal must therefore
  // come from the claim, and the handle opened before it must be given back.
  first.claimResult = LIBUSB_ERROR_BUSY;
  first.entry.port = "1-1";
  ScriptedUsbDevice second = Device(1, 3, 0x1234, 0x5678);
  second.entry.port = "1-2";
  usb.devices = {first, second};
  UsbDeviceBus bus(usb, {Camera(0x1234, 0x5678)});
  std::string path;
  int probe = -1;
  std::uint32_t i = 0;
  // The probe is tested before Interface is called, so path keeps the name of the camera that
  // opened. Here index 0 gives 001/002, whose claim is busy, and index 1 gives 001/003, which
  // opens; the loop ends before index 2 could overwrite path.
  for (; probe < 0 && bus.Interface(i, &path) == Enumerated::kFound; ++i) probe = bus.Open(path);
  ASSERT_GE(probe, 0);
  EXPECT_EQ(path, "/dev/bus/usb/001/003");
  bus.Close(probe);
  const int c = bus.Open(path + "\\PIPE00");
  ASSERT_GE(c, 0);
  // The refusal by the first camera set a problem, and the later successful open must clear it, or
  // the user would be told of a fault in a camera that is not being used.
  EXPECT_EQ(bus.problem(), host::UsbProblem::kNone);
  // One claim for the pipe: the probe's claim was released by its Close, and the busy camera never
  // added one.
  EXPECT_EQ(usb.claims, 1);
  bus.Close(c);
  EXPECT_EQ(usb.claims, 0);
  EXPECT_EQ(usb.openHandles, 0);
  // Chosen by port path, only that one is listed; alone, it says it is in use.
  bus.Select("1-1");
  const std::vector<host::UsbCamera> listed = bus.Cameras();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].port, "1-1");
  // With the selection in force there is no second camera to fall back to, so the busy result is
  // what remains to be reported.
  EXPECT_LT(OpenPipe(bus), 0);
  EXPECT_EQ(bus.problem(), host::UsbProblem::kInUse);
}

TEST_F(UsbBusTest, NoConfiguredDeviceSaysSo) {
  usb.devices = {Device(1, 2, 0x1234, 0x5678)};
  // An empty id list and a list that matches nothing both end the search with kNoMoreItems, but
  // their texts differ: the first names the setting the user has to fill in, the second says that
  // the configured camera is absent.
  UsbDeviceBus none(usb, {});
  std::string path;
  EXPECT_EQ(none.Interface(0, &path), Enumerated::kNoMoreItems);
  EXPECT_EQ(none.problem(), host::UsbProblem::kNoCamera);
  EXPECT_NE(none.problemText().find("KLY4QZT_USB"), std::string::npos);
  UsbDeviceBus other(usb, {Camera(0x1234, 0x5679)});
  EXPECT_EQ(other.Interface(0, &path), Enumerated::kNoMoreItems);
  EXPECT_EQ(other.problemText(), "no configured USB camera is present");
  // Neither search may make a request to the device that is present, since its ids were not
  // configured.
  EXPECT_EQ(usb.calls, 0);
}

TEST_F(UsbBusTest, ThePipeClaimsTheConfiguredInterfaceAndReadsItsBulkInEndpoint) {
  // The interfaces below are arranged so that each shortcut picks a wrong endpoint: taking
  // interface 0, taking the setting listed first (1, alternate 1, with 0x81), taking the first
  // endpoint (0x02, an OUT), or taking the first IN endpoint (0x83, an interrupt one).
  ScriptedUsbDevice d = Device(1, 4, 0x1234, 0x5678);
  // Interface 1's first setting: bulk OUT, interrupt IN, then the bulk IN endpoint.
  d.interfaces = {CameraInterface(0),
                  {1, 1, {{0x81, LIBUSB_TRANSFER_TYPE_BULK, 64}}},
                  {1,
                   0,
                   {{0x02, LIBUSB_TRANSFER_TYPE_BULK, 64},
                    {0x83, LIBUSB_TRANSFER_TYPE_INTERRUPT, 8},
                    {0x84, LIBUSB_TRANSFER_TYPE_BULK, 64}}}};
  usb.devices = {d};
  std::uint8_t endpoint = 0;
  // Reports a full transfer so that Read completes, and keeps the endpoint address the bus chose
  // for the check below.
  usb.bulk = [&](std::uint8_t ep, std::uint8_t*, int length, int* transferred, std::uint32_t) {
    endpoint = ep;
    *transferred = length;
    return LIBUSB_SUCCESS;
  };
  UsbDeviceBus bus(usb, {Camera(0x1234, 0x5678, 1)});
  const int c = OpenPipe(bus);
  ASSERT_GE(c, 0);
  EXPECT_EQ(usb.claims, 1);
  std::uint8_t buffer[64];
  std::uint32_t got = 0;
  EXPECT_EQ(bus.Read(c, buffer, 64, &got), ReadOutcome::kCompleted);
  // Bit 7 of an endpoint address marks the IN direction, so 0x84 is endpoint 4 IN, the only bulk
  // IN endpoint of alternate setting 0.
  EXPECT_EQ(endpoint, 0x84);
  host::UsbCamera camera;
  ASSERT_TRUE(bus.Current(&camera));
  EXPECT_EQ(camera.path, "/dev/bus/usb/001/004");
  bus.Close(c);
  EXPECT_EQ(usb.claims, 0);
  EXPECT_EQ(usb.openHandles, 0);
  // The current camera exists only as long as its connection: the same call succeeded before
  // Close.
  EXPECT_FALSE(bus.Current(&camera));
}

// One way for an open to fail. The three results belong to successive steps, and 0 lets a step
// succeed, so each case fails at a single step or, with all three at 0, because of the interfaces
// the device describes.
struct OpenFaultCase {
  const char* name;
  int openResult, descriptorResult, claimResult;
  std::vector<UsbInterfaceSetting> interfaces;
  host::UsbProblem problem;
  const char* message;
};

class UsbOpenFaultTest : public UsbBusTest, public ::testing::WithParamInterface<OpenFaultCase> {};

// Runs every case through the same open. A failure after the device was opened has a handle to
// give back, which is why the handle and claim counts are checked as well as the reported problem.
TEST_P(UsbOpenFaultTest, FailsTheOpenWithNothingLeftHeldAndSaysWhy) {
  const OpenFaultCase& c = GetParam();
  ScriptedUsbDevice d = Device(3, 12, 0x1234, 0x5678);
  d.openResult = c.openResult;
  d.descriptorResult = c.descriptorResult;
  d.claimResult = c.claimResult;
  d.interfaces = c.interfaces;
  usb.devices = {d};
  UsbDeviceBus bus(usb, {Camera(0x1234, 0x5678)});
  EXPECT_LT(OpenPipe(bus), 0);
  EXPECT_EQ(usb.openHandles, 0);
  EXPECT_EQ(usb.claims, 0);
  EXPECT_EQ(bus.problem(), c.problem);
  EXPECT_EQ(bus.problemText(), c.message);
}

// The texts are compared whole. Device(3, 12) becomes 003/012 because bus and address are padded
// to three digits, and the ids are printed as hexadecimal. OnlyBulkOut and OnlyInterruptIn each
// miss one half of the condition: an endpoint must be both IN and bulk. NoSuchInterface offers
// interface 2 while the configured id asks for 0, and gets a text of its own under the same
// kNoBulkIn.
INSTANTIATE_TEST_SUITE_P(
    Faults, UsbOpenFaultTest,
    ::testing::Values(
        OpenFaultCase{"NoPermission",
                      LIBUSB_ERROR_ACCESS,
                      0,
                      0,
                      {CameraInterface()},
                      host::UsbProblem::kNoAccess,
                      "no permission to open /dev/bus/usb/003/012: 'klycam udev-rule' prints a "
                      "udev rule that gives access to the user at the seat and to the group "
                      "plugdev; with it installed, a user who is not at the seat (ssh, no "
                      "desktop) must be in plugdev"},
        OpenFaultCase{"ClaimedByAnotherProgram",
                      0,
                      0,
                      LIBUSB_ERROR_BUSY,
                      {CameraInterface()},
                      host::UsbProblem::kInUse,
                      "the camera 1234:5678 at /dev/bus/usb/003/012 is in use by another program"},
        OpenFaultCase{"GoneWhileOpening",
                      0,
                      0,
                      LIBUSB_ERROR_NO_DEVICE,
                      {CameraInterface()},
                      host::UsbProblem::kGone,
                      "the camera 1234:5678 at /dev/bus/usb/003/012 went away"},
        OpenFaultCase{"DescriptorsUnreadable",
                      0,
                      LIBUSB_ERROR_IO,
                      0,
                      {CameraInterface()},
                      host::UsbProblem::kRequestFailed,
                      "the camera 1234:5678 at /dev/bus/usb/003/012: reading the descriptors "
                      "failed: input/output error"},
        OpenFaultCase{"OnlyBulkOut",
                      0,
                      0,
                      0,
                      {{0, 0, {{0x01, LIBUSB_TRANSFER_TYPE_BULK, 64}}}},
                      host::UsbProblem::kNoBulkIn,
                      "the device 1234:5678 at /dev/bus/usb/003/012 has no bulk IN endpoint on "
                      "interface 0 (see interface= in the USB id setting)"},
        OpenFaultCase{"OnlyInterruptIn",
                      0,
                      0,
                      0,
                      {{0, 0, {{0x81, LIBUSB_TRANSFER_TYPE_INTERRUPT, 64}}}},
                      host::UsbProblem::kNoBulkIn,
                      "the device 1234:5678 at /dev/bus/usb/003/012 has no bulk IN endpoint on "
                      "interface 0 (see interface= in the USB id setting)"},
        OpenFaultCase{"NoSuchInterface",
                      0,
                      0,
                      0,
                      {CameraInterface(2)},
                      host::UsbProblem::kNoBulkIn,
                      "the device 1234:5678 at /dev/bus/usb/003/012 has no interface 0 (see "
                      "interface= in the USB id setting)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbBusTest, ControlRequestsTakeTheConfiguredFormAndAReadMustBringItsByte) {
  usb.devices = {Device(1, 2, 0x1234, 0x5678)};
  int answer = 1;
  // A request with length 0 is a write and succeeds. A read always stores 0xFF but returns
  // whatever answer holds, so the bus can tell a failed read only by the returned count, not by
  // the buffer.
  usb.control = [&](const UsbSetupPacket& s, std::uint8_t* data) {
    if (s.length != 0) data[0] = 0xFF;
    return s.length == 0 ? 0 : answer;
  };
  UsbDeviceBus bus(usb, {Camera(0x1234, 0x5678, 0, {RequestType::kClass, Recipient::kDevice})});
  const int c = OpenPipe(bus);
  ASSERT_GE(c, 0);
  // Starts at zero because the read fills a single byte: on a little-endian host that byte is the
  // lowest, which gives 0xFF with the upper three bytes still clear.
  std::uint32_t word = 0;
  EXPECT_TRUE(bus.Control(c, 0, 4, 0x2000, 0, reinterpret_cast<std::uint8_t*>(&word), 0));
  EXPECT_TRUE(bus.Control(c, 0, 0, 0x2705, 1, reinterpret_cast<std::uint8_t*>(&word), 1));
  EXPECT_EQ(word, 0xFFu);
  answer = 0;  // the device answers the read with no byte
  // The callback did store a byte, yet a count of 0 where 1 was asked for must fail; otherwise a
  // stale or made-up register value would pass as an answer.
  EXPECT_FALSE(bus.Control(c, 0, 0, 0x2705, 1, reinterpret_cast<std::uint8_t*>(&word), 1));
  answer = LIBUSB_ERROR_PIPE;
  EXPECT_FALSE(bus.Control(c, 0, 0, 0x2705, 1, reinterpret_cast<std::uint8_t*>(&word), 1));
  EXPECT_EQ(bus.problem(), host::UsbProblem::kRequestFailed);
  // The first byte combines direction, type and recipient: a class request to the device is 0x20,
  // and a read adds 0x80 to give 0xA0. Four calls give exactly four packets, so a failed read is
  // not repeated by the bus.
  EXPECT_EQ(usb.setups, (std::vector<UsbSetupPacket>{{0x20, 0, 4, 0x2000, 0},
                                                     {0xA0, 0, 0, 0x2705, 1},
                                                     {0xA0, 0, 0, 0x2705, 1},
                                                     {0xA0, 0, 0, 0x2705, 1}}));
  bus.Close(c);
}

// One scripted transfer and what must come of it. The fields result and transferred are what the
// bulk callback gives back; got is compared only when the outcome is kCompleted, and halts is the
// expected value of the script's halt counter.
struct ReadCase {
  const char* name;
  int result;
  int transferred;
  ReadOutcome outcome;
  std::uint32_t got;
  int halts;
  host::UsbProblem problem;
  const char* message = "";  // when not empty, the problem's text
};

class UsbReadTest : public UsbBusTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(UsbReadTest, TurnsTheTransferIntoTheLibrarysOutcome) {
  const ReadCase& c = GetParam();
  usb.devices = {Device(1, 2, 0x1234, 0x5678)};
  std::uint32_t timeout = 0;
  // Sets the count even when the result is an error, because libusb can time out after part of the
  // data has arrived.
  usb.bulk = [&](std::uint8_t, std::uint8_t*, int, int* transferred, std::uint32_t ms) {
    timeout = ms;
    *transferred = c.transferred;
    return c.result;
  };
  // The two limits differ so that seeing 40 in the callback proves that the bulk limit was passed,
  // not the control one.
  UsbDeviceBus bus(usb, {Camera(0x1234, 0x5678)}, {.bulkMs = 40, .controlMs = 30});
  const int connection = OpenPipe(bus);
  ASSERT_GE(connection, 0);
  std::uint8_t buffer[256];
  // A value no case expects, so a Read that completes without writing the count is caught.
  std::uint32_t got = 12345;
  EXPECT_EQ(bus.Read(connection, buffer, 256, &got), c.outcome);
  if (c.outcome == ReadOutcome::kCompleted) {
    EXPECT_EQ(got, c.got);
  }
  EXPECT_EQ(timeout, 40u);
  EXPECT_EQ(usb.halts, c.halts);
  EXPECT_EQ(bus.problem(), c.problem);
  if (*c.message != '\0') {
    EXPECT_EQ(bus.problemText(), c.message);
  }
  bus.Close(connection);
  EXPECT_EQ(usb.openHandles, 0);
}

// Every case asks for 256 bytes. ShortPacket is the unusual one: it completes with 100 bytes and
// still leaves a problem behind. TimedOutWithSomeBytes fails although 64 bytes arrived.
// MoreThanAskedFor has a successful result, but 257 bytes cannot fit the request, so the count is
// refused. Only Stalled, where the endpoint is halted, expects a halt count of 1.
INSTANTIATE_TEST_SUITE_P(
    Reads, UsbReadTest,
    ::testing::Values(
        ReadCase{"Whole", 0, 256, ReadOutcome::kCompleted, 256, 0, host::UsbProblem::kNone},
        // The library fails a short read; the figure is what the user is told.
        ReadCase{"ShortPacket", 0, 100, ReadOutcome::kCompleted, 100, 0,
                 host::UsbProblem::kRequestFailed,
                 "the camera at /dev/bus/usb/001/002 sent 100 of 256 bytes"},
        ReadCase{"TimedOutWithSomeBytes", LIBUSB_ERROR_TIMEOUT, 64, ReadOutcome::kFailed, 0, 0,
                 host::UsbProblem::kNotAnswering,
                 "the camera 1234:5678 at /dev/bus/usb/001/002 is not answering (a bulk read "
                 "timed out)"},
        ReadCase{"Stalled", LIBUSB_ERROR_PIPE, 0, ReadOutcome::kFailed, 0, 1,
                 host::UsbProblem::kRequestFailed},
        ReadCase{"Overflow", LIBUSB_ERROR_OVERFLOW, 0, ReadOutcome::kFailed, 0, 0,
                 host::UsbProblem::kRequestFailed},
        ReadCase{"MoreThanAskedFor", 0, 257, ReadOutcome::kFailed, 0, 0,
                 host::UsbProblem::kRequestFailed},
        ReadCase{"Unplugged", LIBUSB_ERROR_NO_DEVICE, 0, ReadOutcome::kFailed, 0, 0,
                 host::UsbProblem::kGone}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbBusTest, AfterTheCameraWentAwayEveryRequestFailsWithoutTouchingIt) {
  usb.devices = {Device(1, 2, 0x1234, 0x5678)};
  usb.bulk = [](std::uint8_t, std::uint8_t*, int, int*, std::uint32_t) {
    return LIBUSB_ERROR_NO_DEVICE;
  };
  UsbDeviceBus bus(usb, {Camera(0x1234, 0x5678)});
  const int c = OpenPipe(bus);
  ASSERT_GE(c, 0);
  std::uint8_t buffer[64];
  std::uint32_t got = 0;
  EXPECT_EQ(bus.Read(c, buffer, 64, &got), ReadOutcome::kFailed);
  EXPECT_TRUE(bus.wentAway());
  // Taken after the failing read, so the comparison below covers only the two later requests: both
  // must be refused from the remembered state, with no further call.
  const int before = usb.calls;
  EXPECT_EQ(bus.Read(c, buffer, 64, &got), ReadOutcome::kFailed);
  EXPECT_FALSE(bus.Control(c, 0, 0, 0x2000, 0, buffer, 0));
  EXPECT_EQ(usb.calls, before);
  // Requests stop once the device is gone, but the handle and the claim are still held and have to
  // be released by Close.
  bus.Close(c);
  EXPECT_EQ(usb.openHandles, 0);
  EXPECT_EQ(usb.claims, 0);
  // Found again (plugged back in): a fresh discovery works.
  usb.bulk = nullptr;
  const int again = OpenPipe(bus);
  EXPECT_GE(again, 0);
  bus.Close(again);
}

TEST_F(UsbBusTest, AfterATimeOutTheFollowingRequestsOfTheConnectionGetTheShortLimit) {
  usb.devices = {Device(1, 2, 0x1234, 0x5678)};
  // Three different limits, so each recorded number shows which one was applied.
  UsbDeviceBus bus(usb, {Camera(0x1234, 0x5678)},
                   {.bulkMs = 40, .controlMs = 30, .notAnsweringMs = 7});
  int c = OpenPipe(bus);
  ASSERT_GE(c, 0);
  std::uint8_t buffer[64];
  std::uint32_t got = 0;
  EXPECT_TRUE(bus.Control(c, 0, 0, 0x2000, 0, buffer, 0));
  EXPECT_EQ(bus.Read(c, buffer, 64, &got), ReadOutcome::kFailed);  // the script: time-out
  EXPECT_TRUE(bus.notAnswering());
  EXPECT_FALSE(bus.wentAway());
  EXPECT_TRUE(bus.Control(c, 0, 0, 0x2000, 0, buffer, 0));  // the chip set idle
  // The first control request ran before the time-out with the normal 30 ms, the second after it
  // with 7 ms. The second still succeeds: a silent camera is given less time, not cut off as one
  // that went away is.
  EXPECT_EQ(usb.controlTimeouts, (std::vector<std::uint32_t>{30, 7}));
  bus.Close(c);
  // A new connection is a new start.
  c = OpenPipe(bus);
  ASSERT_GE(c, 0);
  EXPECT_FALSE(bus.notAnswering());
  EXPECT_TRUE(bus.Control(c, 0, 0, 0x2000, 0, buffer, 0));
  // The third recorded limit is 30 again, so the shortened one belonged to the closed connection
  // and not to the bus.
  EXPECT_EQ(usb.controlTimeouts.back(), 30u);
  bus.Close(c);
}

TEST_F(UsbBusTest, OneCameraGoneIsNotAnotherCamerasFailure) {
  // Same ids as the first camera, so only the selected path tells the two apart.
  ScriptedUsbDevice busy = Device(1, 3, 0x1234, 0x5678);
  busy.claimResult = LIBUSB_ERROR_BUSY;
  usb.devices = {Device(1, 2, 0x1234, 0x5678), busy};
  usb.bulk = [](std::uint8_t, std::uint8_t*, int, int*, std::uint32_t) {
    return LIBUSB_ERROR_NO_DEVICE;
  };
  UsbDeviceBus bus(usb, {Camera(0x1234, 0x5678)});
  bus.Select("/dev/bus/usb/001/002");
  int c = OpenPipe(bus);
  ASSERT_GE(c, 0);
  std::uint8_t buffer[64];
  std::uint32_t got = 0;
  EXPECT_EQ(bus.Read(c, buffer, 64, &got), ReadOutcome::kFailed);
  EXPECT_TRUE(bus.wentAway());
  bus.Close(c);
  // detect asks the second camera next: it is in use, and did not go away.
  bus.Select("/dev/bus/usb/001/003");
  EXPECT_LT(OpenPipe(bus), 0);
  EXPECT_EQ(bus.problem(), host::UsbProblem::kInUse);
  // The failed open must replace what the first camera left behind. If wentAway() stayed true, a
  // camera that is merely in use would be reported as unplugged.
  EXPECT_FALSE(bus.wentAway());
  // The first one found again (plugged back in) has not gone away on its new connection.
  bus.Select("/dev/bus/usb/001/002");
  usb.bulk = nullptr;
  c = OpenPipe(bus);
  ASSERT_GE(c, 0);
  // A successful open has to reset the state too, even for the very path that went away before.
  EXPECT_FALSE(bus.wentAway());
  bus.Close(c);
}

}  // namespace
}  // namespace kly::usb
