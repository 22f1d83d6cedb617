// The DLL's overlapped reads against a driver whose reads really pend: completed from
// another thread, or never, so that the real wait, CancelIo and the wait for the
// cancelled read run.
#include <windows.h>

#include "check.h"
#include "emulated_driver.h"
#include "emulator/fault_plan.h"
#include "kly_dll.h"
#include "test_camera.h"

namespace {

using kly::sim::ReadFault;

WIN_TEST(DirectoryReadsPendAndCompleteFromTheDriversThread) {
  for (bool pend : {true, false}) {
    auto camera = wt::CameraWithPictures(3);
    wt::EmulatedDriver driver(camera.get());
    driver.SetPendAllReads(pend);
    wt::LoadedDll dll(&driver);
    REQUIRE(dll.loaded());
    StorageMediaInfo media{};
    CHECK_EQ(dll->GetStorageMediaInfo(&media), KLY_OK);
    CHECK_EQ(media.fileCount, 3);
    const auto calls = driver.Calls();
    const std::size_t reads = wt::Only(calls, "read ").size();
    CHECK(reads >= 3);
    // Every pending read was waited for with the 5000 ms time-out; a read that
    // completed inside ReadFile is not waited for.
    const auto waits = wt::Only(calls, "wait ");
    CHECK_EQ(waits.size(), pend ? reads : 0u);
    for (const std::string& w : waits) CHECK_EQ(w, std::string("wait 5000"));
    CHECK(wt::Only(calls, "cancel").empty());
    CHECK_EQ(driver.LiveReads(), 0);
    CHECK_EQ(wt::Joined(driver.Violations()), std::string());

    // The table was built from what arrived: file 3 is a picture.
    FileInfo info{};
    CHECK_EQ(dll->GetFileInfo(3, &info), KLY_OK);
    CHECK_EQ(info.kind, 1);
    CHECK_EQ(std::string(info.name), std::string("Pict0003.jpg"));
    dll->Close();
  }
}

WIN_TEST(ReadThatNeverCompletesTimesOutIsCancelledAndWaitedFor) {
  auto camera = wt::CameraWithPictures(2);
  camera->faults().FailRead(1, ReadFault::kNever);
  wt::EmulatedDriver driver(camera.get());
  wt::LoadedDll dll(&driver);
  REQUIRE(dll.loaded());
  StorageMediaInfo media{};
  CHECK_EQ(dll->GetStorageMediaInfo(&media), KLY_ERR_FAIL);

  const auto calls = driver.Calls();
  const std::size_t wait = wt::Find(calls, "wait 5000");
  REQUIRE(wait != std::string::npos);
  CHECK_EQ(calls[wait - 1].rfind("read ", 0), 0u);
  CHECK_EQ(calls.at(wait + 1), std::string("cancel"));
  CHECK_EQ(calls.at(wait + 2), std::string("result wait"));
  // Exactly the one time-out ran on the clock, beside the library's fixed sleeps.
  std::uint64_t slept = 0;
  for (std::uint32_t s : driver.Sleeps()) slept += s;
  CHECK_EQ(driver.ClockMs() - slept, 5000u);
  // The event was closed only after the cancelled read had finished, and the failure
  // closed the connection.
  CHECK_EQ(wt::Joined(driver.Violations()), std::string());
  CHECK_EQ(driver.LiveReads(), 0);
  CHECK_EQ(driver.OpenDevices(), 0);
  CHECK_EQ(camera->openConnections(), 0u);

  // The next call finds the camera again and succeeds.
  driver.ClearRecords();
  CHECK_EQ(dll->GetStorageMediaInfo(&media), KLY_OK);
  CHECK_EQ(media.fileCount, 2);
  CHECK_EQ(wt::Only(driver.Calls(), "classdevs").size(), 1u);
  dll->Close();
}

WIN_TEST(RefusedAndShortReadsFailTheCall) {
  for (ReadFault fault : {ReadFault::kRefused, ReadFault::kShort}) {
    auto camera = wt::CameraWithPictures(2);
    camera->faults().FailRead(1, fault, 64);
    wt::EmulatedDriver driver(camera.get());
    wt::LoadedDll dll(&driver);
    REQUIRE(dll.loaded());
    StorageMediaInfo media{};
    CHECK_EQ(dll->GetStorageMediaInfo(&media), KLY_ERR_FAIL);
    CHECK(wt::Only(driver.Calls(), "cancel").empty());
    CHECK_EQ(driver.OpenDevices(), 0);
    CHECK_EQ(driver.LiveReads(), 0);
    CHECK_EQ(wt::Joined(driver.Violations()), std::string());
  }
}

}  // namespace
