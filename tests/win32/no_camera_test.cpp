// Nothing redirected but Sleep: Wine's own device installation functions find no
// interface of the camera's class, as on a machine without the camera.
#include <windows.h>

#include <cstring>

#include "cache_folder.h"
#include "check.h"
#include "emulated_driver.h"
#include "kly_dll.h"

namespace {

WIN_TEST(WithNoCameraEveryCameraExportFailsAtOnce) {
  wt::RemoveCacheFolderByHand();
  wt::EmulatedDriver sleeps(nullptr);
  wt::LoadedDll dll(&sleeps, /*sleepOnly=*/true);
  REQUIRE(dll.loaded());

  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 14454);
  REQUIRE(block != nullptr);
  const std::string avi = wt::ProgramDirectory() + "no_camera.avi";
  DeleteFileA(avi.c_str());
  StorageMediaInfo media;
  std::memset(&media, 0x5A, sizeof media);
  FileInfo info;
  char version[8] = "xxxxxxx";

  CHECK_EQ(dll->Open(), KLY_ERR_FAIL);
  CHECK_EQ(dll->GetStorageMediaInfo(&media), KLY_ERR_FAIL);
  CHECK_EQ(dll->GetFileInfo(1, &info), KLY_ERR_FAIL);
  CHECK_EQ(dll->GetThumbnail(1, block), KLY_ERR_FAIL);
  CHECK_EQ(dll->GetImage(1, block), KLY_ERR_FAIL);
  CHECK_EQ(dll->GetAVIFile(1, avi.c_str()), KLY_ERR_FAIL);
  CHECK_EQ(dll->DeleteFile(1), KLY_ERR_FAIL);
  CHECK_EQ(dll->DeleteAllFiles(), KLY_ERR_FAIL);
  CHECK_EQ(dll->Snap(), KLY_ERR_FAIL);
  CHECK_EQ(dll->GetFWVersion(version), KLY_ERR_FAIL);
  CHECK_EQ(std::string(version), std::string("xxxxxxx"));
  CHECK(!wt::FileExists(avi));
  CHECK(!wt::IsDirectory(wt::CacheFolder()));  // made only once the camera answered

  CHECK_EQ(dll->GetConnectModel(), KLY_ERR_NOT_SUPPORTED);
  std::int32_t type = -1;
  CHECK_EQ(dll->GetStorageMediaType(&type), KLY_OK);
  CHECK_EQ(type, 2);
  CHECK_EQ(dll->Close(), KLY_OK);
  CHECK_EQ(dll->Close(), KLY_OK);

  // "At once": not one of the library's waits ran.
  CHECK(sleeps.Sleeps().empty());
  GlobalFree(block);
}

}  // namespace
