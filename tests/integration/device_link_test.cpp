// Finding the camera and opening its pipe, against the emulated driver's interfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device/device_connection.h"
#include "device/device_link.h"
#include "device/interface_enumeration.h"
#include "support/camera_fixture.h"

namespace kly {
namespace {

using test::CameraTest;

// Tests shape the emulator's interface list or its faults, open the connection, then judge the
// outcome by the link's path, the opens in the transcript and the platform's count of open
// devices.
class DeviceLinkTest : public CameraTest {
 protected:
  // Keeps the transcript lines that begin with 'O', in the order they happened. A refused open is
  // kept too and ends in " !", so a failed attempt can be told from no attempt.
  std::vector<std::string> Opens() const {
    std::vector<std::string> opens;
    for (const std::string& line :
         sim::Render(const_cast<sim::CameraEmulator&>(camera).transcript(), sim::RenderWhat::kAll)) {
      if (line[0] == 'O') opens.push_back(line);
    }
    return opens;
  }
  // The two paths differ only in the last digit, so devicePath() tells which interface was chosen.
  void TwoCameras() {
    camera.interfaces() = {sim::DeviceInterface{"\\\\?\\usb#cam1"}, sim::DeviceInterface{"\\\\?\\usb#cam2"}};
  }
};

TEST_F(DeviceLinkTest, OpensThePipeOfTheFirstInterface) {
  TwoCameras();
  ASSERT_EQ(OpenConnection(), KLY_OK);
  EXPECT_TRUE(ConnectionOpen());
  EXPECT_STREQ(ConnectionLink()->devicePath(), "\\\\?\\usb#cam1\\PIPE00");
  // The interface itself is opened (and closed) first, to prove it can be.
  EXPECT_EQ(Opens(), (std::vector<std::string>{"O \\\\?\\usb#cam1", "O \\\\?\\usb#cam1\\PIPE00"}));
  // Two opens were made but one device stays open: the interface's own handle is closed again and
  // only the pipe's is kept.
  EXPECT_EQ(os.openDevices, 1);
  EXPECT_STREQ(ConnectionLink()->pipeName(0), "PIPE00");
  // The index is not the number in the name: 2 gives PIPE01 and 3 gives PIPE02.
  EXPECT_STREQ(ConnectionLink()->pipeName(2), "PIPE01");
  EXPECT_STREQ(ConnectionLink()->pipeName(3), "PIPE02");
}

TEST_F(DeviceLinkTest, InterfaceThatRefusesIsSkipped) {
  TwoCameras();
  camera.interfaces()[0].opens = false;
  ASSERT_EQ(OpenConnection(), KLY_OK);
  EXPECT_STREQ(ConnectionLink()->devicePath(), "\\\\?\\usb#cam2\\PIPE00");
}

TEST_F(DeviceLinkTest, EnumerationErrorIsSkipped) {
  TwoCameras();
  // The position counts from 0, so the error hits cam1 and the search must go on to cam2.
  camera.faults().enumerationErrorAt = 0;
  ASSERT_EQ(OpenConnection(), KLY_OK);
  EXPECT_STREQ(ConnectionLink()->devicePath(), "\\\\?\\usb#cam2\\PIPE00");
}

// A set whose members keep failing is walked until a run of failures says none will
// come; a shorter run is skipped as one failure is, in order.
TEST_F(DeviceLinkTest, ARunOfEnumerationErrorsIsSkippedAndOneWithoutEndEndsTheWalk) {
  const struct {
    const char* name;
    std::uint32_t errors;  // from index 0
    std::int32_t result;
    std::uint32_t enumerations;
  } cases[] = {
      {"a run one short of the end", kEnumFailuresInARowToStop - 1, KLY_OK,
       kEnumFailuresInARowToStop},
      {"a run as long as the end", kEnumFailuresInARowToStop, KLY_ERR_FAIL,
       kEnumFailuresInARowToStop},
      {"without end", sim::FaultPlan::kWithoutEnd, KLY_ERR_FAIL, kEnumFailuresInARowToStop},
  };
  for (const auto& c : cases) {
    CloseConnection();
    // The camera behind the run, at the first index after it.
    camera.interfaces().assign(kEnumFailuresInARowToStop + 1, sim::DeviceInterface{"\\\\?\\usb#x"});
    camera.interfaces()[kEnumFailuresInARowToStop - 1].path = "\\\\?\\usb#cam";
    camera.interfaces()[kEnumFailuresInARowToStop].path = "\\\\?\\usb#late";
    camera.faults().enumerationErrorAt = 0;
    camera.faults().enumerationErrors = c.errors;
    os.enumerations = 0;
    ClearTranscript();
    EXPECT_EQ(OpenConnection(), c.result) << c.name;
    EXPECT_EQ(os.enumerations, c.enumerations) << c.name;
    EXPECT_EQ(os.openSets, 0) << c.name;
    if (c.result == KLY_OK) {
      EXPECT_STREQ(ConnectionLink()->devicePath(), "\\\\?\\usb#cam\\PIPE00") << c.name;
    } else {
      EXPECT_TRUE(Opens().empty()) << c.name;
    }
  }
}

// Only failures in a row count: a member between two shorter runs starts the count again.
TEST(InterfaceEnumerationTest, OnlyARunOfFailuresInARowEndsTheWalk) {
  constexpr std::uint32_t kRun = kEnumFailuresInARowToStop;
  const auto failures = [](std::uint32_t n) {
    return std::vector<EnumResult>(n, EnumResult::kOtherError);
  };
  auto joined = [](std::vector<std::vector<EnumResult>> parts) {
    std::vector<EnumResult> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const EnumResult found = EnumResult::kFound, end = EnumResult::kNoMoreItems;
  const struct {
    const char* name;
    std::vector<EnumResult> results;  // the last one again at every later index
    std::uint32_t endsAt;
  } cases[] = {
      {"the end at once", {end}, 0},
      {"a member, then the end", {found, end}, 1},
      {"failures without end", failures(1), kRun - 1},
      {"two short runs apart", joined({failures(kRun - 1), {found}, failures(kRun - 1), {end}}),
       2 * kRun - 1},
      {"a short run, a member, then failures", joined({failures(kRun - 1), {found}, failures(1)}),
       2 * kRun - 1},
  };
  for (const auto& c : cases) {
    std::uint32_t inARow = 0;
    std::uint32_t i = 0;
    while (!EnumerationEnds(c.results[std::min<std::size_t>(i, c.results.size() - 1)], &inARow))
      ++i;
    EXPECT_EQ(i, c.endsAt) << c.name;
  }
}

TEST_F(DeviceLinkTest, PipeThatRefusesFailsWithoutTryingLaterInterfaces) {
  TwoCameras();
  // Unlike an interface that refuses, a refusing pipe ends the search, although cam2 would have
  // opened.
  camera.interfaces()[0].pipeOpens = false;
  EXPECT_EQ(OpenConnection(), KLY_ERR_FAIL);
  EXPECT_FALSE(ConnectionOpen());
  EXPECT_EQ(Opens(), (std::vector<std::string>{"O \\\\?\\usb#cam1", "O \\\\?\\usb#cam1\\PIPE00 !"}));
  EXPECT_EQ(os.openDevices, 0);
  ASSERT_NE(ConnectionLink(), nullptr);  // the failed attempt's link stays
}

TEST_F(DeviceLinkTest, DevicePathTooLongForThePipeNameFails) {
  // 256 characters hold the path, "\", "PIPE00" and the terminator: 248 fit, 249 do not.
  for (std::size_t length : {248u, 249u}) {
    // An open connection makes OpenConnection succeed at once, so without this close the 249 case
    // would pass on the connection left by the 248 case.
    CloseConnection();
    camera.interfaces() = {sim::DeviceInterface{std::string(length, 'p')}};
    EXPECT_EQ(OpenConnection(), length == 248 ? KLY_OK : KLY_ERR_FAIL) << length;
  }
  // A path that does not fit even without the pipe name is no camera either.
  CloseConnection();
  camera.interfaces() = {sim::DeviceInterface{std::string(300, 'q')}};
  EXPECT_EQ(OpenConnection(), KLY_ERR_FAIL);
  EXPECT_EQ(os.openDevices, 0);
}

TEST_F(DeviceLinkTest, NoCameraFails) {
  camera.interfaces().clear();
  EXPECT_EQ(OpenConnection(), KLY_ERR_FAIL);
  // Having no bus at all must fail just as an empty interface list does.
  host::AttachDeviceBus(nullptr);
  EXPECT_EQ(OpenConnection(), KLY_ERR_FAIL);
  host::AttachDeviceBus(&camera);
}

TEST_F(DeviceLinkTest, OpenWhenOpenDoesNothingEvenAfterUnplug) {
  ASSERT_EQ(OpenConnection(), KLY_OK);
  const DeviceLink* link = ConnectionLink();
  camera.Unplug();
  ClearTranscript();
  // Success here says nothing about the camera still being there: no open is sent and the same
  // link is kept.
  EXPECT_EQ(OpenConnection(), KLY_OK);
  EXPECT_EQ(ConnectionLink(), link);
  EXPECT_TRUE(Opens().empty());
  camera.Replug();
}

TEST_F(DeviceLinkTest, CloseWhenClosedKeepsALeftoverLinkUntilTheNextOpen) {
  camera.interfaces()[0].pipeOpens = false;
  ASSERT_EQ(OpenConnection(), KLY_ERR_FAIL);
  EXPECT_EQ(CloseConnection(), KLY_OK);
  ASSERT_NE(ConnectionLink(), nullptr);
  // Measured while the failed attempt's link is still alive, so an equal figure later means that
  // link was freed and not leaked.
  const int heapBefore = os.liveHeap;
  camera.interfaces()[0].pipeOpens = true;
  ASSERT_EQ(OpenConnection(), KLY_OK);
  EXPECT_EQ(os.liveHeap, heapBefore);  // the old link was destroyed, the new one made
  EXPECT_EQ(CloseConnection(), KLY_OK);
  EXPECT_EQ(ConnectionLink(), nullptr);
  EXPECT_EQ(os.openDevices, 0);
}

TEST_F(DeviceLinkTest, FailedAllocationIsNoCamera) {
  // Closing before each run makes OpenConnection do its allocations again instead of returning
  // early.
  const std::uint32_t points = test::SweepFaults(
      os.allocations, [&] { CloseConnection(); }, [&] { OpenConnection(); },
      [&](std::uint32_t k) {
        EXPECT_FALSE(ConnectionOpen()) << "allocation " << k;
        EXPECT_EQ(os.openDevices, 0) << "allocation " << k;
      });
  EXPECT_EQ(points, 2u);  // the link and the interface's detail record
}

}  // namespace
}  // namespace kly
