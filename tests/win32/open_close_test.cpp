// KLY_Open and KLY_Close on the emulated camera: the settling wait, the idle mode, the
// cache folder under the Windows temporary path, and what Close releases.
#include <windows.h>

#include "cache_folder.h"
#include "check.h"
#include "emulated_driver.h"
#include "kly_dll.h"
#include "test_camera.h"

namespace {

WIN_TEST(OpenSettlesSetsIdleAndMakesTheCacheFolderThatCloseRemoves) {
  wt::RemoveCacheFolderByHand();
  auto camera = wt::CameraWithPictures(0);
  // Starts at a nonzero value, so that the zero found later proves that KLY_Open wrote the
  // register.
  camera->Register(0x2000) = 3;
  wt::EmulatedDriver driver(camera.get());
  wt::LoadedDll dll(&driver);
  REQUIRE(dll.loaded());
  CHECK_EQ(dll->Open(), KLY_OK);
  CHECK_EQ(driver.Sleeps(), std::vector<std::uint32_t>{2500});
  // The settling wait comes before the chip is told to leave transfer mode.
  const auto calls = driver.Calls();
  const std::size_t sleep = wt::Find(calls, "sleep 2500");
  // In the order request, value, index, direction, length: index 8192 is 0x2000, the register
  // preset above, and value 0 is what it receives.
  const std::size_t idle = wt::Find(calls, "ioctl 0 0 8192 0 0");
  CHECK(sleep != std::string::npos && idle != std::string::npos && sleep < idle);
  CHECK_EQ(camera->Register(0x2000), 0);
  CHECK(wt::IsDirectory(wt::CacheFolder()));

  CHECK_EQ(dll->Close(), KLY_OK);
  // This Close finds the folder empty; the case with files in it comes further down.
  CHECK(!wt::IsDirectory(wt::CacheFolder()));
  CHECK_EQ(driver.OpenDevices(), 0);
  CHECK_EQ(camera->openConnections(), 0u);
  CHECK_EQ(wt::Joined(driver.Violations()), std::string());
}

WIN_TEST(SecondOpenKeepsTheConnectionAndSettlesAgain) {
  auto camera = wt::CameraWithPictures(0);
  wt::EmulatedDriver driver(camera.get());
  wt::LoadedDll dll(&driver);
  REQUIRE(dll.loaded());
  CHECK_EQ(dll->Open(), KLY_OK);
  // Drops the first Open's records, so that the counts below belong to the second alone.
  driver.ClearRecords();
  CHECK_EQ(dll->Open(), KLY_OK);
  CHECK_EQ(wt::Only(driver.Calls(), "classdevs").size(), 0u);
  CHECK_EQ(wt::Only(driver.Calls(), "open ").size(), 0u);
  CHECK_EQ(driver.Sleeps(), std::vector<std::uint32_t>{2500});
  // One handle, not two: the second Open reuses the first one's.
  CHECK_EQ(driver.OpenDevices(), 1);
  dll->Close();
}

WIN_TEST(CloseDeletesEveryFileOfTheFolderButASubfolderKeepsIt) {
  auto camera = wt::CameraWithPictures(0);
  wt::EmulatedDriver driver(camera.get());
  wt::LoadedDll dll(&driver);
  REQUIRE(dll.loaded());
  const std::string folder = wt::CacheFolder();

  REQUIRE(dll->Open() == KLY_OK);
  // A name unlike the cache's own shows that Close empties the folder by what it contains, not by
  // a list of thumbnails it wrote.
  wt::WriteTextFile(folder + "\\stray.txt", "not a thumbnail");
  wt::WriteTextFile(folder + "\\Thumb3.bmp", "BM");
  CHECK_EQ(dll->Close(), KLY_OK);
  CHECK(!wt::IsDirectory(folder));

  REQUIRE(dll->Open() == KLY_OK);
  wt::WriteTextFile(folder + "\\stray.txt", "x");
  // Windows does not remove a directory that still has something in it, so the subfolder keeps its
  // parent alive while the files beside it are still deleted.
  CHECK(CreateDirectoryA((folder + "\\sub").c_str(), nullptr));
  CHECK_EQ(dll->Close(), KLY_OK);
  CHECK(wt::IsDirectory(folder));
  CHECK(!wt::FileExists(folder + "\\stray.txt"));
  CHECK(wt::IsDirectory(folder + "\\sub"));
  // Close has left the folder behind here, so it is cleared by hand to keep it out of later cases.
  wt::RemoveCacheFolderByHand();
}

WIN_TEST(CloseInAProcessThatNeverOpenedDeletesNothing) {
  wt::RemoveCacheFolderByHand();
  const std::string folder = wt::CacheFolder();
  REQUIRE(CreateDirectoryA(folder.c_str(), nullptr));
  // Stands for the cache of another process using the same temporary path. This process makes no
  // successful Open, so its Close must leave the file alone.
  wt::WriteTextFile(folder + "\\Thumb1.bmp", "left by another process");
  auto camera = wt::CameraWithPictures(0);
  wt::EmulatedDriver driver(camera.get());
  wt::LoadedDll dll(&driver);
  REQUIRE(dll.loaded());
  CHECK_EQ(dll->Close(), KLY_OK);
  // Repeated to show that a Close with nothing open still returns KLY_OK and deletes nothing.
  CHECK_EQ(dll->Close(), KLY_OK);
  CHECK(wt::FileExists(folder + "\\Thumb1.bmp"));
  CHECK(driver.Calls().empty());  // Close does not look for the camera
  wt::RemoveCacheFolderByHand();
}

WIN_TEST(OpenWhoseIdleRequestFailsClosesTheConnection) {
  wt::RemoveCacheFolderByHand();
  auto camera = wt::CameraWithPictures(0);
  // Request 0 at index 0x2000 is the idle request seen in the first case, so Open gets as far as a
  // connection and fails after it.
  camera->faults().FailRequest(0, 0x2000);
  wt::EmulatedDriver driver(camera.get());
  wt::LoadedDll dll(&driver);
  REQUIRE(dll.loaded());
  CHECK_EQ(dll->Open(), KLY_ERR_FAIL);
  CHECK_EQ(driver.OpenDevices(), 0);
  // A failed Open leaves no cache folder behind.
  CHECK(!wt::IsDirectory(wt::CacheFolder()));
  // The next call starts again from discovery.
  camera->faults().ClearRequestFaults();
  driver.ClearRecords();
  CHECK_EQ(dll->Open(), KLY_OK);
  // Exactly one discovery, where a second Open on a live connection makes none: the failed Open
  // kept no connection to reuse.
  CHECK_EQ(wt::Only(driver.Calls(), "classdevs").size(), 1u);
  dll->Close();
}

}  // namespace
