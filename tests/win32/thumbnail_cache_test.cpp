// The thumbnail cache on Windows: Thumb<n>.bmp files in the folder under the temporary
// path, served without the camera the second time, forgotten on delete.
#include <windows.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "cache_folder.h"
#include "check.h"
#include "emulated_driver.h"
#include "kly_dll.h"
#include "test_camera.h"

namespace {

std::vector<char> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<char> Thumbnail(const wt::LoadedDll& dll, std::int32_t n, std::int32_t* result) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, KLY_THUMBNAIL_SIZE);
  *result = dll->GetThumbnail(n, block);
  const char* p = static_cast<const char*>(GlobalLock(block));
  std::vector<char> bytes(p, p + KLY_THUMBNAIL_SIZE);
  GlobalUnlock(block);
  GlobalFree(block);
  return bytes;
}

WIN_TEST(ThumbnailsAreCachedAsThumbNumberFilesUnderTheTemporaryPath) {
  wt::RemoveCacheFolderByHand();
  auto camera = wt::CameraWithPictures(12);
  wt::EmulatedDriver driver(camera.get());
  wt::LoadedDll dll(&driver);
  REQUIRE(dll.loaded());
  REQUIRE(dll->Open() == KLY_OK);
  StorageMediaInfo media{};
  REQUIRE(dll->GetStorageMediaInfo(&media) == KLY_OK);
  REQUIRE(media.fileCount == 12);
  const std::string folder = wt::CacheFolder();

  std::int32_t r = -1;
  driver.ClearRecords();
  const std::vector<char> first = Thumbnail(dll, 12, &r);
  CHECK_EQ(r, KLY_OK);
  CHECK(!wt::Only(driver.Calls(), "read ").empty());
  CHECK(first[0] == 'B' && first[1] == 'M');
  CHECK(Bytes(folder + "\\Thumb12.bmp") == first);  // no zero padding in the name
  CHECK(!wt::FileExists(folder + "\\Thumb012.bmp"));

  driver.ClearRecords();
  const std::vector<char> again = Thumbnail(dll, 12, &r);
  CHECK_EQ(r, KLY_OK);
  CHECK(again == first);
  CHECK(wt::Only(driver.Calls(), "read ").empty());  // served from the file
  CHECK(wt::Only(driver.Calls(), "ioctl ").empty());

  Thumbnail(dll, 7, &r);
  CHECK_EQ(r, KLY_OK);
  CHECK(wt::FileExists(folder + "\\Thumb7.bmp"));
  CHECK_EQ(dll->DeleteFile(12), KLY_OK);
  CHECK(!wt::FileExists(folder + "\\Thumb12.bmp"));
  CHECK(wt::FileExists(folder + "\\Thumb7.bmp"));

  CHECK_EQ(dll->DeleteAllFiles(), KLY_OK);
  CHECK(wt::IsDirectory(folder));
  CHECK(!wt::FileExists(folder + "\\Thumb7.bmp"));
  CHECK_EQ(dll->Close(), KLY_OK);
  CHECK(!wt::IsDirectory(folder));
  CHECK_EQ(wt::Joined(driver.Violations()), std::string());
}

}  // namespace
