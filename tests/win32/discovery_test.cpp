// Finding the camera through the DLL's real SetupDi and CreateFileA code, with the
// emulator presenting the device interfaces.
#include <string>
#include <vector>

#include "check.h"
#include "device/interface_enumeration.h"
#include "emulated_driver.h"
#include "kly_dll.h"
#include "test_camera.h"

namespace {

using kly::sim::DeviceInterface;

// The two paths differ in one part, #a# against #b#, so a recorded open tells which interface was
// used.
const std::string kA = "\\\\?\\usb#vid_0001&pid_0001#a#{cb519fa1-e908-11d2-aadd-0060673487b7}";
const std::string kB = "\\\\?\\usb#vid_0001&pid_0001#b#{cb519fa1-e908-11d2-aadd-0060673487b7}";

// What the DLL asks of the driver, without sleeps and requests.
std::vector<std::string> DiscoveryCalls(wt::EmulatedDriver& driver) {
  std::vector<std::string> out;
  for (const std::string& c : driver.Calls()) {
    // rfind from position 0 can match at the start alone, which makes it a prefix test.
    if (c.rfind("sleep", 0) == 0 || c.rfind("ioctl", 0) == 0) continue;
    out.push_back(c);
  }
  return out;
}

WIN_TEST(OpenProbesTheInterfaceThenOpensItsPipe) {
  auto camera = wt::CameraWithPictures(0);
  // Locals are destroyed in reverse order: the DLL wrapper first, then the driver it was given,
  // then the camera the driver points to. Keep the three declarations in this order.
  wt::EmulatedDriver driver(camera.get());
  wt::LoadedDll dll(&driver);
  REQUIRE(dll.loaded());
  const std::string path = kly::sim::kDefaultInterfacePath;
  CHECK_EQ(dll->Open(), KLY_OK);
  // The detail is asked for twice, first for its size and then for the record. The set is
  // destroyed while the probe handle is still open, and the pipe is opened after the probe is
  // closed.
  const std::vector<std::string> expected = {
      "classdevs", "enum 0", "detail-size", "detail", "open " + path,
      "destroy",   "close " + path, "open " + path + "\\PIPE00"};
  CHECK_EQ(wt::Joined(DiscoveryCalls(driver)), wt::Joined(expected));
  CHECK_EQ(wt::Joined(driver.Violations()), std::string());
  CHECK_EQ(driver.OpenSets(), 0);
  CHECK_EQ(driver.OpenDevices(), 1);
  CHECK_EQ(dll->Close(), KLY_OK);
  CHECK_EQ(driver.OpenDevices(), 0);
  CHECK_EQ(camera->openConnections(), 0u);
}

struct DiscoveryCase {
  const char* name;
  std::vector<DeviceInterface> interfaces;
  bool enumerationErrorFirst;
  std::int32_t result;
  std::string pipeOpened;  // the interface whose pipe is opened or tried; empty: none
};

WIN_TEST(FirstInterfaceThatOpensIsTakenAndItsPipeDecides) {
  // In an interface the first flag lets the interface itself open, the second its pipe. A refused
  // pipe ends the search: in the third case kB would open, yet the result is a failure.
  const DiscoveryCase cases[] = {
      {"first refuses, second taken", {{kA, false, true}, {kB, true, true}}, false, KLY_OK, kB},
      {"two cameras, first taken", {{kA, true, true}, {kB, true, true}}, false, KLY_OK, kA},
      {"pipe refuses, search ends", {{kA, true, false}, {kB, true, true}}, false, KLY_ERR_FAIL, kA},
      {"enumeration error skipped", {{kA, true, true}, {kB, true, true}}, true, KLY_OK, kB},
      {"none opens", {{kA, false, true}, {kB, false, true}}, false, KLY_ERR_FAIL, ""},
      {"no interface", {}, false, KLY_ERR_FAIL, ""},
  };
  for (const DiscoveryCase& c : cases) {
    auto camera = wt::CameraWithPictures(0);
    camera->interfaces() = c.interfaces;
    // Index 0 then reports an error in place of kA, so the search has to go on to index 1 and take
    // kB.
    if (c.enumerationErrorFirst) camera->faults().enumerationErrorAt = 0;
    wt::EmulatedDriver driver(camera.get());
    wt::LoadedDll dll(&driver);
    REQUIRE(dll.loaded());
    const std::int32_t r = dll->Open();
    if (r != c.result) wt::Fail(__FILE__, __LINE__, std::string(c.name) + ": result " + std::to_string(r));
    // The driver records an open before the camera answers it, so a refused pipe shows up here as
    // well.
    const auto opens = wt::Only(driver.Calls(), "open ");
    std::string pipe;
    for (const std::string& o : opens) {
      // Drops "open " (5 characters) and "\PIPE00" (7), 12 in all: "open X\PIPE00" has 13
      // characters and leaves the one character X.
      if (o.size() > 7 && o.compare(o.size() - 7, 7, "\\PIPE00") == 0) pipe = o.substr(5, o.size() - 12);
    }
    if (pipe != c.pipeOpened) wt::Fail(__FILE__, __LINE__, std::string(c.name) + ": pipe of " + pipe);
    // Only an interface before the one taken is tried: none after it.
    if (!c.pipeOpened.empty() && c.pipeOpened == kA && wt::Find(driver.Calls(), "open " + kB) != std::string::npos)
      wt::Fail(__FILE__, __LINE__, std::string(c.name) + ": went on to a later interface");
    if (!driver.Violations().empty()) wt::Fail(__FILE__, __LINE__, std::string(c.name) + ": " + driver.Violations()[0]);
    if (driver.OpenSets() != 0) wt::Fail(__FILE__, __LINE__, std::string(c.name) + ": set not destroyed");
    const int expectedOpen = c.result == KLY_OK ? 1 : 0;
    if (driver.OpenDevices() != expectedOpen)
      wt::Fail(__FILE__, __LINE__, std::string(c.name) + ": handles left open");
    // A failed discovery does not wait for the camera to settle.
    if (c.result != KLY_OK && !driver.Sleeps().empty())
      wt::Fail(__FILE__, __LINE__, std::string(c.name) + ": slept");
    dll->Close();
  }
}

// SetupDiEnumDeviceInterfaces failing at every index, with another error than the end
// of the set: each walk of the camera's class (the driver's, then the WinUSB route's)
// ends after a run of failures, every set destroyed, nothing opened.
WIN_TEST(AnEnumerationThatFailsWithoutEndEndsAfterARunOfFailures) {
  auto camera = wt::CameraWithPictures(0);
  camera->faults().enumerationErrorAt = 0;
  camera->faults().enumerationErrors = kly::sim::FaultPlan::kWithoutEnd;
  wt::EmulatedDriver driver(camera.get());
  wt::LoadedDll dll(&driver);
  REQUIRE(dll.loaded());
  CHECK_EQ(dll->Open(), KLY_ERR_FAIL);
  // Indexes asked in each walk of the camera's class; the USB devices' set is not one.
  std::vector<std::size_t> walks;
  bool walking = false;
  for (const std::string& c : DiscoveryCalls(driver)) {
    if (c == "classdevs") {
      walks.push_back(0);
      walking = true;
    } else if (c == "classdevs usb" || c == "destroy") {
      walking = false;
    } else if (walking && c == "enum " + std::to_string(walks.back())) {
      ++walks.back();
    }
  }
  CHECK(!walks.empty());
  for (std::size_t asked : walks)
    CHECK_EQ(asked, static_cast<std::size_t>(kly::kEnumFailuresInARowToStop));
  CHECK_EQ(driver.OpenSets(), 0);
  CHECK_EQ(driver.OpenDevices(), 0);
  CHECK_EQ(wt::Joined(driver.Violations()), std::string());
}

WIN_TEST(DevicePathWithNoRoomForThePipeNameIsNotOpened) {
  // 256 characters hold the path, "\", "PIPE00" and the terminator, or the camera is
  // not used.
  std::string longPath = "\\\\?\\usb#";
  // A path of 250 characters needs 250 + 1 + 6 + 1 = 258, two more than fit; 248 would be the
  // longest that does.
  longPath.append(250 - longPath.size(), 'x');
  auto camera = wt::CameraWithPictures(0);
  camera->interfaces() = {{longPath, true, true}};
  wt::EmulatedDriver driver(camera.get());
  wt::LoadedDll dll(&driver);
  REQUIRE(dll.loaded());
  CHECK_EQ(dll->Open(), KLY_ERR_FAIL);
  // The interface itself is still probed; the count of one open shows that no pipe was tried after
  // it, and the probe handle must be closed again.
  CHECK(wt::Find(driver.Calls(), "open " + longPath) != std::string::npos);
  CHECK_EQ(wt::Only(driver.Calls(), "open ").size(), 1u);
  CHECK_EQ(driver.OpenDevices(), 0);
}

}  // namespace
