// Enumeration, opening and unplugging: which paths the camera presents and which it
// lets the library open.
#include <gtest/gtest.h>

#include "unit/emulator/chip_fixture.h"

namespace kly::sim::test {
namespace {

using Enumerated = host::DeviceBus::Enumerated;

TEST(DeviceInterfaceTest, OneInterfaceWhoseOnlyPipeIsPipe00) {
  CameraEmulator camera;
  std::string path;
  ASSERT_EQ(camera.Interface(0, &path), Enumerated::kFound);
  EXPECT_EQ(path, kDefaultInterfacePath);
  EXPECT_EQ(camera.Interface(1, &path), Enumerated::kNoMoreItems);

  // Open returns a negative number when it refuses. The interface path alone and the path with
  // PIPE00 open; another pipe number, a forward slash or an unknown path do not.
  EXPECT_GE(camera.Open(path), 0);
  EXPECT_GE(camera.Open(path + "\\PIPE00"), 0);
  EXPECT_LT(camera.Open(path + "\\PIPE01"), 0);
  EXPECT_LT(camera.Open(path + "/PIPE00"), 0);
  EXPECT_LT(camera.Open("\\\\?\\usb#other"), 0);
  // Only the two successful opens count.
  EXPECT_EQ(camera.openConnections(), 2u);
}

TEST(DeviceInterfaceTest, RequestsGoOnlyOverAnOpenPipe) {
  CameraEmulator camera;
  const int interface = camera.Open(kDefaultInterfacePath);
  const int pipe = camera.Open(PipePath());
  std::uint8_t data[4] = {};
  // A handle on the interface itself is valid but carries neither control requests nor reads.
  EXPECT_FALSE(camera.Control(interface, 0, 4, 0x2000, 0, data, 0));
  EXPECT_EQ(camera.Read(interface, data, 4, nullptr), Outcome::kFailed);
  EXPECT_TRUE(camera.Control(pipe, 0, 4, 0x2000, 0, data, 0));
  camera.Close(pipe);
  // If carried out, this request would write 0 to 0x2000; the 4 found there afterwards shows that
  // a closed pipe changes nothing.
  EXPECT_FALSE(camera.Control(pipe, 0, 0, 0x2000, 0, data, 0));
  EXPECT_EQ(camera.Register(0x2000), 4);
  camera.Close(interface);
  EXPECT_EQ(camera.openConnections(), 0u);
}

TEST(DeviceInterfaceTest, InterfacesRefuseAsTold) {
  CameraEmulator camera;
  // The first flag decides whether the interface path opens, the second whether its pipe does. The
  // two entries are opposites, so neither flag can stand in for the other.
  camera.interfaces() = {{"\\\\?\\first", false, true}, {"\\\\?\\second", true, false}};
  EXPECT_LT(camera.Open("\\\\?\\first"), 0);
  EXPECT_GE(camera.Open(PipePath("\\\\?\\first")), 0);
  EXPECT_GE(camera.Open("\\\\?\\second"), 0);
  EXPECT_LT(camera.Open(PipePath("\\\\?\\second")), 0);
}

TEST(DeviceInterfaceTest, EnumerationErrorStandsInForTheInterfaceAtItsIndex) {
  CameraEmulator camera;
  camera.interfaces().push_back({"\\\\?\\second"});
  // The error takes the place of entry 0 and does not shift the list: index 1 still gives the
  // second interface and index 2 is the end.
  camera.faults().enumerationErrorAt = 0;
  std::string path;
  EXPECT_EQ(camera.Interface(0, &path), Enumerated::kError);
  ASSERT_EQ(camera.Interface(1, &path), Enumerated::kFound);
  EXPECT_EQ(path, "\\\\?\\second");
  EXPECT_EQ(camera.Interface(2, &path), Enumerated::kNoMoreItems);
}

TEST(DeviceInterfaceTest, UnpluggedCameraIsGoneAndItsOldHandlesStayDead) {
  CameraEmulator camera;
  const int pipe = camera.Open(PipePath());
  camera.Unplug();
  std::string path;
  std::uint8_t data[64] = {};
  EXPECT_EQ(camera.Interface(0, &path), Enumerated::kNoMoreItems);
  EXPECT_LT(camera.Open(PipePath()), 0);
  EXPECT_FALSE(camera.Control(pipe, 0, 4, 0x2000, 0, data, 0));
  EXPECT_EQ(camera.Read(pipe, data, 64, nullptr), Outcome::kFailed);

  camera.Replug();
  EXPECT_EQ(camera.Interface(0, &path), Enumerated::kFound);
  // Plugging the camera back in does not revive a handle from before; a new one has to be opened.
  EXPECT_FALSE(camera.Control(pipe, 0, 4, 0x2000, 0, data, 0));
  const int fresh = camera.Open(PipePath());
  EXPECT_TRUE(camera.Control(fresh, 0, 4, 0x2000, 0, data, 0));
  // Closing the dead handle must neither disturb the fresh one's count nor take it below zero.
  camera.Close(pipe);
  camera.Close(fresh);
  EXPECT_EQ(camera.openConnections(), 0u);
}

}  // namespace
}  // namespace kly::sim::test
