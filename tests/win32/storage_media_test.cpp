// KLY_GetStorageMediaInfo in the DLL, on the real GlobalAlloc: a camera that reports
// files but no directory records gets an empty table, not a failure.
#include <windows.h>

#include <cstring>

#include "check.h"
#include "emulated_driver.h"
#include "kly_dll.h"
#include "test_camera.h"

namespace {

WIN_TEST(FilesWithoutRecordsGiveAnEmptyTable) {
  auto camera = wt::CameraWithPictures(2);
  camera->reportedRecordCount = 0;
  wt::EmulatedDriver driver(camera.get());
  wt::LoadedDll dll(&driver);
  REQUIRE(dll.loaded());
  StorageMediaInfo media;
  std::memset(&media, 0x5A, sizeof media);
  CHECK_EQ(dll->GetStorageMediaInfo(&media), KLY_OK);
  CHECK_EQ(media.fileCount, 0);
  CHECK_EQ(media.freeBytes, 0xD80000);
  CHECK_EQ(media.usedBytes, 0);
  CHECK_EQ(wt::Only(driver.Calls(), "read ").size(), 0u);  // no record to read
  FileInfo info;
  CHECK_EQ(dll->GetFileInfo(1, &info), KLY_ERR_FAIL);
  CHECK_EQ(dll->Close(), KLY_OK);
}

}  // namespace
